/*
 * Turns a range of Rust source text into a flat stream of token records, checking literals and
 * delimiter nesting on the way. Both `lex` overloads end in `run`, which calls `lex_token` until
 * it returns false; that looks at the next bytes and picks a scanner for a comment, name, literal,
 * number or group. The scanners share the cursor `pos_` and the frame stack, and emit through
 * `leaf` and `push`, which drop tokens inside an opaque brace group. The first failure stops the
 * run, but emoji in a name is reported after the whole text has been read.
 */
#include "tokens/lexer.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "tokens/list.h"
#include "tokens/unicode.h"

namespace tamblor {
namespace {

using chars::kClasses;
using chars::kIdContinueByte;
using chars::kIdStartByte;
using chars::kPunctByte;
using chars::kSpaceByte;

// Returned past the end of the text; beyond every Unicode code point.
constexpr char32_t kEof = 0x110000;

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15, or -1 for anything else, kEof included, so callers test the sign to tell a digit
// from a terminator.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// How the contents of a quoted literal are checked.
enum class Mode { Char, Byte, Str, ByteStr, CStr, RawStr, RawByteStr, RawCStr };

bool is_byte_mode(Mode m) { return m == Mode::Byte || m == Mode::ByteStr || m == Mode::RawByteStr; }

// Good for one run, since `run` moves the stream or the error out. A scanner returns true to go
// on, even when it emitted nothing (a plain comment), and false after `fail`.
class Lexer {
 public:
  // The text before `lo` stays in the view, so every offset here is also an offset into the
  // source. Cutting the view at `hi` makes that point behave as the end of the text for all
  // lookahead. `options` is held by reference and must outlive the lexer.
  Lexer(const SourceText& source, size_t lo, size_t hi, const LexOptions& options)
      : source_(source),
        src_(source.text().substr(0, hi)),
        options_(options),
        pos_(lo),
        out_(&source) {}

  Result<TokenStream> run();

 private:
  // An open group: its delimiter, the offset of its opening delimiter and
  // its record (kNoRecord inside an opaque brace group, whose contents are
  // not kept).
  struct Frame {
    Delimiter delimiter;
    uint32_t open;
    uint32_t record;
  };
  // Also marks `doc_ident_` as not stored yet.
  static constexpr uint32_t kNoRecord = UINT32_MAX;

