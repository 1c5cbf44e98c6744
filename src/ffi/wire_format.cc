#include "ffi/wire_format.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "base/list.h"
#include "tokens/chars.h"
#include "tokens/token_kinds.h"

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

// The text of a record that has one in the store.
std::string_view store_text(const char* store, const TokenRecord& r) {
  uint32_t length;
  std::memcpy(&length, store + r.aux, 4);
  return std::string_view(store + r.aux + 4, length);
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
// A plain string literal needs no lexing; any other text is left to `lexer`.
bool literal_is_text(std::string_view text, const Span& span, const TextLexer& lexer) {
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
  const Result<TokenStream> lexed = lexer(text, span);
  return lexed && lexed->size() == 1 && (*lexed)[0].is_literal() && (*lexed)[0].text() == text;
}

// Decides which records become text. The checks read the records and the
// store directly: they run for every tree of every output, in a library
// that is usually built without optimisation, where each accessor call
// would count.
class TextRuns {
 public:
  TextRuns(const TokenStream& stream, const Span& text_span, const TextLexer* lexer)
      : lexer_(lexer),
        span_(text_span),
        records_(stream.records()),
        store_(stream.store().data()),
        handle_(text_span.handle),
        flags_(static_cast<uint8_t>(TokenRecord::kSpanHost |
                                    (text_span.placeholder ? kPlaceholder : 0))) {}

  // The sibling records from `begin` on, up to `end`, that are text:
  // [begin, *run_end). Trees from *run_end up to *plain_end are not, and
  // need not be looked at again (a run of joint characters that leads to a
  // tree that is not text).
  void find(uint32_t begin, uint32_t end, uint32_t* run_end, uint32_t* plain_end) const {
    // Where the joint characters that end the run so far start.
    constexpr uint32_t kNotJoint = UINT32_MAX;
    uint32_t last_joint_start = kNotJoint;
    uint32_t j = begin;
    while (j < end) {
      const TokenRecord& r = records_[j];
      const bool group = r.kind == static_cast<uint8_t>(TokenTree::Kind::Group);
      const uint32_t next = group ? r.aux : j + 1;
      if (!(group ? group_is_text(j) : leaf_is_text(j, next < end))) break;
      if (r.kind == static_cast<uint8_t>(TokenTree::Kind::Punct) &&
          (r.flags & TokenRecord::kJointOrRaw) != 0) {
        if (last_joint_start == kNotJoint) last_joint_start = j;
      } else {
        last_joint_start = kNotJoint;
      }
      j = next;
    }
    // The tree at j is not text, so neither is a joint character before it.
    const TokenRecord* stop = j < end ? &records_[j] : nullptr;
    *plain_end = stop && stop->kind == static_cast<uint8_t>(TokenTree::Kind::Group) ? stop->aux
                                                                                    : j + (j < end);
    *run_end = last_joint_start != kNotJoint ? last_joint_start : j;
  }

  // Appends to `store` the text of the records [begin, end), all text, as
  // the store holds texts; false when it is too long.
  bool write(uint32_t begin, uint32_t end, ByteBuffer& store) const;

 private:
  // Whether record `i` carries the span that a Text record gives (the call
  // site's) and was made here (no origin).
  bool has_text_span(uint32_t i) const {
    const TokenRecord& r = records_[i];
    return (r.flags & (TokenRecord::kSpanForm | kPlaceholder)) == flags_ && r.a == handle_ &&
           r.b == TokenTree::kNoOrigin;
  }

  // Whether the leaf `i`, with a sibling after it when `has_next`, is text
  // that lexes back to it. A joint character needs the right neighbour,
  // which must itself be text.
  bool leaf_is_text(uint32_t i, bool has_next) const {
    if (!has_text_span(i)) return false;
    const TokenRecord& r = records_[i];
    switch (static_cast<TokenTree::Kind>(r.kind)) {
      case TokenTree::Kind::Ident: {
        const std::string_view text = store_text(store_, r);
        return is_ascii_ident(text) &&
               !((r.flags & TokenRecord::kJointOrRaw) != 0 && is_reserved_raw_name(text));
      }
      case TokenTree::Kind::Literal:
        return literal_is_text(store_text(store_, r), span_, *lexer_);
      case TokenTree::Kind::Punct: {
        const char ch = static_cast<char>(r.detail);
        if ((r.flags & TokenRecord::kJointOrRaw) == 0) return is_punct_char(ch);
        if (!has_next) return false;
        const TokenRecord& n = records_[i + 1];
        // A lifetime: `'` against a plain identifier.
        if (ch == '\'') {
          return n.kind == static_cast<uint8_t>(TokenTree::Kind::Ident) &&
                 (n.flags & TokenRecord::kJointOrRaw) == 0;
        }
        if (!is_punct_char(ch) || n.kind != static_cast<uint8_t>(TokenTree::Kind::Punct) ||
            n.detail == '\'') {
          return false;
        }
        // `//` and `/*` would start comments.
        return !(ch == '/' && (n.detail == '/' || n.detail == '*'));
      }
      case TokenTree::Kind::Group:
        return false;
    }
    return false;
  }

  // Whether the group `g` is text: delimited, not opaque, with the text
  // span, and contents that are text throughout, nested at most
  // kMaxTextDepth deep. The walk is bounded by that depth and allocates
  // nothing.
  bool group_is_text(uint32_t g) const {
    uint32_t ends[kMaxTextDepth];
    size_t depth = 0;
    uint32_t i = g;
    while (true) {
      const TokenRecord& r = records_[i];
      if (r.kind == static_cast<uint8_t>(TokenTree::Kind::Group)) {
        if (!has_text_span(i) || (r.flags & TokenRecord::kOpaque) != 0 ||
            r.detail == static_cast<uint8_t>(Delimiter::None) || depth == kMaxTextDepth) {
          return false;
        }
        ends[depth++] = r.aux;
      } else if (!leaf_is_text(i, i + 1 != ends[depth - 1])) {
        return false;
      }
      ++i;
      while (i == ends[depth - 1]) {
        if (--depth == 0) return true;
      }
    }
  }

  const TextLexer* lexer_;
  Span span_;
  const TokenRecord* records_;
  const char* store_;
  uint32_t handle_;
  uint8_t flags_;
};

const char* open_delimiter(uint8_t d) {
  return d == static_cast<uint8_t>(Delimiter::Parenthesis) ? "("
         : d == static_cast<uint8_t>(Delimiter::Bracket)   ? "["
                                                           : "{";
}

const char* close_delimiter(uint8_t d) {
  return d == static_cast<uint8_t>(Delimiter::Parenthesis) ? " )"
         : d == static_cast<uint8_t>(Delimiter::Bracket)   ? " ]"
                                                           : " }";
}

bool TextRuns::write(uint32_t begin, uint32_t end, ByteBuffer& store) const {
  const size_t length_at = store.size();
  store.put_u32(0);
  const size_t text_start = store.size();
  const TokenRecord& first = records_[begin];
  if (first.kind == static_cast<uint8_t>(TokenTree::Kind::Punct) && first.detail == '#' &&
      (first.flags & TokenRecord::kJointOrRaw) != 0) {
    store.put_u8(' ');
  }
  // The ends of the groups open inside the run, with their delimiters.
  struct Open {
    uint32_t end;
    uint8_t delimiter;
  };
  Open open[kMaxTextDepth + 1];
  size_t depth = 0;
  bool space = false;
  for (uint32_t i = begin; i < end; ++i) {
    while (depth > 0 && open[depth - 1].end == i)
      store.put_bytes(close_delimiter(open[--depth].delimiter));
    const TokenRecord& r = records_[i];
    if (space) store.put_u8(' ');
    space = true;
    switch (static_cast<TokenTree::Kind>(r.kind)) {
      case TokenTree::Kind::Ident:
        if ((r.flags & TokenRecord::kJointOrRaw) != 0) store.put_bytes("r#");
        store.put_bytes(store_text(store_, r));
        break;
      case TokenTree::Kind::Literal:
        store.put_bytes(store_text(store_, r));
        break;
      case TokenTree::Kind::Punct:
        store.put_u8(r.detail);
        space = (r.flags & TokenRecord::kJointOrRaw) == 0;
        break;
      case TokenTree::Kind::Group:
        // group_is_text bounded the depth; this guards the array all the same.
        if (depth == kMaxTextDepth + 1) return false;
        store.put_bytes(open_delimiter(r.detail));
        open[depth++] = Open{r.aux, r.detail};
        break;
    }
  }
  while (depth > 0) store.put_bytes(close_delimiter(open[--depth].delimiter));
  const size_t length = store.size() - text_start;
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  store.patch_u32(length_at, static_cast<uint32_t>(length));
  return true;
}

// Appends `stream` in the wire layout. With `text_span` (the call site of the
// response) and `lexer`, runs of trees that can be written as text are Text
// records.
Result<bool> write_stream(const TokenStream& stream, const Span* text_span, const TextLexer* lexer,
                          ByteBuffer& out) {
  if (stream.building_group()) return wire_error("a group of the stream is still open");
  if (text_span != nullptr && text_span->handle == Span::kNoHandle) text_span = nullptr;
  const TextRuns runs(stream, text_span != nullptr ? *text_span : Span(), lexer);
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
      runs.find(i, frame.end, &run_end, &frame.plain_end);
      if (run_end > i) {
        const uint32_t offset = static_cast<uint32_t>(store.size());
        if (!runs.write(i, run_end, store)) return wire_error("output text is too long");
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
  size_t capacity = capacity_ < 256 ? 256 : capacity_;
  void* grown = nullptr;
  if (n <= std::numeric_limits<size_t>::max() / 2 - size_) {
    while (capacity - size_ < n) capacity *= 2;
    grown = std::realloc(data_, capacity);
  }
  if (grown == nullptr) {
    // No room is left, so that the inline appends write nothing more.
    failed_ = true;
    capacity_ = size_;
    return false;
  }
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
  return true;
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

Result<ByteBuffer> encode_stream(const TokenStream& stream) {
  ByteBuffer out;
  Result<bool> written = write_stream(stream, nullptr, nullptr, out);
  if (!written) return std::move(written).error();
  return out;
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
    Result<bool> written = write_stream(*stream, nullptr, nullptr, out);
    if (!written) return std::move(written).error();
  }
  if (out.failed()) return wire_error("out of memory while encoding the request");
  return out;
}

Result<ByteBuffer> encode_response(const TokenStream& output, const Span& call_site,
                                   const TextLexer& lexer) {
  ByteBuffer out;
  Result<bool> written = write_stream(output, &call_site, &lexer, out);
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
