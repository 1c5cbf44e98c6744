#include "front/lexer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/list.h"
#include "front/unicode.h"
#include "tokens/token_kinds.h"

namespace tamblor {
namespace {

using chars::kClasses;
using chars::kIdContinueByte;
using chars::kIdStartByte;
using chars::kPunctByte;
using chars::kSpaceByte;

// Eight bytes of text in one word, the first in the low byte: the high bit
// of each byte that is in [lo, hi]. Every byte of `w7` is below 0x80, so no
// sum carries into the next byte.
constexpr uint64_t kHighBits = 0x8080808080808080u;
constexpr uint64_t kEachByte = 0x0101010101010101u;
constexpr uint64_t bytes_in(uint64_t w7, uint8_t lo, uint8_t hi) {
  const uint64_t at_least_lo = w7 + kEachByte * (0x80u - lo);
  const uint64_t above_hi = w7 + kEachByte * (0x7Fu - hi);
  return at_least_lo & ~above_hi & kHighBits;
}

// The high bit of each byte of `w` that continues an ASCII identifier.
constexpr uint64_t identifier_bytes(uint64_t w) {
  const uint64_t w7 = w & ~kHighBits;
  const uint64_t letters = bytes_in(w7 | kEachByte * 0x20u, 'a', 'z');
  const uint64_t digits = bytes_in(w7, '0', '9');
  const uint64_t x = w7 ^ kEachByte * '_';
  const uint64_t underscores = ~((x + ~kHighBits) | x) & kHighBits;
  return (letters | digits | underscores) & ~w;
}

// Every byte value at every place of a word, against the byte table.
constexpr bool identifier_bytes_agree_with_table() {
  for (uint64_t b = 0; b < 256; ++b) {
    for (int k = 0; k < 8; ++k) {
      const uint64_t w = (kEachByte * 'a' & ~(uint64_t{0xFF} << (8 * k))) | b << (8 * k);
      const bool continues = (kClasses.of[b] & kIdContinueByte) != 0;
      const uint64_t want =
          (kHighBits & ~(uint64_t{0x80} << (8 * k))) | (continues ? uint64_t{0x80} << (8 * k) : 0);
      if (identifier_bytes(w) != want) return false;
    }
  }
  return true;
}
static_assert(identifier_bytes_agree_with_table());

// The end of the ASCII identifier characters from `q`, eight at a time.
[[gnu::always_inline]] inline size_t ident_end(const char* p, size_t q, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; q + 8 <= n; q += 8) {
      uint64_t w;
      std::memcpy(&w, p + q, 8);
      const uint64_t others = ~identifier_bytes(w) & kHighBits;
      if (others != 0) return q + static_cast<size_t>(std::countr_zero(others)) / 8;
    }
  }
  while (q < n && (kClasses.of[static_cast<unsigned char>(p[q])] & kIdContinueByte)) ++q;
  return q;
}

// Returned past the end of the text; beyond every Unicode code point.
constexpr char32_t kEof = 0x110000;

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// How the contents of a quoted literal are checked.
enum class Mode { Char, Byte, Str, ByteStr, CStr, RawStr, RawByteStr, RawCStr };

bool is_byte_mode(Mode m) { return m == Mode::Byte || m == Mode::ByteStr || m == Mode::RawByteStr; }

class Lexer {
 public:
  Lexer(const SourceText& source, size_t lo, size_t hi, const LexOptions& options)
      : source_(source),
        src_(source.text().substr(0, hi)),
        options_(options),
        pos_(lo),
        out_(&source) {}

  Result<TokenStream> run();

  // An open group: its delimiter, the offset of its opening delimiter and
  // its record (kNoRecord inside an opaque brace group, whose contents are
  // not kept).
  struct Frame {
    Delimiter delimiter;
    uint32_t open;
    uint32_t record;
    // In the structure scan, a brace group's place in its chunk's pairs.
    uint32_t slot = 0;
  };
  static constexpr uint32_t kNoRecord = UINT32_MAX;

  // A brace group's opening and closing offsets.
  struct BracePair {
    uint32_t open;
    uint32_t close;
  };
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  static constexpr size_t kMaxChunkPairs = size_t{1} << 15;

  // What the structure scan of one chunk of the text found (scan_chunk).
  struct ChunkScan {
    // Where the scan started, and where it stopped: the first token
    // boundary at or after the chunk's end.
    size_t begin = 0;
    size_t end = 0;
    // False when the chunk holds a fault, which the text's lexing without
    // the scan then reports.
    bool usable = true;
    // The brace groups opened in the chunk outside its other brace groups,
    // in order, with their closing offsets where the chunk closes them
    // (else 0, for the merge). Only those can be outside every brace
    // group, where the lexing meets them.
    std::vector<BracePair> pairs;
    // The delimiters still open at its end, outermost first, and the
    // closing ones that it opened not, in order.
    std::vector<Frame> open;
    std::vector<Frame> closed;
  };

  // Lexes [pos_, chunk_end) (and the token that crosses chunk_end) keeping
  // nothing, as if it were inside a skipped group whose start it does not
  // know.
  ChunkScan scan_chunk(size_t chunk_end);
  // Steps over the brace groups that `ends` (sorted by opening) lists
  // instead of lexing them, unless they hold an offset to keep around.
  void use_brace_ends(const std::vector<BracePair>* ends) { ends_ = ends; }
  // Where the text's first token may start: after a shebang line and a
  // frontmatter block; false for a faulty frontmatter.
  bool skip_file_start();
  size_t position() const { return pos_; }