  // --- characters ---
  size_t size() const { return src_.size(); }
  unsigned char byte(size_t i) const { return static_cast<unsigned char>(src_[i]); }
  // The character at byte offset `i` (kEof at or past the end).
  char32_t at(size_t i) const {
    // Decodes UTF-8 without checking continuation bytes, so the text must be valid and the range
    // must end between characters. For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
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
    // Staying put at the end lets `second` and `third` look ahead near the end of the text and get
    // kEof.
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
    // The table settles ASCII bytes, and a character is decoded only from 0x80 up. The result
    // tells the caller whether the name may need NFC normalization.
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
  bool lex_token();
  bool skip_line_comment(size_t start);
  bool block_comment(size_t start);
  void push_doc(size_t lo, size_t hi, bool inner, std::string_view content);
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

  const SourceText& source_;
  std::string_view src_;
  const LexOptions& options_;
  size_t pos_ = 0;
  TokenStream out_;
  // The bottom frame is a placeholder pushed by `run`, so a size of 1 means that no delimiter is
  // open.
  List<Frame> stack_;
  // Trees at the top level so far.
  uint32_t top_level_ = 0;
  // Inside an opaque brace group: nothing is kept until it closes.
  bool skipping_ = false;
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

// With a fixed span the offsets are ignored and every error lands on that span.
Span Lexer::span(size_t lo, size_t hi) const {
  if (options_.fixed_span != nullptr) return *options_.fixed_span;
  return source_.span(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
}

// Keeps the first error and covers the one character at `off`. It returns false so that a scanner
// can report and stop with `return fail(...)`.
bool Lexer::fail(size_t off, std::string message) {
  if (!failed_) {
    size_t end = next(off);
    error_ = Error::at(span(off, end), std::move(message));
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

// The last step of every token. Records inside an opaque group vanish here; under a fixed span the
// two offsets are overwritten by the coded span, which is why text that depends on them has to be
// in the store before this call.
[[gnu::always_inline]] inline void Lexer::push(TokenRecord r) {
  if (skipping_) return;
  if (options_.fixed_span != nullptr) [[unlikely]] {
    r.flags = static_cast<uint8_t>(r.flags | fixed_span_.flags);
    r.a = fixed_span_.a;
    r.b = fixed_span_.b;
  }
  out_.push_record(r);
  // With just the bottom frame on the stack, the record is a top-level tree. A group is pushed
  // before its own frame, so it counts while its contents do not.
  if (stack_.size() == 1) ++top_level_;
}

// The usual path copies no text: the record holds offsets, and `skip` says how many leading bytes
// are not part of the text. That is 2 for `r#name`, 1 for the name in `'a` and 3 for the one in
// `'r#a`, so it fits in a byte.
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
    // Text that is already in NFC can still be referred to by its offsets; a copy is needed just
    // when normalizing changed it.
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
  // `push` would drop the record anyway, but testing here first avoids storing text that no record
  // refers to.
  if (skipping_) return;
  // With kTextInStore set, the last field of the record is where the text lies in the store. The
  // skip is 0, as the stored text already lacks any prefix.
  const uint32_t offset = out_.store_text(text);
  push(TokenRecord{static_cast<uint8_t>(kind),
                   static_cast<uint8_t>(flags | TokenRecord::kTextInStore), detail, 0,
                   static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), offset});
}

// Length of the shebang line without its line feed, or 0 when there is none: `#!/bin/sh` followed
// by a line feed gives 9. Called by `run` before any token is read.
size_t Lexer::shebang_length() const {
  if (src_.substr(0, 2) != "#!") return 0;
  // `#!` followed (after whitespace and ordinary comments) by `[` starts an
  // inner attribute, not a shebang line.
  size_t i = 2;
  // Doc comments end this loop, since they are tokens rather than blank space; with one between
  // `#!` and `[`, the first line is taken as a shebang.
  while (i < src_.size()) {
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
      // Nesting is counted as in block_comment_end, so a `[` within a nested comment is not
      // mistaken for the start of an attribute. An unterminated comment runs to the end of the
      // text, and the first line then counts as a shebang.
      size_t depth = 1;
      i += 2;
      while (i < src_.size() && depth > 0) {
        if (src_.substr(i, 2) == "/*") {
          ++depth;
          i += 2;
        } else if (src_.substr(i, 2) == "*/") {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
    } else {
      break;
    }
  }
  if (i < src_.size() && src_[i] == '[') return 0;
  size_t end = src_.find('\n');
  return end == std::string_view::npos ? src_.size() : end;
}

// Errors have an order: a lexical failure ends the loop at once, an unclosed delimiter comes next,
// and a deferred emoji error is returned only if nothing else went wrong. The number of top-level
// trees is set last, when it is final.
Result<TokenStream> Lexer::run() {
  if (options_.fixed_span != nullptr) fixed_span_ = out_.span_code(*options_.fixed_span);
  // Real code has a token every four to six bytes: one allocation for most
  // texts, and growth without copies (by remapping) for large ones.
  out_.reserve((src_.size() - pos_) / 4 + 8);
  // This frame must be in place before the first token: `push` compares the stack size with 1 to
  // count top-level trees, and `close_group` to notice a closer without an opener.
  stack_.push_back(Frame{Delimiter::None, 0, kNoRecord});
  // A shebang is looked for only at offset 0, so a range that starts further in is lexed from its
  // first byte.
  if (options_.allow_shebang && pos_ == 0) pos_ = shebang_length();
  while (true) {
    // False stands for both the end of the text and a failure; `failed_` tells them apart.
    if (!lex_token()) {
      if (failed_) return std::move(error_);
      break;
    }
  }
  if (stack_.size() > 1) {
    fail_at_end("this file contains an unclosed delimiter");
    return std::move(error_);
  }
  if (deferred_) return std::move(deferred_error_);
  out_.set_top_level(top_level_);
  return std::move(out_);
}

void Lexer::push_punct(size_t off) {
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

// Skips whitespace and then takes one token or one comment, leaving `pos_` just past it. Returns
// false at the end of the text or after an error.
bool Lexer::lex_token() {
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
  if (kClasses.of[b] & kIdStartByte) {
    // An ASCII identifier or keyword, the most common token, taken whole
    // when nothing after it makes it a prefix or a raw form.
    size_t q = pos_ + 1;
    while (q < n && (kClasses.of[static_cast<unsigned char>(p[q])] & kIdContinueByte)) ++q;
    // The end of the text is treated like a space, so a name that ends there still takes the short
    // path.
    const unsigned char after = q < n ? static_cast<unsigned char>(p[q]) : ' ';
    // A `#` or a quote right after the name may make it a raw form, a literal prefix or an unknown
    // prefix, and a byte from 0x80 may continue it or be emoji. In these cases nothing has been
    // consumed, and the switch below starts again from the first character.
    if (after < 0x80 && after != '#' && after != '"' && after != '\'') {
      pos_ = q;
      leaf(TokenTree::Kind::Ident, 0, 0, start, q);
      return true;
    }
  }
  switch (b) {
    case '/':
      // Comments are tested before the slash is taken as punctuation.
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
      // The third character separates `r#name` from a raw string such as `r#"x"#`. Anything else
      // after `r#` goes to `raw_string`, which reports the wrong character.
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
        // Both bumps put the cursor at `start + 2`, just past `b'`. On success it is past the
        // closing quote, so the body ends at `pos_ - 1`; that has to be saved before `eat_suffix`
        // moves the cursor.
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
      // The third character is needed here because `br` can also begin a plain name.
      if (c1 == 'r' && (third() == '"' || third() == '#')) {
        bump();
        bump();
        return raw_string(start, Mode::RawByteStr, LiteralKind::ByteStrRaw);
      }
      bump();
      return ident_or_prefix(start);
    }
    case 'c': {
      char32_t c1 = second();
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
  // Digits are tested after the switch, and letters that arrive here are names which the short
  // path above turned down, such as `foo"`, or names that start with a non-ASCII character.
  if (b >= '0' && b <= '9') return number(start);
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
  // The line feed is left in place; the next call skips it as whitespace.
  pos_ = end;
  if (outer || inner) {
    // The text after the three marker characters is kept as written, so `/// hi` gives a string
    // with its leading space. The CR check covers doc text only; a plain comment may hold a CR.
    std::string_view content = src_.substr(start + 3, end - start - 3);
    size_t cr = content.find('\r');
    if (cr != std::string_view::npos) {
      return fail(start + 3 + cr, "bare CR not allowed in doc-comment");
    }
    push_doc(start, end, inner, content);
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
    size_t cr = content.find('\r');
    if (cr != std::string_view::npos) {
      return fail(start + 3 + cr, "bare CR not allowed in block doc-comment");
    }
    push_doc(start, i, inner, content);
  }
  return true;
}

// A doc comment reaches a procedural macro as `#[doc = "..."]` (`#![...]` for
// an inner one), every token carrying the comment's span, the text escaped
// character by character with `char::escape_debug`.
void Lexer::push_doc(size_t lo, size_t hi, bool inner, std::string_view content) {
  // Leaving early saves the escaping and the stored text when the comment lies in an opaque group.
  if (skipping_) return;
  leaf(TokenTree::Kind::Punct, 0, '#', lo, hi);
  if (inner) leaf(TokenTree::Kind::Punct, 0, '!', lo, hi);
  std::string& text = doc_text_;
  // The buffer is a member so that its memory is reused from one doc comment to the next. The
  // quotes are part of the text, as a literal's text includes its delimiters.
  text.assign(1, '"');
  for (size_t i = 0; i < content.size();) {
    unsigned char b = static_cast<unsigned char>(content[i]);
    // Printable ASCII other than quotes and the backslash is copied as it is; the rest goes
    // through append_escape_debug one character at a time.
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\'' && b != '\\') {
      text += static_cast<char>(b);
      ++i;
      continue;
    }
    // The position is worked out from the two data pointers, so `content` must be a view into
    // `src_` and not a copy.
    size_t off = static_cast<size_t>(content.data() - src_.data()) + i;
    append_escape_debug(text, at(off));
    i += next(off) - off;
  }
  text += '"';
  // The index is taken before the push, so it is the group's own. The record is complete except
  // for its end, which is filled in once the contents are written.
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
  // The end is the index after the last record inside. With the group at index 1, the contents
  // take 2, 3 and 4, and the end is 5.
  out_.mutable_record(group).aux = out_.record_count();
}

bool Lexer::ident_or_prefix(size_t start) {
  // The first character is already consumed.
  const bool unicode = eat_id_continue() || byte(start) >= 0x80;
  char32_t c = first();
  // The ASCII bound leaves `#`, which Unicode also lists as emoji, to the prefix test below.
  if (c >= 0x80 && is_emoji(c)) return invalid_ident(start);
  if (c == '#' || c == '"' || c == '\'') {
    return fail(start, "prefix `" + std::string(src_.substr(start, pos_ - start)) + "` is unknown");
  }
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
  // Only the first such name is reported. The leaf below keeps the stream going, though the stream
  // itself is given up when `run` returns the deferred error.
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
  // Jumps over `r#`; the caller has checked that an identifier starts there, so its first
  // character can be taken without a test.
  pos_ = start + 2;
  bump();
  const bool unicode = eat_id_continue() || byte(start + 2) >= 0x80;
  const std::string_view name = src_.substr(start + 2, pos_ - start - 2);
  if (is_reserved_raw_name(name)) {
    return fail(start, "`" + std::string(name) + "` cannot be a raw identifier");
  }
  // The record spans the whole of `r#name`, while its text starts 2 bytes in; the flag records
  // that the name was raw.
  leaf(TokenTree::Kind::Ident, TokenRecord::kJointOrRaw, 0, start, pos_, 2, unicode);
  return true;
}

bool Lexer::lifetime_or_char(size_t start) {
  bump();  // '
  // A quote two characters on makes `'a'` a character literal, while `'a,` is a lifetime. Digits
  // are let through so that `'1` can get its own message below.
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
  // `'r#a` is a raw lifetime. Its name starts after the `#`, while `start` stays at the quote.
  if (first() == 'r' && second() == '#' && is_id_start(third())) {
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
      // The body has at least two characters here, `'a'` having taken the other branch, so
      // check_contents reports more than one codepoint.
      size_t body_hi = pos_ - 1;
      eat_suffix();
      if (!check_contents(Mode::Char, start + 1, body_hi, start)) return false;
      leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Char), start, pos_);
      return true;
    }
    if (first() == '#' && !starts_with_number) {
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
  // Looks at the bytes of the name itself, because its first character was taken by `bump` and is
  // not covered by the result of eat_id_continue.
  for (char ch : name) unicode = unicode || static_cast<unsigned char>(ch) >= 0x80;
  leaf(TokenTree::Kind::Ident, raw ? TokenRecord::kJointOrRaw : 0, 0, start, pos_, name_lo - start,
       unicode);
  return true;
}

// Scans the rest of a single-quoted literal after its opening quote; true when
// the closing quote was found.
bool Lexer::single_quoted(size_t /*start*/) {
  // Handles one character and its closing quote at once, which also covers `'''` and `'/'`. After
  // a backslash the quote is escaped, as in `'\''`, so that form goes to the loop.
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
    // A slash in longer content ends the search, since it may begin a comment. The same goes for a
    // line feed, unless the closing quote follows it directly.
    if (c == '/') return false;
    if (c == '\n' && second() != '\'') return false;
    if (c == kEof) return false;
    // Takes the character after the backslash too, so that an escaped quote does not close the
    // literal. The escape itself is checked later by check_contents.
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
    // Only these two escapes matter for finding the end. In `"a\\"` the pair of backslashes is
    // stepped over together, so the second one does not hide the closing quote.
    if (ch == '\\' && i + 1 < n && (src_[i + 1] == '\\' || src_[i + 1] == '"')) {
      i += 2;
    } else {
      ++i;
    }
  }
  size_t body_hi = i;
  pos_ = i + 1;
  // The suffix is consumed before the contents are checked, and it is part of the literal's
  // record: `"x"abc` is one token.
  eat_suffix();
  if (!check_contents(mode, body_lo, body_hi, start)) return false;
  leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(kind), start, pos_);
  return true;
}

bool Lexer::raw_string(size_t start, Mode mode, LiteralKind kind) {
  // `pos_` is at the first `#` or the quote.
  size_t hashes = 0;
  // Counts the hashes that the closing quote has to be followed by.
  while (first() == '#') {
    ++hashes;
    bump();
  }
  if (first() != '"') {
    std::string message =
        "found invalid character; only `#` is allowed in raw string delimitation: ";
    char32_t c = first();
    // kEof is not a character, so the end of the text is shown as NUL.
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
    // Counting stops at the number of opening hashes. In `r#"a"b"#` the quote after `a` has none
    // after it, so it belongs to the body and the search goes on; in `r"a"#` the literal ends at
    // the quote and the `#` is left for the next token.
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

// Any identifier will do as a suffix: `1abc` is a single Integer literal. Whether the suffix means
// anything is not checked here.
void Lexer::eat_suffix() {
  if (!is_id_start(first())) return;
  bump();
  eat_id_continue();
}

bool Lexer::number(size_t start) {
  enum class Base { Binary, Octal, Decimal, Hex };
  Base base = Base::Decimal;
  // Says whether a digit was seen; underscores are consumed but do not count. So `0b_` is reported
  // as having no digits, and `1e_` as having an empty exponent.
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
      // Takes all decimal digits even in base 2 or 8, so that a wrong digit stays in the token and
      // can be pointed at by the check at the end.
      if (!eat_decimal()) empty_int = true;
    } else if (c == 'x') {
      base = Base::Hex;
      bump();
      if (!eat_hex()) empty_int = true;
    } else if (is_ascii_digit(c) || c == '_') {
      eat_decimal();
    } else if (c == '.' || c == 'e' || c == 'E') {
    } else {
      // A lone zero, perhaps with a suffix as in `0u8`. The empty branch above is for `0.5` and
      // `0e1`, which go on to the float part.
      done_int = true;
    }
  } else {
    eat_decimal();
  }
  bool is_float = false;
  bool empty_exponent = false;
  if (!empty_int && !done_int) {
    char32_t c = first();
    // The dot belongs to the number in `1.` and `1.5`, but not in the range `1..2` or the method
    // call `1.max(2)`. There the integer ends before the dot.
    if (c == '.' && second() != '.' && !is_id_start(second())) {
      bump();
      is_float = true;
      // An exponent after a dot needs a digit in between. `1.e3` does not come this far, since `e`
      // starts an identifier.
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
  // Marks the end of the digits, so that the letters of a suffix such as `u8` in `0b1u8` are not
  // checked as digits.
  size_t suffix_start = pos_;
  eat_suffix();
  // Errors are reported after the whole token, suffix included, has been consumed. Missing digits
  // come first, then the float errors, the empty exponent ahead of the base: `0b1e3` is refused as
  // a binary float.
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
      // This range holds just digits and underscores, so the subtraction gives the digit's value.
      // In `0b12` the 2 is not below the radix 2, and the error points at that digit.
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
  // Hides the member of the same name so that the escape cannot read beyond the literal's body. In
  // `'\x4'` the closing quote reads as kEof, and the escape is reported as too short.
  auto at = [this, end](size_t i) { return i < end ? this->at(i) : kEof; };
  p = next(esc);
  char32_t c = at(p);
  // Kept because an unknown escape is reported at the character after the backslash, not at the
  // backslash.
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
      // `\x7f` is 7 * 16 + 15 = 127, the largest value allowed in a character or string literal.
      // `\x80` is accepted just in byte and C string literals.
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
          // Surrogates and values above 0x10FFFF are not characters, though they fit in six
          // digits.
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
        // The value stops growing after six digits, so it is at most 0xFFFFFF and cannot overflow
        // however long the escape is. The count goes on, and the closing brace then reports the
        // escape as overlong.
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
    // Comes before the first read, which would otherwise return the closing quote as the content.
    if (body_lo == body_hi) return fail(body_lo, "empty character literal");
    size_t p = body_lo;
    char32_t c = at(p);
    if (c == '\\') {
      char32_t value;
      // `p` is passed twice: by value as the start of the escape and by reference as the place
      // where its end is written.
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
    // After one character or one escape the body must be used up. For `'ab'` the cursor is one
    // byte in and the body two bytes long, so the whole literal is reported.
    if (p != body_hi) {
      return fail(lit_lo, "character literal may only contain one codepoint");
    }
    return true;
  }
  for (size_t p = body_lo; p < body_hi;) {
    unsigned char b = byte(p);
    if (b == '\\') {
      // Tested before scan_escape, which does not know a backslash before a line feed and would
      // refuse it.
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
      // Catches a NUL written as an escape, such as `\0` or `\x00`; one that stands in the text
      // directly is caught further down.
      if (mode == Mode::CStr && value == 0) {
        return fail(esc, "null characters in C string literals are not supported");
      }
      // scan_escape has already moved `p` past the escape.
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
  // Inside an opaque group no record is made, but the frame is still pushed below, so that nested
  // delimiters are matched and checked there too.
  if (!skipping_) {
    record = out_.record_count();
    const bool opaque = d == Delimiter::Brace && options_.opaque_braces;
    push(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Group),
                     opaque ? TokenRecord::kOpaque : uint8_t{0}, static_cast<uint8_t>(d), 0,
                     static_cast<uint32_t>(off), static_cast<uint32_t>(off + 1), 0});
    // Set after the push, so that the opaque group's own record is kept and just its contents are
    // dropped.
    skipping_ = opaque;
  }
  stack_.push_back(Frame{d, static_cast<uint32_t>(off), record});
  return true;
}

bool Lexer::close_group(size_t off, Delimiter d, char ch) {
  // Only the bottom frame is left, so nothing is open that this delimiter could close.
  if (stack_.size() == 1) {
    return fail(off, std::string("unexpected closing delimiter: `") + ch + "`");
  }
  if (stack_.back().delimiter != d) {
    // The error points at the opening delimiter, while the message names the closing one.
    return fail(stack_.back().open, std::string("mismatched closing delimiter: `") + ch + "`");
  }
  ++pos_;
  const Frame frame = stack_.back();
  stack_.pop_back();
  // Groups nested in an opaque one have no record, so closing them leaves `skipping_` set. The
  // first closer whose frame has a record is that of the opaque group itself.
  if (frame.record != kNoRecord) {
    skipping_ = false;
    TokenRecord& r = out_.mutable_record(frame.record);
    // Until now the span covered the opening delimiter alone. Under a fixed span this field holds
    // part of the coded span and must not be overwritten.
    if (options_.fixed_span == nullptr) r.b = static_cast<uint32_t>(pos_);
    // The end is the index after the last record inside: `(a b)` at index 0 ends at 3. An opaque
    // group ends right after its own record.
    r.aux = out_.record_count();
  }
  return true;
}

}  // namespace

Result<TokenStream> lex(std::string_view source, const LexOptions& options) {
  // The compiler reads a source file without its byte order mark and with
  // every CR LF pair turned into LF; positions are those of that text.
  uint32_t bom = 0;
  std::string_view body = source;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    body.remove_prefix(3);
    bom = 3;
  }
  // The check comes before any lexing, since the lexer decodes characters without testing them.
  size_t bad = find_invalid_utf8(body);
  if (bad != std::string_view::npos) {
    std::string_view head = body.substr(0, bad);
    Span s;
    if (options.fixed_span != nullptr) {
      s = *options.fixed_span;
    } else {
      s.file = options.file;
      // The check ran on the text without its byte order mark, so the 3 bytes are added back: byte
      // 5 of the body is byte 8 of `source`.
      s.lo = static_cast<uint32_t>(bad + bom);
      s.hi = s.lo + 1;
      s.line = 1;
      size_t line_start = 0;
      for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\n') {
          ++s.line;
          line_start = i + 1;
        }
      }
      uint32_t column = 1;
      for (size_t i = line_start; i < head.size(); ++i) {
        // Counts characters, not bytes, by leaving out continuation bytes: after `é!`, which is
        // three bytes, the column is 3.
        if ((static_cast<unsigned char>(head[i]) & 0xC0) != 0x80) ++column;
      }
      s.column = column;
      s.end_line = s.line;
      s.end_column = column + 1;
    }
    return Error::at(s, "stream did not contain valid UTF-8");
  }
  const SourceRef text(SourceText::create(std::string(source), options.file));
  // The range is measured on the stored text, whose length can differ from that of `source`.
  return lex(*text.get(), 0, static_cast<uint32_t>(text->text().size()), options);
}

// Lexes part of a text that already exists. It makes no UTF-8 check, so the text must be valid,
// with `lo` and `hi` between characters.
Result<TokenStream> lex(const SourceText& source, uint32_t lo, uint32_t hi,
                        const LexOptions& options) {
  Lexer lexer(source, lo, hi, options);
  return lexer.run();
}

// Wraps `lex` for text that has no place in a source file: every token and error gets the span
// passed in.
TextLexer own_text_lexer() {
  return TextLexer{
      [](void*, std::string_view text, const Span& span) {
        LexOptions options;
        // A leading `#!` is then lexed like the rest instead of being dropped as a shebang line.
        options.allow_shebang = false;
        options.fixed_span = &span;
        Result<TokenStream> tokens = lex(text, options);
        // Takes over only the message of the error and places it at the caller's span.
        if (!tokens.ok())
          return Result<TokenStream>(Error::at(span, std::move(tokens.error().message)));
        return tokens;
      },
      nullptr};
}

}  // namespace tamblor
