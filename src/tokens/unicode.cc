/*
 * Classifies code points for a Rust lexer and appends them to a caller's string as UTF-8 or as
 * backslash escapes. Identifier tests settle ASCII by direct comparison and leave the rest to a
 * binary search over range tables. Both escape writers share one hex formatter, but only
 * append_escape_debug can emit raw non-ASCII, through append_utf8.
 */
#include "tokens/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tamblor {
namespace {

struct CodeRange {
  uint32_t lo;
  uint32_t hi;
};

#include "tokens/unicode_tables.inc"

// The table must be sorted with disjoint ranges, both ends inclusive. The search finds the first
// range starting above c, so only its predecessor can hold c; with [10,20] and [30,40], 25 is
// tested against 20 and rejected.
template <size_t N>
bool in_table(const CodeRange (&table)[N], char32_t c) {
  const CodeRange* it = std::upper_bound(std::begin(table), std::end(table), uint32_t{c},
                                         [](uint32_t v, const CodeRange& r) { return v < r.lo; });
  return it != std::begin(table) && uint32_t{c} <= (it - 1)->hi;
}

void append_unicode_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && ((c >> shift) & 15) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
  out += '}';
}

}  // namespace

bool is_id_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return in_table(kIdStart, c);
}

bool is_id_continue(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return in_table(kIdContinue, c);
}

bool is_emoji(char32_t c) { return c >= 0x80 && in_table(kEmoji, c); }

bool is_rust_whitespace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    // Beyond ASCII only these five count; U+00A0, for one, does not.
    case 0x85:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

void append_escape_debug(std::string& out, char32_t c) {
  switch (c) {
    case '\0':
      out += "\\0";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\'':
      out += "\\'";
      return;
    default:
      break;
  }
  if (c < 0x80) {
    if (c < 0x20 || c == 0x7f) {
      append_unicode_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
    return;
  }
  if (in_table(kEscapeDebug, c)) {
    append_unicode_escape(out, c);
  } else {
    append_utf8(out, c);
  }
}

void append_escaped_char(std::string& out, char32_t c) {
  if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
    return;
  }
  switch (c) {
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    default:
      append_unicode_escape(out, c);
  }
}

// The lead byte carries the top bits, each later byte six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tamblor
