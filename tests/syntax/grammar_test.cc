// The function item grammar: what reads, how it is taken apart, and that
// printing gives back the very tokens that were read.
#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "support/macro_fragments.h"
#include "syntax/item.h"
#include "syntax/node.h"
#include "syntax/parse.h"
#include "syntax/pattern.h"
#include "syntax/types.h"
#include "syntax_test_support.h"
#include "tokens/printer.h"

namespace tamblor::syntax {
namespace {

using testing::call_site;
using testing::lex_or_die;
using testing::read;
using testing::where;

// Reads `source` as a function item and checks that it prints back into the
// same tokens with the same spans.
Result<FnItem> read_round_trip(const std::string& source) {
  TokenStream input = lex_or_die(source);
  Result<FnItem> item = parse_whole<FnItem>(input, call_site());
  if (item.ok()) {
    TokenStream printed = to_token_stream(*item);
    EXPECT_TRUE(printed == input) << source << "\nprinted: " << print(printed);
  }
  return item;
}

TEST(GrammarTest, RoundTrip) {
  const char* cases[] = {
      // Qualifiers, visibility, attributes.
      "fn f() {}",
      "pub fn f() {}",
      "pub(crate) fn f() {}",
      "pub(self) fn f() {}",
      "pub(super) fn f() {}",
      "pub(in crate::a::b) fn f() {}",
      "#[inline] #[cfg(all(a, not(b)))] /// doc\n pub(crate) const async unsafe extern \"C\" fn "
      "f() {}",
      "async unsafe fn f() {}",
      "extern fn f() {}",
      "unsafe extern r\"system\" fn f() {}",
      "fn r#type() {}",
      "fn f() { #![allow(x)] let x = 1; }",
      // Generics and where clauses.
      "fn f<>() {}",
      "fn f<'a, 'b: 'a + 'static, T: ?Sized + Clone + 'a, const N: usize>() {}",
      "fn f<T = u8, const N: usize = 3, const M: i8 = -1, const K: u8 = { 1 + 2 }, const J: u8 = "
      "N>() {}",
      "fn f<#[cfg(x)] T, #[a] 'a>() {}",
      "fn f<T: A +, U:>() {}",
      "fn f() where {}",
      "fn f<T>() where T: Copy, {}",
      "fn f<T>() where for<'a> T: Fn(&'a u8) -> &'a u8, 'a: 'b + 'c, Vec<T>: Clone, <T as A>::B: C "
      "{}",
      "fn f<T: ~const A + async Fn() + const B>() {}",
      "fn f() -> impl Sized + use<'a, T> {}",
      "fn f<T: for<'a> A<'a> + (B) + (?Sized) + (for<'b> C<'b>)>() {}",
      // Receivers and parameters.
      "fn f(self) {}",
      "fn f(mut self) {}",
      "fn f(&self) {}",
      "fn f(&mut self, x: u8,) {}",
      "fn f(&'a self) {}",
      "fn f(&'a mut self) {}",
      "fn f(self: Box<Self>) {}",
      "fn f(mut self: Pin<&mut Self>) {}",
      "fn f(#[a] self, #[b] #[c] x: u8) {}",
      "fn f(u8, &str) {}",
      "fn f(x: u8, ...) {}",
      "fn f(x: u8, ...,) {}",
      "fn f(x: u8, args: ...) {}",
      "fn f(..., x: u8) {}",
      // Patterns.
      "fn f(_: u8, mut x: u8, ref y: u8, ref mut z: u8, r#in: u8) {}",
      "fn f((a, b): (u8, u8), (x,): (u8,), (): (), (..): (u8, u8)) {}",
      "fn f(Point { x, y: Y, .. }: Point, S {}: S) {}",
      "fn f(Some(x): Option<u8>, a::B(x, ..): B, <T>::C(y): C) {}",
      "fn f([a, .., b]: [u8; 3], [x, rest @ ..]: &[u8]) {}",
      "fn f(&x: &u8, &mut y: &mut u8, &&z: &&u8, &(a, b): &(u8, u8)) {}",
      "fn f(1: u8, -1: i8, 'a': char, \"s\": &str, true: bool, b'x': u8) {}",
      "fn f(0..=5: u8, ..=5: u8, 5..: u8, 'a'..='z': char, A..B: u8, -5..=-1: i8, X::MIN...X::MAX: "
      "u8) {}",
      "fn f(x @ 1..=5: u8, y @ (A | B): E, (A | B | C): E, (| A | B): E) {}",
      "fn f(None: Option<u8>, a::B: B, <T as U>::C: C, Self::D: D) {}",
      "fn f(m!(): u8, n![a b]: u8, o! {}: u8) {}",
      "fn f(box x: Box<u8>) {}",
      // Types.
      "fn f(x: [u8], y: [u8; 4], z: [u8; N * 2 + size_of::<u64>()], w: [[u8; 2]; { N }]) {}",
      "fn f(x: *const u8, y: *mut *const u8, z: *const dyn A) {}",
      "fn f(x: &u8, y: &'a mut u8, z: &&u8, w: &'static str, v: &'_ u8, u: &(dyn A + Send)) {}",
      "fn f(x: fn(), y: fn(u8) -> u8, z: unsafe extern \"C\" fn(*const u8, ...) -> i32) {}",
      "fn f(x: for<'a> fn(&'a u8), y: fn(name: u8, _: u8, #[a] z: u8), w: extern fn(x: u8, args: "
      "...)) {}",
      "fn f() -> ! { loop {} }",
      "fn f(x: (), y: (u8,), z: (u8, u16), w: (u8, (u16, u32),)) {}",
      "fn f(x: ::std::vec::Vec<u8>, y: std::collections::HashMap<K, V, S>, z: crate::a, w: "
      "self::a, v: super::a, u: Self) {}",
      "fn f(x: Vec::<u8>, y: a::b::<c>::d, z: Option<Vec<Vec<u8>>>) {}",
      "fn f(x: <T as Trait>::Assoc, y: <T>::A, z: <[u8]>::B, w: <<T as A>::B as C<u8>>::D::E, v: "
      "<T as ::a::B>::C) {}",
      "fn f(x: Box<dyn Fn(u8) -> u8 + Send + Sync + 'static>, y: &dyn for<'a> Fn(&'a u8), z: "
      "Box<dyn ?Sized>) {}",
      "fn f(x: impl Iterator<Item = u8> + Clone, y: impl Fn() -> u8 + Send) -> impl Future<Output "
      "= ()> + Send + 'static {}",
      "fn f(x: Box<A + Send>, y: Box<(A) + Send>, z: &(A + B), w: Box<'a + A>, v: Box<?Sized>) {}",
      "fn f(x: Box<for<'a> Fn(&'a u8) + Send>) {}",
      "fn f(x: (u8), y: ((u8))) {}",
      "fn f(x: _, y: Vec<_>) {}",
      "fn f(x: m!(), y: a::m![u8], z: n! {}) {}",
      "fn f(x: Fn(u8, u16,) -> (), y: FnMut(), z: Fn::(u8)) {}",
      "fn f(x: T<'a, u8, 3, -1, { N }, true, \"s\", Item = u8, Item: Copy + Send, N = 3, Item<'a> "
      "= &'a u8, Item<u8>: Copy>) {}",
      "fn f(x: Foo<crate::N>, y: Foo<N>) {}",
      "fn f(x: dyn, y: dyn::A) {}",
      "fn f(x: T<A<B>>, y: T<A<B<C>>>) {}",
  };
  for (const char* c : cases) {
    Result<FnItem> item = read_round_trip(c);
    EXPECT_TRUE(item.ok()) << c << ": " << (item.ok() ? "" : item.error().message) << " at "
                           << (item.ok() ? "" : where(item.error().start));
  }
}

TEST(GrammarTest, Qualifiers) {
  struct Case {
    const char* input;
    bool is_const, is_async, is_unsafe, has_abi, abi_name;
  };
  const Case cases[] = {
      {"fn f() {}", false, false, false, false, false},
      {"const fn f() {}", true, false, false, false, false},
      {"async fn f() {}", false, true, false, false, false},
      {"async unsafe fn f() {}", false, true, true, false, false},
      {"const unsafe fn f() {}", true, false, true, false, false},
      {"extern fn f() {}", false, false, false, true, false},
      {"unsafe extern \"C\" fn f() {}", false, false, true, true, true},
      {"const async unsafe extern \"C\" fn f() {}", true, true, true, true, true},
  };
  for (const Case& c : cases) {
    Result<FnItem> item = read<FnItem>(c.input);
    ASSERT_TRUE(item.ok()) << c.input << ": " << item.error().message;
    const Signature& sig = item->sig;
    EXPECT_EQ(sig.const_kw.has_value(), c.is_const) << c.input;
    EXPECT_EQ(sig.async_kw.has_value(), c.is_async) << c.input;
    EXPECT_EQ(sig.unsafe_kw.has_value(), c.is_unsafe) << c.input;
    EXPECT_EQ(sig.abi.has_value(), c.has_abi) << c.input;
    if (sig.abi) {
      EXPECT_EQ(sig.abi->name.has_value(), c.abi_name) << c.input;
    }
  }
  // Out of the language's order, the qualifiers do not read.
  for (const char* bad : {"unsafe async fn f() {}", "extern \"C\" unsafe fn f() {}",
                          "async const fn f() {}", "unsafe const fn f() {}"}) {
    Result<FnItem> item = read<FnItem>(bad);
    ASSERT_FALSE(item.ok()) << bad;
    EXPECT_EQ(item.error().message, "expected `fn`") << bad;
  }
}

TEST(GrammarTest, KeywordSpans) {
  Result<FnItem> item = read<FnItem>("const unsafe extern \"C\" fn h<'a>(x: u8, ...) where {}");
  ASSERT_TRUE(item.ok()) << item.error().message;
  const Signature& sig = item->sig;
  EXPECT_EQ(where(sig.const_kw->span()), "1:1");
  EXPECT_EQ(where(sig.unsafe_kw->span()), "1:7");
  EXPECT_EQ(where(sig.abi->extern_kw.span()), "1:14");
  EXPECT_EQ(where(sig.fn_kw.span()), "1:25");
  EXPECT_EQ(sig.ident.text(), "h");
  EXPECT_TRUE(sig.generics.has_params());
  EXPECT_TRUE(sig.where_clause.has_value());
  EXPECT_TRUE(sig.where_clause->predicates.empty());
  ASSERT_NE(sig.variadic(), nullptr);
  EXPECT_EQ(where(sig.variadic()->span()), "1:41");

  Result<FnItem> plain = read<FnItem>("fn h<>() {}");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->sig.generics.has_params());
  EXPECT_TRUE(plain->sig.generics.lt.has_value());
  EXPECT_FALSE(plain->sig.where_clause.has_value());
  EXPECT_EQ(plain->sig.variadic(), nullptr);
  EXPECT_TRUE(plain->sig.inputs.empty());
  EXPECT_FALSE(plain->sig.output.present());
}

TEST(GrammarTest, Parameters) {
  struct Case {
    const char* input;
    size_t count;
    FnArgKind first;
  };
  const Case cases[] = {
      {"fn f() {}", 0, FnArgKind::Receiver},
      {"fn f(a: String,) {}", 1, FnArgKind::Typed},
      {"fn f(a: String, b: String) {}", 2, FnArgKind::Typed},
      {"fn f(self) {}", 1, FnArgKind::Receiver},
      {"fn f(mut self) {}", 1, FnArgKind::Receiver},
      {"fn f(&self, b: String) {}", 2, FnArgKind::Receiver},
      {"fn f(&'a mut self) {}", 1, FnArgKind::Receiver},
      {"fn f(self: Box<Self>) {}", 1, FnArgKind::Typed},
      {"fn f(mut self: Self) {}", 1, FnArgKind::Typed},
      {"fn f(self::A) {}", 1, FnArgKind::BareType},
      {"fn f(&self::A) {}", 1, FnArgKind::BareType},
      {"fn f(String) {}", 1, FnArgKind::BareType},
      {"fn f(Vec<u8>) {}", 1, FnArgKind::BareType},
      {"fn f((a, b): T) {}", 1, FnArgKind::Typed},
      {"fn f(...) {}", 1, FnArgKind::Variadic},
      {"fn f(x: ...) {}", 1, FnArgKind::Variadic},
  };
  for (const Case& c : cases) {
    Result<FnItem> item = read<FnItem>(c.input);
    ASSERT_TRUE(item.ok()) << c.input << ": " << item.error().message;
    ASSERT_EQ(item->sig.inputs.size(), c.count) << c.input;
    if (c.count) {
      EXPECT_EQ(item->sig.inputs[0].kind(), c.first) << c.input;
    }
  }

  struct ReceiverCase {
    const char* input;
    bool by_reference, has_lifetime, is_mut;
  };
  const ReceiverCase receivers[] = {
      {"fn f(self) {}", false, false, false},   {"fn f(mut self) {}", false, false, true},
      {"fn f(&self) {}", true, false, false},   {"fn f(&mut self) {}", true, false, true},
      {"fn f(&'a self) {}", true, true, false}, {"fn f(&'a mut self) {}", true, true, true},
  };
  for (const ReceiverCase& c : receivers) {
    Result<FnItem> item = read<FnItem>(c.input);
    ASSERT_TRUE(item.ok()) << c.input;
    const Receiver* r = item->sig.inputs[0].receiver();
    ASSERT_NE(r, nullptr) << c.input;
    EXPECT_EQ(r->by_reference(), c.by_reference) << c.input;
    EXPECT_EQ(r->lifetime.has_value(), c.has_lifetime) << c.input;
    EXPECT_EQ(r->mut_kw.has_value(), c.is_mut) << c.input;
  }

  Result<FnItem> typed_self = read<FnItem>("fn f(self: Box<Self>) {}");
  ASSERT_TRUE(typed_self.ok());
  const PatIdent* self_pat = typed_self->sig.inputs[0].typed()->pat.as<PatIdent>();
  ASSERT_NE(self_pat, nullptr);
  EXPECT_EQ(self_pat->ident.text(), "self");
}

TEST(GrammarTest, Patterns) {
  struct Case {
    const char* pattern;
    PatKind kind;
  };
  const Case cases[] = {
      {"x", PatKind::Ident},
      {"mut x", PatKind::Ident},
      {"ref mut x", PatKind::Ident},
      {"x @ 1..=2", PatKind::Ident},
      {"_", PatKind::Wild},
      {"(a, b)", PatKind::Tuple},
      {"(a,)", PatKind::Tuple},
      {"(..)", PatKind::Tuple},
      {"()", PatKind::Tuple},
      {"(a)", PatKind::Paren},
      {"(A | B)", PatKind::Paren},
      {"S { a, .. }", PatKind::Struct},
      {"a::S {}", PatKind::Struct},
      {"Some(x)", PatKind::TupleStruct},
      {"<T>::V(x)", PatKind::TupleStruct},
      {"[a, b]", PatKind::Slice},
      {"&x", PatKind::Reference},
      {"&mut (a, b)", PatKind::Reference},
      {"1", PatKind::Lit},
      {"-1", PatKind::Lit},
      {"false", PatKind::Lit},
      {"1..=2", PatKind::Range},
      {"..=2", PatKind::Range},
      {"1..", PatKind::Range},
      {"A..=B", PatKind::Range},
      {"None", PatKind::Ident},
      {"Self", PatKind::Path},
      {"a::B", PatKind::Path},
      {"<T as U>::C", PatKind::Path},
      {"m!()", PatKind::Macro},
      {"box x", PatKind::Box},
  };
  for (const Case& c : cases) {
    std::string source = std::string("fn f(") + c.pattern + ": T) {}";
    Result<FnItem> item = read_round_trip(source);
    ASSERT_TRUE(item.ok()) << source << ": " << item.error().message;
    const PatType* typed = item->sig.inputs[0].typed();
    ASSERT_NE(typed, nullptr) << source;
    EXPECT_EQ(typed->pat.kind(), c.kind) << source;
  }
  // A parameter's pattern has no top-level `|`.
  Result<FnItem> or_pat = read<FnItem>("fn f(A | B: u8) {}");
  ASSERT_FALSE(or_pat.ok());
  EXPECT_EQ(or_pat.error().message, "expected `,`");
}

TEST(GrammarTest, Types) {
  struct Case {
    const char* type;
    TypeKind kind;
  };
  const Case cases[] = {
      {"[u8]", TypeKind::Slice},
      {"[u8; 4]", TypeKind::Array},
      {"*const u8", TypeKind::Ptr},
      {"*mut u8", TypeKind::Ptr},
      {"&str", TypeKind::Reference},
      {"&'a mut [u8]", TypeKind::Reference},
      {"fn(u8) -> u8", TypeKind::BareFn},
      {"unsafe extern \"C\" fn()", TypeKind::BareFn},
      {"for<'a> fn(&'a u8)", TypeKind::BareFn},
      {"!", TypeKind::Never},
      {"()", TypeKind::Tuple},
      {"(u8,)", TypeKind::Tuple},
      {"(u8, String)", TypeKind::Tuple},
      {"String", TypeKind::Path},
      {"Vec<u8>", TypeKind::Path},
      {"<X as Tr>::String", TypeKind::Path},
      {"dyn Trait", TypeKind::TraitObject},
      {"dyn A + B", TypeKind::TraitObject},
      {"A + Send", TypeKind::TraitObject},
      {"for<'a> Fn(&'a u8)", TypeKind::TraitObject},
      {"?Sized", TypeKind::TraitObject},
      {"'a + A", TypeKind::TraitObject},
      {"(A) + B", TypeKind::TraitObject},
      {"impl Trait", TypeKind::ImplTrait},
      {"impl A + B", TypeKind::ImplTrait},
      {"(String)", TypeKind::Paren},
      {"_", TypeKind::Infer},
      {"m!(u8)", TypeKind::Macro},
      {"dyn", TypeKind::Path},
  };
  for (const Case& c : cases) {
    std::string source = std::string("fn f(x: ") + c.type + ") {}";
    Result<FnItem> item = read_round_trip(source);
    ASSERT_TRUE(item.ok()) << source << ": " << item.error().message;
    EXPECT_EQ(item->sig.inputs[0].typed()->ty.kind(), c.kind) << source;
  }

  // A type in invisible delimiters, as a `$t:ty` of macro_rules arrives.
  TokenStream inner = lex_or_die("Vec<u8>");
  Span g;
  g.line = 9;
  TokenStream source = lex_or_die("fn f(x: ) {}");
  TokenStream params;
  for (const TokenTree& t : source[2].stream()) params.push_back(t);
  params.push_back(TokenTree::group(Delimiter::None, inner, g));
  TokenStream fn;
  fn.push_back(source[0]);
  fn.push_back(source[1]);
  fn.push_back(TokenTree::group(Delimiter::Parenthesis, params, source[2].span()));
  fn.push_back(source[3]);
  Result<FnItem> item = parse_whole<FnItem>(fn, call_site());
  ASSERT_TRUE(item.ok()) << item.error().message;
  const Type& ty = item->sig.inputs[0].typed()->ty;
  ASSERT_EQ(ty.kind(), TypeKind::Group);
  EXPECT_EQ(ty.as<TypeGroup>()->elem.kind(), TypeKind::Path);
  EXPECT_TRUE(to_token_stream(*item) == fn);
}

const TypePath* path_of(const Result<FnItem>& item) { return item->sig.output.ty->as<TypePath>(); }

TEST(GrammarTest, Paths) {
  struct Case {
    const char* type;
    bool qself;
    size_t position;
    bool leading_colon;
    size_t segments;
    const char* last;
    PathArgumentsKind last_args;
  };
  const Case cases[] = {
      {"String", false, 0, false, 1, "String", PathArgumentsKind::None},
      {"::std::string::String", false, 0, true, 3, "String", PathArgumentsKind::None},
      {"Vec::<u8>", false, 0, false, 1, "Vec", PathArgumentsKind::AngleBracketed},
      {"std::vec::Vec<u8>", false, 0, false, 3, "Vec", PathArgumentsKind::AngleBracketed},
      {"Fn(u8) -> u8", false, 0, false, 1, "Fn", PathArgumentsKind::Parenthesized},
      {"<X as Tr>::String", true, 1, false, 2, "String", PathArgumentsKind::None},
      {"<X as a::Tr<u8>>::B::C<u8>", true, 2, false, 4, "C", PathArgumentsKind::AngleBracketed},
      {"<X>::String", true, 0, true, 1, "String", PathArgumentsKind::None},
  };
  for (const Case& c : cases) {
    std::string source = std::string("fn f() -> ") + c.type + " {}";
    Result<FnItem> item = read_round_trip(source);
    ASSERT_TRUE(item.ok()) << source << ": " << item.error().message;
    const TypePath* tp = path_of(item);
    ASSERT_NE(tp, nullptr) << source;
    EXPECT_EQ(tp->qself.has_value(), c.qself) << source;
    if (tp->qself) {
      EXPECT_EQ(tp->qself->position, c.position) << source;
    }
    EXPECT_EQ(tp->path.leading_colon.has_value(), c.leading_colon) << source;
    ASSERT_EQ(tp->path.segments.size(), c.segments) << source;
    EXPECT_EQ(tp->path.segments.back().ident.text(), c.last) << source;
    EXPECT_EQ(tp->path.segments.back().arguments.kind(), c.last_args) << source;
  }
}

TEST(GrammarTest, GenericArguments) {
  Result<FnItem> item = read_round_trip(
      "fn f() -> T<'a, u8, 3, -1, {N}, Item = u8, Item: Copy, Item<'a> = &'a u8, N = 3, "
      "a::b> {}");
  ASSERT_TRUE(item.ok()) << item.error().message;
  const AngleBracketedArgs* args = path_of(item)->path.segments[0].arguments.angle_bracketed();
  ASSERT_NE(args, nullptr);
  const GenericArgumentKind expected[] = {
      GenericArgumentKind::Lifetime,   GenericArgumentKind::Type,    GenericArgumentKind::Const,
      GenericArgumentKind::Const,      GenericArgumentKind::Const,   GenericArgumentKind::Binding,
      GenericArgumentKind::Constraint, GenericArgumentKind::Binding, GenericArgumentKind::Binding,
      GenericArgumentKind::Type,
  };
  ASSERT_EQ(args->args.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(args->args[i].kind(), expected[i]) << "argument " << i;
  }
  EXPECT_EQ(where(args->lt.span()), "1:12");
  EXPECT_FALSE(args->args[7].binding()->generics.is_none());

  Result<FnItem> empty = read_round_trip("fn f() -> Vec<> {}");
  ASSERT_TRUE(empty.ok());
  const AngleBracketedArgs* none = path_of(empty)->path.segments[0].arguments.angle_bracketed();
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->args.empty());
  EXPECT_EQ(where(node_span(*none, call_site())), "1:14");
}

