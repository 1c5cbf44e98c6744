// The function item grammar: what reads, how it is taken apart (node kinds,
// node ranges, node spans), and that the item gives back the very tokens that
// were read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/printer.h"
#include "support/compiler_stack.h"
#include "support/macro_fragments.h"
#include "syntax/grammar.h"
#include "syntax/item.h"
#include "syntax/parse.h"
#include "syntax/tree.h"
#include "syntax_test_support.h"

namespace tamblor::syntax {
namespace {

using tamblor::testing::repeat;
using tamblor::testing::run_on_small_stack;
using testing::call_site;
using testing::lex_or_die;
using testing::parse_item;
using testing::ParsedItem;
using testing::read_item;
using testing::text_of;
using testing::well_formed;
using testing::where;

// Reads `source` as a function item and checks that it gives back the same
// tokens with the same spans, and that its nodes are well formed.
ParsedItem read_round_trip(const std::string& source) {
  // A source that does not read comes back with no test failure recorded here, so callers have to
  // check ok() before they go into the item. The printed tokens are compared with `item.tokens`,
  // the stream the item was read from.
  ParsedItem item = read_item(source);
  if (item.ok()) {
    TokenStream printed;
    item->to_tokens(printed);
    // Streams are compared, not text, so the spacing of `source` does not matter; the text form
    // serves the failure message alone.
    EXPECT_TRUE(printed == *item.tokens) << source << "\nprinted: " << print(printed);
    EXPECT_TRUE(well_formed(item->tree())) << source;
  }
  return item;
}

// The source with the tokens that start at the given columns of its first
// line given the placeholder span.
TokenStream with_placeholders(const std::string& source, const std::vector<uint32_t>& columns) {
  // The loop runs over records, not top-level trees: a group's contents follow the group's own
  // record, so tokens inside parentheses are reached too. The path cases depend on that, since
  // their types stand inside the parameter list.
  TokenStream s = lex_or_die(source);
  for (uint32_t i = 0; i < s.record_count(); ++i) {
    // The span is copied first because set_span changes the record while further columns are still
    // to be compared with the old position. Columns count from 1, and a token on a later line
    // keeps its span even if its column is listed.
    const Span span = s.tree(i).span();
    for (uint32_t c : columns) {
      if (span.line == 1 && span.column == c) s.set_span(i, Span::make_placeholder());
    }
  }
  return s;
}

// The number of a NodeKind is the index into this table, so the strings have to stand in the order
// of the enum. A kind added in the middle needs its string at the same place, or the names after
// it shift by one.
const char* kind_name(NodeRef n) {
  static const char* const kKinds[] = {
      "Visibility",
      "Generics",
      "GenericParam",
      "WhereClause",
      "WherePredicate",
      "Params",
      "FnArg",
      "Pat",
      "Type",
      "Path",
      "PathSegment",
      "PathArguments",
      "GenericArgument",
      "ReturnType",
  };
  return kKinds[static_cast<int>(n.kind())];
}

// What sub() means depends on the node's kind, so each kind with variants has its own table, again
// in enum order. For a Type node, 7 picks "Path", which describe() prints as `Type.Path`.
const char* sub_name(NodeRef n) {
  static const char* const kVisibility[] = {"Inherited", "Public", "Restricted"};
  static const char* const kParam[] = {"Lifetime", "Type", "Const"};
  static const char* const kPredicate[] = {"Lifetime", "Type"};
  static const char* const kArg[] = {"Receiver", "Typed", "BareType", "Variadic"};
  static const char* const kPat[] = {"Ident", "Wild",      "Rest", "Tuple", "Struct", "TupleStruct",
                                     "Slice", "Reference", "Lit",  "Range", "Path",   "Or",
                                     "Paren", "Macro",     "Box",  "Group"};
  static const char* const kType[] = {"Slice", "Array", "Ptr",   "Reference",   "BareFn",
                                      "Never", "Tuple", "Path",  "TraitObject", "ImplTrait",
                                      "Paren", "Group", "Infer", "Macro",       "Verbatim"};
  static const char* const kArguments[] = {"None", "AngleBracketed", "Parenthesized"};
  static const char* const kGeneric[] = {"Lifetime", "Type", "Const", "Binding", "Constraint"};
  switch (n.kind()) {
    case NodeKind::Visibility:
      return kVisibility[n.sub()];
    case NodeKind::GenericParam:
      return kParam[n.sub()];
    case NodeKind::WherePredicate:
      return kPredicate[n.sub()];
    case NodeKind::FnArg:
      return kArg[n.sub()];
    case NodeKind::Pat:
      return kPat[n.sub()];
    case NodeKind::Type:
      return kType[n.sub()];
    case NodeKind::PathArguments:
      return kArguments[n.sub()];
    case NodeKind::GenericArgument:
      return kGeneric[n.sub()];
    // Kinds without variants, such as Path, Params and Generics, give null, and describe() then
    // prints the kind name with no dot after it.
    default:
      return nullptr;
  }
}

// Every node of a tree in preorder, indented by depth, as
// `Kind.sub [flags] tokens @node-span`.
std::string describe(const SyntaxTree& tree) {
  std::string out;
  // The nodes whose subtrees contain the current one; its size is the indentation depth. A node's
  // `next` is the id just past its subtree, so a node is popped once the loop reaches that id. In
  // NodesOfAnItem, the visibility and its three descendants are nodes 0 to 3; at node 4, the
  // generics, their `next` has been reached, all four are popped and the line is printed without
  // indentation.
  std::vector<NodeId> open;
  for (uint32_t i = 0; i < tree.nodes.size(); ++i) {
    while (!open.empty() && tree[open.back()].next <= node_at(i)) open.pop_back();
    const NodeRef n(&tree, node_at(i));
    out.append(2 * open.size(), ' ');
    out += kind_name(n);
    if (const char* sub = sub_name(n)) out += std::string(".") + sub;
    // Flags and extra are printed as bare numbers and left out when zero. A line of expected text
    // without them therefore also checks that both are zero.
    if (n.node().flags != 0) out += " [" + std::to_string(n.node().flags) + "]";
    if (n.node().extra != 0) out += " extra " + std::to_string(n.node().extra);
    out += " `" + text_of(n) + "` @" + where(node_span(n, call_site())) + "\n";
    open.push_back(node_at(i));
  }
  return out;
}

// Checks that a wide range of syntax reads and prints back. Nothing is said here about which kinds
// the pieces get; the tests below check that for patterns, types, paths and arguments.
TEST(GrammarTest, RoundTrip) {
  // In the case with a doc comment, the `\n` is needed: a `///` comment runs to the end of its
  // line, and without the break it would swallow `pub(crate)` and the rest of the item.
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
      "fn f(x: dyn, y: dyn::A, z: &dyn, w: Vec<dyn>) -> dyn {}",
      "fn f(x: async, y: &async, z: Vec<async>) -> async where async: Copy {}",
      "fn f<T: !Send + [const] A + (!B), U: async Fn() + ~const C>() where #[cfg(a)] T: A, "
      "#[cfg(b)] 'a: 'b, T::f(..): Send {}",
      "fn f(x: T<A<B>>, y: T<A<B<C>>>) {}",
  };
  // EXPECT and not ASSERT, so that one source that fails to read does not hide the results of
  // those after it.
  for (const char* c : cases) {
    ParsedItem item = read_round_trip(c);
    EXPECT_TRUE(item.ok()) << c << ": " << (item.ok() ? "" : item.error().message) << " at "
                           << (item.ok() ? "" : where(item.error().start));
  }
}

TEST(GrammarTest, Qualifiers) {
  struct Case {
    const char* input;
    bool is_const, is_async, is_unsafe, has_abi, abi_name;
  };
  // `has_abi` stands for the keyword `extern` and `abi_name` for the string after it. They differ
  // in `extern fn f() {}`, where the keyword is there and the name is not.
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
    ParsedItem item = read_item(c.input);
    ASSERT_TRUE(item.ok()) << c.input << ": " << item.error().message;
    const Signature& sig = item->sig();
    // A qualifier that was not written has the index kNoToken, so comparing with it turns a token
    // index into the yes or no of the table.
    EXPECT_EQ(sig.const_kw != kNoToken, c.is_const) << c.input;
    EXPECT_EQ(sig.async_kw != kNoToken, c.is_async) << c.input;
    EXPECT_EQ(sig.unsafe_kw != kNoToken, c.is_unsafe) << c.input;
    EXPECT_EQ(sig.extern_kw != kNoToken, c.has_abi) << c.input;
    EXPECT_EQ(sig.abi_name != kNoToken, c.abi_name) << c.input;
  }
  // Out of the language's order, the qualifiers do not read.
  for (const char* bad : {"unsafe async fn f() {}", "extern \"C\" unsafe fn f() {}",
                          "async const fn f() {}", "unsafe const fn f() {}"}) {
    // The accepted order is const, async, unsafe, extern. A qualifier that comes after a later one
    // of this list is not taken as a qualifier, so the reader stands at it wanting `fn`. In
    // `unsafe async fn`, that happens at `async`, and the four inputs share one message.
    ParsedItem item = read_item(bad);
    ASSERT_FALSE(item.ok()) << bad;
    EXPECT_EQ(item.error().message, "expected `fn`") << bad;
  }
}

