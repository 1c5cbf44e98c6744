// The node span of a list is found element by element; it must be the span
// that printing the whole list gives, whichever tokens lack a position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/item.h"
#include "syntax_test_support.h"

namespace tamblor::syntax::testing {
namespace {

// Replaces the span of the listed top-level parameter tokens with the
// placeholder span (as macro_rules output can carry).
TokenStream with_placeholders(const char* source, const std::vector<size_t>& params) {
  TokenStream fn = lex_or_die(source);
  TokenStream inner;
  const TokenStream& written = fn[2].stream();
  for (size_t i = 0; i < written.size(); ++i) {
    TokenTree t = written[i];
    for (size_t p : params) {
      if (p == i) t.set_span(Span::make_placeholder());
    }
    inner.push_back(std::move(t));
  }
  TokenStream out;
  out.push_back(fn[0]);
  out.push_back(fn[1]);
  out.push_back(TokenTree::group(Delimiter::Parenthesis, std::move(inner), fn[2].span()));
  for (size_t i = 3; i < fn.size(); ++i) out.push_back(fn[i]);
  return out;
}

TEST(ListSpanTest, SameAsPrintingTheWholeList) {
  struct Case {
    const char* source;
    std::vector<size_t> placeholders;
    const char* span;
  };
  const Case cases[] = {
      {"fn f(a: u8, b: u8) {}", {}, "1:6"},
      {"fn f(a: u8, b: u8) {}", {0, 1, 2}, "1:11"},
      {"fn f(a: u8, b: u8) {}", {0, 1, 2, 3}, "1:13"},
      {"fn f(a: u8, b: u8,) {}", {0, 1, 2, 3, 4, 5, 6}, "1:18"},
      {"fn f(a: u8, b: u8) {}", {0, 1, 2, 3, 4, 5, 6}, "call-site"},
      {"fn f((a, b): (u8, u8)) {}", {}, "1:6"},
      {"fn f() {}", {}, "call-site"},
  };
  for (const Case& c : cases) {
    TokenStream fn = with_placeholders(c.source, c.placeholders);
    Result<FnItem> item = parse_whole<FnItem>(fn, call_site());
    ASSERT_TRUE(item.ok()) << c.source;
    const Punctuated<FnArg>& inputs = item->sig.inputs;
    EXPECT_EQ(where(node_span(inputs, call_site())), c.span) << c.source;
    EXPECT_EQ(node_span(inputs, call_site()),
              first_source_span(to_token_stream(inputs), call_site()))
        << c.source;
  }
}

}  // namespace
}  // namespace tamblor::syntax::testing
