#include "tokens/token_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tamblor {
namespace {

Span at(uint32_t line, uint32_t column) {
  Span s;
  s.line = line;
  s.column = column;
  return s;
}

// The texts of a stream's trees, groups as `(...)`, e.g. "a b (c d)".
std::string shape(const TokenStream& stream) {
  std::string out;
  for (const TokenTree& t : stream) {
    if (!out.empty()) out += ' ';
    if (t.is_group()) {
      out += '(' + shape(t.stream()) + ')';
    } else if (t.is_punct()) {
      out += t.punct_char();
    } else {
      out += t.text();
    }
  }
  return out;
}

// Identifiers a0 a1 ... a<n-1>.
TokenStream idents(size_t n, const char* prefix = "a") {
  TokenStream s;
  for (size_t i = 0; i < n; ++i) s.push_back(TokenTree::ident(prefix + std::to_string(i), Span{}));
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

// Whichever of two sharers changes, the other keeps what it had: at every
// fill level (room left, full, grown before), for every way of changing.
TEST(TokenStreamTest, SharersNeverSeeEachOthersChanges) {
  const TokenTree extra = TokenTree::ident("z", Span{});
  struct Case {
    const char* name;
    std::function<void(TokenStream&)> change;
    const char* added;
  };
  const Case cases[] = {
      {.name = "push_back moved",
       .change = [](TokenStream& s) { s.push_back(TokenTree::ident("z", Span{})); },
       .added = "z"},
      {.name = "push_back copied",
       .change = [&](TokenStream& s) { s.push_back(extra); },
       .added = "z"},
      {.name = "append",
       .change = [](TokenStream& s) { s.append(idents(2, "z")); },
       .added = "z0 z1"},
      {.name = "reserve then push_back",
       .change =
           [&](TokenStream& s) {
             s.reserve(100);
             s.push_back(extra);
           },
       .added = "z"},
  };
  for (const Case& c : cases) {
    for (size_t n : {1, 7, 8, 9, 16}) {
      for (bool change_original : {false, true}) {
        TokenStream original = idents(n);
        const std::string before = shape(original);
        TokenStream copy = original;
        TokenStream& changed = change_original ? original : copy;
        const TokenStream& kept = change_original ? copy : original;
        c.change(changed);
        EXPECT_EQ(shape(kept), before) << c.name << ", " << n << " trees";
        EXPECT_EQ(shape(changed), before + ' ' + c.added) << c.name << ", " << n << " trees";
      }
    }
  }
}

// The tree or stream added may live in the stream that grows.
TEST(TokenStreamTest, AddingFromItselfSurvivesGrowth) {
  for (size_t n : {1, 7, 8, 9, 16}) {
    const std::string trees = shape(idents(n));
    TokenStream s = idents(n);
    s.push_back(s[0]);
    EXPECT_EQ(shape(s), trees + " a0") << n << " trees";

    s = idents(n);
    s.append(s);
    EXPECT_EQ(shape(s), trees + ' ' + trees) << n << " trees";

    s = TokenStream();
    s.push_back(TokenTree::group(Delimiter::Parenthesis, idents(n), Span{}));
    s.append(s[0].stream());
    EXPECT_EQ(shape(s), '(' + trees + ") " + trees) << n << " trees";

    // The only holder of the outer storage takes a nested stream's place.
    s = s[0].stream();
    EXPECT_EQ(shape(s), trees) << n << " trees";
  }
}

TEST(TokenStreamTest, TreeAssignedFromItsOwnContents) {
  TokenStream inner;
  inner.push_back(TokenTree::ident("a_long_identifier_beyond_any_small_buffer", Span{}));
  TokenTree t = TokenTree::group(Delimiter::Brace, inner, Span{});
  inner = TokenStream();
  t = t.stream()[0];
  EXPECT_TRUE(t.is_ident("a_long_identifier_beyond_any_small_buffer"));

  TokenTree copy = t;
  t = std::move(copy);
  const TokenTree& same = t;
  t = same;
  EXPECT_TRUE(t.is_ident("a_long_identifier_beyond_any_small_buffer"));
}

TEST(TokenStreamTest, CopiedTreesKeepTextsAndContents) {
  std::vector<TokenTree> copies;
  {
    TokenStream s;
    s.push_back(TokenTree::ident("an_identifier_longer_than_a_small_string", Span{}, true));
    s.push_back(
        TokenTree::literal("\"a literal longer than a small string\"", LiteralKind::Str, Span{}));
    s.push_back(TokenTree::group(Delimiter::Bracket, idents(3), Span{}));
    for (const TokenTree& t : s) copies.push_back(t);
  }
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].ident_string(), "r#an_identifier_longer_than_a_small_string");
  EXPECT_EQ(copies[1].text(), "\"a literal longer than a small string\"");
  EXPECT_EQ(shape(copies[2].stream()), "a0 a1 a2");
  EXPECT_EQ(TokenTree::punct('+', Spacing::Alone, Span{}).text(), "");
}

