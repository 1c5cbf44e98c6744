/*
 * Turns the source text of a string literal, raw or quoted, into the bytes it stands for. The form
 * is chosen by the first two characters: a raw body is copied unchanged, any other is decoded
 * escape by escape. The output is cleared first and then appended to, so after a false return it
 * can hold part of the text.
 */
#include "front/literal_value.h"

#include "front/unicode.h"

namespace tamblor {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_skipped_after_continuation(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool string_literal_value(std::string_view literal, std::string& value) {
  value.clear();
  if (literal.size() >= 2 && literal[0] == 'r' && (literal[1] == '"' || literal[1] == '#')) {
    size_t hashes = 1;
    while (hashes < literal.size() && literal[hashes] == '#') ++hashes;
    --hashes;
    const size_t open = 1 + hashes;
    if (open >= literal.size() || literal[open] != '"') return false;
    // Cannot wrap, since `open` is within the literal. For `r#"a"#`, of size 6 with one hash,
    // `open` is 2 and `close` is 4, leaving `a`.
    const size_t close = literal.size() - hashes - 1;
    // Refuses `r#"#`, where one quote would both open and close.
    if (close <= open || literal[close] != '"') return false;
    for (size_t i = close + 1; i < literal.size(); ++i) {
      if (literal[i] != '#') return false;
    }
    value.assign(literal.substr(open + 1, close - open - 1));
    return true;
  }
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // A backslash that ends the body has nothing to escape and is kept.
    if (c != '\\' || i + 1 == body.size()) {
      value += c;
      continue;
    }
    const char e = body[++i];
    switch (e) {
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case '0':
        value += '\0';
        break;
      case 'x': {
        // `i` is at the `x`; `\x41` gives 4 * 16 + 1 = 65, one byte.
        const int hi = i + 1 < body.size() ? hex_digit(body[i + 1]) : -1;
        const int lo = i + 2 < body.size() ? hex_digit(body[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        value += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'u': {
        const size_t close = body.find('}', i);
        if (i + 1 >= body.size() || body[i + 1] != '{' || close == std::string_view::npos) {
          return false;
        }
        char32_t code = 0;
        for (char d : body.substr(i + 2, close - i - 2)) {
          if (d == '_') continue;
          const int v = hex_digit(d);
          if (v < 0) return false;
          code = code * 16 + static_cast<char32_t>(v);
        }
        append_utf8(value, code);
        // Resumes after the brace, as the loop adds one.
        i = close;
        break;
      }
      case '\n':
        // A line continuation skips the whitespace after it.
        while (i + 1 < body.size() && is_skipped_after_continuation(body[i + 1])) ++i;
        break;
      default:
        // Quotes and backslashes stand for themselves, as does any other character not handled
        // above.
        value += e;
        break;
    }
  }
  return true;
}

}  // namespace tamblor
