#include "ffi/wire_format.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "tokens/lexer.h"
#include "tokens/list.h"

namespace tamblor::wire {

namespace {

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
    s += tree.is_ident() ? tree.ident_string() : std::string(tree.text());
    s += '`';
  } else if (tree.is_punct()) {
    s += " `";
    s += tree.punct_char();
    s += '`';
  }
  return s;
}

bool is_host_span(const TokenRecord& r) {
  return (r.flags & TokenRecord::kSpanForm) == TokenRecord::kSpanHost;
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
  const TokenRecord& r = tree.record();
  return is_host_span(r) && r.b == TokenTree::kNoOrigin && r.a == text_span.handle &&
         ((r.flags & TokenRecord::kPlaceholder) != 0) == text_span.placeholder;
}

// Whether `text` is a string literal that is plainly well-formed: printable
// ASCII and simple escapes between its quotes. Saves lexing the literals that
// the library writes; any other text is left to the lexer.
bool is_plain_string_literal(std::string_view text) {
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
bool literal_is_text(std::string_view text) {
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
  if (!has_text_span(group, text_span) || group.is_opaque() ||
      group.delimiter() == Delimiter::None) {
    return false;
  }
  const TokenStream& stream = group.owner();
  uint32_t ends[kMaxTextDepth];
  size_t depth = 0;
  ends[depth++] = group.end_index();
  for (uint32_t i = group.index() + 1; depth > 0;) {
    if (i == ends[depth - 1]) {
      --depth;
      continue;
    }
    const TokenTree tree = stream.tree(i);
    if (!has_text_span(tree, text_span)) return false;
    if (tree.is_group()) {
      if (tree.is_opaque() || tree.delimiter() == Delimiter::None || depth == kMaxTextDepth) {
        return false;
      }
      ends[depth++] = tree.end_index();
      ++i;
      continue;
    }
    const uint32_t next = i + 1;
    const bool has_next = next != ends[depth - 1];
    const TokenTree after = stream.tree(has_next ? next : i);
    if (!leaf_is_text(tree, has_next ? &after : nullptr)) return false;
    i = next;
  }
  return true;
}

// The sibling trees of `stream` from `begin` on, up to `end`, that are text:
// [begin, *run_end). Trees from *run_end up to *plain_end are not, and need
// not be looked at again (a run of joint characters that leads to a tree that
// is not text).
void find_text_run(const TokenStream& stream, uint32_t begin, uint32_t end, const Span& text_span,
                   uint32_t* run_end, uint32_t* plain_end) {
  // Where the joint characters that end the run so far start.
  constexpr uint32_t kNotJoint = UINT32_MAX;
  uint32_t j = begin;
  uint32_t last_joint_start = kNotJoint;
  while (j < end) {
    const TokenTree tree = stream.tree(j);
    const uint32_t next = tree.end_index();
    bool text;
    if (tree.is_group()) {
      text = group_is_text(tree, text_span);
    } else {
      const TokenTree after = stream.tree(next < end ? next : j);
      text = has_text_span(tree, text_span) && leaf_is_text(tree, next < end ? &after : nullptr);
    }
    if (!text) break;
    if (is_joint_punct(tree)) {
      if (last_joint_start == kNotJoint) last_joint_start = j;
    } else {
      last_joint_start = kNotJoint;
    }
    j = next;
  }
  // The tree at j is not text, so neither is a joint character before it.
  *plain_end = j < end ? stream.tree(j).end_index() : j;
  *run_end = last_joint_start != kNotJoint ? last_joint_start : j;
}

const char* open_delimiter(Delimiter d) {
  return d == Delimiter::Parenthesis ? "(" : d == Delimiter::Bracket ? "[" : "{";
}

const char* close_delimiter(Delimiter d) {
  return d == Delimiter::Parenthesis ? ")" : d == Delimiter::Bracket ? "]" : "}";
}

// Appends to `store` the text of the records [begin, end) of `stream`, all
// text, as the store holds texts; returns false when it is too long.
bool write_text(const TokenStream& stream, uint32_t begin, uint32_t end, ByteBuffer& store) {
  const size_t length_at = store.size();
  store.put_u32(0);
  const size_t text_start = store.size();
  const TokenTree first = stream.tree(begin);
  if (first.is_punct('#') && first.spacing() == Spacing::Joint) store.put_u8(' ');
  // The ends of the groups open inside the run, with their delimiters.
  struct Open {
    uint32_t end;
    Delimiter delimiter;
  };
  Open open[kMaxTextDepth + 1];
  size_t depth = 0;
  bool space = false;
  for (uint32_t i = begin; i < end; ++i) {
    while (depth > 0 && open[depth - 1].end == i) {
      store.put_u8(' ');
      store.put_bytes(close_delimiter(open[--depth].delimiter));
    }
    const TokenTree tree = stream.tree(i);
    if (space) store.put_u8(' ');
    space = true;
    switch (tree.kind()) {
      case TokenTree::Kind::Ident:
        if (tree.is_raw()) store.put_bytes("r#");
        store.put_bytes(tree.text());
        break;
      case TokenTree::Kind::Literal:
        store.put_bytes(tree.text());
        break;
      case TokenTree::Kind::Punct:
        store.put_u8(static_cast<uint8_t>(tree.punct_char()));
        space = tree.spacing() == Spacing::Alone;
        break;
      case TokenTree::Kind::Group:
        // group_is_text bounded the depth; this guards the array all the same.
        if (depth == kMaxTextDepth + 1) return false;
        store.put_bytes(open_delimiter(tree.delimiter()));
        open[depth++] = Open{tree.end_index(), tree.delimiter()};
        break;
    }
  }
  while (depth > 0) {
    store.put_u8(' ');
    store.put_bytes(close_delimiter(open[--depth].delimiter));
  }
  const size_t length = store.size() - text_start;
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  store.patch_u32(length_at, static_cast<uint32_t>(length));
  return true;
}

// Appends `stream` in the wire layout. With `text_span` (the call site of the
// response), runs of trees that can be written as text are Text records.
Result<bool> encode_stream(const TokenStream& stream, const Span* text_span, ByteBuffer& out) {
  if (stream.building_group()) return wire_error("a group of the stream is still open");
  if (text_span != nullptr && text_span->handle == Span::kNoHandle) text_span = nullptr;
  List<TokenRecord> records;
  records.reserve(stream.record_count());
  ByteBuffer store;
  // The groups being copied: where their contents end in `stream`, their
  // index in `records`, and the trees before `plain_end` found not to be text.
  struct Frame {
    uint32_t end;
    uint32_t record;
    uint32_t plain_end;
  };
  List<Frame> stack;
  stack.push_back(Frame{stream.record_count(), UINT32_MAX, 0});
  uint32_t i = 0;
  while (true) {
    Frame& frame = stack.back();
    if (i == frame.end) {
      if (frame.record == UINT32_MAX) break;
      records[frame.record].aux = static_cast<uint32_t>(records.size());
      stack.pop_back();
      continue;
    }
    if (text_span != nullptr && i >= frame.plain_end) {
      uint32_t run_end = 0;
      find_text_run(stream, i, frame.end, *text_span, &run_end, &frame.plain_end);
      if (run_end > i) {
        const uint32_t offset = static_cast<uint32_t>(store.size());
        if (!write_text(stream, i, run_end, store)) return wire_error("output text is too long");
        TokenRecord text{kTextRecord,
                         static_cast<uint8_t>(TokenRecord::kSpanHost | TokenRecord::kTextInStore |
                                              (text_span->placeholder ? kPlaceholder : 0)),
                         0,
                         0,
                         text_span->handle,
                         TokenTree::kNoOrigin,
                         offset};
        records.push_back(text);
        i = run_end;
        continue;
      }
    }
    const TokenTree tree = stream.tree(i);
    TokenRecord r = tree.record();
    if (!is_host_span(r)) {
      return wire_error("output " + describe(tree) + " has a span that did not come from the host");
    }
    r.skip = 0;
    if (tree.is_ident() || tree.is_literal()) {
      const std::string_view text = tree.text();
      if (text.size() > std::numeric_limits<uint32_t>::max() - 8) {
        return wire_error("output " + std::string(kind_name(tree)) + " is too long");
      }
      r.flags |= TokenRecord::kTextInStore;
      r.aux = static_cast<uint32_t>(store.size());
      store.put_u32(static_cast<uint32_t>(text.size()));
      store.put_bytes(text);
    }
    const uint32_t index = static_cast<uint32_t>(records.size());
    if (tree.is_group() && tree.is_opaque()) {
      if (r.b == TokenTree::kNoOrigin) return wire_error("output opaque group has no origin");
      r.aux = index + 1;
    }
    records.push_back(r);
    if (tree.is_group() && !tree.is_opaque()) {
      stack.push_back(Frame{tree.end_index(), index, 0});
      ++i;
    } else {
      i = tree.end_index();
    }
  }
  if (store.failed()) return wire_error("out of memory while encoding the output");
  if (records.size() > std::numeric_limits<uint32_t>::max() / sizeof(TokenRecord) ||
      store.size() > std::numeric_limits<uint32_t>::max() - 4) {
    return wire_error("output is too long");
  }
  out.put_u32(static_cast<uint32_t>(records.size()));
  out.put_u32(static_cast<uint32_t>(store.size()));
  out.put_bytes(records.begin(), records.size() * sizeof(TokenRecord));
  out.put_bytes(store.bytes().data(), store.size());
  while (out.size() % 4 != 0) out.put_u8(0);
  if (out.failed()) return wire_error("out of memory while encoding the output");
  return true;
}

}  // namespace

