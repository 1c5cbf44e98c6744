#include "tokens/token_stream.h"

#include <gtest/gtest.h>

namespace tamblor {
namespace {

Span at(uint32_t line, uint32_t column) {
  Span s;
  s.line = line;
  s.column = column;
  return s;
}

TEST(TokenStreamTest, CopiesAreIndependentOfLaterAppends) {
  TokenStream a;
  a.push_back(TokenTree::ident("fn", at(1, 1)));
  TokenStream b = a;
  b.push_back(TokenTree::punct(':', Spacing::Joint, at(1, 3)));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].span(), at(1, 1));
  EXPECT_TRUE(b[1].is_punct(':'));
  EXPECT_EQ(b[1].spacing(), Spacing::Joint);
}

TEST(TokenStreamTest, AppendKeepsEachTokensSpan) {
  TokenStream a;
  a.push_back(TokenTree::ident("a", at(1, 1)));
  TokenStream b;
  b.push_back(TokenTree::ident("b", at(7, 9)));
  TokenStream c;
  c.append(a);
  c.append(b);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].span(), at(7, 9));
  EXPECT_EQ(a.size(), 1u);
}

TEST(TokenStreamTest, EqualityDescendsIntoGroups) {
  auto make = [](const char* inner) {
    TokenStream in;
    in.push_back(TokenTree::ident(inner, at(1, 2)));
    TokenStream out;
    out.push_back(TokenTree::group(Delimiter::Brace, in, at(1, 1)));
    return out;
  };
  EXPECT_EQ(make("x"), make("x"));
  EXPECT_FALSE(make("x") == make("y"));
}

TEST(TokenStreamTest, MillionNestedGroupsReleaseWithoutRecursion) {
  TokenStream s;
  for (int i = 0; i < 1000000; ++i) {
    TokenStream outer;
    outer.push_back(TokenTree::group(Delimiter::Parenthesis, std::move(s), Span{}));
    s = std::move(outer);
  }
  TokenStream copy = s;
  EXPECT_TRUE(copy == s);
}

TEST(TokenStreamTest, StringLiteralEscapesToExactValue) {
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {
      {"shouldn't", "\"shouldn't\""}, {"a `b`", "\"a `b`\""}, {"q\"b\\", "\"q\\\"b\\\\\""},
      {"n\nt\t", "\"n\\nt\\t\""},     {"\x01", "\"\\x01\""},  {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TokenTree::string_literal(c.value, Span{}).text(), c.text) << c.value;
  }
}

}  // namespace
}  // namespace tamblor
