// Replays the inputs on which the lexer's fuzz target once failed
// (fuzz/regressions/lexer), and a few hostile ones written by hand.
#include <gtest/gtest.h>

#include <string>

#include "support/lexer_properties.h"
#include "support/regression_corpus.h"

namespace tamblor::testing {
namespace {

TEST(LexerRegressionsTest, FormerFindingsKeepEveryProperty) {
  for (const auto& [name, bytes] : regression_inputs("lexer")) {
    const Violation v = check_lex(bytes);
    EXPECT_FALSE(v) << name << ": " << v.value_or("");
  }
}

TEST(LexerRegressionsTest, HostileTextKeepsEveryProperty) {
  const std::string cases[] = {
      std::string(100000, '(') + std::string(100000, ')'),
      std::string(100000, '{'),
      std::string(100000, '}'),
      "r" + std::string(300, '#') + "\"x\"" + std::string(300, '#'),
      "/*" + std::string(50000, '*'),
      std::string("a\0b", 3),
      "\xEF\xBB\xBF#!/bin/sh\n#![x] //! d\r\n'a 'b' b'\\xff' c\"\\0\"",
      "\xF0\x9F\x98\x80x 1e 0x 'ab' \"\\u{110000}\"",
      "\xC0\x80",
      "-/ /*/ */ -//",
      // Brace groups whose contents hold every kind of fault, lexed alone,
      // kept opaque, and as a range of a file.
      "{ \"\\q\" } x",
      "f { a { b } ( } c",
      "{ x\xF0\x9F\xA6\x80 } \xE2\x82\xAC",
      "{ /// a\rb\n }",
      "{\r\n/** d */ 'a r#x {}}\r\n",
      "x\r",
      "#!/bin/sh\n{ fn main() {} }",
      "\xEF\xBB\xBF{}",
  };
  for (const std::string& text : cases) {
    const Violation v = check_lex(text);
    EXPECT_FALSE(v) << text.substr(0, 40) << ": " << v.value_or("");
  }
}

}  // namespace
}  // namespace tamblor::testing