TEST(GrammarTest, KeywordSpans) {
  // The columns below follow from the text: `const ` takes six, so `unsafe` starts at 7; seven
  // more give `extern` at 14, another seven the string at 21, and four more give `fn` at 25.
  ParsedItem item = read_item("const unsafe extern \"C\" fn h<'a>(x: u8, ...) where {}");
  ASSERT_TRUE(item.ok()) << item.error().message;
  const Signature& sig = item->sig();
  EXPECT_EQ(where(item->token(sig.const_kw).span()), "1:1");
  EXPECT_EQ(where(item->token(sig.unsafe_kw).span()), "1:7");
  EXPECT_EQ(where(item->token(sig.extern_kw).span()), "1:14");
  EXPECT_EQ(item->token(sig.abi_name).text(), "\"C\"");
  EXPECT_EQ(where(item->token(sig.fn_kw).span()), "1:25");
  EXPECT_EQ(item->token(sig.ident).text(), "h");
  EXPECT_TRUE(item->has_generic_params());
  EXPECT_EQ(text_of(NodeRef(&item->tree(), sig.generics)), "< 'a >");
  EXPECT_TRUE(item->token(sig.paren).is_group(Delimiter::Parenthesis));
  // A `where` with no predicates still makes a node, one that has the keyword as its text and no
  // children. A missing clause is kNoNode instead, as `plain` shows below.
  ASSERT_NE(sig.where_clause, kNoNode);
  EXPECT_FALSE(NodeRef(&item->tree(), sig.where_clause).first_child());
  EXPECT_EQ(text_of(NodeRef(&item->tree(), sig.where_clause)), "where");
  // The index is that of the first dot. The three dots of `...` are separate tokens, so the last
  // of them stands two further on.
  ASSERT_NE(item->variadic(), kNoToken);
  EXPECT_EQ(where(item->token(item->variadic()).span()), "1:41");
  EXPECT_TRUE(item->token(item->variadic() + 2).is_punct('.'));
  EXPECT_TRUE(item->body().is_group(Delimiter::Brace));

  // Written but empty angle brackets differ from none at all: `h<>` has a generics node, `h` has
  // kNoNode. has_generic_params() is false for both, so it tells whether there are parameters, not
  // whether there are brackets.
  ParsedItem plain = read_item("fn h<>() {}");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->has_generic_params());
  EXPECT_NE(plain->sig().generics, kNoNode);
  EXPECT_EQ(plain->sig().where_clause, kNoNode);
  EXPECT_EQ(plain->sig().const_kw, kNoToken);
  EXPECT_EQ(plain->sig().extern_kw, kNoToken);
  EXPECT_EQ(plain->variadic(), kNoToken);
  EXPECT_EQ(plain->input_count(), 0u);
  EXPECT_FALSE(plain->output().present());
  ParsedItem bare = read_item("fn h() {}");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->sig().generics, kNoNode);
  EXPECT_FALSE(bare->has_generic_params());
}

