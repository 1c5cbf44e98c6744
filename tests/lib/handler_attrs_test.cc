/*
 * Checks how the arguments of the macro attribute are read into an optional init function name,
 * and how such a name is turned back into an identifier token. The argument tests lex a text,
 * parse it whole with HandlerAttrs::parse and compare either the name or the message and position
 * of the refusal. The conversion tests call name_to_ident directly, the last one against the
 * longer route of lexing and parsing the same name. All share one artificial call-site span, which
 * marks results that don't come from a position in the text.
 */
#include "macro_attr_parser/handler_attrs.h"

#include <gtest/gtest.h>

#include "front/lexer.h"
#include "syntax/parse.h"

namespace tamblor {
namespace {

Span call_site() {
  Span s;
  s.handle = 99;
  s.line = 100;
  s.column = 1;
  return s;
}

// Tokens keep their own positions in the text. The call-site span serves errors that have no token
// to point at, as when `init_fn` ends the input before any `=`.
Result<HandlerAttrs> read(const char* text) {
  Result<TokenStream> tokens = lex(text);
  EXPECT_TRUE(tokens.ok()) << text;
  return syntax::parse_whole(*tokens, call_site(), HandlerAttrs::parse);
}

constexpr const char* kValidIdent = "Expected a valid ident";
constexpr const char* kKey = "Expected a `init_fn` token in invocation_handler macros attributes";
constexpr const char* kName = "Expected a function name";
constexpr const char* kEq = "expected `=`";
constexpr const char* kUnexpected = "unexpected token";

TEST(HandlerAttrsTest, AcceptedArguments) {
  struct Case {
    const char* input;
    std::optional<std::string> name;
  } cases[] = {
      {"", std::nullopt},           {"init_fn = init", "init"},
      {"init_fn=init", "init"},     {"init_fn = r#init", "r#init"},
      {"init_fn = async", "async"}, {"init_fn = dyn", "dyn"},
      {"init_fn = try", "try"},
  };
  for (const Case& c : cases) {
    Result<HandlerAttrs> attrs = read(c.input);
    ASSERT_TRUE(attrs.ok()) << c.input << ": " << attrs.error().message;
    const auto name = attrs->init_fn_name();
    EXPECT_EQ(name.has_value(), c.name.has_value()) << c.input;
    // Both sides fall back to the same placeholder, so two absent names compare equal and an
    // absent one differs from each name in the table.
    EXPECT_EQ(name ? *name : "<none>", c.name.value_or("<none>")) << c.input;
    EXPECT_LE(attrs->handler_attrs.size(), 1u);
  }
}

// Each refusal: its message and the 1-based column where it points (0 for the
// call-site span).
TEST(HandlerAttrsTest, RefusedArguments) {
  // A bad or missing name is reported at the key, a surplus token at itself: in `init_fn = a,
  // init_fn = b` the comma is the 12th character. In `init_fn == init` the first `=` is accepted
  // and the second stands where the name belongs.
  struct Case {
    const char* input;
    const char* message;
    uint32_t column;
  } cases[] = {
      {"init_fn = self", kName, 1},
      {"init_fn = fn", kName, 1},
      {"init_fn = _", kName, 1},
      {"init_fn = \"init\"", kName, 1},
      {"init_fn = 1", kName, 1},
      {"init_fn = (init)", kName, 1},
      {"init_fn =", kName, 1},
      {"init_fn == init", kName, 1},
      {"  init_fn = Self", kName, 3},
      {"init_fn = a::b", kUnexpected, 12},
      {"init_fn = init,", kUnexpected, 15},
      {"init_fn = a, init_fn = b", kUnexpected, 12},
      {"init_fn = a init_fn = b", kUnexpected, 13},
      {"init_fn = a (x)", kUnexpected, 13},
      {"init_fn", kEq, 0},
      {"init_fn: init", kEq, 8},
      {"init_fn init", kEq, 9},
      {"init = init", kKey, 1},
      {"r#init_fn = init", kKey, 1},
      {"fn = init", kKey, 1},
      {"Init_fn = init", kKey, 1},
      {"\"init_fn\" = init", kValidIdent, 1},
      {"= init", kValidIdent, 1},
      {"(init_fn = init)", kValidIdent, 1},
  };
  for (const Case& c : cases) {
    Result<HandlerAttrs> attrs = read(c.input);
    ASSERT_FALSE(attrs.ok()) << c.input;
    EXPECT_EQ(attrs.error().message, c.message) << c.input;
    if (c.column == 0) {
      EXPECT_EQ(attrs.error().start, call_site()) << c.input;
    } else {
      EXPECT_EQ(attrs.error().start.line, 1u) << c.input;
      EXPECT_EQ(attrs.error().start.column, c.column) << c.input;
    }
    EXPECT_EQ(attrs.error().start, attrs.error().end) << c.input;
  }
}

TEST(HandlerAttrsTest, NameBecomesIdentifierAtTheCallSite) {
  struct Case {
    const char* name;
    const char* text;
    bool raw;
  } cases[] = {{"init", "init", false}, {"r#init", "init", true}, {"async", "async", false}};
  for (const Case& c : cases) {
    // The `r#` prefix moves out of the text into a flag: `r#init` must give the text `init` with
    // is_raw() true.
    Result<TokenStream> ident = name_to_ident(c.name, call_site());
    ASSERT_TRUE(ident.ok()) << c.name;
    ASSERT_EQ(ident->size(), 1u) << c.name;
    const TokenTree tree = (*ident)[0];
    ASSERT_TRUE(tree.is_ident()) << c.name;
    EXPECT_EQ(tree.text(), c.text) << c.name;
    EXPECT_EQ(tree.is_raw(), c.raw) << c.name;
    EXPECT_EQ(tree.span(), call_site()) << c.name;
  }
}

TEST(HandlerAttrsTest, NameConversionFailuresPointAtTheCallSite) {
  for (const char* name : {"fn", "a b", "\"x", ""}) {
    Result<TokenStream> ident = name_to_ident(name, call_site());
    ASSERT_FALSE(ident.ok()) << name;
    EXPECT_EQ(ident.error().start, call_site()) << name;
  }
}

// Plain ASCII names are made without the lexer; every name must still come
// out as lexing it with the call-site span and reading one identifier gives.
TEST(HandlerAttrsTest, NameConversionMatchesLexingAndReading) {
  for (const char* name :
       {"init", "_init", "__",    "_",  "a1",     "Z_9",  "r", "br",  "c",   "self", "Self",
        "fn",   "async", "union", "1a", "r#init", "r#fn", "é", "a-b", "x y", "",     "init_fn"}) {
    // With fixed_span the lexer gives its tokens the call-site span, as name_to_ident must. The
    // option holds a pointer, so `at` has to outlive the call.
    LexOptions options;
    options.allow_shebang = false;
    const Span at = call_site();
    options.fixed_span = &at;
    Result<TokenStream> tokens = lex(name, options);
    // On success the whole lexed stream is the one identifier read.
    Result<syntax::Tok> expected =
        tokens.ok() ? syntax::parse_whole(*tokens, at, syntax::parse_ident)
                    : Result<syntax::Tok>(MacroError::at(at, tokens.error().message));
    Result<TokenStream> ident = name_to_ident(name, at);
    ASSERT_EQ(ident.ok(), expected.ok()) << name;
    if (!ident.ok()) {
      EXPECT_EQ(ident.error().message, expected.error().message) << name;
      EXPECT_EQ(ident.error().start, expected.error().start) << name;
      continue;
    }
    ASSERT_EQ(ident->size(), 1u) << name;
    EXPECT_TRUE(*ident == *tokens) << name;
    EXPECT_EQ((*ident)[0].origin(), tokens->tree(*expected).origin()) << name;
  }
}

}  // namespace
}  // namespace tamblor