TEST(TokenStreamTest, TextsGivenEveryWay) {
  const std::string long_text = "an_identifier_longer_than_a_small_string";
  struct Case {
    const char* name;
    TokenTree tree;
    const char* text;
  };
  const Case cases[] = {
      {"ident from std::string", TokenTree::ident(std::string("abc"), Span{}), "abc"},
      {"ident from a view", TokenTree::ident(std::string_view(long_text).substr(3), Span{}),
       "identifier_longer_than_a_small_string"},
      {"ident from characters", TokenTree::ident("r", Span{}, true), "r"},
      {"empty ident", TokenTree::ident("", Span{}), ""},
      {"literal from std::string", TokenTree::literal(long_text, LiteralKind::Str, Span{}),
       "an_identifier_longer_than_a_small_string"},
      {"literal from a view",
       TokenTree::literal(std::string_view("1u8"), LiteralKind::Integer, Span{}), "1u8"},
      {"literal from characters", TokenTree::literal("'c'", LiteralKind::Char, Span{}), "'c'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tree.text(), c.text) << c.name;
    EXPECT_TRUE(TokenTree(c.tree) == c.tree) << c.name;
  }
}

// Copies of one stream made, changed and released on several threads at
// once; run under the sanitizers, a miscounted share shows as a use after
// free or a leak.
TEST(TokenStreamTest, SharersOnSeveralThreads) {
  TokenStream original;
  original.push_back(TokenTree::group(Delimiter::Brace, idents(5), Span{}));
  original.append(idents(3, "b"));
  const std::string before = shape(original);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&original] {
      for (int i = 0; i < 2000; ++i) {
        TokenStream copy = original;
        TokenTree group = copy[0];
        copy.push_back(group);
        group.mutable_stream().push_back(copy[1]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shape(original), before);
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

// Streams built apart share no storage, so equality walks every level.
TEST(TokenStreamTest, EqualityOfDeepStreamsBuiltApart) {
  auto nested = [](size_t depth, const char* leaf) {
    TokenStream s;
    s.push_back(TokenTree::ident(leaf, Span{}));
    for (size_t i = 0; i < depth; ++i) {
      TokenStream outer;
      outer.push_back(TokenTree::punct(',', Spacing::Alone, Span{}));
      outer.push_back(TokenTree::group(Delimiter::Bracket, std::move(s), Span{}));
      s = std::move(outer);
    }
    return s;
  };
  struct Case {
    size_t depth;
    const char* leaf;
    bool equal;
  };
  const Case cases[] = {
      {.depth = 0, .leaf = "x", .equal = true},
      {.depth = 20, .leaf = "x", .equal = true},
      {.depth = 100000, .leaf = "x", .equal = true},
      {.depth = 100000, .leaf = "y", .equal = false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nested(c.depth, "x") == nested(c.depth, c.leaf), c.equal) << c.depth << c.leaf;
  }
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