TEST(GrammarTest, Parameters) {
  struct Case {
    const char* input;
    size_t count;
    FnArgKind first;
  };
  // What follows `self` decides the kind. `self: Box<Self>` is an ordinary typed parameter,
  // `self::A` is the start of a path and so a bare type, and `self` with neither is a receiver.
  // The same holds after `&`, as `&self` and `&self::A` show. The kind given for the empty list is
  // a filler that is not compared.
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
    ParsedItem item = read_item(c.input);
    ASSERT_TRUE(item.ok()) << c.input << ": " << item.error().message;
    // A trailing comma adds no input, so `(a: String,)` counts 1, while a lone `...` counts as an
    // input of kind Variadic. The count is asserted so that input(0) is not reached when the
    // number is wrong.
    ASSERT_EQ(item->input_count(), c.count) << c.input;
    if (c.count) {
      EXPECT_EQ(item->input(0).kind(), c.first) << c.input;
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
    ParsedItem item = read_item(c.input);
    ASSERT_TRUE(item.ok()) << c.input;
    // A receiver is described by its three flags alone: it has neither a pattern node nor a type
    // node. Code that walks the inputs has to look at the kind before it uses pat() or type().
    const FnArg r = item->input(0);
    ASSERT_EQ(r.kind(), FnArgKind::Receiver) << c.input;
    EXPECT_EQ(r.by_reference(), c.by_reference) << c.input;
    EXPECT_EQ(r.has_lifetime(), c.has_lifetime) << c.input;
    EXPECT_EQ(r.is_mut(), c.is_mut) << c.input;
    EXPECT_FALSE(r.pat()) << c.input;
    EXPECT_FALSE(r.type()) << c.input;
  }

  // With a type written out, `self` becomes an identifier pattern like any other name, so its
  // token is found through pat() and not through the receiver flags.
  ParsedItem typed_self = read_item("fn f(self: Box<Self>) {}");
  ASSERT_TRUE(typed_self.ok());
  const Pat self_pat = typed_self->input(0).pat();
  ASSERT_EQ(self_pat.kind(), PatKind::Ident);
  EXPECT_EQ(self_pat.ident().text(), "self");
  // ident() gives the bound name, past `ref mut` and without the subpattern after `@`.
  ParsedItem bound = read_item("fn f(ref mut x @ 1..=2: u8) {}");
  ASSERT_TRUE(bound.ok());
  EXPECT_EQ(bound->input(0).pat().ident().text(), "x");
}

TEST(GrammarTest, Patterns) {
  struct Case {
    const char* pattern;
    PatKind kind;
  };
  // Some neighbours differ by little. `(a)` is Paren, but the comma makes `(a,)` a Tuple, and
  // `(..)` is a Tuple without any comma. `None` is Ident, because a single plain name looks the
  // same whether it binds or names a constant; `Self` and names of several segments are Path.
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
    // The `: T` after the pattern makes the parameter a typed one. Without it, `a::B` or `(a, b)`
    // would be a legal bare type, which is why the argument kind is asserted before pat() is used.
    std::string source = std::string("fn f(") + c.pattern + ": T) {}";
    ParsedItem item = read_round_trip(source);
    ASSERT_TRUE(item.ok()) << source << ": " << item.error().message;
    ASSERT_EQ(item->input(0).kind(), FnArgKind::Typed) << source;
    const Pat pat = item->input(0).pat();
    EXPECT_EQ(pat.kind(), c.kind) << source;
    // A pattern node holds exactly the pattern's tokens.
    EXPECT_EQ(print(pat.tokens()), print(lex_or_die(c.pattern))) << source;
  }
  // A parameter's pattern has no top-level `|`.
  ParsedItem or_pat = read_item("fn f(A | B: u8) {}");
  // The reader is done with the parameter at `A` and finds `|` where only a comma could continue
  // the list. In parentheses the same alternatives read, as the `(A | B)` case above shows.
  ASSERT_FALSE(or_pat.ok());
  EXPECT_EQ(or_pat.error().message, "expected `,`");
}