 private:
  // --- characters ---
  size_t size() const { return src_.size(); }
  unsigned char byte(size_t i) const { return static_cast<unsigned char>(src_[i]); }
  // The character at byte offset `i` (kEof at or past the end).
  char32_t at(size_t i) const {
    if (i >= src_.size()) return kEof;
    unsigned char b = byte(i);
    if (b < 0x80) return b;
    if ((b & 0xE0) == 0xC0) return ((b & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    if ((b & 0xF0) == 0xE0) {
      return ((b & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    }
    return ((b & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
           (byte(i + 3) & 0x3F);
  }
  // Offset of the character after the one at `i`.
  size_t next(size_t i) const {
    if (i >= src_.size()) return i;
    unsigned char b = byte(i);
    if (b < 0x80) return i + 1;
    if ((b & 0xE0) == 0xC0) return i + 2;
    if ((b & 0xF0) == 0xE0) return i + 3;
    return i + 4;
  }
  char32_t first() const { return at(pos_); }
  char32_t second() const { return at(next(pos_)); }
  char32_t third() const { return at(next(next(pos_))); }
  void bump() { pos_ = next(pos_); }
  bool at_end() const { return pos_ >= src_.size(); }
  // Takes identifier characters; true when one of them was not ASCII.
  bool eat_id_continue() {
    const char* const p = src_.data();
    const size_t n = src_.size();
    bool unicode = false;
    while (pos_ < n) {
      const unsigned char b = static_cast<unsigned char>(p[pos_]);
      if (kClasses.of[b] & kIdContinueByte) {
        ++pos_;
      } else if (b >= 0x80 && is_id_continue(at(pos_))) {
        unicode = true;
        bump();
      } else {
        break;
      }
    }
    return unicode;
  }

  // --- errors ---
  Span span(size_t lo, size_t hi) const;
  bool fail(size_t off, std::string message);
  // An error spanning [lo, hi).
  bool fail_range(size_t lo, size_t hi, std::string message);
  // An error at the end of the text, positioned as the compiler does: a final
  // line feed still belongs to the last line.
  void fail_at_end(std::string message);

  // --- tokens ---
  // Appends a leaf of [lo, hi) whose text is [lo + skip, hi). With `nfc`
  // (an identifier that is not all ASCII) the text is normalized to NFC, as
  // the compiler interns identifiers.
  void leaf(TokenTree::Kind kind, uint8_t flags, uint8_t detail, size_t lo, size_t hi,
            size_t skip = 0, bool nfc = false);
  void leaf_slow(TokenTree::Kind kind, uint8_t flags, uint8_t detail, size_t lo, size_t hi,
                 size_t skip, bool nfc);
  // Appends a leaf of [lo, hi) with the text `text`, kept in the store.
  void leaf_with_text(TokenTree::Kind kind, uint8_t flags, uint8_t detail, size_t lo, size_t hi,
                      std::string_view text);
  void push(TokenRecord record);
  void push_punct(size_t off);
  bool plain_ident();
  bool lex_token();
  // Inside a skipped group: steps over the plain tokens (identifiers,
  // punctuation, simple numbers and strings, ordinary line comments,
  // delimiters) at once, leaving any other token to lex_token, and stops
  // after a token that passes `limit`.
  void skip_plain(size_t limit);
  // Keeps the skipped group when the last token passed an offset to keep
  // around; true when it did.
  bool passed_kept_offset();
  // The structure scan's entry for the brace group opening at `off`.
  uint32_t brace_slot(size_t off) {
    // A chunk lists a bounded number: the lexing steps over the groups
    // listed and lexes the others, which only a chunk deep inside one
    // large group holds many of.
    if (scan_open_braces_++ > 0 || scan_->pairs.size() >= kMaxChunkPairs) return kNoSlot;
    scan_->pairs.push_back(BracePair{static_cast<uint32_t>(off), 0});
    return static_cast<uint32_t>(scan_->pairs.size() - 1);
  }
  void brace_closed(const Frame& frame, size_t off) {
    --scan_open_braces_;
    if (frame.slot != kNoSlot) scan_->pairs[frame.slot].close = static_cast<uint32_t>(off);
  }
  bool skip_line_comment(size_t start);
  bool block_comment(size_t start);
  bool push_doc(size_t lo, size_t hi, bool inner, std::string_view content, const char* cr_message);
  bool ident_or_prefix(size_t start);
  bool raw_ident(size_t start);
  bool invalid_ident(size_t start);
  bool lifetime_or_char(size_t start);
  bool single_quoted(size_t start);
  bool double_quoted(size_t start, Mode mode, LiteralKind kind);
  bool raw_string(size_t start, Mode mode, LiteralKind kind);
  bool number(size_t start);
  void eat_suffix();
  bool check_contents(Mode mode, size_t body_lo, size_t body_hi, size_t lit_lo);
  bool scan_escape(Mode mode, size_t esc, size_t end, size_t& p, char32_t& value);
  bool open_group(size_t off, Delimiter d);
  bool close_group(size_t off, Delimiter d, char ch);
  size_t shebang_length() const;
  bool frontmatter();
  bool guarded_string(size_t start);
  // The offset of the first character from `i` on that is neither
  // whitespace nor part of a comment other than a doc comment.
  size_t skip_trivia(size_t i) const;
  bool starts_with_inner_attribute(size_t i) const;
  // Whether the edition follows `rule`, and lexes literals of `kind`.
  bool follows(LexicalRule rule) const { return tamblor::follows(options_.edition, rule); }
  bool lexes(LiteralKind kind) const { return options_.edition >= literal_edition(kind); }
  // Lexes the skipped brace group around pos_ again from its opening,
  // keeping it and the brace groups inside it that hold pos_.
  void keep_skipped_group();

  const SourceText& source_;
  std::string_view src_;
  const LexOptions& options_;
  size_t pos_ = 0;
  TokenStream out_;
  List<Frame> stack_;
  // Trees at the top level so far.
  uint32_t top_level_ = 0;
  // Inside an opaque brace group: nothing is kept until it closes. The
  // group is stack_[skip_root_].
  bool skipping_ = false;
  size_t skip_root_ = 0;
  // The next of options_.keep_around not yet passed, and the opening offsets
  // of the brace groups to keep when they are lexed again (ascending) with
  // the next one to meet.
  size_t keep_around_next_ = 0;
  size_t keep_count_ = 0;
  List<uint32_t> keep_;
  // A worker of the structure scan, and what it finds.
  bool scanning_ = false;
  ChunkScan* scan_ = nullptr;
  uint32_t scan_open_braces_ = 0;
  // The brace groups to step over, and the next one to meet.
  const std::vector<BracePair>* ends_ = nullptr;
  size_t ends_next_ = 0;
  size_t keep_next_ = 0;
  // The store's `doc` text, once a doc comment needed it, and the buffer in
  // which doc comments are escaped.
  uint32_t doc_ident_ = kNoRecord;
  std::string doc_text_;
  // How options_.fixed_span is kept in the records, when it is set.
  TokenStream::SpanCode fixed_span_ = {};
  // The error to report, once `failed_`.
  bool failed_ = false;
  Error error_;
  // The compiler reports an identifier holding emoji only after every other
  // lexical error, so it is kept until the end of the text.
  bool deferred_ = false;
  Error deferred_error_;
};

Span Lexer::span(size_t lo, size_t hi) const {
  if (options_.fixed_span != nullptr) return *options_.fixed_span;
  return source_.span(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
}

bool Lexer::fail(size_t off, std::string message) {
  if (!failed_) {
    size_t end = next(off);
    error_ = Error::at(span(off, end), std::move(message));
    failed_ = true;
  }
  return false;
}

bool Lexer::fail_range(size_t lo, size_t hi, std::string message) {
  if (!failed_) {
    error_ = Error::at(span(lo, hi), std::move(message));
    failed_ = true;
  }
  return false;
}

void Lexer::fail_at_end(std::string message) {
  size_t n = src_.size();
  Span s = span(n, n);
  if (options_.fixed_span == nullptr && n > 0 && src_[n - 1] == '\n') {
    SourceText::Position last = source_.locate(static_cast<uint32_t>(n - 1));
    s.line = s.end_line = last.line;
    s.column = s.end_column = last.column + 1;
  }
  error_ = Error::at(s, std::move(message));
  failed_ = true;
}

[[gnu::always_inline]] inline void Lexer::push(TokenRecord r) {
  if (skipping_) return;
  if (options_.fixed_span != nullptr) [[unlikely]] {
    r.flags = static_cast<uint8_t>(r.flags | fixed_span_.flags);
    r.a = fixed_span_.a;
    r.b = fixed_span_.b;
  }
  out_.push_record(r);
  if (stack_.size() == 1) ++top_level_;
}

[[gnu::always_inline]] inline void Lexer::leaf(TokenTree::Kind kind, uint8_t flags, uint8_t detail,
                                               size_t lo, size_t hi, size_t skip, bool nfc) {
  if (skipping_) return;
  if (nfc || options_.fixed_span != nullptr)
    return leaf_slow(kind, flags, detail, lo, hi, skip, nfc);
  push(TokenRecord{static_cast<uint8_t>(kind), flags, detail, static_cast<uint8_t>(skip),
                   static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), 0});
}

void Lexer::leaf_slow(TokenTree::Kind kind, uint8_t flags, uint8_t detail, size_t lo, size_t hi,
                      size_t skip, bool nfc) {
  const std::string_view text = src_.substr(lo + skip, hi - lo - skip);
  if (nfc) {
    const std::string normalized = tamblor::nfc(text);
    if (normalized != text) return leaf_with_text(kind, flags, detail, lo, hi, normalized);
  }
  // Under a fixed span the record loses its offsets: an identifier's or a
  // literal's text goes to the store (punctuation has none).
  if (options_.fixed_span != nullptr && kind != TokenTree::Kind::Punct) {
    return leaf_with_text(kind, flags, detail, lo, hi, text);
  }
  push(TokenRecord{static_cast<uint8_t>(kind), flags, detail, static_cast<uint8_t>(skip),
                   static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), 0});
}

void Lexer::leaf_with_text(TokenTree::Kind kind, uint8_t flags, uint8_t detail, size_t lo,
                           size_t hi, std::string_view text) {
  if (skipping_) return;
  const uint32_t offset = out_.store_text(text);
  push(TokenRecord{static_cast<uint8_t>(kind),
                   static_cast<uint8_t>(flags | TokenRecord::kTextInStore), detail, 0,
                   static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), offset});
}

size_t Lexer::skip_trivia(size_t i) const {
  while (i < src_.size()) {
    const unsigned char b = byte(i);
    if (kClasses.of[b] & kSpaceByte) {
      ++i;
      continue;
    }
    // Only `/` and non-ASCII whitespace may start more trivia.
    if (b != '/' && b < 0x80) break;
    char32_t c = at(i);
    if (is_rust_whitespace(c)) {
      i = next(i);
    } else if (src_.substr(i, 2) == "//" &&
               !(src_.substr(i, 3) == "///" && src_.substr(i, 4) != "////") &&
               src_.substr(i, 3) != "//!") {
      while (i < src_.size() && src_[i] != '\n') ++i;
    } else if (src_.substr(i, 2) == "/*" && src_.substr(i, 3) != "/*!" &&
               !(src_.substr(i, 3) == "/**" && src_.substr(i, 4) != "/***" &&
                 src_.substr(i, 4) != "/**/")) {
      const size_t end = block_comment_end(src_, i);
      if (end == std::string_view::npos) return src_.size();
      i = end;
    } else {
      break;
    }
  }
  return i;
}

size_t Lexer::shebang_length() const {
  if (src_.substr(0, 2) != "#!") return 0;
  // `#!` followed (after whitespace and ordinary comments) by `[` starts an
  // inner attribute, not a shebang line.
  const size_t i = skip_trivia(2);
  if (i < src_.size() && src_[i] == '[') return 0;
  size_t end = src_.find('\n');
  return end == std::string_view::npos ? src_.size() : end;
}

bool Lexer::starts_with_inner_attribute(size_t i) const {
  i = skip_trivia(i);
  if (src_.substr(i, 3) == "//!" || src_.substr(i, 3) == "/*!") return true;
  if (i >= src_.size() || src_[i] != '#') return false;
  i = skip_trivia(i + 1);
  if (i >= src_.size() || src_[i] != '!') return false;
  i = skip_trivia(i + 1);
  return i < src_.size() && src_[i] == '[';
}

namespace {

bool is_horizontal_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// A frontmatter block, as the compiler's file lexer reads it: the first
// token may be a fence of three or more `-` at the start of a line (after a
// shebang line and whitespace), an optional infostring, the body, and a
// closing fence of as many `-` at the start of a line.
bool Lexer::frontmatter() {
  const size_t begin = pos_;
  size_t i = begin;
  while (i < src_.size() && is_rust_whitespace(at(i))) i = next(i);
  if (src_.substr(i, 3) != "---") return true;
  const bool spaced = i > begin && src_[i - 1] != '\n';
  const size_t dashes = i;
  while (i < src_.size() && src_[i] == '-') ++i;
  const size_t opening = i - dashes;
  const size_t opening_end = i;
  while (i < src_.size() && is_horizontal_space(src_[i])) ++i;
  if (is_id_start(at(i))) {
    i = next(i);
    while (is_id_continue(at(i)) || at(i) == '-' || at(i) == '.') i = next(i);
  }
  while (i < src_.size() && is_horizontal_space(src_[i])) ++i;
  const bool bad_infostring = i >= src_.size() || src_[i] != '\n';
  const size_t body = i;
  auto line_start = [&](size_t at, size_t floor) {
    const size_t nl = src_.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t start = nl == std::string_view::npos || at == 0 ? 0 : nl + 1;
    return start < floor ? floor : start;
  };
  auto blank = [&](size_t lo, size_t hi) {
    for (size_t k = lo; k < hi; ++k) {
      if (!is_horizontal_space(src_[k])) return false;
    }
    return true;
  };
  // The closing fence: the first run of as many `-` that only horizontal
  // whitespace precedes on its line.
  const std::string fence(opening, '-');
  size_t close = std::string_view::npos;
  for (size_t from = body;;) {
    const size_t k = src_.find(fence, from);
    if (k == std::string_view::npos) break;
    if (blank(line_start(k, from), k)) {
      close = k;
      break;
    }
    from = k + opening;
  }
  if (close == std::string_view::npos) {
    // The compiler's recovery: a shorter fence at the start of a line, else
    // one after whitespace, closes it, unless the code plainly starts first.
    const size_t shorter = src_.find("\n---", body);
    if (shorter != std::string_view::npos) {
      close = shorter + 1;
    } else if (src_.find("\nuse ", body) == std::string_view::npos &&
               src_.find("\n//!", body) == std::string_view::npos &&
               src_.find("\n#![", body) == std::string_view::npos) {
      for (size_t from = body;;) {
        const size_t k = src_.find("---", from);
        if (k == std::string_view::npos) break;
        if (blank(line_start(k, from), k)) {
          close = k;
          break;
        }
        from = k + 3;
      }
    }
  }
  size_t end = src_.size();
  size_t close_line = 0;
  size_t close_end = 0;
  if (close != std::string_view::npos) {
    end = src_.find('\n', close);
    if (end == std::string_view::npos) end = src_.size();
    close_line = line_start(close, body);
    close_end = close;
    while (close_end < end && src_[close_end] == '-') ++close_end;
  }
  pos_ = end;
  // The compiler's checks of the block, in its order.
  if (spaced) {
    return fail_range(line_start(dashes, begin), opening_end,
                      "invalid preceding whitespace for frontmatter opening");
  }
  if (opening > 255) {
    return fail_range(dashes, opening_end,
                      "too many `-` symbols: frontmatter openings may be delimited by up to 255 "
                      "`-` symbols, but found " +
                          std::to_string(opening));
  }
  if (bad_infostring) {
    size_t line_end = src_.find('\n', opening_end);
    if (line_end == std::string_view::npos) line_end = src_.size();
    return fail_range(opening_end, line_end, "invalid infostring for frontmatter");
  }
  if (close == std::string_view::npos) return fail_range(dashes, end, "unclosed frontmatter");
  if (close_line < close) {
    return fail_range(close_line, close_end, "invalid preceding whitespace for frontmatter close");
  }
  if (close_end - close != opening) {
    return fail_range(dashes, end, "frontmatter close does not match the opening");
  }
  if (!blank(close_end, end)) {
    return fail_range(close_line, end, "extra characters after frontmatter close are not allowed");
  }
  return true;
}

// From 2024, `#` before `#` or `"` is reserved: `#"x"#` (a guarded string)
// and `##` are refused; an unterminated `#"x` lexes as `#` and a string.
bool Lexer::guarded_string(size_t start) {
  size_t i = start;
  while (i < src_.size() && src_[i] == '#') ++i;
  if (i >= src_.size() || src_[i] != '"') {
    return fail(start, "reserved multi-hash token is forbidden");
  }
  for (++i; i < src_.size(); ++i) {
    if (src_[i] == '"') return fail(start, "invalid string literal");
    if (src_[i] == '\\') ++i;
  }
  push_punct(start);
  pos_ = start + 1;
  return true;
}

Result<TokenStream> Lexer::run() {
  if (options_.fixed_span != nullptr) fixed_span_ = out_.span_code(*options_.fixed_span);
  // Real code has a token every four to six bytes: one allocation for most
  // texts, and growth without copies (by remapping) for large ones.
  // With brace groups skipped, far fewer.
  out_.reserve((src_.size() - pos_) / (options_.opaque_braces ? 64 : 4) + 8);
  keep_count_ = options_.opaque_braces ? options_.keep_around_count : 0;
  stack_.push_back(Frame{Delimiter::None, 0, kNoRecord});
  if (!skip_file_start()) return std::move(error_);
  const char* const p = src_.data();
  const size_t n = src_.size();
  while (true) {
    if (skipping_) {
      skip_plain(keep_around_next_ < keep_count_ ? options_.keep_around[keep_around_next_]
                                                 : src_.size());
      if (passed_kept_offset()) continue;
    }
    // Whitespace, ASCII identifiers and the punctuation that starts nothing
    // longer, the bulk of real code, are taken here; lex_token (out of line)
    // takes every other token.
    size_t i = pos_;
    while (i < n && (kClasses.of[static_cast<unsigned char>(p[i])] & kSpaceByte)) ++i;
    pos_ = i;
    if (i < n) {
      const unsigned char b = static_cast<unsigned char>(p[i]);
      const uint8_t cls = kClasses.of[b];
      if (cls & kIdStartByte) {
        if (plain_ident()) {
          passed_kept_offset();
          continue;
        }
      } else if ((cls & kPunctByte) && b != '/' && b != '#') {
        push_punct(i);
        pos_ = i + 1;
        passed_kept_offset();
        continue;
      }
    }
    if (!lex_token()) {
      if (failed_) return std::move(error_);
      break;
    }
    passed_kept_offset();
  }
  if (stack_.size() > 1) {
    fail_at_end("this file contains an unclosed delimiter");
    return std::move(error_);
  }
  if (deferred_) return std::move(deferred_error_);
  out_.set_top_level(top_level_);
  return std::move(out_);
}

bool Lexer::skip_file_start() {
  if (options_.allow_shebang && pos_ == 0) {
    pos_ = shebang_length();
    return frontmatter();
  }
  return true;
}

Lexer::ChunkScan Lexer::scan_chunk(size_t chunk_end) {
  ChunkScan out;
  out.begin = pos_;
  scanning_ = true;
  skipping_ = true;
  scan_ = &out;
  stack_.push_back(Frame{Delimiter::None, 0, kNoRecord});
  while (pos_ < chunk_end) {
    skip_plain(chunk_end - 1);
    if (pos_ >= chunk_end || !lex_token()) break;
  }
  out.usable = !failed_ && !deferred_;
  out.end = pos_;
  for (size_t i = 1; i < stack_.size(); ++i) out.open.push_back(stack_[i]);
  scan_ = nullptr;
  return out;
}

bool Lexer::passed_kept_offset() {
  while (keep_around_next_ < keep_count_ && options_.keep_around[keep_around_next_] < pos_)
    [[unlikely]] {
      if (skipping_) {
        keep_skipped_group();
        return true;
      }
      ++keep_around_next_;
    }
  return false;
}

namespace {

// What skip_plain does at a byte.
enum SkipAction : uint8_t {
  kSkipSlow,  // lex_token's: `'`-less literals with prefixes, non-ASCII...
  kSkipSpace,
  kSkipIdent,
  kSkipDigit,
  kSkipQuote,
  kSkipApostrophe,
  kSkipSlash,
  kSkipHash,
  kSkipOpen,
  kSkipClose,
  kSkipPunct,
};

struct SkipActions {
  uint8_t of[256];
  constexpr SkipActions() : of() {
    for (int c = 0; c < 128; ++c) {
      const uint8_t cls = chars::ascii_class(static_cast<unsigned char>(c));
      uint8_t a = kSkipSlow;
      if (cls & kSpaceByte) a = kSkipSpace;
      if (cls & kIdStartByte) a = kSkipIdent;
      if (c >= '0' && c <= '9') a = kSkipDigit;
      if (cls & kPunctByte) a = kSkipPunct;
      if (c == '"') a = kSkipQuote;
      if (c == '\'') a = kSkipApostrophe;
      if (c == '/') a = kSkipSlash;
      if (c == '#') a = kSkipHash;
      if (c == '(' || c == '[' || c == '{') a = kSkipOpen;
      if (c == ')' || c == ']' || c == '}') a = kSkipClose;
      of[c] = a;
    }
  }
};

inline constexpr SkipActions kSkipActions;

// The bytes that a doc comment's text keeps as they are: printable ASCII but
// the quotes and the backslash, which `char::escape_debug` escapes.
struct DocPlain {
  bool of[256];
  constexpr DocPlain() : of() {
    for (int c = 0x20; c < 0x7f; ++c) of[c] = c != '"' && c != '\'' && c != '\\';
  }
};

inline constexpr DocPlain kDocPlain;

Delimiter delimiter_of(unsigned char b) {
  return b == '(' || b == ')'   ? Delimiter::Parenthesis
         : b == '[' || b == ']' ? Delimiter::Bracket
                                : Delimiter::Brace;
}

}  // namespace

void Lexer::skip_plain(size_t limit) {
  const char* const p = src_.data();
  const size_t n = src_.size();
  const size_t stop = limit < n ? limit + 1 : n;
  const bool hash_reserved = follows(LexicalRule::GuardedString);
  auto ident = [p, n](size_t q) {
    while (q < n && (kClasses.of[static_cast<unsigned char>(p[q])] & kIdContinueByte)) ++q;
    return q;
  };
  auto starts_suffix = [p, n](size_t q) {
    return q < n && ((kClasses.of[static_cast<unsigned char>(p[q])] & kIdStartByte) ||
                     static_cast<unsigned char>(p[q]) >= 0x80);
  };
  size_t i = pos_;
  while (i < stop) {
    const unsigned char b = static_cast<unsigned char>(p[i]);
    switch (kSkipActions.of[b]) {
      case kSkipSpace:
        ++i;
        while (i + 8 <= stop) {
          uint64_t word;
          std::memcpy(&word, p + i, 8);
          if (word != 0x2020202020202020ULL) break;
          i += 8;
        }
        continue;
      case kSkipIdent: {
        const size_t q = ident(i + 1);
        const unsigned char after = q < n ? static_cast<unsigned char>(p[q]) : ' ';
        // A prefix, a raw form or a literal, or a non-ASCII character next.
        if (after >= 0x80 || after == '#' || after == '"' || after == '\'') break;
        i = q;
        continue;
      }
      case kSkipDigit: {
        size_t q = i + 1;
        if (b == '0' && q < n && (p[q] == 'x' || p[q] == 'b' || p[q] == 'o')) break;
        while (q < n && ((p[q] >= '0' && p[q] <= '9') || p[q] == '_')) ++q;
        if (q < n && (p[q] == '.' || p[q] == 'e' || p[q] == 'E')) break;
        q = ident(q);
        if (q < n && static_cast<unsigned char>(p[q]) >= 0x80) break;
        i = q;
        continue;
      }
      case kSkipQuote: {
        size_t q = i + 1;
        while (q < n && p[q] != '"' && p[q] != '\\' && p[q] != '\r') ++q;
        if (q >= n || p[q] != '"' || starts_suffix(q + 1)) break;
        i = q + 1;
        continue;
      }
      case kSkipApostrophe: {
        // `'a` (a lifetime: not `'ab'`, `'a#`, `'r#a`), and `'x'` of one
        // ASCII identifier character.
        if (i + 1 >= n || (kClasses.of[static_cast<unsigned char>(p[i + 1])] & kIdStartByte) == 0) {
          break;
        }
        size_t q = ident(i + 2);
        if (q < n && (p[q] == '\'' || p[q] == '#' || static_cast<unsigned char>(p[q]) >= 0x80)) {
          if (q != i + 2 || p[q] != '\'' || starts_suffix(q + 1)) break;
          ++q;
        }
        i = q;
        continue;
      }
      case kSkipSlash:
        if (i + 2 < n && p[i + 1] == '/' && p[i + 2] != '/' && p[i + 2] != '!') {
          const void* nl = std::memchr(p + i, '\n', n - i);
          i = nl == nullptr ? n : static_cast<size_t>(static_cast<const char*>(nl) - p);
          continue;
        }
        if (i + 1 < n && (p[i + 1] == '/' || p[i + 1] == '*')) break;
        ++i;
        continue;
      case kSkipHash:
        if (hash_reserved && i + 1 < n && (p[i + 1] == '#' || p[i + 1] == '"')) break;
        ++i;
        continue;
      case kSkipOpen:
        stack_.push_back(Frame{delimiter_of(b), static_cast<uint32_t>(i), kNoRecord,
                               scanning_ && b == '{' ? brace_slot(i) : 0});
        ++i;
        continue;
      case kSkipClose:
        // The skipped group's own end, and a mismatch, are close_group's.
        if (stack_.back().record != kNoRecord || stack_.back().delimiter != delimiter_of(b)) break;
        if (scanning_ && b == '}') brace_closed(stack_.back(), i);
        stack_.pop_back();
        ++i;
        continue;
      case kSkipPunct:
        ++i;
        continue;
      default:
        break;
    }
    break;
  }
  pos_ = i;
}

// An ASCII identifier or keyword at pos_ (which starts one), the most
// common token, taken whole when nothing after it makes it a prefix or a raw
// form; false, with nothing consumed, otherwise.
[[gnu::always_inline]] inline bool Lexer::plain_ident() {
  const char* const p = src_.data();
  const size_t n = src_.size();
  const size_t q = ident_end(p, pos_ + 1, n);
  const unsigned char after = q < n ? static_cast<unsigned char>(p[q]) : ' ';
  if (after >= 0x80 || after == '#' || after == '"' || after == '\'') return false;
  leaf(TokenTree::Kind::Ident, 0, 0, pos_, q);
  pos_ = q;
  return true;
}

[[gnu::always_inline]] inline void Lexer::push_punct(size_t off) {
  // Joint when the next character starts another punctuation token; a comment
  // counts as whitespace and a doc comment is not punctuation.
  uint8_t flags = 0;
  if (off + 1 < src_.size()) {
    char n = src_[off + 1];
    if (kClasses.of[static_cast<unsigned char>(n)] & kPunctByte) {
      flags = TokenRecord::kJointOrRaw;
      if (n == '/' && off + 2 < src_.size() && (src_[off + 2] == '/' || src_[off + 2] == '*')) {
        flags = 0;
      }
    }
  }
  leaf(TokenTree::Kind::Punct, flags, static_cast<uint8_t>(src_[off]), off, off + 1);
}

[[gnu::noinline]] bool Lexer::lex_token() {
  // Whitespace.
  const char* const p = src_.data();
  const size_t n = src_.size();
  while (pos_ < n) {
    const unsigned char b = static_cast<unsigned char>(p[pos_]);
    if (kClasses.of[b] & kSpaceByte) {
      ++pos_;
    } else if (b >= 0x80 && is_rust_whitespace(at(pos_))) {
      bump();
    } else {
      break;
    }
  }
  if (at_end()) return false;
  size_t start = pos_;
  unsigned char b = byte(pos_);
  if ((kClasses.of[b] & kIdStartByte) && plain_ident()) return true;
  switch (b) {
    case '/':
      if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '/') return skip_line_comment(start);
      if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '*') return block_comment(start);
      push_punct(pos_);
      ++pos_;
      return true;
    case '(':
      return open_group(start, Delimiter::Parenthesis);
    case '[':
      return open_group(start, Delimiter::Bracket);
    case '{':
      return open_group(start, Delimiter::Brace);
    case ')':
      return close_group(start, Delimiter::Parenthesis, ')');
    case ']':
      return close_group(start, Delimiter::Bracket, ']');
    case '}':
      return close_group(start, Delimiter::Brace, '}');
    case '\'':
      return lifetime_or_char(start);
    case '"':
      bump();
      return double_quoted(start, Mode::Str, LiteralKind::Str);
    case 'r': {
      char32_t c1 = second();
      if (c1 == '#' && is_id_start(third())) return raw_ident(start);
      if (c1 == '#' || c1 == '"') {
        bump();
        return raw_string(start, Mode::RawStr, LiteralKind::StrRaw);
      }
      bump();
      return ident_or_prefix(start);
    }
    case 'b': {
      char32_t c1 = second();
      if (c1 == '\'') {
        bump();
        bump();
        if (!single_quoted(start)) return fail(start + 1, "unterminated byte constant");
        size_t body_hi = pos_ - 1;
        eat_suffix();
        if (!check_contents(Mode::Byte, start + 2, body_hi, start)) return false;
        leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Byte), start, pos_);
        return true;
      }
      if (c1 == '"') {
        bump();
        bump();
        return double_quoted(start, Mode::ByteStr, LiteralKind::ByteStr);
      }
      if (c1 == 'r' && (third() == '"' || third() == '#')) {
        bump();
        bump();
        return raw_string(start, Mode::RawByteStr, LiteralKind::ByteStrRaw);
      }
      bump();
      return ident_or_prefix(start);
    }
    case 'c': {
      // Before C strings, `c"x"` is `c` and a string.
      char32_t c1 = lexes(LiteralKind::CStr) ? second() : U' ';
      if (c1 == '"') {
        bump();
        bump();
        return double_quoted(start, Mode::CStr, LiteralKind::CStr);
      }
      if (c1 == 'r' && (third() == '"' || third() == '#')) {
        bump();
        bump();
        return raw_string(start, Mode::RawCStr, LiteralKind::CStrRaw);
      }
      bump();
      return ident_or_prefix(start);
    }
    default:
      break;
  }
  if (b >= '0' && b <= '9') return number(start);
  if (b == '#' && follows(LexicalRule::GuardedString) && pos_ + 1 < n &&
      (p[pos_ + 1] == '#' || p[pos_ + 1] == '"')) {
    return guarded_string(start);
  }
  if (kClasses.of[b] & kPunctByte) {
    push_punct(pos_);
    ++pos_;
    return true;
  }
  char32_t c = first();
  if (is_id_start(c)) {
    bump();
    return ident_or_prefix(start);
  }
  if (c >= 0x80 && is_emoji(c)) {
    bump();
    return invalid_ident(start);
  }
  std::string message = "unknown start of token: ";
  append_escaped_char(message, c);
  return fail(start, std::move(message));
}

bool Lexer::skip_line_comment(size_t start) {
  // `///` (but not `////`) is an outer doc comment, `//!` an inner one.
  bool outer = src_.substr(start, 3) == "///" && src_.substr(start, 4) != "////";
  bool inner = src_.substr(start, 3) == "//!";
  size_t end = src_.find('\n', start);
  if (end == std::string_view::npos) end = src_.size();
  pos_ = end;
  if (outer || inner) {
    std::string_view content = src_.substr(start + 3, end - start - 3);
    return push_doc(start, end, inner, content, "bare CR not allowed in doc-comment");
  }
  return true;
}

bool Lexer::block_comment(size_t start) {
  // `/*!` is an inner doc comment; `/**` an outer one unless it is `/***` or
  // `/**/`.
  bool inner = src_.substr(start, 3) == "/*!";
  bool outer = src_.substr(start, 3) == "/**" && src_.substr(start, 4) != "/***" &&
               src_.substr(start, 4) != "/**/";
  const size_t i = block_comment_end(src_, start);
  if (i == std::string_view::npos) {
    return fail(start,
                (inner || outer) ? "unterminated block doc-comment" : "unterminated block comment");
  }
  pos_ = i;
  if (inner || outer) {
    std::string_view content = src_.substr(start + 3, i - 2 - (start + 3));
    return push_doc(start, i, inner, content, "bare CR not allowed in block doc-comment");
  }
  return true;
}

// A doc comment reaches a procedural macro as `#[doc = "..."]` (`#![...]` for
// an inner one), every token carrying the comment's span, the text escaped
// character by character with `char::escape_debug`.
// A bare CR in the content is refused with `cr_message`.
bool Lexer::push_doc(size_t lo, size_t hi, bool inner, std::string_view content,
                     const char* cr_message) {
  const size_t content_lo = static_cast<size_t>(content.data() - src_.data());
  if (skipping_) {
    const size_t cr = content.find('\r');
    return cr == std::string_view::npos || fail(content_lo + cr, cr_message);
  }
  leaf(TokenTree::Kind::Punct, 0, '#', lo, hi);
  if (inner) leaf(TokenTree::Kind::Punct, 0, '!', lo, hi);
  std::string& text = doc_text_;
  text.assign(1, '"');
  for (size_t i = 0; i < content.size();) {
    // Runs of characters that need no escape, at once.
    size_t j = i;
    while (j < content.size() && kDocPlain.of[static_cast<unsigned char>(content[j])]) ++j;
    if (j > i) {
      text.append(content.data() + i, j - i);
      i = j;
      continue;
    }
    if (content[i] == '\r') return fail(content_lo + i, cr_message);
    const size_t off = content_lo + i;
    append_escape_debug(text, at(off));
    i += next(off) - off;
  }
  text += '"';
  const uint32_t group = out_.record_count();
  push(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Group), 0,
                   static_cast<uint8_t>(Delimiter::Bracket), 0, static_cast<uint32_t>(lo),
                   static_cast<uint32_t>(hi), 0});
  // The contents are not at the top level.
  stack_.push_back(Frame{Delimiter::Bracket, static_cast<uint32_t>(lo), group});
  // Every doc comment's `doc` shares one text.
  if (doc_ident_ == kNoRecord) doc_ident_ = out_.store_text("doc");
  push(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Ident), TokenRecord::kTextInStore, 0, 0,
                   static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), doc_ident_});
  leaf(TokenTree::Kind::Punct, 0, '=', lo, hi);
  leaf_with_text(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Str), lo, hi, text);
  stack_.pop_back();
  out_.mutable_record(group).aux = out_.record_count();
  return true;
}