// `fn f(x: T) {}` with `T` the type `open`^depth `core` `close`^depth, where
// `delimiter` groups make the nesting (built directly: lexing is not what is
// tested here).
TokenStream nested_group_param(Delimiter delimiter, size_t depth, bool in_pattern) {
  TokenStream core = lex_or_die("u8");
  Span s;
  s.line = 1;
  s.column = 9;
  TokenStream inner = core;
  for (size_t i = 0; i < depth; ++i) {
    TokenStream wrapped;
    wrapped.push_back(TokenTree::group(delimiter, std::move(inner), s));
    inner = std::move(wrapped);
  }
  TokenStream head = lex_or_die(in_pattern ? "fn f(: u8) {}" : "fn f(x: ) {}");
  TokenStream params;
  const TokenStream& written = head[2].stream();
  if (in_pattern) {
    params.append(inner);
    params.append(written);
  } else {
    params.append(written);
    params.append(inner);
  }
  TokenStream fn;
  fn.push_back(head[0]);
  fn.push_back(head[1]);
  fn.push_back(TokenTree::group(Delimiter::Parenthesis, std::move(params), head[2].span()));
  fn.push_back(head[3]);
  return fn;
}

TEST(GrammarTest, DeepNestingEndsInAnError) {
  struct Case {
    std::string source;
    bool ok;
  };
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const size_t fine = kMaxNesting - 2;
  const Case cases[] = {
      {"fn f(x: " + repeat("&", fine) + "u8) {}", true},
      {"fn f(x: " + repeat("&", 100000) + "u8) {}", false},
      {"fn f(x: " + repeat("Vec<", fine) + "u8" + repeat(">", fine) + ") {}", true},
      {"fn f(x: " + repeat("Vec<", 100000) + "u8" + repeat(">", 100000) + ") {}", false},
      {"fn f(x: " + repeat("<", 100000) + "T" + repeat(" as A>::B", 100000) + ") {}", false},
      {"fn f(" + repeat("&", fine) + "x: u8) {}", true},
      {"fn f(" + repeat("&", 100000) + "x: u8) {}", false},
      {"fn f(x: impl " + repeat("Fn() -> impl ", 100000) + "A) {}", false},
      // Long chains that do not nest read fine.
      {"fn f<T: " + repeat("A + ", 100000) + "B>(x: " + repeat("a::", 100000) + "B) {}", true},
      {"fn f(" + repeat("x: u8, ", 100000) + ") {}", true},
  };
  for (const Case& c : cases) {
    Result<FnItem> item = read<FnItem>(c.source);
    EXPECT_EQ(item.ok(), c.ok) << c.source.substr(0, 40);
    if (!item.ok()) {
      EXPECT_NE(item.error().message.find("too deeply nested"), std::string::npos)
          << c.source.substr(0, 40) << ": " << item.error().message;
    }
  }

  struct GroupCase {
    Delimiter delimiter;
    size_t depth;
    bool in_pattern;
    bool ok;
  };
  const GroupCase groups[] = {
      {Delimiter::Parenthesis, fine, false, true}, {Delimiter::Parenthesis, 100000, false, false},
      {Delimiter::Bracket, 100000, false, false},  {Delimiter::None, 100000, false, false},
      {Delimiter::Parenthesis, fine, true, true},  {Delimiter::Parenthesis, 100000, true, false},
      {Delimiter::Bracket, 100000, true, false},
  };
  for (const GroupCase& c : groups) {
    TokenStream fn = nested_group_param(c.delimiter, c.depth, c.in_pattern);
    Result<FnItem> item = parse_whole<FnItem>(fn, call_site());
    EXPECT_EQ(item.ok(), c.ok) << c.depth << (c.in_pattern ? " in a pattern" : " in a type");
    if (item.ok()) {
      EXPECT_TRUE(to_token_stream(*item) == fn);
    } else {
      EXPECT_NE(item.error().message.find("too deeply nested"), std::string::npos)
          << item.error().message;
    }
  }
}

