/*
 * Chains TokenBuilder calls and compares the resulting stream with an expected dump, with printed
 * text, or with what the lexer reads back. A builder is constructed with a default span, which a
 * call uses when it passes none of its own. It fills either its own stream, which take() hands
 * over and leaves empty, or a stream the caller supplies.
 */
#include "tokens/builder.h"

#include <gtest/gtest.h>

#include "front/lexer.h"
#include "front/printer.h"

namespace tamblor {
namespace {

Span at(uint32_t line, uint32_t column) {
  Span s;
  s.line = line;
  s.column = column;
  return s;
}

TEST(TokenBuilderTest, BuildsWithChosenSpans) {
  TokenBuilder inner(at(9, 9));
  inner.ident("ptr").punct(':').op("*").ident("mut", at(2, 5)).ident("u8");
  TokenBuilder b(at(1, 1));
  // The tokens of `inner` keep their 9:9 and 2:5 spans inside the group; 3:10 belongs to the group
  // alone. Passing true for `r#type` adds a raw prefix to the text as given, hence `r#r#type` in
  // the dump.
  b.ident("fn")
      .ident("invoke", at(3, 4))
      .group(Delimiter::Parenthesis, inner.take(), at(3, 10))
      .op("->")
      .ident("std")
      .op("::")
      .ident("r#type", at(1, 1), true)
      .string_literal("a \"q\"\n", at(4, 1));
  EXPECT_EQ(dump_tokens(b.stream()),
            "ident fn @1:1\n"
            "ident invoke @3:4\n"
            "group () @3:10\n"
            "  ident ptr @9:9\n"
            "  punct : alone @9:9\n"
            "  punct * alone @9:9\n"
            "  ident mut @2:5\n"
            "  ident u8 @9:9\n"
            "end\n"
            "punct - joint @1:1\n"
            "punct > alone @1:1\n"
            "ident std @1:1\n"
            "punct : joint @1:1\n"
            "punct : alone @1:1\n"
            "ident r#r#type @1:1\n"
            "literal \"a \\\"q\\\"\\n\" @4:1\n");
  EXPECT_TRUE(inner.stream().empty());
}

TEST(TokenBuilderTest, OperatorsAndStringsLexBack) {
  struct Case {
    const char* op;
  } cases[] = {{"::"}, {"->"}, {".."}, {"=>"}, {">>="}, {"..."}};
  for (const Case& c : cases) {
    TokenStream built = TokenBuilder(Span{}).ident("a").op(c.op).ident("b").take();
    Result<TokenStream> lexed = lex(print(built));
    ASSERT_TRUE(lexed.ok()) << c.op;
    // Equal sizes are asserted first because the loop indexes both streams by the built one's
    // size.
    ASSERT_EQ(lexed->size(), built.size()) << c.op;
    for (size_t i = 0; i < built.size(); ++i) {
      EXPECT_EQ((*lexed)[i].punct_char(), built[i].punct_char()) << c.op;
      EXPECT_EQ((*lexed)[i].spacing(), built[i].spacing()) << c.op;
    }
  }
}

TEST(TokenBuilderTest, AppendedCopiesKeepTheirSpans) {
  Result<TokenStream> source = lex("x\n  y");
  ASSERT_TRUE(source.ok());
  TokenBuilder b(at(5, 5));
  b.ident("a").append(*source).append(*source);
  TokenStream s = b.take();
  // One `a` plus two copies of `x y`: index 2 is the first `y` and index 4 the second, both still
  // at 2:3.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].span(), at(5, 5));
  EXPECT_EQ(s[2].span().line, 2u);
  EXPECT_EQ(s[4].span().column, 3u);
  EXPECT_EQ(source->size(), 2u);
}

// Groups opened in place hold what is appended until they close, at any
// depth, in the stream the builder was given; a group may copy a view of
// that same stream.
TEST(TokenBuilderTest, BuildsGroupsInPlaceInTheGivenStream) {
  TokenStream out;
  out.push_ident("first", at(1, 1));
  TokenBuilder b(out, at(2, 2));
  // The chain before each argument runs first (C++17), so the parenthesis group is already closed
  // when `out[1]` is evaluated.
  b.open(Delimiter::Parenthesis)
      .ident("a")
      .open(Delimiter::Bracket, at(3, 3))
      .close()
      .punct(',')
      .close()
      .group(Delimiter::Brace, out[1].stream())
      .group(Delimiter::None);
  EXPECT_EQ(&b.stream(), &out);
  EXPECT_FALSE(out.building_group());
  // Size counts top-level tokens only: `first` and the three groups.
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(dump_tokens(out),
            "ident first @1:1\n"
            "group () @2:2\n"
            "  ident a @2:2\n"
            "  group [] @3:3\n"
            "  end\n"
            "  punct , alone @2:2\n"
            "end\n"
            "group {} @2:2\n"
            "  ident a @2:2\n"
            "  group [] @3:3\n"
            "  end\n"
            "  punct , alone @2:2\n"
            "end\n"
            "group none @2:2\n"
            "end\n");
  EXPECT_EQ(print(out), "first (a [] ,) {a [] ,}");

  TokenBuilder own(at(4, 4));
  own.open(Delimiter::Brace).ident("x").close();
  TokenStream taken = own.take();
  EXPECT_EQ(print(taken), "{x}");
  EXPECT_TRUE(own.stream().empty());
  // A builder stays usable after take() and starts again from an empty stream.
  own.ident("y");
  EXPECT_EQ(print(own.stream()), "y");
}

}  // namespace
}  // namespace tamblor