bool Lexer::ident_or_prefix(size_t start) {
  // The first character is already consumed.
  const bool unicode = eat_id_continue() || byte(start) >= 0x80;
  char32_t c = first();
  if (c >= 0x80 && is_emoji(c)) return invalid_ident(start);
  if ((c == '#' || c == '"' || c == '\'') && follows(LexicalRule::ReservedPrefix)) {
    return fail(start, "prefix `" + std::string(src_.substr(start, pos_ - start)) + "` is unknown");
  }
  // Before 2021 a reserved prefix is an identifier; what follows is lexed
  // on its own.
  leaf(TokenTree::Kind::Ident, 0, 0, start, pos_, 0, unicode);
  return true;
}

// An identifier that holds emoji: the compiler takes it whole (with any zero
// width joiners), refuses it, and goes on lexing.
bool Lexer::invalid_ident(size_t start) {
  while (true) {
    char32_t c = first();
    if (is_id_continue(c) || (c >= 0x80 && is_emoji(c)) || c == 0x200D) {
      bump();
    } else {
      break;
    }
  }
  if (!deferred_) {
    deferred_error_ =
        Error::at(span(start, pos_), "identifiers cannot contain emoji: `" +
                                         std::string(src_.substr(start, pos_ - start)) + "`");
    deferred_ = true;
  }
  leaf(TokenTree::Kind::Ident, 0, 0, start, pos_);
  return true;
}