TEST(GrammarTest, Types) {
  struct Case {
    const char* type;
    TypeKind kind;
  };
  // One token can change the kind of what came before it: `(String)` is Paren and `(u8,)` a Tuple,
  // but in `(A) + B` the `+` makes the parentheses the first bound of a trait object. Likewise
  // `for<'a>` leads to BareFn before `fn` and to TraitObject before `Fn`.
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
      // `dyn` starts a trait object whatever follows, as from edition 2018
      // on; `async` is a modifier only before a bound, else the path that
      // edition 2015 reads.
      {"dyn", TypeKind::TraitObject},
      {"dyn::A", TypeKind::TraitObject},
      {"dyn ::A", TypeKind::TraitObject},
      {"impl", TypeKind::ImplTrait},
      {"async", TypeKind::Path},
      {"async<u8>", TypeKind::Path},
      {"async ::A", TypeKind::TraitObject},
      {"async Fn()", TypeKind::TraitObject},
      {"r#dyn", TypeKind::Path},
      // Syntax that the compiler's parser takes and gates or refuses later.
      {"impl !Send + ?Sized + [const] A + ~const B + const C + async Fn()", TypeKind::ImplTrait},
      {"dyn !Send", TypeKind::TraitObject},
      {"X<Item(..): Send, Item(): Send, Item(u8) -> u8: Send, Item() = u8>", TypeKind::Path},
      {"X::Item(..)", TypeKind::Path},
      {"fn(mut x: u8, &y: &u8, &&z: &&u8, _: u8, self: u8)", TypeKind::BareFn},
  };
  for (const Case& c : cases) {
    std::string source = std::string("fn f(x: ") + c.type + ") {}";
    ParsedItem item = read_round_trip(source);
    ASSERT_TRUE(item.ok()) << source << ": " << item.error().message;
    const Type ty = item->input(0).type();
    EXPECT_EQ(ty.kind(), c.kind) << source;
    // A type node holds exactly the type's tokens.
    EXPECT_EQ(print(ty.tokens()), print(lex_or_die(c.type))) << source;
  }

  // A type in invisible delimiters, as a `$t:ty` of macro_rules arrives.
  Span g;
  // Only the line is set, so the group's position prints as 9:0. The tokens inside keep the
  // positions of their own lexing, which start at 1:1, and so the two spans can be told apart
  // below.
  g.line = 9;
  const TokenStream source = lex_or_die("fn f(x: ) {}");
  TokenStream fn;
  fn.push_back(source[0]);
  fn.push_back(source[1]);
  // The parameter list is rebuilt by hand: `x :` is copied from the lexed parentheses, then the
  // invisible group goes in after it, before close_group() ends the list. The head's four trees
  // are `fn`, `f`, the parentheses and the body.
  fn.open_group(Delimiter::Parenthesis, source[2].span());
  fn.append(source[2].stream());
  fn.push_group(Delimiter::None, lex_or_die("Vec<u8>"), g);
  fn.close_group();
  fn.push_back(source[3]);
  ParsedItem item = parse_item(fn);
  ASSERT_TRUE(item.ok()) << item.error().message;
  const Type ty = item->input(0).type();
  ASSERT_EQ(ty.kind(), TypeKind::Group);
  EXPECT_EQ(ty.elem().kind(), TypeKind::Path);
  // The span of a Group type is that of the invisible group itself, not of its first inner token.
  // The type inside is reached with elem() and has its own span.
  EXPECT_EQ(where(node_span(ty, call_site())), "9:0");
  EXPECT_EQ(where(node_span(ty.elem(), call_site())), "1:1");
  TokenStream printed;
  item->to_tokens(printed);
  EXPECT_TRUE(printed == fn);
}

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
  // `position` is the number of segments that come from the path after `as`. In `<X as
  // a::Tr<u8>>::B::C<u8>` those are `a` and `Tr`, so it is 2, and with `B` and `C` the path has 4
  // segments. In `<X>::String` it is 0, and the `::` after `>` counts as the path's leading colon
  // because nothing of the path comes before it.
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
    ParsedItem item = read_round_trip(source);
    ASSERT_TRUE(item.ok()) << source << ": " << item.error().message;
    const Type ty = item->output().type();
    ASSERT_EQ(ty.kind(), TypeKind::Path) << source;
    EXPECT_EQ(ty.is_qualified(), c.qself) << source;
    // The position is asked for only when the type is qualified; for the other rows, the 0 in the
    // table is a filler.
    if (ty.is_qualified()) {
      EXPECT_EQ(ty.qself_position(), c.position) << source;
    }
    const Path path = ty.path();
    EXPECT_EQ(path.has_leading_colon(), c.leading_colon) << source;
    ASSERT_EQ(path.segment_count(), c.segments) << source;
    EXPECT_EQ(path.last_segment().ident().text(), c.last) << source;
    EXPECT_EQ(path.last_segment().arguments().kind(), c.last_args) << source;
  }
}

// A path's node span walks its own segments and the `::` between them only:
// in a qualified path, what stands between `<` and `as` and the `>` are not
// the path's.
TEST(GrammarTest, PathSpansWalkTheirOwnSegments) {
  struct Case {
    const char* type;
    // Columns of the tokens that lose their position. The two colons of a `::` are separate
    // tokens, so both have to be listed to blank it: with 15 alone, the span moves to the first
    // colon, at 16.
    std::vector<uint32_t> placeholders;
    const char* path_span;
  };
  // `fn f(x: ` takes 8 columns.
  const Case cases[] = {
      {"<T as a::Tr>::B", {}, "1:15"},
      {"<T as a::Tr>::B", {15}, "1:16"},
      {"<T as a::Tr>::B", {15, 16, 17}, "1:18"},
      {"<T as a::Tr>::B", {15, 16, 17, 18}, "1:21"},
      {"<T as a::Tr>::B", {15, 16, 17, 18, 21, 22}, "1:23"},
      {"<T as a::Tr>::B", {15, 16, 17, 18, 21, 22, 23}, "call-site"},
      {"<T as ::a::Tr>::B", {}, "1:15"},
      {"<T as ::a::Tr>::B", {15, 16, 17}, "1:18"},
      {"<T>::B", {}, "1:12"},
      {"<T>::B", {12, 13}, "1:14"},
      {"<T>::B", {12, 13, 14}, "call-site"},
      {"::a::B<u8>", {9}, "1:10"},
      {"::a::B<u8>", {9, 10, 11, 12, 13, 14}, "1:15"},
      {"a::B", {9, 10, 11, 12}, "call-site"},
  };
  for (const Case& c : cases) {
    const std::string source = std::string("fn f(x: ") + c.type + ") {}";
    // In `<T as a::Tr>::B`, the tokens stand at `<` 9, `T` 10, `as` 12, `a` 15, `::` 16 and 17,
    // `Tr` 18, `>` 20, `::` 21 and 22, `B` 23. The span is the first that is not a placeholder.
    // With 15 to 18 blanked it is 21 and not 20, although `>` still has its position; with 21 to
    // 23 gone as well, the call site is used.
    ParsedItem item = parse_item(with_placeholders(source, c.placeholders));
    ASSERT_TRUE(item.ok()) << source << ": " << item.error().message;
    const Type ty = item->input(0).type();
    EXPECT_EQ(where(node_span(ty.path(), call_site())), c.path_span) << source;
  }
  ParsedItem item = read_item("fn f(x: <T as a::Tr>::B) {}");
  ASSERT_TRUE(item.ok());
  const Type ty = item->input(0).type();
  // The type starts at `<`, so its span is 1:9 even though its path starts at `a`, in column 15.
  // The self type `T` is not a segment; it is reached through elem().
  EXPECT_EQ(where(node_span(ty, call_site())), "1:9");
  ASSERT_TRUE(ty.is_qualified());
  EXPECT_EQ(ty.qself_position(), 2u);
  EXPECT_EQ(text_of(ty.elem()), "T");
  const Path path = ty.path();
  ASSERT_EQ(path.segment_count(), 3u);
  EXPECT_EQ(text_of(path.segment(0)), "a");
  EXPECT_EQ(text_of(path.segment(1)), "Tr");
  EXPECT_EQ(text_of(path.segment(2)), "B");
  EXPECT_EQ(where(node_span(path.segment(2), call_site())), "1:23");
}

