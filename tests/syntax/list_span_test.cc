// The node span of a list is the span of its first tree with a position; it
// must be the span that printing the whole list gives, whichever tokens lack
// a position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/item.h"
#include "syntax_test_support.h"

namespace tamblor::syntax::testing {
namespace {

// The listed top-level parameter tokens given the placeholder span (as
// macro_rules output can carry).
TokenStream with_placeholders(const char* source, const std::vector<size_t>& params) {
  TokenStream fn = lex_or_die(source);
  const TokenView written = fn[2].stream();
  std::vector<uint32_t> indices;
  for (size_t p : params) indices.push_back(written[p].index());
  for (uint32_t i : indices) fn.set_span(i, Span::make_placeholder());
  return fn;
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
    ParsedItem item = parse_item(with_placeholders(c.source, c.placeholders));
    ASSERT_TRUE(item.ok()) << c.source;
    const NodeRef inputs = item->inputs();
    EXPECT_EQ(where(node_span(inputs, call_site())), c.span) << c.source;
    TokenStream printed;
    printed.append(inputs.tokens());
    EXPECT_TRUE(printed == item.tokens->tree(2).stream()) << c.source;
    EXPECT_EQ(node_span(inputs, call_site()), first_source_span(printed, call_site())) << c.source;
  }
}

}  // namespace
}  // namespace tamblor::syntax::testing
