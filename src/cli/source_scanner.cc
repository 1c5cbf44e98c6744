/*
 * Splits Rust source into tokens on demand, settling most literals with quick checks and leaving
 * doubtful ones to the full lexer. next_slow skips whitespace and ordinary comments, then chooses
 * a reader by the first byte; the reader moves pos_ past the token and finish records its extent
 * and nesting level. Open delimiters and their offsets are kept on two stacks that must change
 * together. The first failure is stored in fault_ and stops the scan, while the fault for an emoji
 * identifier waits in deferred_ until the end of the text.
 */
#include "cli/source_scanner.h"

#include <cstring>

#include "tokens/lexer.h"
#include "tokens/unicode.h"

namespace tamblor::cli {
namespace {

// Returned past the end of the text; beyond every Unicode code point.
constexpr char32_t kEof = 0x110000;

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_ascii_ident_continue(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

}  // namespace

// Selects the rules for a literal's body: byte forms send non-ASCII bytes to the lexer, C forms
// send NUL, and the raw forms have no escapes to check.
enum class SourceScanner::Mode : uint8_t {
  Char,
  Byte,
  Str,
  ByteStr,
  CStr,
  RawStr,
  RawByteStr,
  RawCStr
};

// Only a scan from byte 0 looks for a byte order mark and a shebang line. `#!/bin/sh` is skipped,
// while `#![allow(x)]` is left to be scanned as tokens.
SourceScanner::SourceScanner(std::string_view text, size_t begin) : text_(text), pos_(begin) {
  if (begin != 0) return;
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  // A first line `#!...` is skipped unless the `#!` starts an inner attribute
  // (`[` after whitespace and ordinary comments).
  if (text_.substr(pos_, 2) != "#!") return;
  // The look-ahead uses its own index, so pos_ still stands at the `#!` if this proves to be an
  // attribute.
  size_t i = pos_ + 2;
  const size_t n = text_.size();
  while (i < n) {
    char32_t c = at(i);
    std::string_view rest = text_.substr(i);
    if (is_rust_whitespace(c)) {
      i = next_char(i);
    } else if (rest.substr(0, 2) == "//" &&
               !(rest.substr(0, 3) == "///" && rest.substr(0, 4) != "////") &&
               rest.substr(0, 3) != "//!") {
      while (i < n && text_[i] != '\n') ++i;
    } else if (rest.substr(0, 2) == "/*" && rest.substr(0, 3) != "/*!" &&
               !(rest.substr(0, 3) == "/**" && rest.substr(0, 4) != "/***" &&
                 rest.substr(0, 4) != "/**/")) {
      size_t depth = 1;
      i += 2;
      while (i < n && depth > 0) {
        if (text_.substr(i, 2) == "/*") {
          ++depth;
          i += 2;
        } else if (text_.substr(i, 2) == "*/") {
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
  if (i < n && text_[i] == '[') return;
  size_t end = text_.find('\n', pos_);
  // The line feed is left in place for next_slow to skip as whitespace.
  pos_ = end == std::string_view::npos ? n : end;
}

// Decodes the UTF-8 character at `i`, taking its length from the lead byte without checking the
// encoding. For `é`, bytes C3 A9, it gives (3 << 6) | 0x29 = 0xE9. Bytes past the end read as 0,
// so a sequence cut short there is not read beyond the text.
char32_t SourceScanner::at(size_t i) const {
  if (i >= text_.size()) return kEof;
  auto byte = [this](size_t k) {
    return k < text_.size() ? static_cast<unsigned char>(text_[k]) : 0u;
  };
  unsigned char b = byte(i);
  if (b < 0x80) return b;
  if ((b & 0xE0) == 0xC0) return ((b & 0x1F) << 6) | (byte(i + 1) & 0x3F);
  if ((b & 0xF0) == 0xE0) {
    return ((b & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
  }
  return ((b & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
         (byte(i + 3) & 0x3F);
}

// Must judge lengths as `at` does. At the end it returns `i` unchanged, so a caller may step
// before testing for the end.
size_t SourceScanner::next_char(size_t i) const {
  if (i >= text_.size()) return i;
  unsigned char b = static_cast<unsigned char>(text_[i]);
  if (b < 0x80) return i + 1;
  if ((b & 0xE0) == 0xC0) return i + 2;
  if ((b & 0xF0) == 0xE0) return i + 3;
  return i + 4;
}

void SourceScanner::eat_id_continue() {
  const size_t n = text_.size();
  while (pos_ < n) {
    unsigned char b = static_cast<unsigned char>(text_[pos_]);
    // ASCII is settled without decoding; only other bytes need the Unicode table.
    if (b < 0x80) {
      if (!is_ascii_ident_continue(b)) return;
      ++pos_;
      continue;
    }
    if (!is_id_continue(at(pos_))) return;
    pos_ = next_char(pos_);
  }
}

// A few characters past `from`, so that the lexer sees what it looks ahead at.
size_t SourceScanner::lookahead_end(size_t from) const {
  size_t end = from;
  for (int k = 0; k < 4 && end < text_.size(); ++k) end = next_char(end);
  return end;
}

// Keeps the first fault and drops later ones. It returns false so that a reader can end with
// `return fail(...)`.
bool SourceScanner::fail(size_t offset, size_t from, size_t until, std::string message) {
  if (!fault_) {
    fault_ = Fault{static_cast<uint32_t>(offset), static_cast<uint32_t>(from),
                   static_cast<uint32_t>(until), std::move(message)};
  }
  return false;
}

// The lexer's own check of a literal that the fast checks do not settle.
bool SourceScanner::check_with_lexer(size_t start) {
  LexOptions options;
  options.allow_shebang = false;
  // The lexer sees the literal alone, up to pos_, so the caller must have read the closing quote
  // and suffix already. Its error offset counts from the literal, hence `start` is added back
  // below.
  Result<TokenStream> tokens = lex(text_.substr(start, pos_ - start), options);
  if (tokens.ok()) return true;
  return fail(start + tokens.error().start.lo, start, lookahead_end(pos_), tokens.error().message);
}

// The level is the stack depth at the time of the call: open calls this before its push and close
// after its pop, so in `f(a)` both parentheses have level 0 and `a` has level 1. The token is
// rebuilt here, so `raw` must be set afterwards.
void SourceScanner::finish(ScanToken& tok, ScanKind kind, size_t lo) {
  tok = ScanToken{kind,
                  tok.ch,
                  false,
                  static_cast<uint32_t>(stack_.size()),
                  static_cast<uint32_t>(lo),
                  static_cast<uint32_t>(pos_)};
}

// False means the end of the text or a fault, and both last: a further call returns false again at
// once.
bool SourceScanner::next_slow(ScanToken& tok) {
  tok.kind = ScanKind::End;
  if (fault_ || done_) return false;
  const size_t n = text_.size();
  while (true) {
    // Whitespace.
    while (pos_ < n) {
      unsigned char b = static_cast<unsigned char>(text_[pos_]);
      if (b == ' ' || b == '\n' || b == '\t' || b == '\r' || b == '\v' || b == '\f') {
        ++pos_;
      } else if (b >= 0x80 && is_rust_whitespace(at(pos_))) {
        pos_ = next_char(pos_);
      } else {
        break;
      }
    }
    if (pos_ >= n) {
      done_ = true;
      tok.level = 0;
      tok.lo = tok.hi = static_cast<uint32_t>(n);
      // The fault points at the innermost delimiter still open. Lenient scanning accepts open
      // groups at the end.
      if (!stack_.empty() && !lenient_) {
        return fail(n, open_offsets_.back(), n, "this file contains an unclosed delimiter");
      }
      // Reached only when nothing else failed, so another fault anywhere in the text takes
      // precedence over the emoji one.
      if (deferred_) {
        fault_ = std::move(deferred_);
        return false;
      }
      return false;
    }
    const size_t start = pos_;
    const unsigned char b = static_cast<unsigned char>(text_[pos_]);
    switch (b) {
      case '/':
        if (pos_ + 1 < n && text_[pos_ + 1] == '/') {
          // A false result without a fault means an ordinary comment, already passed over;
          // `continue` then restarts the outer loop at the whitespace.
          if (line_comment(tok, start)) return true;
          if (fault_) return false;
          continue;
        }
        if (pos_ + 1 < n && text_[pos_ + 1] == '*') {
          if (block_comment(tok, start)) return true;
          if (fault_) return false;
          continue;
        }
        break;
      case '(':
      case '[':
      case '{':
        return open(tok, start, static_cast<char>(b));
      case ')':
      case ']':
      case '}':
        return close(tok, start, static_cast<char>(b));
      case '\'':
        return lifetime_or_char(tok, start);
      case '"':
        ++pos_;
        return double_quoted(tok, start, Mode::Str);
      case 'r': {
        char32_t c1 = at(start + 1);
        // Tested before raw strings because both may begin with `r#`: in `r#type` a name follows
        // the hash, in `r#"x"#` a quote does.
        if (c1 == '#' && is_id_start(at(start + 2))) return raw_ident(tok, start);
        if (c1 == '#' || c1 == '"') {
          ++pos_;
          return raw_string(tok, start, Mode::RawStr);
        }
        ++pos_;
        return ident_or_prefix(tok, start);
      }
      case 'b': {
        char32_t c1 = at(start + 1);
        if (c1 == '\'') {
          pos_ += 2;
          if (!single_quoted()) {
            return fail(start + 1, start, lookahead_end(pos_), "unterminated byte constant");
          }
          // pos_ is just past the closing quote. For `b'a'` at offset 0 the body is [2, 3) and
          // pos_ is 4 before the suffix is read.
          size_t body_hi = pos_ - 1;
          eat_suffix();
          if (!check_single(start, start + 2, body_hi, Mode::Byte)) return false;
          finish(tok, ScanKind::Literal, start);
          return true;
        }
        if (c1 == '"') {
          pos_ += 2;
          return double_quoted(tok, start, Mode::ByteStr);
        }
        if (c1 == 'r' && (at(start + 2) == '"' || at(start + 2) == '#')) {
          pos_ += 2;
          return raw_string(tok, start, Mode::RawByteStr);
        }
        ++pos_;
        return ident_or_prefix(tok, start);
      }
      case 'c': {
        char32_t c1 = at(start + 1);
        if (c1 == '"') {
          pos_ += 2;
          return double_quoted(tok, start, Mode::CStr);
        }
        if (c1 == 'r' && (at(start + 2) == '"' || at(start + 2) == '#')) {
          pos_ += 2;
          return raw_string(tok, start, Mode::RawCStr);
        }
        ++pos_;
        return ident_or_prefix(tok, start);
      }
      default:
        break;
    }
    if (b >= '0' && b <= '9') return number(tok, start);
    if (b < 0x80 && is_punct_char(static_cast<char>(b))) {
      ++pos_;
      finish(tok, ScanKind::Punct, start);
      tok.ch = static_cast<char>(b);
      return true;
    }
    if (b < 0x80 && ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_')) {
      ++pos_;
      return ident_or_prefix(tok, start);
    }
    char32_t c = at(start);
    if (is_id_start(c)) {
      pos_ = next_char(pos_);
      return ident_or_prefix(tok, start);
    }
    if (c >= 0x80 && is_emoji(c)) {
      pos_ = next_char(pos_);
      emoji_ident(start);
      finish(tok, ScanKind::Ident, start);
      return true;
    }
    // Steps over the character first so that the fault's range includes it.
    pos_ = next_char(pos_);
    return fail(start, start, lookahead_end(pos_), "unknown start of token");
  }
}

// Returns true only for doc comments. For an ordinary one, `////` included, it leaves pos_ at the
// line feed and returns false without a fault.
bool SourceScanner::line_comment(ScanToken& tok, size_t start) {
  std::string_view rest = text_.substr(start);
  bool outer = rest.substr(0, 3) == "///" && rest.substr(0, 4) != "////";
  bool inner = rest.substr(0, 3) == "//!";
  const void* nl = std::memchr(text_.data() + start, '\n', text_.size() - start);
  size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text_.data()) : text_.size();
  pos_ = end;
  if (!outer && !inner) return false;
  // A carriage return is allowed only as the first half of a line break.
  for (size_t i = start + 3; i < end; ++i) {
    if (text_[i] == '\r' && i + 1 != end) {
      return fail(i, start, lookahead_end(end), "bare CR not allowed in doc-comment");
    }
  }
  // The loop lets a carriage return stand last on the line, but at the end of the text no line
  // feed follows to complete the break.
  if (end > start + 3 && text_[end - 1] == '\r' && end == text_.size()) {
    return fail(end - 1, start, end, "bare CR not allowed in doc-comment");
  }
  finish(tok, inner ? ScanKind::InnerDoc : ScanKind::OuterDoc, start);
  // Leaves the carriage return of a `\r\n` break out of the token: `/// a\r\n` at offset 0 gets hi
  // 5, though pos_ is 6.
  if (pos_ > start && text_[pos_ - 1] == '\r') tok.hi = static_cast<uint32_t>(pos_ - 1);
  return true;
}

bool SourceScanner::block_comment(ScanToken& tok, size_t start) {
  std::string_view rest = text_.substr(start);
  bool inner = rest.substr(0, 3) == "/*!";
  bool outer =
      rest.substr(0, 3) == "/**" && rest.substr(0, 4) != "/***" && rest.substr(0, 4) != "/**/";
  const size_t n = text_.size();
  const char* p = text_.data();
  const size_t i = block_comment_end(text_, start);
  if (i == std::string_view::npos) {
    pos_ = n;
    return fail(start, start, n,
                (inner || outer) ? "unterminated block doc-comment" : "unterminated block comment");
  }
  pos_ = i;
  if (!inner && !outer) return false;
  for (size_t k = start + 3; k + 2 < i; ++k) {
    if (p[k] == '\r' && p[k + 1] != '\n') {
      return fail(k, start, lookahead_end(i), "bare CR not allowed in block doc-comment");
    }
  }
  finish(tok, inner ? ScanKind::InnerDoc : ScanKind::OuterDoc, start);
  return true;
}

bool SourceScanner::ident_or_prefix(ScanToken& tok, size_t start) {
  // The first character is consumed.
  eat_id_continue();
  char32_t c = at(pos_);
  // The range test matters because Unicode counts `#` and the ASCII digits as emoji; without it
  // `a#` could be taken for an emoji name.
  if (c >= 0x80 && is_emoji(c)) {
    emoji_ident(start);
    finish(tok, ScanKind::Ident, start);
    return true;
  }
  // Prefixes with a meaning, such as `b"` or `r#`, are dispatched in next_slow before this point,
  // so a name that still touches a quote or hash is an error.
  if (c == '#' || c == '"' || c == '\'') {
    return fail(start, start, lookahead_end(pos_), "unknown prefix");
  }
  finish(tok, ScanKind::Ident, start);
  return true;
}

void SourceScanner::emoji_ident(size_t start) {
  while (true) {
    char32_t c = at(pos_);
    // U+200D is the zero-width joiner that binds several emoji into one, so it must not split the
    // name.
    if (is_id_continue(c) || (c >= 0x80 && is_emoji(c)) || c == 0x200D) {
      pos_ = next_char(pos_);
    } else {
      break;
    }
  }
  // Only the first emoji name is remembered. Scanning goes on, and the caller still gets the name
  // as an identifier.
  if (!deferred_) {
    deferred_ =
        Fault{static_cast<uint32_t>(start), static_cast<uint32_t>(start),
              static_cast<uint32_t>(lookahead_end(pos_)), "identifiers cannot contain emoji"};
  }
}

bool SourceScanner::raw_ident(ScanToken& tok, size_t start) {
  // The name starts after `r#`, so the reserved-name test below sees `self` for `r#self`.
  pos_ = next_char(start + 2);
  eat_id_continue();
  if (is_reserved_raw_name(text_.substr(start + 2, pos_ - start - 2))) {
    return fail(start, start, lookahead_end(pos_), "cannot be a raw identifier");
  }
  finish(tok, ScanKind::Ident, start);
  tok.raw = true;
  return true;
}

// The rest of a single-quoted literal after its opening quote; true when the
// closing quote was found.
bool SourceScanner::single_quoted() {
  // One character and then a quote closes the literal, even when the character is itself a quote
  // or a slash. A backslash is excluded, or the escaped quote in `'\''` would be taken for the
  // closing one.
  if (at(next_char(pos_)) == '\'' && at(pos_) != '\\') {
    pos_ = next_char(next_char(pos_));
    return true;
  }
  while (true) {
    char32_t c = at(pos_);
    if (c == '\'') {
      ++pos_;
      return true;
    }
    // A slash may begin a comment, so the search for a closing quote does not run through it.
    // `'/'` was already accepted above.
    if (c == '/' || c == kEof) return false;
    // A line break ends the search unless the quote comes directly after it, which keeps a stray
    // quote from swallowing the following lines.
    if (c == '\n' && at(pos_ + 1) != '\'') return false;
    if (c == '\r' && at(pos_ + 1) == '\n' && at(pos_ + 2) != '\'') return false;
    if (c == '\\') {
      pos_ = next_char(next_char(pos_));
    } else {
      pos_ = next_char(pos_);
    }
  }
}

bool SourceScanner::lifetime_or_char(ScanToken& tok, size_t start) {
  pos_ = start + 1;
  char32_t c0 = at(pos_);
  // The character after next decides: `'a'` is a literal, `'a,` a lifetime. Digits are let through
  // so that `'1x` gets its own message below.
  bool can_be_lifetime = at(next_char(pos_)) != '\'' && (is_id_start(c0) || is_digit(c0));
  if (!can_be_lifetime) {
    if (!single_quoted()) {
      return fail(start, start, lookahead_end(pos_), "unterminated character literal");
    }
    size_t body_hi = pos_ - 1;
    eat_suffix();
    if (!check_single(start, start + 1, body_hi, Mode::Char)) return false;
    finish(tok, ScanKind::Literal, start);
    return true;
  }
  size_t name_lo = pos_;
  bool raw = false;
  if (c0 == 'r' && at(pos_ + 1) == '#' && is_id_start(at(pos_ + 2))) {
    raw = true;
    pos_ += 2;
    name_lo = pos_;
    pos_ = next_char(pos_);
    eat_id_continue();
  } else {
    bool starts_with_number = is_digit(c0);
    pos_ = next_char(pos_);
    eat_id_continue();
    if (at(pos_) == '\'') {
      // 'ab' : a character literal with more than one character.
      ++pos_;
      size_t body_hi = pos_ - 1;
      eat_suffix();
      if (!check_single(start, start + 1, body_hi, Mode::Char)) return false;
      finish(tok, ScanKind::Literal, start);
      return true;
    }
    if (at(pos_) == '#' && !starts_with_number) {
      return fail(start, start, lookahead_end(pos_), "unknown prefix");
    }
    if (starts_with_number) {
      return fail(start, start, lookahead_end(pos_), "lifetimes cannot start with a number");
    }
  }
  if (raw && is_reserved_raw_name(text_.substr(name_lo, pos_ - name_lo))) {
    return fail(start, start, lookahead_end(pos_), "cannot be a raw lifetime");
  }
  finish(tok, ScanKind::Lifetime, start);
  return true;
}

bool SourceScanner::double_quoted(ScanToken& tok, size_t start, Mode mode) {
  // The opening quote is consumed.
  const size_t body_lo = pos_;
  const size_t n = text_.size();
  const char* p = text_.data();
  size_t i = pos_;
  while (true) {
    // Jump to the next quote or backslash.
    while (i < n && p[i] != '"' && p[i] != '\\') ++i;
    if (i >= n) {
      pos_ = n;
      // For `b"` and `c"` the fault points at the quote, one byte past the prefix.
      return fail(mode == Mode::Str ? start : start + 1, start, n, "unterminated string");
    }
    if (p[i] == '"') break;
    // Only an escaped backslash or quote must be skipped as a pair, since either could mislead the
    // search for the end. In `"a\"b"` the middle quote is stepped over; other escapes are judged
    // by check_quoted.
    if (i + 1 < n && (p[i + 1] == '\\' || p[i + 1] == '"')) {
      i += 2;
    } else {
      ++i;
    }
  }
  const size_t body_hi = i;
  pos_ = i + 1;
  // The suffix comes before the check because check_with_lexer lexes everything up to pos_.
  eat_suffix();
  if (!check_quoted(start, body_lo, body_hi, mode)) return false;
  finish(tok, ScanKind::Literal, start);
  return true;
}

bool SourceScanner::raw_string(ScanToken& tok, size_t start, Mode mode) {
  // `pos_` is at the first `#` or the quote.
  size_t hashes = 0;
  while (at(pos_) == '#') {
    ++hashes;
    ++pos_;
  }
  if (at(pos_) != '"') {
    return fail(start, start, lookahead_end(pos_), "invalid raw string delimiter");
  }
  if (hashes > 255) return fail(start, start, lookahead_end(pos_), "too many `#` symbols");
  ++pos_;
  const size_t body_lo = pos_;
  size_t body_hi = 0;
  while (true) {
    size_t q = text_.find('"', pos_);
    if (q == std::string_view::npos) {
      pos_ = text_.size();
      return fail(start, start, text_.size(), "unterminated raw string");
    }
    // The string closes only at a quote followed by as many hashes as opened it. In `r#"a"b"#` the
    // quote at 4 has none, the search resumes at 5, and the quote at 6 closes, leaving pos_ at 8.
    // Counting stops at `hashes`, so a surplus `#` is left for the next token.
    size_t k = 0;
    while (k < hashes && q + 1 + k < text_.size() && text_[q + 1 + k] == '#') ++k;
    if (k == hashes) {
      body_hi = q;
      pos_ = q + 1 + k;
      break;
    }
    pos_ = q + 1;
  }
  eat_suffix();
  if (!check_raw(start, body_lo, body_hi, mode)) return false;
  finish(tok, ScanKind::Literal, start);
  return true;
}

void SourceScanner::eat_suffix() {
  if (!is_id_start(at(pos_))) return;
  pos_ = next_char(pos_);
  eat_id_continue();
}

bool SourceScanner::number(ScanToken& tok, size_t start) {
  enum class Base { Binary, Octal, Decimal, Hex };
  Base base = Base::Decimal;
  // Reports whether a real digit was seen; underscores are passed over without counting, so `0x_`
  // has an empty value.
  auto eat_digits = [this](bool hex) {
    bool any = false;
    while (true) {
      char32_t c = at(pos_);
      if (c == '_') {
        ++pos_;
      } else if (hex ? is_hex(c) : is_digit(c)) {
        any = true;
        ++pos_;
      } else {
        return any;
      }
    }
  };
  bool empty_int = false;
  bool done_int = false;
  char32_t c0 = at(pos_);
  ++pos_;
  if (c0 == '0') {
    char32_t c = at(pos_);
    if (c == 'b' || c == 'o') {
      base = c == 'b' ? Base::Binary : Base::Octal;
      ++pos_;
      // Takes digits up to 9 even for binary and octal, so that `0b12` stays one token and is
      // refused by the range check below.
      if (!eat_digits(false)) empty_int = true;
    } else if (c == 'x') {
      base = Base::Hex;
      ++pos_;
      if (!eat_digits(true)) empty_int = true;
    } else if (is_digit(c) || c == '_') {
      eat_digits(false);
    } else if (c == '.' || c == 'e' || c == 'E') {
    } else {
      // A lone `0`, or one with a suffix as in `0u8`, has no fraction or exponent to look for.
      done_int = true;
    }
  } else {
    eat_digits(false);
  }
  bool is_float = false;
  bool empty_exponent = false;
  if (!empty_int && !done_int) {
    char32_t c = at(pos_);
    // The dot belongs to the number only if neither another dot nor a name follows: `1..2` is a
    // range and `1.max(2)` a method call, while `1.` is a float.
    if (c == '.' && at(pos_ + 1) != '.' && !is_id_start(at(pos_ + 1))) {
      ++pos_;
      is_float = true;
      if (is_digit(at(pos_))) {
        eat_digits(false);
        if (at(pos_) == 'e' || at(pos_) == 'E') {
          ++pos_;
          if (at(pos_) == '-' || at(pos_) == '+') ++pos_;
          empty_exponent = !eat_digits(false);
        }
      }
    } else if (c == 'e' || c == 'E') {
      ++pos_;
      is_float = true;
      if (at(pos_) == '-' || at(pos_) == '+') ++pos_;
      empty_exponent = !eat_digits(false);
    }
  }
  const size_t suffix_start = pos_;
  eat_suffix();
  // A fraction or exponent is allowed only on decimal numbers, so `0b1.0` is malformed, as is
  // `1e+` with no exponent digits.
  bool bad = empty_int || (is_float && (empty_exponent || base != Base::Decimal));
  if (!bad && (base == Base::Binary || base == Base::Octal)) {
    char limit = base == Base::Binary ? '2' : '8';
    // Starts after the two-character base prefix. In `0b102` the last digit reaches the limit '2'
    // and the number is refused.
    for (size_t i = start + 2; i < suffix_start; ++i) {
      if (text_[i] != '_' && text_[i] >= limit) bad = true;
    }
  }
  if (bad) return fail(start, start, lookahead_end(pos_), "malformed number");
  finish(tok, ScanKind::Literal, start);
  return true;
}

// Length of the escape at `i` (a backslash) in a literal body ending at
// `end`, when it is one that is valid as the lexer judges it; 0 when the
// lexer is to judge it.
static size_t valid_escape_length(std::string_view text, size_t i, size_t end, bool byte_mode,
                                  bool c_string) {
  // A backslash that is the body's last byte has nothing to escape.
  if (i + 1 >= end) return 0;
  const char e = text[i + 1];
  switch (e) {
    case 'n':
    case 'r':
    case 't':
    case '\\':
    case '\'':
    case '"':
      return 2;
    case '0':
      return c_string ? 0 : 2;
    case 'x': {
      if (i + 3 >= end) return 0;
      if (!is_hex(static_cast<unsigned char>(text[i + 2])) ||
          !is_hex(static_cast<unsigned char>(text[i + 3]))) {
        return 0;
      }
      // Setting bit 0x20 lowercases a letter digit. `\x4F` gives 4 and 15, so the value is 4 * 16
      // + 15 = 79, within the 0x7f limit for text.
      const int hi = text[i + 2] <= '9' ? text[i + 2] - '0' : (text[i + 2] | 0x20) - 'a' + 10;
      const int lo = text[i + 3] <= '9' ? text[i + 3] - '0' : (text[i + 3] | 0x20) - 'a' + 10;
      const int value = hi * 16 + lo;
      if (c_string && value == 0) return 0;
      if (!byte_mode && !c_string && value > 0x7f) return 0;
      return 4;
    }
    case 'u': {
      if (byte_mode || i + 2 >= end || text[i + 2] != '{') return 0;
      size_t k = i + 3;
      uint32_t value = 0;
      int digits = 0;
      while (k < end && (is_hex(static_cast<unsigned char>(text[k])) || text[k] == '_')) {
        if (text[k] != '_') {
          // Six hex digits fit in 24 bits, so the value cannot overflow before its range is
          // tested.
          if (++digits > 6) return 0;
          const char d = text[k];
          value = value * 16 + static_cast<uint32_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
        } else if (digits == 0) {
          return 0;
        }
        ++k;
      }
      if (digits == 0 || k >= end || text[k] != '}') return 0;
      // Surrogates and values beyond the last code point are not characters.
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
      if (c_string && value == 0) return 0;
      return k + 1 - i;
    }
    default:
      return 0;
  }
}

// Passes a body whose bytes and escapes are plainly valid. The first doubtful one hands the whole
// literal to the lexer, whose verdict is final.
bool SourceScanner::check_quoted(size_t start, size_t body_lo, size_t body_hi, Mode mode) {
  const char* p = text_.data();
  const bool byte_mode = mode == Mode::ByteStr;
  const bool c_string = mode == Mode::CStr;
  for (size_t i = body_lo; i < body_hi; ++i) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    if (b == '\\') {
      if (size_t n = valid_escape_length(text_, i, body_hi, byte_mode, c_string)) {
        // One less than the escape's length, as the loop adds the last step.
        i += n - 1;
        continue;
      }
      return check_with_lexer(start);
    }
    if (b == '\r') {
      if (i + 1 < body_hi && p[i + 1] == '\n') continue;
      return check_with_lexer(start);
    }
    if ((b >= 0x80 && byte_mode) || (b == 0 && c_string)) {
      return check_with_lexer(start);
    }
  }
  return true;
}

// Backslashes are plain text here. What needs the lexer is a carriage return without its line
// feed, a non-ASCII byte in a byte string, or a NUL in a C string.
bool SourceScanner::check_raw(size_t start, size_t body_lo, size_t body_hi, Mode mode) {
  const char* p = text_.data();
  for (size_t i = body_lo; i < body_hi; ++i) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    if ((b == '\r' && !(i + 1 < body_hi && p[i + 1] == '\n')) ||
        (b >= 0x80 && mode == Mode::RawByteStr) || (b == 0 && mode == Mode::RawCStr)) {
      return check_with_lexer(start);
    }
  }
  return true;
}

// Three shapes pass without the lexer: one plain ASCII byte, one escape that fills the body, and,
// outside byte literals, one non-ASCII character. Empty bodies and bodies like `ab` go to the
// lexer.
bool SourceScanner::check_single(size_t start, size_t body_lo, size_t body_hi, Mode mode) {
  if (body_hi == body_lo + 1) {
    unsigned char b = static_cast<unsigned char>(text_[body_lo]);
    if (b != '\n' && b != '\t' && b != '\'' && b != '\r' && b != '\\' && b < 0x80) return true;
  } else if (body_hi > body_lo + 1 && text_[body_lo] == '\\' &&
             valid_escape_length(text_, body_lo, body_hi, mode == Mode::Byte, false) ==
                 body_hi - body_lo) {
    return true;
  } else if (mode == Mode::Char && body_hi > body_lo + 1 &&
             static_cast<unsigned char>(text_[body_lo]) >= 0x80 && next_char(body_lo) == body_hi) {
    return true;
  }
  return check_with_lexer(start);
}

// The push follows finish so that the delimiter gets the level outside its group.
bool SourceScanner::open(ScanToken& tok, size_t start, char ch) {
  ++pos_;
  finish(tok, ScanKind::Open, start);
  tok.ch = ch;
  stack_.push_back(ch);
  open_offsets_.push_back(static_cast<uint32_t>(start));
  return true;
}

bool SourceScanner::close(ScanToken& tok, size_t start, char ch) {
  // Lenient scanning pops whatever is open without comparing kinds, and accepts a closer when
  // nothing is open.
  if (lenient_) {
    if (!stack_.empty()) {
      stack_.pop_back();
      open_offsets_.pop_back();
    }
    ++pos_;
    finish(tok, ScanKind::Close, start);
    tok.ch = ch;
    return true;
  }
  if (stack_.empty()) {
    return fail(start, start, start + 1, "unexpected closing delimiter");
  }
  char want = stack_.back() == '(' ? ')' : stack_.back() == '[' ? ']' : '}';
  if (want != ch) {
    // The fault points at the opening delimiter, and its range runs through the closer that does
    // not fit.
    return fail(open_offsets_.back(), open_offsets_.back(), start + 1,
                "mismatched closing delimiter");
  }
  stack_.pop_back();
  open_offsets_.pop_back();
  ++pos_;
  finish(tok, ScanKind::Close, start);
  tok.ch = ch;
  return true;
}

}  // namespace tamblor::cli
