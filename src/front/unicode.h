// Character classes of the Rust lexical grammar beyond ASCII.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tokens/chars.h"

namespace tamblor {

// Whether `c` may start an identifier (`_` or XID_Start, as the compiler has it).
bool is_id_start(char32_t c);
// Whether `c` may continue an identifier (XID_Continue).
bool is_id_continue(char32_t c);
// Whether the lexer takes `c` into an identifier as an emoji (which it then
// refuses).
bool is_emoji(char32_t c);
// Pattern_White_Space, which the lexer skips between tokens.
bool is_rust_whitespace(char32_t c);
// Appends `c` as `char::escape_debug` writes it.
void append_escape_debug(std::string& out, char32_t c);
// Appends `c` as `char::escape_default` writes it, except that printable ASCII
// stands as it is (how the compiler quotes a character in a diagnostic).
void append_escaped_char(std::string& out, char32_t c);
// The canonical composition (NFC) of the UTF-8 text `text`, as the compiler
// normalizes identifiers.
std::string nfc(std::string_view text);
// The character of the UTF-8 text `text` at `i`, stepping `i` past it.
char32_t decode_utf8(std::string_view text, size_t& i);
// Offset of the first byte of `text` that does not belong to well-formed
// UTF-8, or npos.
size_t find_invalid_utf8(std::string_view text);

}  // namespace tamblor