bool Lexer::raw_ident(size_t start) {
  pos_ = start + 2;
  bump();
  const bool unicode = eat_id_continue() || byte(start + 2) >= 0x80;
  const std::string_view name = src_.substr(start + 2, pos_ - start - 2);
  if (is_reserved_raw_name(name)) {
    return fail(start, "`" + std::string(name) + "` cannot be a raw identifier");
  }
  leaf(TokenTree::Kind::Ident, TokenRecord::kJointOrRaw, 0, start, pos_, 2, unicode);
  return true;
}

bool Lexer::lifetime_or_char(size_t start) {
  bump();  // '
  bool can_be_lifetime = second() != '\'' && (is_id_start(first()) || is_ascii_digit(first()));
  if (!can_be_lifetime) {
    if (!single_quoted(start)) return fail(start, "unterminated character literal");
    size_t body_hi = pos_ - 1;
    eat_suffix();
    if (!check_contents(Mode::Char, start + 1, body_hi, start)) return false;
    leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Char), start, pos_);
    return true;
  }
  bool raw = false;
  size_t name_lo = pos_;
  // Before raw lifetimes, `'r#a` is `'r`, `#` and `a`.
  if (first() == 'r' && second() == '#' && is_id_start(third()) &&
      follows(LexicalRule::RawLifetime)) {
    raw = true;
    bump();
    bump();
    name_lo = pos_;
    bump();
    eat_id_continue();
  } else {
    bool starts_with_number = is_ascii_digit(first());
    bump();
    eat_id_continue();
    if (first() == '\'') {
      // 'ab' : a character literal with more than one character.
      bump();
      size_t body_hi = pos_ - 1;
      eat_suffix();
      if (!check_contents(Mode::Char, start + 1, body_hi, start)) return false;
      leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Char), start, pos_);
      return true;
    }
    if (first() == '#' && !starts_with_number && follows(LexicalRule::ReservedPrefix)) {
      return fail(start,
                  "prefix `" + std::string(src_.substr(start, pos_ - start)) + "` is unknown");
    }
    if (starts_with_number) return fail(start, "lifetimes cannot start with a number");
  }
  const std::string_view name = src_.substr(name_lo, pos_ - name_lo);
  if (raw && is_reserved_raw_name(name)) {
    return fail(start, "`" + std::string(name) + "` cannot be a raw lifetime");
  }
  // A lifetime reaches a procedural macro as a joint `'` and an identifier,
  // both spanning the whole lifetime.
  leaf(TokenTree::Kind::Punct, TokenRecord::kJointOrRaw, '\'', start, pos_);
  bool unicode = false;
  for (char ch : name) unicode = unicode || static_cast<unsigned char>(ch) >= 0x80;
  leaf(TokenTree::Kind::Ident, raw ? TokenRecord::kJointOrRaw : 0, 0, start, pos_, name_lo - start,
       unicode);
  return true;
}

