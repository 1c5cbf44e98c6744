/*
 * Works on the text of Rust literals by byte offset: judging a literal's form, finding the first
 * fault in quoted contents, wording that fault, and turning string values into literal text and
 * back. The contents check and the string reader share one escape scanner, so both measure an
 * escape the same way, though only the check examines unescaped characters. A fault travels as a
 * small record of kind, offset and character, and becomes words only when a message is asked for.
 */
#include "tokens/literal.h"

#include "tokens/chars.h"

namespace tamblor {
namespace {

// Past the end of the contents; beyond every Unicode code point.
constexpr char32_t kEnd = 0x110000;

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool is_byte_mode(LiteralMode m) {
  return m == LiteralMode::Byte || m == LiteralMode::ByteStr || m == LiteralMode::RawByteStr;
}

// The characters of valid UTF-8 text.
struct Chars {
  std::string_view text;

  unsigned char byte(size_t i) const { return static_cast<unsigned char>(text[i]); }
  // The low bits of the continuation byte at `i`; 0 past the end of text
  // that is not UTF-8 (a value read back from elsewhere).
  char32_t low(size_t i) const { return i < text.size() ? byte(i) & 0x3F : 0; }
  // The character at `i`, or kEnd at or past `end`.
  char32_t at(size_t i, size_t end) const {
    // Stopping at `end` keeps an escape from taking in the closing quote: in `"\x4"` the second
    // digit comes back as kEnd, not as `"`.
    if (i >= end || i >= text.size()) return kEnd;
    const unsigned char b = byte(i);
    if (b < 0x80) return b;
    // The lead byte's marker bits give the length and its other bits the top of the character. `é`
    // is C3 A9: 0x03 << 6 is 0xC0, and with 0x29 that makes 0xE9.
    if ((b & 0xE0) == 0xC0) return ((b & 0x1F) << 6) | low(i + 1);
    if ((b & 0xF0) == 0xE0) return ((b & 0x0F) << 12) | (low(i + 1) << 6) | low(i + 2);
    return ((b & 0x07) << 18) | (low(i + 1) << 12) | (low(i + 2) << 6) | low(i + 3);
  }
  // The offset of the character after the one at `i`.
  size_t next(size_t i) const {
    if (i >= text.size()) return i;
    const unsigned char b = byte(i);
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    return i + n < text.size() ? i + n : text.size();
  }
};

LiteralCheck fault(LiteralFault f, size_t at, char32_t ch = 0) { return LiteralCheck{f, at, ch}; }

// Reads the escape at `esc` (a backslash) of contents ending at `end`; on
// success `p` is past it and `value` is its character or byte.
LiteralCheck scan_escape(const Chars& s, LiteralMode mode, size_t esc, size_t end, size_t& p,
                         char32_t& value) {
  // `esc` is taken by value, so a caller may pass one variable as both `esc` and `p`. On failure
  // `p` still tells how far reading got, which the contents check records as the fault's `end`.
  p = s.next(esc);
  const char32_t c = s.at(p, end);
  const size_t c_off = p;
  if (c == kEnd) return fault(LiteralFault::TrailingSlash, esc);
  p = s.next(p);
  const bool byte_mode = is_byte_mode(mode);
  switch (c) {
    case '"':
    case '\\':
    case '\'':
      value = c;
      return {};
    case 'n':
      value = '\n';
      return {};
    case 'r':
      value = '\r';
      return {};
    case 't':
      value = '\t';
      return {};
    case '0':
      value = 0;
      return {};
    case 'x': {
      int digits[2];
      for (int k = 0; k < 2; ++k) {
        const char32_t h = s.at(p, end);
        if (h == kEnd) return fault(LiteralFault::HexEscapeTooShort, esc);
        digits[k] = hex_value(h);
        if (digits[k] < 0) return fault(LiteralFault::HexEscapeCharacter, p, h);
        p = s.next(p);
      }
      value = static_cast<char32_t>(digits[0] * 16 + digits[1]);
      // Two digits reach 0xFF. Forms that hold characters stop at 0x7F, so `\x7f` passes and
      // `\x80` does not; byte and C strings take the higher values too.
      if (!byte_mode && mode != LiteralMode::CStr && value > 0x7f) {
        return fault(LiteralFault::HexEscapeOutOfRange, esc);
      }
      return {};
    }
    case 'u': {
      if (s.at(p, end) != '{') return fault(LiteralFault::UnicodeEscapeNoBrace, esc);
      p = s.next(p);
      const char32_t d = s.at(p, end);
      if (d == '_') return fault(LiteralFault::UnicodeEscapeUnderscore, p);
      if (d == '}') {
        p = s.next(p);
        return fault(LiteralFault::UnicodeEscapeEmpty, esc);
      }
      if (d == kEnd) return fault(LiteralFault::UnicodeEscapeUnterminated, esc);
      if (hex_value(d) < 0) return fault(LiteralFault::UnicodeEscapeCharacter, p, d);
      uint32_t v = static_cast<uint32_t>(hex_value(d));
      int n_digits = 1;
      p = s.next(p);
      while (true) {
        const char32_t h = s.at(p, end);
        if (h == kEnd) return fault(LiteralFault::UnicodeEscapeUnterminated, esc);
        if (h == '_') {
          p = s.next(p);
          continue;
        }
        if (h == '}') {
          p = s.next(p);
          // The order decides which fault is reported when several apply: too many digits, then
          // the byte form, then the value. D800 to DFFF are surrogates, which are not Unicode
          // scalar values.
          if (n_digits > 6) return fault(LiteralFault::UnicodeEscapeOverlong, esc);
          if (byte_mode) return fault(LiteralFault::UnicodeEscapeInByteString, esc);
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            return fault(LiteralFault::UnicodeEscapeInvalid, esc);
          }
          value = v;
          return {};
        }
        if (hex_value(h) < 0) return fault(LiteralFault::UnicodeEscapeCharacter, p, h);
        ++n_digits;
        // Digits past the sixth are counted but not added in, so `v` stays at or below 0xFFFFFF
        // and cannot overflow however long the escape is.
        if (n_digits <= 6) v = v * 16 + static_cast<uint32_t>(hex_value(h));
        p = s.next(p);
      }
    }
    default:
      return fault(LiteralFault::UnknownEscape, c_off, c);
  }
}

// Whether `c` is skipped after a line continuation (`\` at a line's end).
bool is_continuation_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Text that fits no form, including empty text and a lone `-`, comes back as Str, so that result
// does not prove the text is quoted.
LiteralKind classify_literal(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  if (t.empty()) return LiteralKind::Str;
  const char c = t[0];
  if (c >= '0' && c <= '9') {
    // The radix letter settles the form, so the `e` in `0x1e5` is not taken for an exponent.
    const bool radix = t.size() > 1 && c == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b');
    if (radix) return LiteralKind::Integer;
    for (size_t i = 0; i < t.size(); ++i) {
      const char d = t[i];
      if ((d >= '0' && d <= '9') || d == '_') continue;
      // A fraction or an exponent makes a float; so does an `f32`/`f64` suffix.
      if (d == '.' || d == 'e' || d == 'E') return LiteralKind::Float;
      // The first character that is neither a digit nor an underscore decides: `1_000u8` stops at
      // `u` and is an integer, `2f64` stops at `f` and is a float.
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

// False does not mean malformed: `\x41`, a line feed and non-ASCII text all fail here, though
// check_literal_contents accepts them in a string.
bool is_plain_string_literal(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (end - p < 2 || *p != '"' || end[-1] != '"') return false;
  for (++p; p != end - 1; ++p) {
    const char c = *p;
    if (c == '\\') {
      // A backslash just before the last quote escapes it, so `"a\"` has no closing quote.
      if (++p == end - 1) return false;
      const char e = *p;
      if (e != 'n' && e != 'r' && e != 't' && e != '\\' && e != '0' && e != '\'' && e != '"') {
        return false;
      }
    } else if (c < 0x20 || c > 0x7e || c == '"') {
      // Bytes from 0x80 up land here whether char is signed (negative, below 0x20) or unsigned
      // (above 0x7e).
      return false;
    }
  }
  return true;
}

// Takes one of three routes, for raw strings, single characters and strings with escapes. The
// range must lie within `text` and leave out the quotes, since the string routes index bytes
// without a bounds check.
LiteralCheck check_literal_contents(std::string_view text, LiteralMode mode, size_t body_lo,
                                    size_t body_hi, size_t lit_lo) {
  const Chars s{text};
  const bool byte_mode = is_byte_mode(mode);
  if (mode == LiteralMode::RawStr || mode == LiteralMode::RawByteStr ||
      mode == LiteralMode::RawCStr) {
    // A backslash means nothing in a raw form. Looking at the first byte of each character is
    // enough: CR and NUL are single bytes, and a non-ASCII character starts at 0x80 or above.
    for (size_t p = body_lo; p < body_hi; p = s.next(p)) {
      const unsigned char b = s.byte(p);
      if (b == '\r') return fault(LiteralFault::BareCrInRawString, p);
      if (mode == LiteralMode::RawByteStr && b >= 0x80) {
        return fault(LiteralFault::NonAsciiInRawByteString, p);
      }
      if (mode == LiteralMode::RawCStr && b == 0) return fault(LiteralFault::NulInCString, p);
    }
    return {};
  }
  if (mode == LiteralMode::Char || mode == LiteralMode::Byte) {
    if (body_lo == body_hi) return fault(LiteralFault::EmptyChar, body_lo);
    size_t p = body_lo;
    const char32_t c = s.at(p, text.size());
    if (c == '\\') {
      char32_t value;
      LiteralCheck escape = scan_escape(s, mode, p, body_hi, p, value);
      if (!escape.ok()) {
        escape.end = p;
        return escape;
      }
    } else if (c == '\n' || c == '\t' || c == '\'' || c == '\r') {
      return fault(LiteralFault::MustBeEscaped, p, c);
    } else if (mode == LiteralMode::Byte && c >= 0x80) {
      return fault(LiteralFault::NonAsciiInByte, p);
    } else {
      p = s.next(p);
    }
    // One character or escape has been read, so anything left is a second one. The fault is placed
    // where the literal begins, not at the extra character.
    if (p != body_hi) return fault(LiteralFault::MoreThanOneCodepoint, lit_lo);
    return {};
  }
  for (size_t p = body_lo; p < body_hi;) {
    const unsigned char b = s.byte(p);
    if (b == '\\') {
      // Must come before scan_escape, which would report the line feed as an unknown escape. A
      // backslash followed by CR LF does not match here and gets that fault.
      if (p + 1 < body_hi && text[p + 1] == '\n') {
        // A line continuation skips the line feed and the whitespace after it.
        p += 2;
        while (p < body_hi && is_continuation_space(text[p])) ++p;
        continue;
      }
      char32_t value;
      const size_t esc = p;
      LiteralCheck escape = scan_escape(s, mode, esc, body_hi, p, value);
      if (!escape.ok()) {
        escape.end = p;
        return escape;
      }
      if (mode == LiteralMode::CStr && value == 0) return fault(LiteralFault::NulInCString, esc);
      continue;
    }
    if (b == '\r') return fault(LiteralFault::BareCrInString, p);
    if (byte_mode && b >= 0x80) return fault(LiteralFault::NonAsciiInByteString, p);
    if (mode == LiteralMode::CStr && b == 0) return fault(LiteralFault::NulInCString, p);
    p = s.next(p);
  }
  return {};
}

// Keep this list in step with the cases that use `naming` in literal_fault_message; they are also
// the faults created with a `ch`.
bool literal_fault_names_char(LiteralFault f) {
  return f == LiteralFault::HexEscapeCharacter || f == LiteralFault::UnicodeEscapeCharacter ||
         f == LiteralFault::UnknownEscape || f == LiteralFault::MustBeEscaped;
}

std::string literal_fault_message(const LiteralCheck& check, LiteralMode mode,
                                  std::string_view named) {
  // Each text passed in ends with an opening backtick; the character and the closing backtick are
  // added here.
  auto naming = [named](const char* text) { return text + std::string(named) + "`"; };
  switch (check.fault) {
    case LiteralFault::None:
      break;
    case LiteralFault::TrailingSlash:
      return "invalid trailing slash in literal";
    case LiteralFault::HexEscapeTooShort:
      return "numeric character escape is too short";
    case LiteralFault::HexEscapeCharacter:
      return naming("invalid character in numeric character escape: `");
    case LiteralFault::HexEscapeOutOfRange:
      return "out of range hex escape";
    case LiteralFault::UnicodeEscapeNoBrace:
      return "incorrect unicode escape sequence";
    case LiteralFault::UnicodeEscapeUnderscore:
      return "invalid start of unicode escape: `_`";
    case LiteralFault::UnicodeEscapeEmpty:
      return "empty unicode escape";
    case LiteralFault::UnicodeEscapeUnterminated:
      return "unterminated unicode escape";
    case LiteralFault::UnicodeEscapeCharacter:
      return naming("invalid character in unicode escape: `");
    case LiteralFault::UnicodeEscapeOverlong:
      return "overlong unicode escape";
    case LiteralFault::UnicodeEscapeInByteString:
      return "unicode escape in byte string";
    case LiteralFault::UnicodeEscapeInvalid:
      return "invalid unicode character escape";
    case LiteralFault::UnknownEscape:
      return naming(is_byte_mode(mode) ? "unknown byte escape: `" : "unknown character escape: `");
    case LiteralFault::BareCrInRawString:
      return "bare CR not allowed in raw string";
    case LiteralFault::NonAsciiInRawByteString:
      return "non-ASCII character in raw byte string literal";
    case LiteralFault::NulInCString:
      return "null characters in C string literals are not supported";
    case LiteralFault::EmptyChar:
      return "empty character literal";
    case LiteralFault::MustBeEscaped:
      return naming(mode == LiteralMode::Byte ? "byte constant must be escaped: `"
                                              : "character constant must be escaped: `");
    case LiteralFault::MoreThanOneCodepoint:
      return "character literal may only contain one codepoint";
    case LiteralFault::BareCrInString:
      return "bare CR not allowed in string, use `\\r` instead";
    case LiteralFault::NonAsciiInByteString:
      return "non-ASCII character in byte string literal";
    case LiteralFault::NonAsciiInByte:
      return "non-ASCII character in byte literal";
  }
  return {};
}

// `value` is cleared before anything is read, so `literal` must not view its storage. After a
// false return it may hold what was read before a bad escape.
bool string_literal_value(std::string_view literal, std::string& value) {
  value.clear();
  if (literal.size() >= 2 && literal[0] == 'r' && (literal[1] == '"' || literal[1] == '#')) {
    // Counts from 1 to step over the `r`, then takes that one off. For `r#"a"#`, six bytes long,
    // hashes is 1, open is 2 and close is 4, leaving the one byte at 3.
    size_t hashes = 1;
    while (hashes < literal.size() && literal[hashes] == '#') ++hashes;
    --hashes;
    const size_t open = 1 + hashes;
    if (open >= literal.size() || literal[open] != '"') return false;
    const size_t close = literal.size() - hashes - 1;
    // In `r"` both offsets are 1: a single quote mark cannot both open and close the literal.
    if (close <= open || literal[close] != '"') return false;
    for (size_t i = close + 1; i < literal.size(); ++i) {
      if (literal[i] != '#') return false;
    }
    value.assign(literal.substr(open + 1, close - open - 1));
    return true;
  }
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  const Chars s{literal};
  const size_t end = literal.size() - 1;
  // Copying unescaped bytes singly keeps UTF-8 sequences whole, since a backslash byte does not
  // occur inside one.
  for (size_t i = 1; i < end;) {
    if (literal[i] != '\\') {
      value += literal[i++];
      continue;
    }
    if (i + 1 < end && literal[i + 1] == '\n') {
      i += 2;
      while (i < end && is_continuation_space(literal[i])) ++i;
      continue;
    }
    char32_t c;
    if (!scan_escape(s, LiteralMode::Str, i, end, i, c).ok()) return false;
    append_utf8(value, c);
  }
  return true;
}

// Single quotes stay bare, as a string literal does not need them escaped. string_literal_value,
// given the result in quotes, reads back the same bytes for UTF-8 input.
std::string escape_string_literal(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // The remaining control characters become `\x` and two digits, 0x1B giving `\x1b`. None
        // exceeds 0x7F, the limit scan_escape sets for `\x` in a string.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          // Printable ASCII and UTF-8 bytes stand as they are.
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace tamblor