TEST(GrammarTest, GenericArguments) {
  // Ten arguments, with at least one of each kind. The order matters, as the checks below pick
  // arguments by index.
  ParsedItem item = read_round_trip(
      "fn f() -> T<'a, u8, 3, -1, {N}, Item = u8, Item: Copy, Item<'a> = &'a u8, N = 3, "
      "a::b> {}");
  ASSERT_TRUE(item.ok()) << item.error().message;
  const AngleBracketedArgs args =
      item->output().type().path().segment(0).arguments().angle_bracketed();
  ASSERT_TRUE(args);
  // An `=` after a name makes a Binding whatever the value is, so `N = 3` is one just as `Item =
  // u8` is, and a `:` makes a Constraint. A literal, a negative literal and a braced block are
  // Const, while a path such as `a::b` is a Type, since it could name either.
  const GenericArgumentKind expected[] = {
      GenericArgumentKind::Lifetime,   GenericArgumentKind::Type,    GenericArgumentKind::Const,
      GenericArgumentKind::Const,      GenericArgumentKind::Const,   GenericArgumentKind::Binding,
      GenericArgumentKind::Constraint, GenericArgumentKind::Binding, GenericArgumentKind::Binding,
      GenericArgumentKind::Type,
  };
  ASSERT_EQ(args.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(args.arg(i).kind(), expected[i]) << "argument " << i;
  }
  EXPECT_EQ(where(node_span(args, call_site())), "1:12");
  EXPECT_EQ(text_of(args.arg(1).type()), "u8");
  EXPECT_FALSE(args.arg(0).type());
  // type() answers for plain type arguments. A binding gives nothing here, even though `Item = u8`
  // has a type on its right side.
  EXPECT_FALSE(args.arg(5).type());
  // `Item<'a>` of a binding keeps its arguments.
  const Type assoc(args.arg(7).first_child());
  // The left side of a binding is kept as a path type, the first child of the argument, so its own
  // arguments can be read through path() like those of any other path.
  EXPECT_EQ(text_of(assoc), "Item < 'a >");
  EXPECT_EQ(assoc.path().segment(0).arguments().kind(), PathArgumentsKind::AngleBracketed);
  EXPECT_EQ(text_of(args.arg(7)), "Item < 'a > = & 'a u8");

  ParsedItem empty = read_round_trip("fn f() -> Vec<> {}");
  ASSERT_TRUE(empty.ok());
  const AngleBracketedArgs none =
      empty->output().type().path().segment(0).arguments().angle_bracketed();
  // Empty brackets count as present: the view is valid, has size 0, and has the position of its
  // `<`.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(where(node_span(none, call_site())), "1:14");
  ParsedItem plain = read_round_trip("fn f() -> Vec {}");
  ASSERT_TRUE(plain.ok());
  // A segment without arguments still has an arguments node, of kind None. That node covers no
  // tokens, so there is no position to take and its span falls back to the call site.
  const PathArguments nothing = plain->output().type().path().segment(0).arguments();
  EXPECT_TRUE(nothing.is_none());
  EXPECT_FALSE(nothing.angle_bracketed());
  EXPECT_EQ(where(node_span(nothing, call_site())), "call-site");
}

