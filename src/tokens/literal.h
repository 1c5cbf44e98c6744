// Rust's literal grammar past the lexer's first look: a literal's form from
// its text, the checks of a quoted literal's contents (escapes, the
// characters each form refuses), a string literal's value and the escaping
// that writes one. The lexer, the wire and the expander all use these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tokens/token_stream.h"

namespace tamblor {

// The lexical form of the literal text `text` (a leading `-` aside), judged
// from its first characters; the text itself is not checked.
LiteralKind classify_literal(std::string_view text);

// Whether `text` is a string literal that is plainly well-formed: printable
// ASCII and simple escapes between its quotes, no suffix.
bool is_plain_string_literal(std::string_view text);

// How the contents of a quoted literal are checked.
enum class LiteralMode : uint8_t { Char, Byte, Str, ByteStr, CStr, RawStr, RawByteStr, RawCStr };

// The faults the compiler's lexer finds in a quoted literal's contents.
enum class LiteralFault : uint8_t {
  None,
  TrailingSlash,
  HexEscapeTooShort,
  HexEscapeCharacter,  // names the character
  HexEscapeOutOfRange,
  UnicodeEscapeNoBrace,
  UnicodeEscapeUnderscore,
  UnicodeEscapeEmpty,
  UnicodeEscapeUnterminated,
  UnicodeEscapeCharacter,  // names the character
  UnicodeEscapeOverlong,
  UnicodeEscapeInByteString,
  UnicodeEscapeInvalid,
  UnknownEscape,  // names the character
  BareCrInRawString,
  NonAsciiInRawByteString,
  NulInCString,
  EmptyChar,
  MustBeEscaped,  // names the character
  MoreThanOneCodepoint,
  BareCrInString,
  NonAsciiInByteString,
  NonAsciiInByte,
};

// A fault, where it is (a byte offset in the text checked) and the
// character its message names.
struct LiteralCheck {
  LiteralFault fault = LiteralFault::None;
  size_t at = 0;
  char32_t ch = 0;
  // For a fault in an escape: just past what was read of the escape when
  // the fault was found (the whole escape, for most of them).
  size_t end = 0;
  bool ok() const { return fault == LiteralFault::None; }
};

// Checks the contents [body_lo, body_hi) of a quoted literal of `mode` in
// `text` (valid UTF-8), the literal starting at `lit_lo`, as the compiler's
// lexer does: the first fault, or none.
LiteralCheck check_literal_contents(std::string_view text, LiteralMode mode, size_t body_lo,
                                    size_t body_hi, size_t lit_lo);

// The compiler's message for `check` in a literal of `mode`; `named` is the
// character the fault names as the compiler quotes it in a diagnostic.
std::string literal_fault_message(const LiteralCheck& check, LiteralMode mode,
                                  std::string_view named);
// Whether the fault's message names a character.
bool literal_fault_names_char(LiteralFault fault);

// Reads the string literal whose source text is `literal` (`"a\n"`,
// `r#"a"#`, with no suffix), as the lexer has checked it, into `value`.
// False for any other literal (a byte or C string, a number) or a suffix.
bool string_literal_value(std::string_view literal, std::string& value);

// Escapes `value` as the body of a Rust string literal (without quotes), so
// that the literal's value is exactly `value`.
std::string escape_string_literal(std::string_view value);

}  // namespace tamblor