// Fragments of macro_rules arrive in invisible delimiters: `$v:vis` (possibly
// empty), `$p:pat`, `$t:ty` and `$b:block` in `$v fn f($p: $t) $b`.
TEST(GrammarTest, MacroFragments) {
  auto none = [](const char* source) {
    Span s;
    s.line = 7;
    return TokenTree::group(Delimiter::None, lex_or_die(source), s);
  };
  struct Case {
    const char* vis;
    VisibilityKind kind;
  };
  const Case cases[] = {
      {"", VisibilityKind::Inherited},
      {"pub", VisibilityKind::Public},
      {"pub(crate)", VisibilityKind::Restricted},
  };
  for (const Case& c : cases) {
    TokenStream params;
    params.push_back(none("(a, b)"));
    params.append(lex_or_die(":"));
    params.push_back(none("Vec<u8>"));
    TokenStream fn;
    fn.push_back(none(c.vis));
    fn.append(lex_or_die("fn f"));
    fn.push_back(TokenTree::group(Delimiter::Parenthesis, params, Span{}));
    fn.push_back(none("{ 1 }"));
    Result<FnItem> item = parse_whole<FnItem>(fn, call_site());
    ASSERT_TRUE(item.ok()) << c.vis << ": " << item.error().message;
    EXPECT_EQ(item->vis.kind(), c.kind) << c.vis;
    const PatType* typed = item->sig.inputs[0].typed();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->pat.kind(), PatKind::Group);
    EXPECT_EQ(typed->ty.kind(), TypeKind::Group);
    EXPECT_TRUE(to_token_stream(*item) == fn) << c.vis;
  }
}