Error wire_error(std::string message) {
  return Error::at(Span::make_placeholder(), std::move(message));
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
  std::memcpy(data_ + size_, &v, 4);
  size_ += 4;
}

void ByteBuffer::put_bytes(std::string_view bytes) { put_bytes(bytes.data(), bytes.size()); }

void ByteBuffer::put_bytes(const void* data, size_t size) {
  if (size == 0 || !reserve_more(size)) return;
  std::memcpy(data_ + size_, data, size);
  size_ += size;
}

void ByteBuffer::patch_u32(size_t offset, uint32_t v) {
  if (failed_ || offset > size_ || size_ - offset < 4) return;
  std::memcpy(data_ + offset, &v, 4);
}

uint8_t* ByteBuffer::release() {
  size_ = 0;
  capacity_ = 0;
  return std::exchange(data_, nullptr);
}

Result<ByteBuffer> encode_request(const Request& request) {
  ByteBuffer out;
  out.put_u32(kRequestMagic);
  out.put_u32(request.call_site.handle);
  out.put_u8((request.call_site.placeholder ? kPlaceholder : 0) |
             (request.spans_tested ? 0 : kUntestedSpans));
  out.put_u8(0);
  out.put_u8(0);
  out.put_u8(0);
  for (const TokenStream* stream : {&request.attr, &request.input}) {
    Result<bool> written = encode_stream(*stream, nullptr, out);
    if (!written) return std::move(written).error();
  }
  if (out.failed()) return wire_error("out of memory while encoding the request");
  return out;
}

Result<ByteBuffer> encode_response(const TokenStream& output, const Span& call_site) {
  ByteBuffer out;
  Result<bool> written = encode_stream(output, &call_site, out);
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