// Scans the rest of a single-quoted literal after its opening quote; true when
// the closing quote was found.
bool Lexer::single_quoted(size_t /*start*/) {
  if (second() == '\'' && first() != '\\') {
    bump();
    bump();
    return true;
  }
  while (true) {
    char32_t c = first();
    if (c == '\'') {
      bump();
      return true;
    }
    if (c == '/') return false;
    if (c == '\n' && second() != '\'') return false;
    if (c == kEof) return false;
    if (c == '\\') {
      bump();
      bump();
    } else {
      bump();
    }
  }
}

bool Lexer::double_quoted(size_t start, Mode mode, LiteralKind kind) {
  // The opening quote is consumed.
  size_t body_lo = pos_;
  const size_t n = src_.size();
  size_t i = pos_;
  while (true) {
    if (i >= n) {
      pos_ = n;
      const char* what = mode == Mode::Str       ? "unterminated double quote string"
                         : mode == Mode::ByteStr ? "unterminated double quote byte string"
                                                 : "unterminated C string";
      // The compiler points past the prefix of a byte or C string.
      return fail(mode == Mode::Str ? start : start + 1, what);
    }
    char ch = src_[i];
    if (ch == '"') break;
    if (ch == '\\' && i + 1 < n && (src_[i + 1] == '\\' || src_[i + 1] == '"')) {
      i += 2;
    } else {
      ++i;
    }
  }
  size_t body_hi = i;
  pos_ = i + 1;
  eat_suffix();
  if (!check_contents(mode, body_lo, body_hi, start)) return false;
  leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(kind), start, pos_);
  return true;
}

