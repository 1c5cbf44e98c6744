#include "tokens/chars.h"

namespace tamblor {

bool is_punct_char(char c) {
  return (chars::kClasses.of[static_cast<unsigned char>(c)] & chars::kPunctByte) != 0;
}

bool is_ascii_ident(std::string_view name) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
  const unsigned char* const end = p + name.size();
  if (p == end || (chars::kClasses.of[*p] & chars::kIdStartByte) == 0) return false;
  while (++p != end) {
    if ((chars::kClasses.of[*p] & chars::kIdContinueByte) == 0) return false;
  }
  return true;
}

size_t block_comment_end(std::string_view text, size_t start) {
  size_t depth = 1;
  size_t i = start + 2;
  const size_t n = text.size();
  while (i < n) {
    char ch = text[i];
    if (ch == '/' && i + 1 < n && text[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (ch == '*' && i + 1 < n && text[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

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