// Fragments wherever the compiler reads through their groups: each item
// reads whole and prints back exactly as it came.
TEST(GrammarTest, FragmentsPrintBackUnchanged) {
  const tamblor::testing::Fragments fragments = {
      {"x", "\"C\""}, {"e", "$x"}, {"p", "std::fmt::Debug"},
      {"q", "$p"},    {"n", "-3"}, {"b", "{ 3 }"},
      {"t", "Item"},  {"w", "W"},
  };
  const char* const items[] = {
      "extern $x fn f() -> extern $e fn() {}",
      "pub(in $p) fn f<T: $p + ?$q + for<'a> $p + ($q)>() where T: $p, $b",
      "fn f(a: $p + Send) -> <u8 as $p>::X::Y {}",
      "fn f() -> Box<dyn $p + Send> {}",
      "fn f() -> impl $q {}",
      "fn f() -> $p!() {}",
      "fn f<const N: usize = $n>() -> Foo<$n, $b, $x, $t = u8, $t: Copy, Item: $p> {}",
      "fn f($w(x): W, $w { x }: W, $n..=$b: u8, ..=$n: u8, $x..: u8, ($e, $b): u8) {}",
      "fn f() where $b",
  };
  for (const char* source : items) {
    TokenStream fn = tamblor::testing::substitute_fragments(lex_or_die(source), fragments);
    Result<FnItem> item = parse_whole<FnItem>(fn, call_site());
    ASSERT_TRUE(item.ok()) << source << ": " << item.error().message;
    EXPECT_TRUE(to_token_stream(*item) == fn) << source;
  }
}