bool Lexer::raw_string(size_t start, Mode mode, LiteralKind kind) {
  // `pos_` is at the first `#` or the quote.
  size_t hashes = 0;
  while (first() == '#') {
    ++hashes;
    bump();
  }
  if (first() != '"') {
    std::string message =
        "found invalid character; only `#` is allowed in raw string delimitation: ";
    char32_t c = first();
    if (c == kEof) {
      message += "\\u{0}";
    } else {
      append_escaped_char(message, c);
    }
    return fail(start, std::move(message));
  }
  if (hashes > 255) {
    return fail(start,
                "too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols, "
                "but found " +
                    std::to_string(hashes));
  }
  bump();
  size_t body_lo = pos_;
  size_t body_hi = 0;
  while (true) {
    size_t q = src_.find('"', pos_);
    if (q == std::string_view::npos) {
      pos_ = src_.size();
      return fail(start, "unterminated raw string");
    }
    size_t k = 0;
    while (k < hashes && q + 1 + k < src_.size() && src_[q + 1 + k] == '#') ++k;
    if (k == hashes) {
      body_hi = q;
      pos_ = q + 1 + k;
      break;
    }
    pos_ = q + 1;
  }
  eat_suffix();
  if (!check_contents(mode, body_lo, body_hi, start)) return false;
  leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(kind), start, pos_);
  return true;
}

void Lexer::eat_suffix() {
  if (!is_id_start(first())) return;
  bump();
  eat_id_continue();
}

bool Lexer::number(size_t start) {
  enum class Base { Binary, Octal, Decimal, Hex };
  Base base = Base::Decimal;
  auto eat_decimal = [this] {
    bool any = false;
    while (true) {
      char32_t c = first();
      if (c == '_') {
        bump();
      } else if (is_ascii_digit(c)) {
        any = true;
        bump();
      } else {
        return any;
      }
    }
  };
  auto eat_hex = [this] {
    bool any = false;
    while (true) {
      char32_t c = first();
      if (c == '_') {
        bump();
      } else if (hex_value(c) >= 0) {
        any = true;
        bump();
      } else {
        return any;
      }
    }
  };
  auto finish = [&](LiteralKind kind) {
    leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(kind), start, pos_);
    return true;
  };
  bool empty_int = false;
  char32_t c0 = first();
  bump();
  bool done_int = false;
  if (c0 == '0') {
    char32_t c = first();
    if (c == 'b' || c == 'o') {
      base = c == 'b' ? Base::Binary : Base::Octal;
      bump();
      if (!eat_decimal()) empty_int = true;
    } else if (c == 'x') {
      base = Base::Hex;
      bump();
      if (!eat_hex()) empty_int = true;
    } else if (is_ascii_digit(c) || c == '_') {
      eat_decimal();
    } else if (c == '.' || c == 'e' || c == 'E') {
    } else {
      done_int = true;
    }
  } else {
    eat_decimal();
  }
  bool is_float = false;
  bool empty_exponent = false;
  if (!empty_int && !done_int) {
    char32_t c = first();
    if (c == '.' && second() != '.' && !is_id_start(second())) {
      bump();
      is_float = true;
      if (is_ascii_digit(first())) {
        eat_decimal();
        if (first() == 'e' || first() == 'E') {
          bump();
          if (first() == '-' || first() == '+') bump();
          empty_exponent = !eat_decimal();
        }
      }
    } else if (c == 'e' || c == 'E') {
      bump();
      is_float = true;
      if (first() == '-' || first() == '+') bump();
      empty_exponent = !eat_decimal();
    }
  }
  size_t suffix_start = pos_;
  eat_suffix();
  if (empty_int) return fail(start, "no valid digits found for number");
  if (is_float) {
    if (empty_exponent) return fail(start, "expected at least one digit in exponent");
    if (base == Base::Hex) return fail(start, "hexadecimal float literal is not supported");
    if (base == Base::Octal) return fail(start, "octal float literal is not supported");
    if (base == Base::Binary) return fail(start, "binary float literal is not supported");
    return finish(LiteralKind::Float);
  }
  if (base == Base::Binary || base == Base::Octal) {
    int radix = base == Base::Binary ? 2 : 8;
    for (size_t i = start + 2; i < suffix_start; ++i) {
      char ch = src_[i];
      if (ch != '_' && (ch - '0') >= radix) {
        return fail(i, "invalid digit for a base " + std::to_string(radix) + " literal");
      }
    }
  }
  return finish(LiteralKind::Integer);
}

