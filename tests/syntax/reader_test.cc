// Reading positions, the shared record of unread tokens, identifiers, the
// error forms and the whole-input parse.
#include "syntax/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/item.h"
#include "syntax/node.h"
#include "syntax/parse.h"
#include "syntax_test_support.h"

namespace tamblor::syntax {
namespace {

using testing::call_site;
using testing::lex_or_die;
using testing::read;
using testing::where;

TEST(ReaderTest, PunctuationNeedsJointSpacing) {
  TokenStream s = lex_or_die("a::b : :c ->");
  ParseContext ctx(call_site());
  Reader r(s, call_site(), ctx);
  r.next();
  EXPECT_TRUE(r.peek_punct("::"));
  EXPECT_FALSE(r.peek_colon());
  r.next();
  r.next();
  r.next();
  EXPECT_TRUE(r.peek_colon());
  EXPECT_FALSE(r.peek_punct("::"));
  r.next();
  EXPECT_TRUE(r.peek_colon());
  r.next();
  r.next();
  EXPECT_TRUE(r.peek_punct("->"));
}

TEST(ReaderTest, NestedPositionRecordsFirstUnreadToken) {
  TokenStream s = lex_or_die("(a b) [c d]");
  ParseContext ctx(call_site());
  Reader r(s, call_site(), ctx);
  {
    Result<Reader> inner = r.enter(Delimiter::Parenthesis, "parentheses");
    ASSERT_TRUE(inner.ok());
    EXPECT_EQ(inner->scope(), s[0].span());
    inner->next();
  }
  ASSERT_TRUE(ctx.unread.has_value());
  EXPECT_EQ(where(*ctx.unread), "1:4");
  {
    Result<Reader> inner = r.enter(Delimiter::Bracket, "square brackets");
    ASSERT_TRUE(inner.ok());
  }
  // Only the first abandoned position is recorded.
  EXPECT_EQ(where(*ctx.unread), "1:4");
}

TEST(ReaderTest, ForkRecordsApartUntilCommitted) {
  TokenStream s = lex_or_die("(a b) x");
  ParseContext ctx(call_site());
  Reader r(s, call_site(), ctx);
  {
    Reader f = r.fork();
    Result<Reader> inner = f.enter(Delimiter::Parenthesis, "parentheses");
    ASSERT_TRUE(inner.ok());
  }
  EXPECT_FALSE(ctx.unread.has_value());
  EXPECT_TRUE(r.peek_group(Delimiter::Parenthesis));
  {
    Reader f = r.fork();
    { Result<Reader> inner = f.enter(Delimiter::Parenthesis, "parentheses"); }
    r.advance_to(f);
  }
  ASSERT_TRUE(ctx.unread.has_value());
  EXPECT_EQ(where(*ctx.unread), "1:2");
  EXPECT_TRUE(r.peek_keyword("x"));
}

TEST(ReaderTest, ErrorForms) {
  TokenStream s = lex_or_die("x (y)");
  ParseContext ctx(call_site());
  Reader r(s, call_site(), ctx);
  EXPECT_EQ(r.expected_punct("=").message, "expected `=`");
  EXPECT_EQ(where(r.expected_punct("=").start), "1:1");
  EXPECT_EQ(where(r.expected_keyword("fn").start), "1:1");
  r.next();
  // A group is reported at its whole span.
  EXPECT_EQ(where(r.error("expected type").start), "1:3");
  Result<Reader> inner = r.enter(Delimiter::Parenthesis, "parentheses");
  ASSERT_TRUE(inner.ok());
  inner->next();
  // At the end of a group: punctuation at the call site, anything else at
  // the group with the end-of-input prefix.
  MacroError punct = inner->expected_punct(",");
  EXPECT_EQ(punct.message, "expected `,`");
  EXPECT_EQ(where(punct.start), "call-site");
  MacroError kw = inner->expected_keyword("fn");
  EXPECT_EQ(kw.message, "unexpected end of input, expected `fn`");
  EXPECT_EQ(where(kw.start), "1:3");
  EXPECT_EQ(kw.start, kw.end);
  // At the end of the top level: the scope span is the call site.
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(where(r.error("expected type").start), "call-site");
  EXPECT_EQ(r.span(), call_site());
}

TEST(ReaderTest, Identifiers) {
  struct Case {
    const char* input;
    bool ok;
    bool any_ok;
    const char* message;
  };
  const Case cases[] = {
      {"init", true, true, ""},
      {"r#init", true, true, ""},
      {"r#fn", true, true, ""},
      {"async", true, true, ""},
      {"dyn", true, true, ""},
      {"try", true, true, ""},
      {"union", true, true, ""},
      {"fn", false, true, "expected identifier, found keyword `fn`"},
      {"self", false, true, "expected identifier, found keyword `self`"},
      {"Self", false, true, "expected identifier, found keyword `Self`"},
      {"yield", false, true, "expected identifier, found keyword `yield`"},
      {"_", false, true, "expected identifier, found `_`"},
      {"\"init\"", false, false, "expected identifier"},
      {"1", false, false, "expected identifier"},
      {"(init)", false, false, "expected identifier"},
      {"", false, false, "unexpected end of input, expected identifier"},
  };
  for (const Case& c : cases) {
    Result<TokenTree> r = parse_whole(lex_or_die(c.input), call_site(), parse_ident);
    EXPECT_EQ(r.ok(), c.ok) << c.input;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message, c.message) << c.input;
    }
    Result<TokenTree> any = parse_whole(lex_or_die(c.input), call_site(), parse_any_ident);
    EXPECT_EQ(any.ok(), c.any_ok) << c.input;
  }
  EXPECT_TRUE(is_reserved_word("abstract"));
  EXPECT_TRUE(is_reserved_word("unsized"));
  EXPECT_FALSE(is_reserved_word("async"));
  EXPECT_FALSE(is_reserved_word("dyn"));
}