// Every node of an item, its kind, its tokens and its node span.
TEST(GrammarTest, NodesOfAnItem) {
  // Lifetimes, a receiver, a destructured parameter, a qualified path, a return type and a where
  // clause in one item, so that nesting and sibling order are seen together. The top-level nodes
  // follow the order of the source, which puts the return type before the where clause.
  ParsedItem item = read_round_trip(
      "pub(crate) fn f<'a, T: Clone>(&'a self, (x, _): (u8, &'a [T]), v: <T as a::Tr>::B) -> "
      "Option<T> where T: 'a {}");
  ASSERT_TRUE(item.ok()) << item.error().message;
  // The `extra` of an identifier pattern is the record index of its name. Records count from 0, a
  // group's record comes before its contents, and a lifetime takes two, the quote and the name. So
  // `pub(crate) fn f` fills 0 to 4, the generics 5 to 12, the parentheses 13, `&'a self,` 14 to 18
  // and the inner parentheses 19, which leaves 20 for `x`; going on in the same way, `v` is 33.
  // For the qualified type, `extra` is the number of segments before the `>`.
  EXPECT_EQ(describe(item->tree()),
            "Visibility.Restricted `pub (crate)` @1:1\n"
            "  Path `crate` @1:5\n"
            "    PathSegment `crate` @1:5\n"
            "      PathArguments.None `` @call-site\n"
            "Generics `< 'a , T : Clone >` @1:16\n"
            "  GenericParam.Lifetime `'a` @1:17\n"
            "  GenericParam.Type `T : Clone` @1:21\n"
            "    Path `Clone` @1:24\n"
            "      PathSegment `Clone` @1:24\n"
            "        PathArguments.None `` @call-site\n"
            "Params `& 'a self , (x , _) : (u8 , & 'a [T]) , v : < T as a :: Tr >:: B` @1:31\n"
            "  FnArg.Receiver [3] `& 'a self` @1:31\n"
            "  FnArg.Typed `(x , _) : (u8 , & 'a [T])` @1:41\n"
            "    Pat.Tuple `(x , _)` @1:41\n"
            "      Pat.Ident extra 20 `x` @1:42\n"
            "      Pat.Wild `_` @1:45\n"
            "    Type.Tuple `(u8 , & 'a [T])` @1:49\n"
            "      Type.Path `u8` @1:50\n"
            "        Path `u8` @1:50\n"
            "          PathSegment `u8` @1:50\n"
            "            PathArguments.None `` @call-site\n"
            "      Type.Reference `& 'a [T]` @1:54\n"
            "        Type.Slice `[T]` @1:58\n"
            "          Type.Path `T` @1:59\n"
            "            Path `T` @1:59\n"
            "              PathSegment `T` @1:59\n"
            "                PathArguments.None `` @call-site\n"
            "  FnArg.Typed `v : < T as a :: Tr >:: B` @1:64\n"
            "    Pat.Ident extra 33 `v` @1:64\n"
            "    Type.Path [1] extra 2 `< T as a :: Tr >:: B` @1:67\n"
            "      Type.Path `T` @1:68\n"
            "        Path `T` @1:68\n"
            "          PathSegment `T` @1:68\n"
            "            PathArguments.None `` @call-site\n"
            "      Path `a :: Tr >:: B` @1:73\n"
            "        PathSegment `a` @1:73\n"
            "          PathArguments.None `` @call-site\n"
            "        PathSegment `Tr` @1:76\n"
            "          PathArguments.None `` @call-site\n"
            "        PathSegment `B` @1:81\n"
            "          PathArguments.None `` @call-site\n"
            "ReturnType `-> Option < T >` @1:84\n"
            "  Type.Path `Option < T >` @1:87\n"
            "    Path `Option < T >` @1:87\n"
            "      PathSegment `Option < T >` @1:87\n"
            "        PathArguments.AngleBracketed `< T >` @1:93\n"
            "          GenericArgument.Type `T` @1:94\n"
            "            Type.Path `T` @1:94\n"
            "              Path `T` @1:94\n"
            "                PathSegment `T` @1:94\n"
            "                  PathArguments.None `` @call-site\n"
            "WhereClause `where T : 'a` @1:97\n"
            "  WherePredicate.Type `T : 'a` @1:103\n"
            "    Type.Path `T` @1:103\n"
            "      Path `T` @1:103\n"
            "        PathSegment `T` @1:103\n"
            "          PathArguments.None `` @call-site\n");
  EXPECT_EQ(item->input_count(), 3u);
  EXPECT_EQ(item->input(1).pat().child(0).kind(), NodeKind::Pat);
  EXPECT_EQ(item->input(1).pat().child_count(), 2u);
  // Asking for a child past the last one gives an empty reference that tests false, so children
  // can be walked without asking for the count first.
  EXPECT_FALSE(item->input(1).pat().child(2));
  EXPECT_EQ(text_of(item->input(1).pat().last_child()), "_");
  // The path's tokens are one unbroken range from `a` to `B`, so the `>` between them shows up in
  // its text, although the walk that finds its span leaves that token out.
  EXPECT_EQ(text_of(item->input(2).type().path()), "a :: Tr >:: B");
}

// `fn f(x: T) {}` with `T` the type `open`^depth `core` `close`^depth, where
// `delimiter` groups make the nesting (built directly: lexing is not what is
// tested here).
TokenStream nested_group_param(Delimiter delimiter, size_t depth, bool in_pattern) {
  Span s;
  s.line = 1;
  s.column = 9;
  const TokenStream core = lex_or_die("u8");
  // The head has a hole on one side of the colon: before it for a pattern, after it for a type.
  // That is why the lexed `: u8` is appended after the nested groups in one case and `x :` before
  // them in the other.
  const TokenStream head = lex_or_die(in_pattern ? "fn f(: u8) {}" : "fn f(x: ) {}");
  TokenStream fn;
  fn.push_back(head[0]);
  fn.push_back(head[1]);
  fn.open_group(Delimiter::Parenthesis, head[2].span());
  if (!in_pattern) fn.append(head[2].stream());
  for (size_t i = 0; i < depth; ++i) fn.open_group(delimiter, s);
  // The core is added once, at the innermost level. The closing loop then ends the nested groups,
  // and one more close_group() ends the parameter list, so opens and closes balance for any depth,
  // zero included.
  fn.append(core);
  for (size_t i = 0; i < depth; ++i) fn.close_group();
  if (in_pattern) fn.append(head[2].stream());
  fn.close_group();
  fn.push_back(head[3]);
  return fn;
}

