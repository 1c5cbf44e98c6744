/*
 * Table lookups that classify bytes and ASCII names without running the lexer, and a scan for the
 * end of a nested block comment.
 */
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

}  // namespace tamblor
