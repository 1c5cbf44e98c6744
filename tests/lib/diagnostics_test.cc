/*
 * Builds errors with known spans and checks the token trees they render to. The error's first span
 * must land on `compile_error` and `!`, and its second on the braced group and the message literal
 * inside it.
 */
#include "lib/diagnostics.h"

#include <gtest/gtest.h>

namespace tamblor {
namespace {

// Each `lo` gives a span that differs in handle, range and column, so a tree carrying source(1)
// can't pass for one carrying source(5). The range is one wide, and the column is 1-based: `lo` 0
// is column 1.
Span source(uint32_t lo) {
  Span s;
  s.handle = lo;
  s.lo = lo;
  s.hi = lo + 1;
  s.line = 1;
  s.column = lo + 1;
  return s;
}

TEST(DiagnosticsTest, RenderingIsThreeTreesWithTheErrorsSpans) {
  MacroError error{"The invocation handler shouldn't be constant", source(1), source(5)};
  TokenStream out = render_compile_error(error);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].is_ident("compile_error"));
  EXPECT_EQ(out[0].span(), source(1));
  EXPECT_TRUE(out[1].is_punct('!'));
  EXPECT_EQ(out[1].spacing(), Spacing::Alone);
  EXPECT_EQ(out[1].span(), source(1));
  ASSERT_TRUE(out[2].is_group(Delimiter::Brace));
  EXPECT_EQ(out[2].span(), source(5));
  ASSERT_EQ(out[2].stream().size(), 1u);
  const TokenTree& literal = out[2].stream()[0];
  EXPECT_EQ(literal.literal_kind(), LiteralKind::Str);
  EXPECT_EQ(literal.text(), "\"The invocation handler shouldn't be constant\"");
  EXPECT_EQ(literal.span(), source(5));
}

TEST(DiagnosticsTest, MessagesKeepApostrophesAndBackquotes) {
  MacroError error = MacroError::at(
      source(0), "Expected a `init_fn` token in invocation_handler macros attributes");
  EXPECT_EQ(render_compile_error(error)[2].stream()[0].text(),
            "\"Expected a `init_fn` token in invocation_handler macros attributes\"");
}

}  // namespace
}  // namespace tamblor