// Reads the escape at `esc` (a backslash); on success `p` is past it and
// `value` is its character or byte.
bool Lexer::scan_escape(Mode mode, size_t esc, size_t end, size_t& p, char32_t& value) {
  auto at = [this, end](size_t i) { return i < end ? this->at(i) : kEof; };
  p = next(esc);
  char32_t c = at(p);
  size_t c_off = p;
  if (c == kEof) return fail(esc, "invalid trailing slash in literal");
  p = next(p);
  bool byte_mode = is_byte_mode(mode);
  switch (c) {
    case '"':
    case '\\':
    case '\'':
      value = c;
      return true;
    case 'n':
      value = '\n';
      return true;
    case 'r':
      value = '\r';
      return true;
    case 't':
      value = '\t';
      return true;
    case '0':
      value = 0;
      return true;
    case 'x': {
      int digits[2];
      for (int k = 0; k < 2; ++k) {
        char32_t h = at(p);
        if (h == kEof) return fail(esc, "numeric character escape is too short");
        digits[k] = hex_value(h);
        if (digits[k] < 0) {
          std::string message = "invalid character in numeric character escape: `";
          append_escaped_char(message, h);
          message += '`';
          return fail(p, std::move(message));
        }
        p = next(p);
      }
      value = static_cast<char32_t>(digits[0] * 16 + digits[1]);
      if (!byte_mode && mode != Mode::CStr && value > 0x7f) {
        return fail(esc, "out of range hex escape");
      }
      return true;
    }
    case 'u': {
      if (at(p) != '{') return fail(esc, "incorrect unicode escape sequence");
      p = next(p);
      char32_t d = at(p);
      if (d == '_') return fail(p, "invalid start of unicode escape: `_`");
      if (d == '}') return fail(esc, "empty unicode escape");
      if (d == kEof) return fail(esc, "unterminated unicode escape");
      if (hex_value(d) < 0) {
        std::string message = "invalid character in unicode escape: `";
        append_escaped_char(message, d);
        message += '`';
        return fail(p, std::move(message));
      }
      uint32_t v = static_cast<uint32_t>(hex_value(d));
      int n_digits = 1;
      p = next(p);
      while (true) {
        char32_t h = at(p);
        if (h == kEof) return fail(esc, "unterminated unicode escape");
        if (h == '_') {
          p = next(p);
          continue;
        }
        if (h == '}') {
          p = next(p);
          if (n_digits > 6) return fail(esc, "overlong unicode escape");
          if (byte_mode) return fail(esc, "unicode escape in byte string");
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            return fail(esc, "invalid unicode character escape");
          }
          value = v;
          return true;
        }
        if (hex_value(h) < 0) {
          std::string message = "invalid character in unicode escape: `";
          append_escaped_char(message, h);
          message += '`';
          return fail(p, std::move(message));
        }
        ++n_digits;
        if (n_digits <= 6) v = v * 16 + static_cast<uint32_t>(hex_value(h));
        p = next(p);
      }
    }
    default: {
      std::string message = byte_mode ? "unknown byte escape: `" : "unknown character escape: `";
      append_escaped_char(message, c);
      message += '`';
      return fail(c_off, std::move(message));
    }
  }
}

// Checks the contents [body_lo, body_hi) of a quoted literal starting at
// `lit_lo` the way the compiler's lexer does.
bool Lexer::check_contents(Mode mode, size_t body_lo, size_t body_hi, size_t lit_lo) {
  const bool byte_mode = is_byte_mode(mode);
  if (mode == Mode::RawStr || mode == Mode::RawByteStr || mode == Mode::RawCStr) {
    for (size_t p = body_lo; p < body_hi; p = next(p)) {
      unsigned char b = byte(p);
      if (b == '\r') return fail(p, "bare CR not allowed in raw string");
      if (mode == Mode::RawByteStr && b >= 0x80) {
        return fail(p, "non-ASCII character in raw byte string literal");
      }
      if (mode == Mode::RawCStr && b == 0) {
        return fail(p, "null characters in C string literals are not supported");
      }
    }
    return true;
  }
  if (mode == Mode::Char || mode == Mode::Byte) {
    const char* noun = mode == Mode::Byte ? "byte" : "character";
    if (body_lo == body_hi) return fail(body_lo, "empty character literal");
    size_t p = body_lo;
    char32_t c = at(p);
    if (c == '\\') {
      char32_t value;
      if (!scan_escape(mode, p, body_hi, p, value)) return false;
    } else if (c == '\n' || c == '\t' || c == '\'') {
      std::string message = std::string(noun) + " constant must be escaped: `";
      append_escaped_char(message, c);
      message += '`';
      return fail(p, std::move(message));
    } else if (c == '\r') {
      return fail(p, std::string(noun) + " constant must be escaped: `\\r`");
    } else if (mode == Mode::Byte && c >= 0x80) {
      return fail(p, "non-ASCII character in byte literal");
    } else {
      p = next(p);
    }
    if (p != body_hi) {
      return fail(lit_lo, "character literal may only contain one codepoint");
    }
    return true;
  }
  for (size_t p = body_lo; p < body_hi;) {
    unsigned char b = byte(p);
    if (b == '\\') {
      if (p + 1 < body_hi && src_[p + 1] == '\n') {
        // A line continuation skips the line feed and the whitespace after it.
        p += 2;
        while (p < body_hi &&
               (src_[p] == ' ' || src_[p] == '\t' || src_[p] == '\n' || src_[p] == '\r')) {
          ++p;
        }
        continue;
      }
      char32_t value;
      size_t esc = p;
      if (!scan_escape(mode, esc, body_hi, p, value)) return false;
      if (mode == Mode::CStr && value == 0) {
        return fail(esc, "null characters in C string literals are not supported");
      }
      continue;
    }
    if (b == '\r') {
      return fail(p, "bare CR not allowed in string, use `\\r` instead");
    }
    if (byte_mode && b >= 0x80) return fail(p, "non-ASCII character in byte string literal");
    if (mode == Mode::CStr && b == 0) {
      return fail(p, "null characters in C string literals are not supported");
    }
    p = next(p);
  }
  return true;
}

bool Lexer::open_group(size_t off, Delimiter d) {
  ++pos_;
  uint32_t record = kNoRecord;
  if (!skipping_) {
    record = out_.record_count();
    bool opaque = d == Delimiter::Brace && options_.opaque_braces;
    if (opaque && keep_next_ < keep_.size() && keep_[keep_next_] == off) {
      opaque = false;
      ++keep_next_;
    }
    if (opaque && ends_ != nullptr) {
      const std::vector<BracePair>& ends = *ends_;
      while (ends_next_ < ends.size() && ends[ends_next_].open < off) ++ends_next_;
      if (ends_next_ < ends.size() && ends[ends_next_].open == off) {
        const uint32_t close = ends[ends_next_].close;
        const bool holds =
            keep_around_next_ < keep_count_ && options_.keep_around[keep_around_next_] < close;
        if (!holds) {
          // Scanned already: stepped over, not lexed again.
          push(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Group), TokenRecord::kOpaque,
                           static_cast<uint8_t>(d), 0, static_cast<uint32_t>(off), close + 1,
                           record + 1});
          if (options_.inner_attribute_groups != nullptr && starts_with_inner_attribute(pos_)) {
            options_.inner_attribute_groups->push_back(record);
          }
          pos_ = close + 1;
          return true;
        }
        opaque = false;
      }
    }
    push(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Group),
                     opaque ? TokenRecord::kOpaque : uint8_t{0}, static_cast<uint8_t>(d), 0,
                     static_cast<uint32_t>(off), static_cast<uint32_t>(off + 1), 0});
    if (opaque) {
      skipping_ = true;
      skip_root_ = stack_.size();
      if (options_.inner_attribute_groups != nullptr && starts_with_inner_attribute(pos_)) {
        options_.inner_attribute_groups->push_back(record);
      }
    }
  }
  stack_.push_back(Frame{d, static_cast<uint32_t>(off), record,
                         scanning_ && d == Delimiter::Brace ? brace_slot(off) : 0});
  return true;
}

