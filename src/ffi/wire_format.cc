#include "ffi/wire_format.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "tokens/lexer.h"

namespace tamblor::wire {

namespace {

uint8_t delimiter_code(Delimiter d) { return static_cast<uint8_t>(d); }

const char* kind_name(const TokenTree& tree) {
  switch (tree.kind()) {
    case TokenTree::Kind::Ident:
      return "identifier";
    case TokenTree::Kind::Punct:
      return "punctuation";
    case TokenTree::Kind::Literal:
      return "literal";
    case TokenTree::Kind::Group:
      return "group";
  }
  return "token";
}

std::string describe(const TokenTree& tree) {
  std::string s = kind_name(tree);
  if (tree.is_ident() || tree.is_literal()) {
    s += " `";
    s += tree.is_ident() ? tree.ident_string() : tree.text();
    s += '`';
  } else if (tree.is_punct()) {
    s += " `";
    s += tree.punct_char();
    s += '`';
  }
  return s;
}

// Writes one record's header and payload; a group's contents follow later.
void write_record(const TokenTree& tree, ByteBuffer& out) {
  uint8_t flags = tree.span().placeholder ? kPlaceholder : 0;
  if (tree.origin() != TokenTree::kNoOrigin) flags |= kHasOrigin;
  Tag tag = Tag::End;
  switch (tree.kind()) {
    case TokenTree::Kind::Ident:
      tag = Tag::Ident;
      if (tree.is_raw()) flags |= kRawOrJoint;
      break;
    case TokenTree::Kind::Punct:
      tag = Tag::Punct;
      if (tree.spacing() == Spacing::Joint) flags |= kRawOrJoint;
      break;
    case TokenTree::Kind::Literal:
      tag = Tag::Literal;
      break;
    case TokenTree::Kind::Group:
      tag = tree.is_opaque() ? Tag::OpaqueGroup : Tag::Group;
      break;
  }
  out.put_u8(static_cast<uint8_t>(tag));
  out.put_u8(flags);
  out.put_u32(tree.span().handle);
  if (flags & kHasOrigin) out.put_u32(tree.origin());
  switch (tag) {
    case Tag::Ident:
    case Tag::Literal:
      out.put_u32(static_cast<uint32_t>(tree.text().size()));
      out.put_bytes(tree.text());
      break;
    case Tag::Punct:
      out.put_u8(static_cast<uint8_t>(tree.punct_char()));
      break;
    case Tag::Group:
    case Tag::OpaqueGroup:
      out.put_u8(delimiter_code(tree.delimiter()));
      break;
    case Tag::End:
    case Tag::Text:
      break;
  }
}

// --- Text records ---
//
// Spacing. A difference in spacing would not change how the compiler parses
// the output, but it is visible: to macros that get the tokens (a character's
// `Spacing`) and to the compiler's pretty-printer (`stringify!`, `-Z
// unpretty=expanded`), which in recent compilers also follows whether a token
// was written directly against the next one. So the text keeps both as the
// records would: every token, delimiters included, is followed by one space,
// except a joint punctuation character, written against the next character
// (`# [ no_mangle ]`, `-> std :: ptr`, `( )`); and a joint character is text
// only where lexing makes it joint again (see wire_format.h). A probe macro
// checked this under the supported compilers: `stringify!` prints text so
// written exactly as the same trees built one by one, while text written
// tightly (`#[no_mangle]`, `f(x)`, `!d`) prints differently.
//
// The compiler drops a leading `#!` line from the text, as from a file, so a
// text that would start with `#!` starts with a space.

// Whether `tree` carries the span that a Text record gives: the call site's.
bool has_text_span(const TokenTree& tree, const Span& text_span) {
  return tree.origin() == TokenTree::kNoOrigin && tree.span().handle == text_span.handle &&
         tree.span().placeholder == text_span.placeholder;
}

// Whether `text` is a string literal that is plainly well-formed: printable
// ASCII and simple escapes between its quotes. Saves lexing the literals that
// the library writes; any other text is left to the lexer.
bool is_plain_string_literal(const std::string& text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (end - p < 2 || *p != '"' || end[-1] != '"') return false;
  for (++p; p != end - 1; ++p) {
    const char c = *p;
    if (c == '\\') {
      if (++p == end - 1) return false;
      const char e = *p;
      if (e != 'n' && e != 'r' && e != 't' && e != '\\' && e != '0' && e != '\'' && e != '"') {
        return false;
      }
    } else if (c < 0x20 || c > 0x7e || c == '"') {
      return false;
    }
  }
  return true;
}

// Literals that the host lexes back to themselves and that its literal check
// takes: one literal token, no `-`, no C string, a suffix only on numbers.
bool literal_is_text(const std::string& text) {
  if (is_plain_string_literal(text)) return true;
  if (text.empty() || text[0] == '-') return false;
  const char last = text.back();
  switch (classify_literal(text)) {
    case LiteralKind::Integer:
    case LiteralKind::Float:
      break;
    case LiteralKind::Char:
    case LiteralKind::Byte:
      if (last != '\'') return false;
      break;
    case LiteralKind::Str:
    case LiteralKind::ByteStr:
      if (last != '"') return false;
      break;
    case LiteralKind::StrRaw:
    case LiteralKind::ByteStrRaw:
      if (last != '"' && last != '#') return false;
      break;
    case LiteralKind::CStr:
    case LiteralKind::CStrRaw:
      return false;
  }
  LexOptions options;
  options.allow_shebang = false;
  const Result<TokenStream> lexed = lex(text, options);
  return lexed && lexed->size() == 1 && (*lexed)[0].is_literal() && (*lexed)[0].text() == text;
}

bool is_joint_punct(const TokenTree& tree) {
  return tree.is_punct() && tree.spacing() == Spacing::Joint;
}

// Whether the leaf `tree`, followed in its stream by `next` (null at the end),
// is written as text that lexes back to it; its span is checked apart. A joint
// character needs the right neighbour, which must itself be text.
bool leaf_is_text(const TokenTree& tree, const TokenTree* next) {
  switch (tree.kind()) {
    case TokenTree::Kind::Ident:
      return is_ascii_ident(tree.text()) && !(tree.is_raw() && is_reserved_raw_name(tree.text()));
    case TokenTree::Kind::Literal:
      return literal_is_text(tree.text());
    case TokenTree::Kind::Punct: {
      const char ch = tree.punct_char();
      if (tree.spacing() == Spacing::Alone) return is_punct_char(ch);
      if (next == nullptr) return false;
      // A lifetime: `'` against a plain identifier.
      if (ch == '\'') return next->is_ident() && !next->is_raw();
      if (!is_punct_char(ch) || !next->is_punct() || next->punct_char() == '\'') return false;
      // `//` and `/*` would start comments.
      return !(ch == '/' && (next->punct_char() == '/' || next->punct_char() == '*'));
    }
    case TokenTree::Kind::Group:
      return false;
  }
  return false;
}

// Whether the group `group` is text: delimited, not opaque, with the text
// span, and contents that are text throughout, nested at most kMaxTextDepth
// deep. The walk is bounded by that depth and allocates nothing.
bool group_is_text(const TokenTree& group, const Span& text_span) {
  // Trees are reached through pointers: indexing a stream costs a call each.
  struct Frame {
    const TokenTree* next;
    const TokenTree* end;
  };
  Frame stack[kMaxTextDepth];
  size_t depth = 0;
  const TokenTree* candidate = &group;
  while (true) {
    if (candidate != nullptr) {
      if (!has_text_span(*candidate, text_span) || candidate->is_opaque() ||
          candidate->delimiter() == Delimiter::None || depth == kMaxTextDepth) {
        return false;
      }
      const TokenStream& contents = candidate->stream();
      stack[depth++] = {contents.begin(), contents.end()};
      candidate = nullptr;
    }
    Frame& f = stack[depth - 1];
    if (f.next == f.end) {
      if (--depth == 0) return true;
      continue;
    }
    const TokenTree& tree = *f.next++;
    if (tree.is_group()) {
      candidate = &tree;
      continue;
    }
    if (!has_text_span(tree, text_span) ||
        !leaf_is_text(tree, f.next == f.end ? nullptr : f.next)) {
      return false;
    }
  }
}

// The trees of `stream` from `begin` on that are text: [begin, *end). Trees
// from *end up to *plain_end are not, and need not be looked at again (a run
// of joint characters that leads to a tree that is not text).
void find_text_run(const TokenStream& stream, size_t begin, const Span& text_span, size_t* end,
                   size_t* plain_end) {
  const TokenTree* const trees = stream.begin();
  const size_t n = stream.size();
  size_t j = begin;
  while (j < n) {
    const TokenTree& tree = trees[j];
    const bool text = tree.is_group() ? group_is_text(tree, text_span)
                                      : has_text_span(tree, text_span) &&
                                            leaf_is_text(tree, j + 1 < n ? &trees[j + 1] : nullptr);
    if (!text) break;
    ++j;
  }
  // The tree at j is not text, so neither is a joint character before it.
  *plain_end = j < n ? j + 1 : j;
  while (j > begin && is_joint_punct(trees[j - 1])) --j;
  *end = j;
}

const char* open_delimiter(Delimiter d) {
  return d == Delimiter::Parenthesis ? "(" : d == Delimiter::Bracket ? "[" : "{";
}

const char* close_delimiter(Delimiter d) {
  return d == Delimiter::Parenthesis ? ")" : d == Delimiter::Bracket ? "]" : "}";
}

// Appends a Text record for the trees [begin, end) of `stream`, all text.
Result<bool> write_text_record(const TokenStream& stream, size_t begin, size_t end,
                               const Span& text_span, ByteBuffer& out) {
  out.put_u8(static_cast<uint8_t>(Tag::Text));
  out.put_u8(text_span.placeholder ? kPlaceholder : 0);
  out.put_u32(text_span.handle);
  const size_t length_at = out.size();
  out.put_u32(0);
  const size_t text_start = out.size();
  if (stream[begin].is_punct('#') && stream[begin].spacing() == Spacing::Joint) out.put_u8(' ');
  // The run itself, then the groups open inside it.
  struct Frame {
    const TokenTree* next;
    const TokenTree* end;
    Delimiter delimiter;
  };
  Frame stack[kMaxTextDepth + 1];
  size_t depth = 0;
  stack[depth++] = {stream.begin() + begin, stream.begin() + end, Delimiter::None};
  bool space = false;
  while (depth > 0) {
    Frame& f = stack[depth - 1];
    if (f.next == f.end) {
      if (f.delimiter != Delimiter::None) {
        out.put_u8(' ');
        out.put_bytes(close_delimiter(f.delimiter));
      }
      --depth;
      continue;
    }
    const TokenTree& tree = *f.next++;
    if (space) out.put_u8(' ');
    space = true;
    switch (tree.kind()) {
      case TokenTree::Kind::Ident:
        if (tree.is_raw()) out.put_bytes("r#");
        out.put_bytes(tree.text());
        break;
      case TokenTree::Kind::Literal:
        out.put_bytes(tree.text());
        break;
      case TokenTree::Kind::Punct:
        out.put_u8(static_cast<uint8_t>(tree.punct_char()));
        space = tree.spacing() == Spacing::Alone;
        break;
      case TokenTree::Kind::Group: {
        // group_is_text bounded the depth; this guards the array all the same.
        if (depth == kMaxTextDepth + 1) return wire_error("output text nests too deep");
        out.put_bytes(open_delimiter(tree.delimiter()));
        const TokenStream& contents = tree.stream();
        stack[depth++] = {contents.begin(), contents.end(), tree.delimiter()};
        break;
      }
    }
  }
  const size_t length = out.size() - text_start;
  if (length > std::numeric_limits<uint32_t>::max()) return wire_error("output text is too long");
  out.patch_u32(length_at, static_cast<uint32_t>(length));
  return true;
}

}  // namespace

MacroError wire_error(std::string message) {
  return MacroError::at(Span::make_placeholder(), std::move(message));
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      failed_(std::exchange(other.failed_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    failed_ = std::exchange(other.failed_, false);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

bool ByteBuffer::reserve_more(size_t n) {
  if (failed_) return false;
  if (capacity_ - size_ >= n) return true;
  if (n > std::numeric_limits<size_t>::max() / 2 - size_) {
    failed_ = true;
    return false;
  }
  size_t capacity = capacity_ < 256 ? 256 : capacity_;
  while (capacity - size_ < n) capacity *= 2;
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

void ByteBuffer::put_u8(uint8_t v) {
  if (!reserve_more(1)) return;
  data_[size_++] = v;
}

void ByteBuffer::put_u32(uint32_t v) {
  if (!reserve_more(4)) return;
  data_[size_++] = static_cast<uint8_t>(v);
  data_[size_++] = static_cast<uint8_t>(v >> 8);
  data_[size_++] = static_cast<uint8_t>(v >> 16);
  data_[size_++] = static_cast<uint8_t>(v >> 24);
}

void ByteBuffer::put_bytes(std::string_view bytes) {
  if (bytes.empty() || !reserve_more(bytes.size())) return;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ByteBuffer::patch_u32(size_t offset, uint32_t v) {
  if (failed_ || offset > size_ || size_ - offset < 4) return;
  data_[offset] = static_cast<uint8_t>(v);
  data_[offset + 1] = static_cast<uint8_t>(v >> 8);
  data_[offset + 2] = static_cast<uint8_t>(v >> 16);
  data_[offset + 3] = static_cast<uint8_t>(v >> 24);
}

uint8_t* ByteBuffer::release() {
  size_ = 0;
  capacity_ = 0;
  return std::exchange(data_, nullptr);
}

Result<bool> encode_stream(const TokenStream& stream, bool require_handles, ByteBuffer& out,
                           const Span* text_span) {
  if (text_span != nullptr && text_span->handle == Span::kNoHandle) text_span = nullptr;
  // Explicit stack of (stream, next index): nesting depth costs no C++ stack.
  // Trees before `plain_end` were found not to be text and are records.
  struct Frame {
    const TokenStream* stream;
    size_t next;
    size_t plain_end;
  };
  std::vector<Frame> stack{{&stream, 0, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.stream->size()) {
      out.put_u8(static_cast<uint8_t>(Tag::End));
      stack.pop_back();
      continue;
    }
    if (text_span != nullptr && frame.next >= frame.plain_end) {
      size_t end = 0;
      find_text_run(*frame.stream, frame.next, *text_span, &end, &frame.plain_end);
      if (end > frame.next) {
        Result<bool> written = write_text_record(*frame.stream, frame.next, end, *text_span, out);
        if (!written) return written;
        frame.next = end;
        continue;
      }
    }
    const TokenTree& tree = (*frame.stream)[frame.next++];
    if (require_handles && tree.span().handle == Span::kNoHandle) {
      return wire_error("output " + describe(tree) + " has a span that did not come from the host");
    }
    if (tree.is_group() && tree.is_opaque() && tree.origin() == TokenTree::kNoOrigin) {
      return wire_error("output opaque group has no origin");
    }
    if ((tree.is_ident() || tree.is_literal()) &&
        tree.text().size() > std::numeric_limits<uint32_t>::max()) {
      return wire_error("output " + std::string(kind_name(tree)) + " is too long");
    }
    write_record(tree, out);
    if (tree.is_group() && !tree.is_opaque()) stack.push_back({&tree.stream(), 0, 0});
  }
  if (out.failed()) return wire_error("out of memory while encoding the output");
  return true;
}

Result<ByteBuffer> encode_request(const Request& request) {
  ByteBuffer out;
  out.put_u32(kRequestMagic);
  out.put_u32(request.call_site.handle);
  out.put_u8((request.call_site.placeholder ? kPlaceholder : 0) |
             (request.spans_tested ? 0 : kUntestedSpans));
  for (const TokenStream* stream : {&request.attr, &request.input}) {
    Result<bool> written = encode_stream(*stream, /*require_handles=*/false, out);
    if (!written) return std::move(written).error();
  }
  if (out.failed()) return wire_error("out of memory while encoding the request");
  return out;
}

Result<ByteBuffer> encode_response(const TokenStream& output, const Span& call_site) {
  ByteBuffer out;
  Result<bool> written = encode_stream(output, /*require_handles=*/true, out, &call_site);
  if (!written) return std::move(written).error();
  return out;
}

LiteralKind classify_literal(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  if (t.empty()) return LiteralKind::Str;
  const char c = t[0];
  if (c >= '0' && c <= '9') {
    const bool radix = t.size() > 1 && c == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b');
    if (radix) return LiteralKind::Integer;
    for (size_t i = 0; i < t.size(); ++i) {
      const char d = t[i];
      if ((d >= '0' && d <= '9') || d == '_') continue;
      // A fraction or an exponent makes a float; so does an `f32`/`f64` suffix.
      if (d == '.' || d == 'e' || d == 'E') return LiteralKind::Float;
      return t.substr(i).starts_with("f") ? LiteralKind::Float : LiteralKind::Integer;
    }
    return LiteralKind::Integer;
  }
  auto raw = [](std::string_view rest) { return rest.starts_with('"') || rest.starts_with('#'); };
  switch (c) {
    case '\'':
      return LiteralKind::Char;
    case '"':
      return LiteralKind::Str;
    case 'r':
      return LiteralKind::StrRaw;
    case 'b':
      if (t.size() > 1 && t[1] == '\'') return LiteralKind::Byte;
      if (t.size() > 1 && t[1] == 'r') return LiteralKind::ByteStrRaw;
      return LiteralKind::ByteStr;
    case 'c':
      if (t.size() > 1 && t[1] == 'r' && raw(t.substr(2))) return LiteralKind::CStrRaw;
      return LiteralKind::CStr;
    default:
      return LiteralKind::Str;
  }
}

}  // namespace tamblor::wire