// `$l:lifetime` arrives as an invisible group holding `'a`, wherever a
// lifetime may stand.
TEST(GrammarTest, LifetimeFragments) {
  const char* const cases[] = {
      "fn f(a: &L str) {}",      "fn f(&L self) {}",           "fn f(&L mut self) {}",
      "fn f(a: Cow<L, str>) {}", "fn f(a: Box<dyn T + L>) {}", "fn f<L>() {}",
      "fn f() where L: 'b {}",   "fn f(a: Vec<L + T>) {}",
  };
  for (const char* c : cases) {
    TokenStream lifetime = lex_or_die("'a");
    Span g;
    g.line = 8;
    TokenTree fragment = TokenTree::group(Delimiter::None, lifetime, g);
    // Puts the fragment wherever the source has `L`, at any depth.
    std::function<TokenStream(const TokenStream&)> substitute = [&](const TokenStream& s) {
      TokenStream out;
      for (const TokenTree& t : s) {
        if (t.is_ident("L")) {
          out.push_back(fragment);
        } else if (t.is_group()) {
          out.push_back(TokenTree::group(t.delimiter(), substitute(t.stream()), t.span()));
        } else {
          out.push_back(t);
        }
      }
      return out;
    };
    TokenStream fn = substitute(lex_or_die(c));
    Result<FnItem> item = parse_whole<FnItem>(fn, call_site());
    ASSERT_TRUE(item.ok()) << c << ": " << item.error().message;
    EXPECT_TRUE(to_token_stream(*item) == fn) << c;
  }
}

TEST(GrammarTest, OpaqueBodyIsNeverEntered) {
  TokenStream source = lex_or_die("fn f(x: String) -> String { x }");
  TokenStream fn;
  for (size_t i = 0; i + 1 < source.size(); ++i) fn.push_back(source[i]);
  fn.push_back(TokenTree::opaque_group(Delimiter::Brace, source[source.size() - 1].span(), 42));
  Result<FnItem> item = parse_whole<FnItem>(fn, call_site());
  ASSERT_TRUE(item.ok()) << item.error().message;
  EXPECT_TRUE(item->body.is_opaque());
  EXPECT_EQ(item->body.origin(), 42u);
  EXPECT_TRUE(to_token_stream(*item) == fn);
}

TEST(GrammarTest, CopiesAreDeep) {
  Result<FnItem> item = read<FnItem>("fn f(x: Vec<(u8, &[u8])>) -> Box<dyn Fn() -> u8> {}");
  ASSERT_TRUE(item.ok());
  FnItem copy = *item;
  TokenStream a = to_token_stream(*item);
  item = read<FnItem>("fn g() {}");
  EXPECT_TRUE(to_token_stream(copy) == a);
}

}  // namespace
}  // namespace tamblor::syntax
