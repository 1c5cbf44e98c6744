/*
 * Checks the code generator behind the macro at the level of tokens, both their text and their
 * spans. Small streams are built by hand with a different span for each role, so a generated token
 * that took its span from the wrong place shows up. The first tests take the pieces one by one or
 * compare the assembled wrapper with text; the last parses a real item and compares the driver's
 * output with the same steps appended by hand, in the order they must have.
 */
#include "lib/wrapper.h"

#include <gtest/gtest.h>

#include <string>

#include "front/lexer.h"
#include "front/literal_value.h"
#include "support/token_shape.h"
#include "syntax/parse.h"

namespace tamblor {
namespace {

using testing::for_each_tree;
using testing::shape;

// Handle and line are the same number, so spans made from different handles differ in both, and a
// failure can be traced to the call that made the span.
Span at(uint32_t handle) {
  Span s;
  s.handle = handle;
  s.line = handle;
  s.column = 1;
  return s;
}

const Span kCallSite = at(1);
// Differs from the call site and from the other spans in handler_item, so a name that lost its
// source position is noticed.
const Span kName = at(20);

// The handler `fn greeting ( ) { 1 }`, four top-level trees. The literal inside the body has its
// own span, 30, to show that nested tokens are kept too.
TokenStream handler_item() {
  TokenStream s;
  s.push_ident("fn", at(10));
  s.push_ident("greeting", kName);
  s.push_group(Delimiter::Parenthesis, {}, at(21));
  // What is pushed from here to close_group lands inside the braces, so the two calls must stay
  // paired.
  s.open_group(Delimiter::Brace, at(22));
  s.push_literal("1", LiteralKind::Integer, at(30));
  s.close_group();
  return s;
}

// A stream of one identifier, whose tree stands for a name.
TokenStream ident(const char* text, const Span& span, bool raw = false) {
  TokenStream s;
  s.push_ident(text, span, raw);
  return s;
}

// The doc attribute's text is written out: a change to it is a change of the
// generated code.
const char* const kHead =
    "# [ doc = \"The module's entry point: calls the handler on the `len` bytes at `ptr`; "
    "returns where its answer was written.\" ] # [ no_mangle ] pub unsafe fn invoke ( ptr : * mut "
    "u8 , len : usize ) -~ > std :~ : ptr :~ "
    ": NonNull < u8 >";
const std::string kFlag = kInitFlagName;

// The call sequence is the argument class's prolog followed by the call itself. String and byte
// handlers are called with `arg`, which the prolog has to define; a handler without a parameter is
// called with nothing.
TEST(WrapperTest, CallSequencePerArgumentClass) {
  const TokenStream names = ident("greeting", kName);
  const TokenTree name = names[0];
  struct Case {
    ParsedType type;
    const char* call;
  } cases[] = {
      {ParsedType::Utf8String, "let result = greeting ( arg ) ;"},
      {ParsedType::ByteVector, "let result = greeting ( arg ) ;"},
      {ParsedType::Empty, "let result = greeting ( ) ;"},
  };
  for (const Case& c : cases) {
    TokenStream seq;
    append_call_sequence(seq, name, c.type, kCallSite);
    const TokenStream prolog = c.type.generate_fn_prolog(kCallSite);
    EXPECT_EQ(shape(seq), shape(prolog) + " " + c.call) << int(c.type.variant());
    // The handler's name points at the source; everything else at the call site.
    for (const TokenTree& t : seq) {
      EXPECT_EQ(t.span(), t.is_ident("greeting") ? kName : kCallSite) << t.ident_string();
    }
  }
}

TEST(WrapperTest, OutputWithoutInit) {
  const TokenStream names = ident("status", kName);
  const TokenTree name = names[0];
  // The expected middle part is generated by the function tested above, so this test is about how
  // the parts are joined and not about their content.
  TokenStream seq;
  append_call_sequence(seq, name, ParsedType::Empty, kCallSite);
  TokenStream epilog = ParsedType(ParsedType::ByteVector).generate_fn_epilog(kCallSite);
  TokenStream out = handler_item();
  // Appends to a stream that already holds the handler. The null pointer means that no init
  // function was given.
  append_wrapper(out, name, ParsedType::Empty, ParsedType::ByteVector, nullptr, kCallSite);

  EXPECT_EQ(shape(out), "fn greeting ( ) { 1 } " + std::string(kHead) + " { " + shape(seq) + " " +
                            shape(epilog) + " }");
  // The handler comes first, unchanged, with its spans.
  const TokenStream item = handler_item();
  for (size_t i = 0; i < item.size(); ++i) {
    EXPECT_TRUE(out[i] == item[i]) << i;
  }
  // Tree 3 is the body, after `fn`, the name and the parentheses.
  EXPECT_EQ(out[3].stream()[0].span(), at(30));
  EXPECT_EQ(shape(out).find(kFlag), std::string::npos);
  // The tail after the body carries no `;`.
  EXPECT_TRUE(out[out.size() - 1].is_group(Delimiter::Brace));
  EXPECT_EQ(out[out.size() - 1].span(), kCallSite);
}

TEST(WrapperTest, OutputWithInit) {
  const TokenStream names = ident("greeting", kName);
  TokenStream seq;
  append_call_sequence(seq, names[0], ParsedType::Utf8String, kCallSite);
  TokenStream epilog = ParsedType(ParsedType::Utf8String).generate_fn_epilog(kCallSite);
  const TokenStream init = ident("init", kCallSite);
  const TokenTree init_ident = init[0];
  TokenStream out = handler_item();
  append_wrapper(out, names[0], ParsedType::Utf8String, ParsedType::Utf8String, &init_ident,
                 kCallSite);

  // The flag is set after init returns and inside the guarded block, so later calls of `invoke`
  // skip both.
  std::string guard = "if ! " + kFlag + " { init ( ) ; unsafe { " + kFlag + " = true ; } }";
  EXPECT_EQ(shape(out), "fn greeting ( ) { 1 } static mut " + kFlag + " : bool = false ; " + kHead +
                            " { " + guard + " " + shape(seq) + " " + shape(epilog) + " }");

  int flags = 0;
  // Has to visit nested groups: of the flag's three uses only the declaration is at top level. The
  // test of it is in the body of `invoke`, the assignment in the `unsafe` block of the guard.
  for_each_tree(out, [&](const TokenTree& t) {
    if (t.is_ident(kFlag)) {
      ++flags;
      EXPECT_EQ(t.span(), kCallSite);
    }
    if (t.is_ident("init")) {
      EXPECT_EQ(t.span(), kCallSite);
    }
  });
  EXPECT_EQ(flags, 3);
}

TEST(WrapperTest, DocAttributeIsOneStringLiteralAtTheCallSite) {
  const TokenStream names = ident("greeting", kName);
  TokenStream out;
  // The stream starts out empty here, so index 0 is the wrapper's own first token and not part of
  // a handler.
  append_wrapper(out, names[0], ParsedType::Empty, ParsedType::Utf8String, nullptr, kCallSite);
  // Without an init flag the wrapper starts with `#`, then `[doc = "…"]`.
  ASSERT_GT(out.size(), 1u);
  EXPECT_TRUE(out[0].is_punct('#'));
  EXPECT_EQ(out[0].span(), kCallSite);
  ASSERT_TRUE(out[1].is_group(Delimiter::Bracket));
  EXPECT_EQ(out[1].span(), kCallSite);
  const TokenView attr = out[1].stream();
  ASSERT_EQ(attr.size(), 3u);
  EXPECT_TRUE(attr[0].is_ident("doc"));
  EXPECT_TRUE(attr[1].is_punct('='));
  EXPECT_EQ(attr[1].spacing(), Spacing::Alone);
  ASSERT_EQ(attr[2].literal_kind(), LiteralKind::Str);
  std::string value;
  // Decoding the literal before comparing makes the check independent of how quotes or backslashes
  // are escaped in its text.
  EXPECT_TRUE(string_literal_value(attr[2].text(), value));
  EXPECT_EQ(value, kInvokeDoc);
  for (const TokenTree& t : attr) EXPECT_EQ(t.span(), kCallSite);
}

// An init function named by a raw identifier must be called by it, as `r#init`; the guard may not
// rebuild the name from its bare text.
TEST(WrapperTest, RawInitIdentifierStaysRaw) {
  const TokenStream name = ident("h", kName);
  const TokenStream init = ident("init", kCallSite, /*raw=*/true);
  const TokenTree init_ident = init[0];
  TokenStream out;
  append_wrapper(out, name[0], ParsedType::Empty, ParsedType::Utf8String, &init_ident, kCallSite);
  EXPECT_NE(shape(out).find("{ r#init ( ) ;"), std::string::npos);
}

// The driver's output is the handler printed back followed by each step's
// tokens in turn, the prolog and the epilog being the ones the classes
// generate as streams of their own: token for token and span for span, for
// every pair of classes, with and without init.
TEST(WrapperTest, OutputIsTheItemThenEachStep) {
  Result<TokenStream> source =
      lex("/// Doc.\n#[inline] pub(crate) async fn greeting(name: String) -> Vec<u8> { 1 }");
  ASSERT_TRUE(source.ok());
  Result<syntax::FnItem> item = syntax::FnItem::parse_whole(*source, kCallSite);
  ASSERT_TRUE(item.ok());
  const TokenTree handler = item->token(item->sig().ident);
  const TokenStream init_stream = ident("init", kCallSite);
  const TokenTree init = init_stream[0];
  // Three argument classes, two result classes and init on or off give twelve combinations. Empty
  // is tried only as an argument.
  for (ParsedType argument : {ParsedType::Empty, ParsedType::Utf8String, ParsedType::ByteVector}) {
    for (ParsedType result : {ParsedType::Utf8String, ParsedType::ByteVector}) {
      for (bool with_init : {false, true}) {
        const std::string name = std::to_string(int(argument.variant())) + "/" +
                                 std::to_string(int(result.variant())) + "/" +
                                 std::to_string(with_init);
        TokenStream steps;
        item->to_tokens(steps);
        // The flag is a separate item and has to come before the head of `invoke`, outside its
        // braces.
        if (with_init) append_init_flag(steps, kCallSite);
        append_invoke_head(steps, kCallSite);
        steps.open_group(Delimiter::Brace, kCallSite);
        // The guard opens the body, ahead of the prolog, so init runs before the request is read.
        if (with_init) append_init_guard(steps, init, kCallSite);
        TokenStream call;
        append_call_sequence(call, handler, argument, kCallSite);
        const TokenStream prolog = argument.generate_fn_prolog(kCallSite);
        // Compares the start of the call sequence, as many records as the prolog has, with the
        // prolog generated on its own.
        EXPECT_TRUE(TokenView(&call, 0, prolog.record_count()) == TokenView(prolog)) << name;
        steps.append(call);
        steps.append(result.generate_fn_epilog(kCallSite));
        steps.close_group();
        TokenStream out =
            build_output(*item, argument, result, with_init ? &init : nullptr, kCallSite);
        EXPECT_TRUE(out == steps) << name << "\n" << shape(out) << "\n" << shape(steps);
      }
    }
  }
}

}  // namespace
}  // namespace tamblor
