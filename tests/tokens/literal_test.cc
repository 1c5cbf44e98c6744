// The literal grammar: the faults of a quoted literal's contents and where
// they are, a string literal's value, and the escaping that writes one. The
// lexer's tests check the messages in context against the compiler's.
#include "tokens/literal.h"

#include <gtest/gtest.h>

#include <string>

namespace tamblor {
namespace {

// The fault in the literal `text` of `mode` whose contents start after
// `open` bytes and end before `close`, as "message @offset".
std::string checked(std::string_view text, LiteralMode mode, size_t open, size_t close) {
  // The contents are the range from `open` to text.size() - `close`, but the fault's offset counts
  // from the start of the whole literal, prefix and quote included.
  const LiteralCheck c = check_literal_contents(text, mode, open, text.size() - close, 0);
  if (c.ok()) return "ok";
  std::string named;
  // The cast to one char is enough while the characters named in the cases are ASCII.
  if (literal_fault_names_char(c.fault)) named = std::string(1, static_cast<char>(c.ch));
  return literal_fault_message(c, mode, named) + " @" + std::to_string(c.at);
}

TEST(LiteralTest, ContentsFaultsAreTheCompilersAtItsOffsets) {
  struct Case {
    const char* text;
    LiteralMode mode;
    const char* result;
  };
  const Case cases[] = {
      {"\"a\\n\\x41\\u{1F600}\\\n  b\"", LiteralMode::Str, "ok"},
      {"\"\\x80\"", LiteralMode::Str, "out of range hex escape @1"},
      {"b\"\\x80\"", LiteralMode::ByteStr, "ok"},
      {"c\"\\x80\"", LiteralMode::CStr, "ok"},
      {"\"\\x4\"", LiteralMode::Str, "numeric character escape is too short @1"},
      {"\"\\xg0\"", LiteralMode::Str, "invalid character in numeric character escape: `g` @3"},
      {"\"\\u41\"", LiteralMode::Str, "incorrect unicode escape sequence @1"},
      {"\"\\u{_1}\"", LiteralMode::Str, "invalid start of unicode escape: `_` @4"},
      {"\"\\u{}\"", LiteralMode::Str, "empty unicode escape @1"},
      {"\"\\u{41\"", LiteralMode::Str, "unterminated unicode escape @1"},
      {"\"\\u{4g}\"", LiteralMode::Str, "invalid character in unicode escape: `g` @5"},
      {"\"\\u{1000000}\"", LiteralMode::Str, "overlong unicode escape @1"},
      {"b\"\\u{41}\"", LiteralMode::ByteStr, "unicode escape in byte string @2"},
      {"\"\\u{D800}\"", LiteralMode::Str, "invalid unicode character escape @1"},
      {"\"\\q\"", LiteralMode::Str, "unknown character escape: `q` @2"},
      {"b\"\\q\"", LiteralMode::ByteStr, "unknown byte escape: `q` @3"},
      {"\"a\rb\"", LiteralMode::Str, "bare CR not allowed in string, use `\\r` instead @2"},
      {"b\"\xC3\xA9\"", LiteralMode::ByteStr, "non-ASCII character in byte string literal @2"},
      {"c\"a\\0\"", LiteralMode::CStr, "null characters in C string literals are not supported @3"},
      {"r\"a\rb\"", LiteralMode::RawStr, "bare CR not allowed in raw string @3"},
      {"br\"\xC3\xA9\"", LiteralMode::RawByteStr,
       "non-ASCII character in raw byte string literal @3"},
      {"''", LiteralMode::Char, "empty character literal @1"},
      {"'\t'", LiteralMode::Char, "character constant must be escaped: `\t` @1"},
      {"b'\n'", LiteralMode::Byte, "byte constant must be escaped: `\n` @2"},
      {"b'\xC3\xA9'", LiteralMode::Byte, "non-ASCII character in byte literal @2"},
      {"'ab'", LiteralMode::Char, "character literal may only contain one codepoint @0"},
      {"'\xC3\xA9'", LiteralMode::Char, "ok"},
      {"'\\'", LiteralMode::Char, "invalid trailing slash in literal @1"},
  };
  for (const Case& c : cases) {
    const std::string_view t = c.text;
    // Prefixes contain no quote, so the contents start just past the first one: at 1 for `"`, 2
    // for `b"` and 3 for `br"`. One closing byte is enough because none of the cases uses `#`
    // delimiters.
    const size_t open = t.find_first_of("\"'") + 1;
    EXPECT_EQ(checked(t, c.mode, open, 1), c.result) << c.text;
  }
}

TEST(LiteralTest, StringValuesReadBackWhatTheEscapingWrites) {
  using namespace std::string_literals;
  struct Case {
    const char* literal;
    std::string value;
  };
  // The `s` suffix keeps the NUL that ends the first value, which a plain C string would lose.
  // Underscores in a unicode escape are skipped, a backslash before a line feed swallows it and
  // the following indentation, and the raw form keeps `\n` as two characters.
  const Case cases[] = {
      {"\"a\\n\\t\\\\\\\"\\0\"", "a\n\t\\\"\0"s},
      {"\"\\x41\\u{e9}\\u{1_F600}\"", "A\xC3\xA9\xF0\x9F\x98\x80"s},
      {"\"a\\\n   b\"", "ab"s},
      {"r#\"a\\n\"#", "a\\n"s},
      {"r\"\"", ""s},
  };
  for (const Case& c : cases) {
    std::string value;
    ASSERT_TRUE(string_literal_value(c.literal, value)) << c.literal;
    EXPECT_EQ(value, c.value) << c.literal;
  }
  std::string value;
  // Refused here are byte and C strings, a suffixed string, a number, a character, and a raw
  // string lacking its closing `#`.
  for (const char* other : {"b\"x\"", "\"x\"s", "1", "'x'", "c\"x\"", "r#\"x\""}) {
    EXPECT_FALSE(string_literal_value(other, value)) << other;
  }
  // The explicit length 3 is needed because the text begins with a NUL, where construction from a
  // bare pointer would stop.
  const std::string values[] = {"", "plain", "\"\\\n\r\t", std::string("\0\x01\x7f", 3),
                                "\xC3\xA9 \xF0\x9F\x98\x80"};
  for (const std::string& v : values) {
    const std::string literal = "\"" + escape_string_literal(v) + "\"";
    ASSERT_TRUE(check_literal_contents(literal, LiteralMode::Str, 1, literal.size() - 1, 0).ok());
    // `value` is reused from one round to the next, so the comparison holds only if each call
    // replaces the earlier contents instead of appending to them.
    ASSERT_TRUE(string_literal_value(literal, value)) << literal;
    EXPECT_EQ(value, v) << literal;
  }
}

// The `f` of `0x1f` is a hex digit, so that literal is an integer, while in `1f32` it starts a
// suffix that makes a float. A leading minus is accepted as part of the number. A string with `\"`
// and `\n` still counts as plain; a unicode escape or a non-ASCII character rules that out.
TEST(LiteralTest, FormsByTheirFirstCharacters) {
  EXPECT_EQ(classify_literal("-1.5"), LiteralKind::Float);
  EXPECT_EQ(classify_literal("0x1f"), LiteralKind::Integer);
  EXPECT_EQ(classify_literal("1f32"), LiteralKind::Float);
  EXPECT_EQ(classify_literal("cr#\"x\"#"), LiteralKind::CStrRaw);
  EXPECT_EQ(classify_literal("b'x'"), LiteralKind::Byte);
  EXPECT_TRUE(is_plain_string_literal("\"a \\\"b\\\" \\n\""));
  EXPECT_FALSE(is_plain_string_literal("\"\\u{41}\""));
  EXPECT_FALSE(is_plain_string_literal("\"\xC3\xA9\""));
}

}  // namespace
}  // namespace tamblor