// Types, patterns, arguments and bounds nest as deep as the input does: read
// on a small stack, a hundred thousand levels of each come back whole (the
// tree is checked at a thousand: the check walks each node's tokens).
TEST(GrammarTest, DeepNestingIsReadWithoutTheStack) {
  const size_t deep = 100000;
  // Builds the same shapes for a given depth, so both depths below run over one list. In the last
  // two, `n` is a length and not a depth: many bounds, path segments or parameters side by side.
  auto sources = [](size_t n) {
    return std::vector<std::string>{
        "fn f(x: " + repeat("&", n) + "u8) {}",
        "fn f(x: " + repeat("Vec<", n) + "u8" + repeat(">", n) + ") {}",
        "fn f(x: " + repeat("<", n) + "T" + repeat(" as A>::B", n) + ") {}",
        "fn f(" + repeat("&", n) + "x: u8) {}",
        "fn f(" + repeat("box ", n) + "x: u8) {}",
        "fn f(x: impl " + repeat("Fn() -> impl ", n) + "A) {}",
        "fn f(x: " + repeat("fn(", n) + repeat(")", n) + ") {}",
        "fn f(x: " + repeat("fn(&x: ", n) + "u8" + repeat(")", n) + ") {}",
        "fn f(x: " + repeat("*const [", n) + "u8" + repeat("]", n) + ") {}",
        "fn f<T: " + repeat("A<Item: ", n) + "B" + repeat(">", n) + ">() {}",
        "fn f<T: " + repeat("(A<Item: ", n) + "B" + repeat(">)", n) + ">() {}",
        "fn f() where " + repeat("A<", n) + "B" + repeat(">", n) + ": C {}",
        // Long chains that do not nest read as well.
        "fn f<T: " + repeat("A + ", n) + "B>(x: " + repeat("a::", n) + "B) {}",
        "fn f(" + repeat("x: u8, ", n) + ") {}",
    };
  };
  for (const size_t n : {size_t{1000}, deep}) {
    for (const std::string& source : sources(n)) {
      // Parsing, printing, comparing and destroying the item all happen inside the call, so none
      // of them may use stack in proportion to the depth. An ASSERT in a lambda leaves that lambda
      // alone, and the loop goes on with the next source.
      run_on_small_stack([&] {
        ParsedItem item = read_item(source);
        // Messages show the first 40 characters because the sources are huge: `Fn() -> impl ` is
        // 13 characters, which at the full depth makes 1.3 million.
        ASSERT_TRUE(item.ok()) << source.substr(0, 40) << ": " << item.error().message;
        if (n < deep) {
          EXPECT_TRUE(well_formed(item->tree())) << source.substr(0, 40);
        }
        TokenStream printed;
        item->to_tokens(printed);
        EXPECT_TRUE(printed == *item.tokens) << source.substr(0, 40);
      });
    }
  }

  struct GroupCase {
    Delimiter delimiter;
    bool in_pattern;
  };
  const GroupCase groups[] = {
      {Delimiter::Parenthesis, false}, {Delimiter::Bracket, false}, {Delimiter::None, false},
      {Delimiter::Parenthesis, true},  {Delimiter::Bracket, true},  {Delimiter::None, true},
  };
  for (const GroupCase& c : groups) {
    run_on_small_stack([&] {
      // Each delimiter is nested on the type side and on the pattern side. Unlike the sources
      // above, these trees are checked for being well formed at the full depth.
      ParsedItem item = parse_item(nested_group_param(c.delimiter, deep, c.in_pattern));
      ASSERT_TRUE(item.ok()) << (c.in_pattern ? "in a pattern: " : "in a type: ")
                             << item.error().message;
      TokenStream printed;
      item->to_tokens(printed);
      EXPECT_TRUE(printed == *item.tokens);
      EXPECT_TRUE(well_formed(item->tree()));
    });
  }
}

// Fragments of macro_rules arrive in invisible delimiters: `$v:vis` (possibly
// empty), `$p:pat`, `$t:ty` and `$b:block` in `$v fn f($p: $t) $b`.
TEST(GrammarTest, MacroFragments) {
  Span s;
  s.line = 7;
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
    TokenStream fn;
    // The group is pushed for the empty visibility too. It then reads as Inherited, but in_group()
    // stays true, because its tokens are still there and have to be printed back.
    fn.push_group(Delimiter::None, lex_or_die(c.vis), s);
    fn.append(lex_or_die("fn f"));
    fn.open_group(Delimiter::Parenthesis, Span{});
    fn.push_group(Delimiter::None, lex_or_die("(a, b)"), s);
    fn.append(lex_or_die(":"));
    fn.push_group(Delimiter::None, lex_or_die("Vec<u8>"), s);
    fn.close_group();
    fn.push_group(Delimiter::None, lex_or_die("{ 1 }"), s);
    ParsedItem item = parse_item(fn);
    ASSERT_TRUE(item.ok()) << c.vis << ": " << item.error().message;
    EXPECT_EQ(item->vis().kind(), c.kind) << c.vis;
    EXPECT_TRUE(item->vis().in_group()) << c.vis;
    EXPECT_EQ(item->vis().tokens().begin_index(), 0u) << c.vis;
    // The visibility's range takes in the invisible group itself, not just its contents. For
    // `pub(crate)` that is records 0 to 4, end excluded: the group, `pub`, the parentheses and
    // `crate`. For the empty one it is 0 to 1.
    EXPECT_EQ(item->vis().tokens().end_index(), item.tokens->tree(0).end_index()) << c.vis;
    const FnArg arg = item->input(0);
    ASSERT_EQ(arg.kind(), FnArgKind::Typed);
    // A pattern fragment reads as a Group with the real pattern as its child. first_child() gives
    // a plain node, so it is wrapped in Pat to ask for the kind of pattern.
    EXPECT_EQ(arg.pat().kind(), PatKind::Group);
    EXPECT_EQ(arg.pat().first_child().kind(), NodeKind::Pat);
    EXPECT_EQ(Pat(arg.pat().first_child()).kind(), PatKind::Tuple);
    EXPECT_EQ(arg.type().kind(), TypeKind::Group);
    // body() gives the outer invisible group as it came. The braces are one level further in, so
    // code that wants them has to look inside when the delimiter is None.
    EXPECT_TRUE(item->body().is_group(Delimiter::None));
    TokenStream printed;
    item->to_tokens(printed);
    EXPECT_TRUE(printed == fn) << c.vis;
    EXPECT_TRUE(well_formed(item->tree())) << c.vis;
  }
}

// Fragments wherever the compiler reads through their groups: each item
// reads whole and prints back exactly as it came.
TEST(GrammarTest, FragmentsPrintBackUnchanged) {
  // `e` and `q` are defined through `$x` and `$p`, which gives a fragment passed on inside
  // another. `b` is a block and stands below for a body, a const argument and the end of a range,
  // so its place decides how it is read.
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
    ParsedItem item =
        parse_item(tamblor::testing::substitute_fragments(lex_or_die(source), fragments));
    ASSERT_TRUE(item.ok()) << source << ": " << item.error().message;
    TokenStream printed;
    item->to_tokens(printed);
    EXPECT_TRUE(printed == *item.tokens) << source << "\nprinted: " << print(printed);
  }
}

