/*
 * Runs the macro on small item texts and checks what comes out: a compile error with its message
 * and position, or the item followed by a generated `invoke`. Apart from one worked example, the
 * cases are table rows. Attribute and item texts are lexed, handed over with one fixed call-site
 * span, and the output stream is read back as a diagnostic or as flat text. The tables of plain
 * items also call the entry that returns a Result, and the two must agree. The table of macro
 * fragments first replaces each `$name` in the item by its fragment.
 */
#include "lib/invocation_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "front/lexer.h"
#include "lib/wrapper.h"
#include "support/macro_fragments.h"
#include "support/token_shape.h"

namespace tamblor {
namespace {

using testing::Fragments;
using testing::shape;

Span call_site() {
  Span s;
  s.handle = 77;
  s.line = 500;
  s.column = 1;
  return s;
}

// A text that doesn't lex is recorded as a failure and gives an empty stream, so the caller can go
// on without dereferencing an error. A failed lex may therefore be followed by further failures
// about the empty input; the first one names the text.
TokenStream lex_ok(const std::string& text) {
  Result<TokenStream> tokens = lex(text);
  EXPECT_TRUE(tokens.ok()) << text;
  return tokens.ok() ? *tokens : TokenStream{};
}

// The two texts are lexed apart, so positions count from 1:1 in each of them. With attribute
// `init_fn = init,` the stray comma is at 1:15 of the attribute text, whatever the item holds.
TokenStream expand(const std::string& attr, const std::string& item) {
  return invocation_handler(lex_ok(attr), lex_ok(item), call_site());
}

// The message of a compile-error rendering, and its position as "L:C" or
// "call site".
struct Diagnostic {
  // The text between the quotes of the literal, without decoding any escape.
  std::string message;
  std::string where;
};

// A rendering is recognised by its three top-level trees: the identifier `compile_error`, the `!`,
// and the group with the message. Anything else gives nullopt, which callers take to mean that the
// macro accepted the item.
std::optional<Diagnostic> diagnostic_of(const TokenStream& out) {
  if (out.size() != 3 || !out[0].is_ident("compile_error")) return std::nullopt;
  // The message literal is the first tree inside the group. Its text is copied with its quotes,
  // which are cut off below.
  std::string literal(out[2].stream()[0].text());
  // The position is taken from the first tree alone. The end of the error's range sits on the
  // group, out[2], and is compared separately in RefusedItems.
  Span span = out[0].span();
  // The call site is tested first, since printed as a position it would read "500:1".
  std::string where = span == call_site()
                          ? "call site"
                          : std::to_string(span.line) + ":" + std::to_string(span.column);
  // Drops one character at each end, the quotes. Escapes stay as written, so an expected message
  // matches only if its rendering needed none.
  return Diagnostic{literal.substr(1, literal.size() - 2), where};
}

// The expected messages are spelled out here instead of being taken from the library, so a changed
// wording fails these tests. They are compared character by character.
constexpr const char* kConst = "The invocation handler shouldn't be constant";
constexpr const char* kUnsafe = "The invocation handler shouldn't be unsage";
constexpr const char* kLinkage = "The invocation handler shouldn't have any custom linkage";
constexpr const char* kGeneric = "The invocation handler shouldn't use template parameters";
constexpr const char* kVariadic = "The invocation handler shouldn't use variadic interface";
constexpr const char* kTwo = "The invocation handler shouldn't have more than one argument";
constexpr const char* kNoReturn = "The invocation handler should have the return value";
constexpr const char* kIncorrectType =
    "Incorrect argument type - only Vec<u8> and String are supported";
constexpr const char* kOnlyStringOrVec =
    "Only String and Vec<u8> input types are supported (also, it is possible not to specify the "
    "input argument)";
constexpr const char* kBracketsAfterVec = "It has to be a bracketed value after Vec";
constexpr const char* kUnsuitableInVec =
    "Unsuitable type in Vec brackets - only Vec<u8> is supported";
constexpr const char* kUnknownArgument = "Unknown argument";

// Items that must be refused, with the exact message and position. Rows that break several rules
// at once pin down which rule is tried first: `const unsafe fn h(a: String, b: String) {}` is
// reported as constant, not as unsafe, as having two arguments or as lacking a return value.
TEST(InvocationHandlerTest, RefusedItems) {
  // `where` is a line and column in the text that caused the error. In `fn h(a: String, ...)` the
  // parameter starts at column 6 and the first dot is at 17, hence "1:17".
  struct Case {
    const char* attr;
    const char* item;
    const char* message;
    const char* where;
  } cases[] = {
      // Not a function: the reader's error where the function grammar fails.
      {"", "struct S;", "expected `fn`", "1:1"},
      {"", "const C: u8 = 1;", "expected `fn`", "1:7"},
      {"", "pub mod m {}", "expected `fn`", "1:5"},
      {"", "", "unexpected end of input, expected `fn`", "call site"},
      {"", "fn f() -> String {} fn g() {}", "unexpected token", "1:21"},
      {"", "fn f() -> String {} ()", "unexpected token", "1:21"},
      // The rules, in their order; the first failure wins.
      {"", "const unsafe fn h(a: String, b: String) {}", kConst, "1:1"},
      {"", "unsafe extern \"C\" fn h(a: String) -> String {}", kUnsafe, "1:1"},
      {"", "extern fn h(a: String) -> String {}", kLinkage, "1:1"},
      {"", "pub extern \"C\" fn h(a: String) -> String {}", kLinkage, "1:5"},
      {"", "fn h<'a>(a: String) -> String {}", kGeneric, "1:1"},
      {"", "fn h<T>() -> String {}", kGeneric, "1:1"},
      {"", "fn h() -> String where {}", kGeneric, "1:1"},
      {"", "async unsafe fn h() -> String {}", kUnsafe, "1:7"},
      {"", "fn h(a: String, ...) -> String {}", kVariadic, "1:17"},
      // Only a trailing `...` is the variadic marker, at its first dot; any
      // other `...` is one more parameter.
      {"", "fn h(...) -> String {}", kVariadic, "1:6"},
      {"", "fn h(args: ...) -> String {}", kVariadic, "1:12"},
      {"", "fn h(a: String, ...,) -> String {}", kVariadic, "1:17"},
      {"", "fn h(..., ...) -> String {}", kVariadic, "1:11"},
      {"", "fn h(..., a: String, ...) -> String {}", kVariadic, "1:22"},
      {"", "fn h(..., a: String) -> String {}", kTwo, "1:6"},
      {"", "fn h(a: String, ..., b: String) -> String {}", kTwo, "1:6"},
      {"", "fn h(x: ..., a: String) -> String {}", kTwo, "1:6"},
      {"", "fn h(a: String, b: String) -> String {}", kTwo, "1:6"},
      {"", "fn h(&self, b: String) -> String {}", kTwo, "1:6"},
      {"", "fn h(self) -> String {}", kUnknownArgument, "1:6"},
      {"", "fn h(&mut self) -> String {}", kUnknownArgument, "1:6"},
      {"", "fn h(a: u32) {}", kOnlyStringOrVec, "1:9"},
      {"", "fn h(a: String) {}", kNoReturn, "call site"},
      {"", "fn h(a: String) -> () {}", kIncorrectType, "1:20"},
      {"", "fn h(a: String) -> i32 {}", kOnlyStringOrVec, "1:20"},
      {"", "fn h(a: &str) -> String {}", kIncorrectType, "1:9"},
      {"", "fn h(a: Vec) -> String {}", kBracketsAfterVec, "call site"},
      {"", "fn h(a: Vec(u8)) -> String {}", kBracketsAfterVec, "1:12"},
      {"", "fn h(a: Vec<>) -> String {}", kUnsuitableInVec, "1:12"},
      {"", "fn h(a: Vec<'a>) -> String {}", kUnsuitableInVec, "1:13"},
      {"", "fn h(a: Vec<&u8>) -> String {}", kUnsuitableInVec, "1:13"},
      {"", "fn h(a: Vec<a::u8>) -> String {}", kUnsuitableInVec, "1:13"},
      {"", "fn h(a: Vec<i8>) -> String {}", kUnsuitableInVec, "call site"},
      // Attribute arguments are read only for an otherwise accepted handler.
      {"init", "const fn h() -> String {}", kConst, "1:1"},
      {"init", "fn h() -> String {}",
       "Expected a `init_fn` token in invocation_handler macros attributes", "1:1"},
      {"init_fn = init,", "fn h() -> String {}", "unexpected token", "1:15"},
  };
  for (const Case& c : cases) {
    TokenStream out = expand(c.attr, c.item);
    std::optional<Diagnostic> d = diagnostic_of(out);
    // Stops the whole test at the first row that gives no diagnostic, because `d` is dereferenced
    // right after; the output is printed to show what came instead.
    ASSERT_TRUE(d) << c.item << " => " << shape(out);
    EXPECT_EQ(d->message, c.message) << c.item;
    EXPECT_EQ(d->where, c.where) << c.item;
    // The entry that returns the error gives the one the output renders.
    Result<TokenStream> result =
        invocation_handler_result(lex_ok(c.attr), lex_ok(c.item), call_site());
    ASSERT_FALSE(result.ok()) << c.item;
    EXPECT_EQ(result.error().message, c.message) << c.item;
    // The error's range maps onto the rendering: its start is the span of `compile_error`, its end
    // the span of the group that holds the message.
    EXPECT_TRUE(result.error().start == out[0].span()) << c.item;
    EXPECT_TRUE(result.error().end == out[2].span()) << c.item;
  }
}

// Handlers as macro_rules writes them. The reader reads through a
// fragment's group wherever the compiler's grammar does, so the rules and
// the classifier decide as for the same tokens written out; an error at a
// fragment points at its group, and a group is never a path type.
TEST(InvocationHandlerTest, MacroFragments) {
  // `where` counts columns in the text with the `$name` still in it. In `fn h($e: u8)` the type is
  // at 1:10, although the fragment `1 + 2` is longer than `$e`.
  struct Case {
    const char* item;
    // Pairs of a name and its text. A text may itself contain a `$name`, as with `e` being `$x`
    // and `x` being `"C"`, which gives a fragment inside a fragment.
    Fragments fragments;
    const char* message;  // null: accepted
    const char* where;
  } cases[] = {
      // The ABI string.
      {"extern $x fn h(a: String) -> String {}", {{"x", "\"C\""}}, kLinkage, "1:1"},
      {"extern $e fn h(a: String) -> String {}", {{"e", "$x"}, {"x", "\"C\""}}, kLinkage, "1:1"},
      {"fn h(a: String) -> extern $x fn() {}", {{"x", "r\"C\""}}, kIncorrectType, "1:20"},
      // A path: a bound, a trait of a qualified path, a visibility
      // restriction, a type macro, a trait object's first bound.
      {"fn h<T: $p>() -> String {}", {{"p", "std::fmt::Debug"}}, kGeneric, "1:1"},
      {"fn h<T: ?$p + for<'a> $q>() -> String {}",
       {{"p", "Sized"}, {"q", "Fn(&'a u8)"}},
       kGeneric,
       "1:1"},
      {"fn h<T: $q>() -> String {}", {{"q", "$p"}, {"p", "Copy"}}, kGeneric, "1:1"},
      {"fn h() -> String where T: ($p) {}", {{"p", "Copy"}}, kGeneric, "1:1"},
      {"fn h(a: String) -> Box<dyn $p> {}", {{"p", "Copy"}}, kOnlyStringOrVec, "1:20"},
      {"fn h(a: String) -> impl $p + Send {}", {{"p", "Copy"}}, kIncorrectType, "1:20"},
      {"fn h(a: String) -> Box<$p + Send> {}", {{"p", "Copy"}}, kOnlyStringOrVec, "1:20"},
      {"fn h(a: $p + Send) -> String {}", {{"p", "Copy"}}, kIncorrectType, "1:9"},
      {"fn h(a: String) -> $p!() {}", {{"p", "m"}}, kIncorrectType, "1:20"},
      {"fn h(a: <X as $p>::i32) -> String {}", {{"p", "a::Tr<u8>"}}, kOnlyStringOrVec, "1:20"},
      {"pub(in $p) fn h(a: String) {}", {{"p", "crate::m"}}, kNoReturn, "call site"},
      // Const arguments and the names of associated items.
      {"fn h(a: String) -> Option<$e> {}", {{"e", "-3"}}, kOnlyStringOrVec, "1:20"},
      {"fn h(a: String) -> Option<$b> {}", {{"b", "{ 3 }"}}, kOnlyStringOrVec, "1:20"},
      {"fn h(a: String) -> Vec<$x> {}", {{"x", "3"}}, kUnsuitableInVec, "1:24"},
      {"fn h<const N: usize = $x>() -> String {}", {{"x", "3"}}, kGeneric, "1:1"},
      {"fn h(a: String) -> Foo<$t = u8, $p: Copy> {}",
       {{"t", "A"}, {"p", "B"}},
       kOnlyStringOrVec,
       "1:20"},
      // Patterns.
      {"fn h($p(x): u8) -> String {}", {{"p", "W"}}, kOnlyStringOrVec, "1:13"},
      {"fn h($p { x }: u8) -> String {}", {{"p", "W"}}, kOnlyStringOrVec, "1:16"},
      {"fn h($x..=$y: u8) -> String {}", {{"x", "1"}, {"y", "5"}}, kOnlyStringOrVec, "1:15"},
      {"fn h(..=$x: u8) -> String {}", {{"x", "1"}}, kOnlyStringOrVec, "1:13"},
      {"fn h($e: u8) -> String {}", {{"e", "1 + 2"}}, kOnlyStringOrVec, "1:10"},
      // The body, right after `where` or after a predicate.
      {"fn h() -> String where $b", {{"b", "{ String::new() }"}}, kGeneric, "1:1"},
      {"fn h<T>() -> String where T: Copy, $b", {{"b", "{ String::new() }"}}, kGeneric, "1:1"},
      // Errors at a fragment keep its group's position.
      {"fn h(a: $t) -> String {}", {{"t", "String"}}, kIncorrectType, "1:9"},
      {"fn h(a: String) -> Vec<$t> {}", {{"t", "u8"}}, kUnsuitableInVec, "1:24"},
      // Accepted.
      {"#[$m] $v fn h($p: String) -> String $b",
       {{"m", "inline"}, {"v", "pub"}, {"p", "mut x"}, {"b", "{ x }"}},
       nullptr,
       ""},
      {"fn h(a: String) -> <X as $p>::String { a }", {{"p", "Tr"}}, nullptr, ""},
  };
  for (const Case& c : cases) {
    // The item is lexed with its `$name` placeholders and the fragments are put in afterwards, so
    // the tokens around them keep the positions of the row's text.
    TokenStream item = testing::substitute_fragments(lex_ok(c.item), c.fragments);
    TokenStream out = invocation_handler(TokenStream(), item, call_site());
    std::optional<Diagnostic> d = diagnostic_of(out);
    if (!c.message) {
      // gtest evaluates the streamed operands only when the check fails, that is when `d` holds a
      // value, so `d->message` is not reached on an empty optional.
      EXPECT_FALSE(d) << c.item << ": " << d->message;
      EXPECT_NE(shape(out).find("pub unsafe fn invoke"), std::string::npos) << c.item;
      continue;
    }
    ASSERT_TRUE(d) << c.item << " => " << shape(out);
    EXPECT_EQ(d->message, c.message) << c.item;
    EXPECT_EQ(d->where, c.where) << c.item;
  }
}

// Accepted items must come out tree for tree as they went in, with the wrapper after them. The
// rows vary what may differ in an accepted handler: no argument, trailing comma, `mut`, docs and
// attributes, `async`, raw names, longer paths and empty generics.
TEST(InvocationHandlerTest, AcceptedHandlersKeepTheItemAndAddInvoke) {
  struct Case {
    const char* attr;
    const char* item;
  } cases[] = {
      {"", "fn greeting(name: String) -> String { name }"},
      {"", "fn h() -> String { String::new() }"},
      {"", "fn h(a: String,) -> Vec<u8> { vec![] }"},
      {"", "fn h(mut data: Vec<u8>) -> std::vec::Vec<u8> { data }"},
      {"init_fn = init",
       "/// docs\n#[inline] pub(crate) async fn h(_: ::std::string::String) -> "
       "String { todo!() }"},
      {"init_fn = r#init", "fn r#invoke(x: other::String) -> <X as Tr>::String { x }"},
      {"", "fn h<>(a: Vec<u8, A>) -> Vec::<u8> { a }"},
  };
  for (const Case& c : cases) {
    TokenStream item = lex_ok(c.item);
    TokenStream out = expand(c.attr, c.item);
    ASSERT_FALSE(diagnostic_of(out)) << c.item << ": " << diagnostic_of(out)->message;
    // Also guards the loop below, which indexes `out` by the item's size. The output must be
    // strictly longer, since `invoke` is added.
    ASSERT_GT(out.size(), item.size()) << c.item;
    for (size_t i = 0; i < item.size(); ++i) {
      EXPECT_TRUE(out[i] == item[i]) << c.item << " at tree " << i;
    }
    Result<TokenStream> result = invocation_handler_result(lex_ok(c.attr), item, call_site());
    ASSERT_TRUE(result.ok()) << c.item << ": " << result.error().message;
    EXPECT_EQ(shape(*result), shape(out)) << c.item;
    std::string tail = shape(out);
    EXPECT_NE(tail.find("# [ no_mangle ] pub unsafe fn invoke"), std::string::npos) << c.item;
    // The flag is expected exactly when the attribute names an init function: `init_fn = init`
    // must bring the flag's name into the output, and an empty attribute must not.
    bool init = std::string(c.attr).find("init_fn") != std::string::npos;
    EXPECT_EQ(tail.find(kInitFlagName) != std::string::npos, init) << c.item;
  }
}

// One expansion checked in full, so that the order of the generated parts is fixed: item, flag,
// attributes, signature, init guard, reading the request, the call, writing the answer. In this
// notation `->` reads `-~ >` and `::` reads `:~ :`.
TEST(InvocationHandlerTest, WorkedExample) {
  TokenStream out =
      expand("init_fn = init", "fn greeting(name: String) -> String { format!(\"{name}\") }");
  // The flag's name and the doc text come from the library's constants, so this test fixes where
  // they appear and not how they are worded.
  std::string flag = kInitFlagName;
  EXPECT_EQ(shape(out),
            "fn greeting ( name : String ) -~ > String { format ! ( \"{name}\" ) } static mut " +
                flag + " : bool = false ; # [ doc = \"" + kInvokeDoc +
                "\" ] # [ no_mangle ] pub unsafe fn invoke ( ptr : * mut u8 , len : "
                "usize ) -~ > std :~ : ptr :~ : NonNull < u8 > { if ! " +
                flag + " { init ( ) ; unsafe { " + flag +
                " = true ; } } let arg = memory :~ : read_request_from_mem ( ptr , len ) ; let "
                "arg = String :~ : from_utf8 ( arg ) . unwrap ( ) ; let result = greeting ( arg ) "
                "; memory :~ : write_response_to_mem ( result . as_bytes ( ) ) . expect ( "
                "\"Putting result string to memory has failed\" ) }");
}

}  // namespace
}  // namespace tamblor
