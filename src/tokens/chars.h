// Classes of the characters and names of Rust's lexical grammar that the
// layers above the lexer test without lexing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamblor {

// Classes of ASCII bytes, for the loops that run over every byte.
namespace chars {

enum : uint8_t { kIdContinueByte = 1, kSpaceByte = 2, kPunctByte = 4, kIdStartByte = 8 };

// True for the characters the lexer makes a punctuation token of by
// themselves (tokens/token_kinds.def).
constexpr bool is_lone_punct_byte(unsigned char c) {
  switch (c) {
#define TAMBLOR_PUNCT(name, ch, alone) \
  case ch:                             \
    return alone != 0;
#include "token_kinds.def"
    default:
      return false;
  }
}

constexpr uint8_t ascii_class(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
    return kIdContinueByte | kIdStartByte;
  }
  if (c >= '0' && c <= '9') return kIdContinueByte;
  if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f') return kSpaceByte;
  return is_lone_punct_byte(c) ? kPunctByte : 0;
}

struct AsciiClasses {
  uint8_t of[256];
  constexpr AsciiClasses() : of() {
    for (int c = 0; c < 128; ++c) of[c] = ascii_class(static_cast<unsigned char>(c));
  }
};

// The class bits of each byte; 0 for every byte from 0x80.
inline constexpr AsciiClasses kClasses;

}  // namespace chars

// True for the characters that start a punctuation token: all that a
// procedural macro can see as punctuation, except `'`, which only ever
// reaches it as part of a lifetime.
bool is_punct_char(char c);

// True for a non-empty name of ASCII letters, digits and `_` that does not
// start with a digit: an identifier's text that needs no Unicode tables.
bool is_ascii_ident(std::string_view name);

// The offset just past the `*/` that closes the block comment whose `/*`
// starts at `start`, counting nested comments; npos when it is unterminated.
size_t block_comment_end(std::string_view text, size_t start);

}  // namespace tamblor