// Puts the stream `fragment` wherever `s` has the identifier `L`, at any
// depth.
TokenStream substitute(TokenView s, TokenView fragment) {
  // Rebuilds the stream in one pass over the flat records, with no recursion. `ends` holds, for
  // the groups open in `out`, the index in `s` at which their contents stop. These are positions
  // in the input, since replacing an identifier by a longer fragment shifts the positions in the
  // output.
  TokenStream out;
  std::vector<uint32_t> ends;
  for (uint32_t i = s.begin_index(); i < s.end_index(); ++i) {
    // Closing comes before the token at `i` is looked at, or that token would land inside the
    // finished group. It is a loop because nested groups can stop at the same index, as the two
    // levels of `((u8))` do. An empty group stops right after its own record and is closed on the
    // next turn.
    while (!ends.empty() && ends.back() == i) {
      out.close_group();
      ends.pop_back();
    }
    const TokenTree t = s.owner()->tree(i);
    if (t.is_ident("L")) {
      out.append(fragment);
    } else if (t.is_group()) {
      // Only the opening is copied here; the contents are the records that follow, which is how an
      // `L` deep inside a group is found and replaced.
      out.open_group(t.delimiter(), t.span());
      ends.push_back(t.end_index());
    } else {
      out.push_back(t);
    }
  }
  // Groups that stop at the very end of the view are never met as an index in the loop, so they
  // are closed here. The body `{}` that ends the cases below is one.
  while (!ends.empty()) {
    out.close_group();
    ends.pop_back();
  }
  return out;
}

// `$l:lifetime` arrives as an invisible group holding `'a`, wherever a
// lifetime may stand.
TEST(GrammarTest, LifetimeFragments) {
  // Every source holds one capital L, and the text comparison below relies on it: it replaces the
  // first L that it finds.
  const char* const cases[] = {
      "fn f(a: &L str) {}",      "fn f(&L self) {}",           "fn f(&L mut self) {}",
      "fn f(a: Cow<L, str>) {}", "fn f(a: Box<dyn T + L>) {}", "fn f<L>() {}",
      "fn f() where L: 'b {}",   "fn f(a: Vec<L + T>) {}",
  };
  Span g;
  g.line = 8;
  TokenStream fragment;
  fragment.push_group(Delimiter::None, lex_or_die("'a"), g);
  for (const char* c : cases) {
    const TokenStream source = lex_or_die(c);
    ParsedItem item = parse_item(substitute(source, fragment));
    ASSERT_TRUE(item.ok()) << c << ": " << item.error().message;
    TokenStream printed;
    item->to_tokens(printed);
    EXPECT_TRUE(printed == *item.tokens) << c;
    // Printing shows the contents of an invisible group without any delimiters, so the result has
    // to look like the source with `'a` written in place of `L`.
    EXPECT_EQ(print(printed), print(source).replace(print(source).find('L'), 1, "'a")) << c;
    EXPECT_TRUE(well_formed(item->tree())) << c;
  }
  ParsedItem receiver = parse_item(substitute(lex_or_die("fn f(&L mut self) {}"), fragment));
  ASSERT_TRUE(receiver.ok());
  // The lifetime is recognised through its group, and `mut` is still found after it, so the
  // receiver has the same flags as one written `&'a mut self`.
  EXPECT_TRUE(receiver->input(0).has_lifetime());
  EXPECT_TRUE(receiver->input(0).is_mut());
}

TEST(GrammarTest, OpaqueBodyIsNeverEntered) {
  const TokenStream source = lex_or_die("fn f(x: String) -> String { x }");
  TokenStream fn;
  // Copies the tokens before the body: the view runs from record 0 up to the record of the last
  // top-level tree, which is left out. The opaque group then takes its place with the same span.
  fn.append(TokenView(&source, 0, source[source.size() - 1].index()));
  fn.push_opaque_group(Delimiter::Brace, source[source.size() - 1].span(), 42);
  ParsedItem item = parse_item(fn);
  ASSERT_TRUE(item.ok()) << item.error().message;
  // The body comes back still opaque and with the number it was given, so the parse needed nothing
  // from its contents. The comparison below checks that printing keeps the group as well.
  EXPECT_TRUE(item->body().is_opaque());
  EXPECT_EQ(item->body().origin(), 42u);
  TokenStream printed;
  item->to_tokens(printed);
  EXPECT_TRUE(printed == fn);

  // The braces lexed opaque read the same.
  LexOptions options;
  // With this option the lexer itself makes the brace group opaque. The span checked below is that
  // of the opening brace, in column 27.
  options.opaque_braces = true;
  Result<TokenStream> lexed = lex("fn f(x: String) -> String { x }", options);
  ASSERT_TRUE(lexed.ok());
  ParsedItem from_lexer = parse_item(std::move(*lexed));
  ASSERT_TRUE(from_lexer.ok()) << from_lexer.error().message;
  EXPECT_TRUE(from_lexer->body().is_opaque());
  EXPECT_EQ(where(from_lexer->body().span()), "1:27");
}

// A copy of an item has nodes of its own: it reads the same when the
// original is replaced by an item of another stream.
TEST(GrammarTest, CopiesAreIndependent) {
  const TokenStream first = lex_or_die("fn f(x: Vec<(u8, &[u8])>) -> Box<dyn Fn() -> u8> {}");
  const TokenStream second = lex_or_die("fn g() {}");
  Result<FnItem> item = FnItem::parse_whole(first, call_site());
  ASSERT_TRUE(item.ok());
  const FnItem copy = *item;
  // The description is taken before the original is assigned to, so that it can be compared with
  // what the copy gives afterwards.
  const std::string described = describe(copy.tree());
  // The assignment replaces the tree that the copy was made from. A copy whose nodes pointed into
  // that tree would now describe `g`, or nothing valid.
  item = FnItem::parse_whole(second, call_site());
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->input_count(), 0u);
  EXPECT_EQ(describe(copy.tree()), described);
  EXPECT_EQ(copy.input_count(), 1u);
  // Typed access and printing are tried as well as the description, since they reach the nodes and
  // tokens by other routes.
  EXPECT_EQ(text_of(copy.input(0).type()), "Vec < (u8 , & [u8]) >");
  TokenStream printed;
  copy.to_tokens(printed);
  EXPECT_TRUE(printed == first);
}

}  // namespace
}  // namespace tamblor::syntax