void Lexer::keep_skipped_group() {
  // Every brace group open inside the skipped one holds pos_'s token; the
  // skipped group itself is open already and is kept from here.
  for (size_t i = skip_root_ + 1; i < stack_.size(); ++i) {
    if (stack_[i].delimiter == Delimiter::Brace) keep_.push_back(stack_[i].open);
  }
  while (stack_.size() > skip_root_ + 1) stack_.pop_back();
  const Frame root = stack_.back();
  TokenRecord& r = out_.mutable_record(root.record);
  r.flags = static_cast<uint8_t>(r.flags & ~TokenRecord::kOpaque);
  // Kept now, it is no skipped group that the list would name.
  List<uint32_t>* listed = options_.inner_attribute_groups;
  if (listed != nullptr && !listed->empty() && listed->back() == root.record) listed->pop_back();
  skipping_ = false;
  pos_ = root.open + 1;
}

bool Lexer::close_group(size_t off, Delimiter d, char ch) {
  if (scanning_ && stack_.size() == 1) {
    // Opened before the chunk: the merge pairs it. The groups before it,
    // inside a brace group, are none that the lexing meets.
    if (d == Delimiter::Brace) scan_->pairs.clear();
    scan_->closed.push_back(Frame{d, static_cast<uint32_t>(off), kNoRecord});
    ++pos_;
    return true;
  }
  if (stack_.size() == 1) {
    return fail(off, std::string("unexpected closing delimiter: `") + ch + "`");
  }
  if (stack_.back().delimiter != d) {
    fail(stack_.back().open, std::string("mismatched closing delimiter: `") + ch + "`");
    if (options_.fixed_span == nullptr) error_.end = span(off, off + 1);
    return false;
  }
  ++pos_;
  const Frame frame = stack_.back();
  stack_.pop_back();
  if (scanning_) {
    if (d == Delimiter::Brace) brace_closed(frame, off);
    return true;
  }
  if (frame.record != kNoRecord) {
    skipping_ = false;
    TokenRecord& r = out_.mutable_record(frame.record);
    if (options_.fixed_span == nullptr) r.b = static_cast<uint32_t>(pos_);
    r.aux = out_.record_count();
  }
  return true;
}

}  // namespace

Result<TokenStream> lex(std::string_view source, const LexOptions& options) {
  // The source reads the text as the compiler reads a file (without its
  // byte order mark, every CR LF as LF) and maps positions in it back to
  // the file as written.
  const SourceRef text(SourceText::create(std::string(source), options.file));
  const size_t bad = text->ascii() ? std::string_view::npos : find_invalid_utf8(text->text());
  if (bad != std::string_view::npos) {
    // The first byte that is not UTF-8, one column wide.
    Span s;
    if (options.fixed_span != nullptr) {
      s = *options.fixed_span;
    } else {
      s = text->span(static_cast<uint32_t>(bad), static_cast<uint32_t>(bad));
      s.hi = s.lo + 1;
      s.end_column = s.column + 1;
    }
    return Error::at(s, "stream did not contain valid UTF-8");
  }
  return lex(*text.get(), 0, static_cast<uint32_t>(text->text().size()), options);
}

namespace {

// The brace groups of [lo, hi) of `source`, scanned in `threads` chunks at
// once (lexed, keeping nothing, each from a line start as if a token started
// there), then paired across chunks; nothing when a chunk holds a fault or
// the chunks do not pair up (the sequential lexing then reports it).
bool scan_braces(const SourceText& source, size_t lo, size_t hi, const LexOptions& options,
                 size_t threads, std::vector<Lexer::BracePair>& pairs) {
  constexpr uint32_t kUnmet = UINT32_MAX;
  const std::string_view text = source.text().substr(0, hi);
  std::vector<size_t> bounds{lo};
  for (size_t k = 1; k < threads; ++k) {
    size_t at = lo + (hi - lo) * k / threads;
    const size_t nl = text.find('\n', at);
    at = nl == std::string_view::npos ? hi : nl + 1;
    if (at > bounds.back() && at < hi) bounds.push_back(at);
  }
  bounds.push_back(hi);
  const size_t chunks = bounds.size() - 1;
  std::vector<Lexer::ChunkScan> scans(chunks);
  auto scan = [&](size_t k, size_t from) {
    Lexer worker(source, from, hi, options);
    scans[k] = worker.scan_chunk(bounds[k + 1]);
  };
  std::vector<std::thread> workers;
  try {
    for (size_t k = 1; k < chunks; ++k) workers.emplace_back(scan, k, bounds[k]);
  } catch (...) {
    // No thread to be had: the rest is scanned here.
  }
  scan(0, bounds[0]);
  for (size_t k = workers.size() + 1; k < chunks; ++k) scan(k, bounds[k]);
  for (std::thread& t : workers) t.join();

  // The groups still open, as (chunk, frame), and how many are braces.
  std::vector<std::pair<size_t, Lexer::Frame>> open;
  size_t open_braces = 0;
  std::vector<size_t> used;
  size_t at = lo;
  for (size_t k = 0; k < chunks; ++k) {
    if (bounds[k + 1] <= at) continue;      // within a token of the chunk before
    if (scans[k].begin != at) scan(k, at);  // it did not start at a token
    Lexer::ChunkScan& c = scans[k];
    if (!c.usable) return false;
    size_t closed = 0;
    // Pairs the next closing delimiter of the chunk with the group it closes.
    auto close_one = [&]() {
      const Lexer::Frame& closing = c.closed[closed++];
      if (open.empty() || open.back().second.delimiter != closing.delimiter) return false;
      if (closing.delimiter == Delimiter::Brace) {
        const Lexer::Frame& opening = open.back().second;
        if (opening.slot != Lexer::kNoSlot) {
          scans[open.back().first].pairs[opening.slot].close = closing.open;
        }
        --open_braces;
      }
      open.pop_back();
      return true;
    };
    // A group of the chunk is met by the lexing when no brace group is
    // open around it: after the closing delimiters before it. The others
    // lose their opening offset.
    for (Lexer::BracePair& p : c.pairs) {
      while (closed < c.closed.size() && c.closed[closed].open < p.open) {
        if (!close_one()) return false;
      }
      if (open_braces > 0) p.open = kUnmet;
    }
    while (closed < c.closed.size()) {
      if (!close_one()) return false;
    }
    for (const Lexer::Frame& f : c.open) {
      open.emplace_back(k, f);
      if (f.delimiter == Delimiter::Brace) ++open_braces;
    }
    used.push_back(k);
    at = c.end;
  }
  if (!open.empty()) return false;
  // Each chunk lists its groups in order: together, in order too.
  for (size_t k : used) {
    for (const Lexer::BracePair& p : scans[k].pairs) {
      if (p.open != kUnmet) pairs.push_back(p);
    }
  }
  return true;
}

}  // namespace

Result<TokenStream> lex(const SourceText& source, uint32_t lo, uint32_t hi,
                        const LexOptions& options) {
  if (options.threads > 1 && options.opaque_braces && options.fixed_span == nullptr) {
    // The brace groups found first in parallel are stepped over, as
    // skipped groups, without lexing them again.
    Lexer start(source, lo, hi, options);
    std::vector<Lexer::BracePair> pairs;
    if (start.skip_file_start()) {
      Lexer lexer(source, lo, hi, options);
      if (scan_braces(source, start.position(), hi, options, options.threads, pairs)) {
        lexer.use_brace_ends(&pairs);
      }
      return lexer.run();
    }
  }
  Lexer lexer(source, lo, hi, options);
  return lexer.run();
}

TextLexer own_text_lexer() {
  return TextLexer{
      [](void*, std::string_view text, const Span& span) {
        LexOptions options;
        options.allow_shebang = false;
        options.fixed_span = &span;
        Result<TokenStream> tokens = lex(text, options);
        if (!tokens.ok())
          return Result<TokenStream>(Error::at(span, std::move(tokens.error().message)));
        return tokens;
      },
      nullptr};
}

}  // namespace tamblor
