#include "ffi/wire_format.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "tokens/lexer.h"

namespace tamblor::wire {

namespace {

MacroError wire_error(std::string message) {
  return MacroError::at(Span::make_placeholder(), std::move(message));
}

uint8_t delimiter_code(Delimiter d) { return static_cast<uint8_t>(d); }

bool delimiter_from_code(uint8_t code, Delimiter* out) {
  switch (code) {
    case 0:
      *out = Delimiter::Parenthesis;
      return true;
    case 1:
      *out = Delimiter::Bracket;
      return true;
    case 2:
      *out = Delimiter::Brace;
      return true;
    case 3:
      *out = Delimiter::None;
      return true;
    default:
      return false;
  }
}

// A bounds-checked cursor over the input bytes.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, size_t pos) : bytes_(bytes), pos_(pos) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }

  bool u8(uint8_t* v) {
    if (remaining() < 1) return false;
    *v = bytes_[pos_++];
    return true;
  }
  bool u32(uint32_t* v) {
    if (remaining() < 4) return false;
    const uint8_t* p = bytes_.data() + pos_;
    *v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    pos_ += 4;
    return true;
  }
  // A u32 length followed by that many bytes.
  bool text(std::string_view* v) {
    uint32_t n = 0;
    if (!u32(&n) || remaining() < n) return false;
    *v = std::string_view(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
};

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

Result<TokenStream> decode_stream(std::span<const uint8_t> bytes, size_t* pos, bool allow_text) {
  // One frame per open group: the contents read so far and the group's own
  // header, which becomes a tree when its End record arrives.
  struct Frame {
    TokenStream contents;
    Delimiter delimiter = Delimiter::None;
    Span span;
    uint32_t origin = TokenTree::kNoOrigin;
  };
  std::vector<Frame> stack(1);
  Reader in(bytes, *pos);
  auto truncated = [&] {
    return wire_error("truncated record at byte " + std::to_string(in.pos()));
  };
  while (true) {
    const size_t record_start = in.pos();
    uint8_t tag_byte = 0;
    if (!in.u8(&tag_byte)) return truncated();
    if (tag_byte == static_cast<uint8_t>(Tag::End)) {
      Frame done = std::move(stack.back());
      stack.pop_back();
      if (stack.empty()) {
        *pos = in.pos();
        return std::move(done.contents);
      }
      TokenTree group = TokenTree::group(done.delimiter, std::move(done.contents), done.span);
      group.set_origin(done.origin);
      stack.back().contents.push_back(std::move(group));
      continue;
    }
    if (tag_byte > static_cast<uint8_t>(Tag::Text) ||
        (tag_byte == static_cast<uint8_t>(Tag::Text) && !allow_text)) {
      return wire_error("unknown record tag " + std::to_string(tag_byte) + " at byte " +
                        std::to_string(record_start));
    }
    const Tag tag = static_cast<Tag>(tag_byte);
    uint8_t flags = 0;
    uint32_t handle = 0;
    uint32_t origin = TokenTree::kNoOrigin;
    if (!in.u8(&flags) || !in.u32(&handle)) return truncated();
    if (flags & ~kKnownFlags) {
      return wire_error("unknown record flags at byte " + std::to_string(record_start));
    }
    if (tag == Tag::Text && (flags & kHasOrigin)) {
      return wire_error("text record with an origin at byte " + std::to_string(record_start));
    }
    if ((flags & kHasOrigin) && !in.u32(&origin)) return truncated();
    if ((flags & kRawOrJoint) && tag != Tag::Ident && tag != Tag::Punct) {
      return wire_error("raw or joint flag on a record that has neither, at byte " +
                        std::to_string(record_start));
    }
    const Span span = Span::from_handle(handle, (flags & kPlaceholder) != 0);
    switch (tag) {
      case Tag::Ident:
      case Tag::Literal: {
        std::string_view text;
        if (!in.text(&text)) return truncated();
        if (text.empty()) {
          return wire_error("empty token text at byte " + std::to_string(record_start));
        }
        TokenTree tree = tag == Tag::Ident
                             ? TokenTree::ident(text, span, (flags & kRawOrJoint) != 0)
                             : TokenTree::literal(text, classify_literal(text), span);
        tree.set_origin(origin);
        stack.back().contents.push_back(std::move(tree));
        break;
      }
      case Tag::Punct: {
        uint8_t ch = 0;
        if (!in.u8(&ch)) return truncated();
        TokenTree tree = TokenTree::punct(
            static_cast<char>(ch), (flags & kRawOrJoint) ? Spacing::Joint : Spacing::Alone, span);
        tree.set_origin(origin);
        stack.back().contents.push_back(std::move(tree));
        break;
      }
      case Tag::Group:
      case Tag::OpaqueGroup: {
        uint8_t code = 0;
        Delimiter delimiter = Delimiter::None;
        if (!in.u8(&code)) return truncated();
        if (!delimiter_from_code(code, &delimiter)) {
          return wire_error("unknown delimiter at byte " + std::to_string(record_start));
        }
        if (tag == Tag::OpaqueGroup) {
          if (!(flags & kHasOrigin)) {
            return wire_error("opaque group without origin at byte " +
                              std::to_string(record_start));
          }
          stack.back().contents.push_back(TokenTree::opaque_group(delimiter, span, origin));
        } else {
          Frame frame;
          frame.delimiter = delimiter;
          frame.span = span;
          frame.origin = origin;
          stack.push_back(std::move(frame));
        }
        break;
      }
      case Tag::Text: {
        std::string_view text;
        if (!in.text(&text)) return truncated();
        if (text.empty()) {
          return wire_error("empty token text at byte " + std::to_string(record_start));
        }
        // As `TokenStream::from_str` reads it: every tree gets the one span.
        LexOptions options;
        options.fixed_span = &span;
        Result<TokenStream> trees = lex(text, options);
        if (!trees) {
          return wire_error("text that does not lex at byte " + std::to_string(record_start) +
                            ": " + trees.error().message);
        }
        stack.back().contents.append(*trees);
        break;
      }
      case Tag::End:
        break;
    }
  }
}

Result<ByteBuffer> encode_request(const Request& request) {
  ByteBuffer out;
  out.put_u32(kRequestMagic);
  out.put_u32(request.call_site.handle);
  out.put_u8(request.call_site.placeholder ? kPlaceholder : 0);
  for (const TokenStream* stream : {&request.attr, &request.input}) {
    Result<bool> written = encode_stream(*stream, /*require_handles=*/false, out);
    if (!written) return std::move(written).error();
  }
  if (out.failed()) return wire_error("out of memory while encoding the request");
  return out;
}

Result<Request> decode_request(std::span<const uint8_t> bytes) {
  Reader in(bytes, 0);
  uint32_t magic = 0;
  uint32_t handle = 0;
  uint8_t flags = 0;
  if (!in.u32(&magic) || magic != kRequestMagic) {
    return wire_error("request does not start with the format's magic number");
  }
  if (!in.u32(&handle) || !in.u8(&flags)) return wire_error("truncated request header");
  if (flags & ~kPlaceholder) return wire_error("unknown call-site flags");
  Request request;
  request.call_site = Span::from_handle(handle, (flags & kPlaceholder) != 0);
  size_t pos = in.pos();
  for (TokenStream* stream : {&request.attr, &request.input}) {
    Result<TokenStream> decoded = decode_stream(bytes, &pos);
    if (!decoded) return std::move(decoded).error();
    *stream = std::move(decoded).value();
  }
  if (pos != bytes.size()) return wire_error("trailing bytes after the request");
  return request;
}

Result<ByteBuffer> encode_response(const TokenStream& output, const Span& call_site) {
  ByteBuffer out;
  Result<bool> written = encode_stream(output, /*require_handles=*/true, out, &call_site);
  if (!written) return std::move(written).error();
  return out;
}

Result<TokenStream> decode_response(std::span<const uint8_t> bytes) {
  size_t pos = 0;
  Result<TokenStream> decoded = decode_stream(bytes, &pos, /*allow_text=*/true);
  if (decoded && pos != bytes.size()) return wire_error("trailing bytes after the response");
  return decoded;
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