TEST(WholeInputParseTest, LeftoversAndErrors) {
  struct Case {
    const char* input;
    const char* message;
    const char* at;
  };
  const Case cases[] = {
      {"", "unexpected end of input, expected `fn`", "call-site"},
      {"struct S;", "expected `fn`", "1:1"},
      {"pub struct S;", "expected `fn`", "1:5"},
      {"const C: u8 = 1;", "expected `fn`", "1:7"},
      {"mod m {}", "expected `fn`", "1:1"},
      {"impl X {}", "expected `fn`", "1:1"},
      {"unsafe impl X {}", "expected `fn`", "1:8"},
      {"extern crate a;", "expected `fn`", "1:8"},
      {"extern \"C\" {}", "expected `fn`", "1:12"},
      {"#[a] #[b] enum E {}", "expected `fn`", "1:11"},
      {"fn", "unexpected end of input, expected identifier", "call-site"},
      {"fn self() {}", "expected identifier, found keyword `self`", "1:4"},
      {"fn f", "unexpected end of input, expected parentheses", "call-site"},
      {"fn f {}", "expected parentheses", "1:6"},
      {"fn f()", "unexpected end of input, expected curly braces", "call-site"},
      {"fn f();", "expected curly braces", "1:7"},
      {"fn f() -> u8;", "expected curly braces", "1:13"},
      {"fn f() -> {}", "expected type", "1:11"},
      {"fn f() ->", "unexpected end of input, expected type", "call-site"},
      {"fn f(x: u8 y: u8) {}", "expected `,`", "1:12"},
      {"fn f(x:) {}", "unexpected end of input, expected type", "1:5"},
      {"fn f(x: Vec<u8) {}", "expected `>`", "call-site"},
      {"fn f<T() {}", "expected `>`", "1:7"},
      {"fn f<T, 'a: 'b, const>() {}", "expected identifier", "1:22"},
      {"fn f(x: [u8; ]) {}", "unexpected end of input, expected an array length", "1:9"},
      {"fn f(x: *u8) {}", "expected `const` or `mut`", "1:10"},
      {"fn f(x: <T as A) {}", "expected `>`", "call-site"},
      {"fn f(x: <T as A>) {}", "expected `::`", "call-site"},
      {"fn f(1) {}", "expected `:`", "call-site"},
      {"fn f(1 2) {}", "expected `:`", "1:8"},
      {"fn f() where T {}", "expected `:`", "1:16"},
      {"fn f() {} x", "unexpected token", "1:11"},
      {"fn f() {} {}", "unexpected token", "1:11"},
      {"fn f() {};", "unexpected token", "1:10"},
      // A group left with unread tokens is reported before a top-level
      // leftover.
      {"pub(in a b) fn f() {} x", "unexpected token", "1:10"},
      {"fn f(x: Box<dyn Fn(A B)>) {} x", "unexpected token", "1:22"},
      {"fn f((a b): u8) {}", "unexpected token", "1:9"},
      {"fn f(x: impl (A B)) {}", "unexpected token", "1:17"},
  };
  for (const Case& c : cases) {
    Result<FnItem> r = read<FnItem>(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
    EXPECT_EQ(where(r.error().start), c.at) << c.input;
    EXPECT_EQ(r.error().start, r.error().end) << c.input;
  }
}

TEST(WholeInputParseTest, EmptyInputReachesTheNodeParse) {
  bool called = false;
  Result<int> r = parse_whole(TokenStream(), call_site(), [&](Reader& reader) -> Result<int> {
    called = true;
    EXPECT_TRUE(reader.at_end());
    EXPECT_EQ(reader.scope(), call_site());
    return 7;
  });
  EXPECT_TRUE(called);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
}

TEST(NodeSpanTest, SkipsPlaceholderSpansAndCountsGroupsWhole) {
  Span a;
  a.line = 3;
  a.column = 4;
  Span g;
  g.line = 5;
  g.column = 6;
  TokenStream s;
  s.push_back(TokenTree::ident("x", Span::make_placeholder()));
  s.push_back(TokenTree::group(Delimiter::Parenthesis, TokenStream(), g));
  s.push_back(TokenTree::ident("y", a));
  EXPECT_EQ(first_source_span(s, call_site()), g);
  TokenStream only_placeholders;
  only_placeholders.push_back(TokenTree::ident("x", Span::make_placeholder()));
  EXPECT_EQ(first_source_span(only_placeholders, call_site()), call_site());
  EXPECT_EQ(first_source_span(TokenStream(), call_site()), call_site());
}

TEST(NodeSpanTest, NodesOfAFunction) {
  Result<FnItem> f = read<FnItem>("fn f(a: (), &self) -> String {}");
  ASSERT_TRUE(f.ok()) << f.error().message;
  const Signature& sig = f->sig;
  EXPECT_EQ(where(node_span(sig.inputs, call_site())), "1:6");
  EXPECT_EQ(where(node_span(sig.inputs[1], call_site())), "1:13");
  EXPECT_EQ(where(node_span(*sig.inputs[0].typed(), call_site())), "1:6");
  EXPECT_EQ(where(node_span(sig.inputs[0].typed()->ty, call_site())), "1:9");
  EXPECT_EQ(where(node_span(sig.output, call_site())), "1:20");
  EXPECT_EQ(where(node_span(*sig.output.ty, call_site())), "1:23");
  Result<FnItem> g = read<FnItem>("fn g() {}");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(where(node_span(g->sig.output, call_site())), "call-site");
  EXPECT_EQ(where(node_span(g->sig.inputs, call_site())), "call-site");
}

}  // namespace
}  // namespace tamblor::syntax
