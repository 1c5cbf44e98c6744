// Reading positions, the shared record of unread tokens, speculation,
// identifiers, the error forms and the whole-input parse.
#include "syntax/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/item.h"
#include "syntax/parse.h"
#include "syntax/tree.h"
#include "syntax_test_support.h"

namespace tamblor::syntax {
namespace {

using testing::call_site;
using testing::lex_or_die;
using testing::read_item;
using testing::text_of;
using testing::where;

// A parse's tree over `stream` and its shared state.
struct Parse {
  // The tree is declared before the context, so it is already built when its address is handed
  // over. The tree keeps only a pointer to the stream, so the stream must be a named object that
  // outlives the parse, not a temporary.
  explicit Parse(const TokenStream& stream) : context(call_site(), &tree) { tree.tokens = &stream; }
  SyntaxTree tree;
  ParseContext context;
};

// Each next() passes one punctuation character, so stepping over `::` takes two calls. A
// multi-character operator matches only when its characters touch: `::` after `a` is not a lone
// colon, while `: :` after `b` is two lone colons and never a `::`.
TEST(ReaderTest, PunctuationNeedsJointSpacing) {
  TokenStream s = lex_or_die("a::b : :c ->");
  Parse p(s);
  Reader r(s, call_site(), p.context);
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
  // The text ends after `->`, so a longer operator that begins with the same characters must fail
  // instead of matching on its prefix.
  EXPECT_FALSE(r.peek_punct("->-"));
}

// Positions are record indices; a group is one step.
TEST(ReaderTest, PositionsStepOverWholeGroups) {
  // The records are a=0, the parenthesis=1, b=2, the bracket=3, c=4, the apostrophe=5, l=6 and
  // d=7. A closing delimiter takes no record of its own.
  TokenStream s = lex_or_die("a (b [c]) 'l d");
  Parse p(s);
  Reader r(s, call_site(), p.context);
  EXPECT_EQ(r.position(), 0u);
  EXPECT_EQ(r.end_index(), s.record_count());
  // ahead() takes a count of steps and gives back a record index. One step reaches the group at 1,
  // and the second jumps over its contents to 5.
  EXPECT_EQ(r.ahead(1), 1u);
  EXPECT_EQ(r.ahead(2), 5u);
  EXPECT_TRUE(r.peek_lifetime(2));
  // The apostrophe and the name are separate tokens, so a lifetime is two steps wide. From the
  // start there are thus five steps, 0 to 4, which is why has(4) holds and has(5) does not.
  EXPECT_EQ(r.lifetime_width(2), 2u);
  EXPECT_EQ(r.ahead(5), kNoToken);
  EXPECT_FALSE(r.has(5));
  EXPECT_TRUE(r.has(4));
  EXPECT_EQ(r.next(), 0u);
  EXPECT_EQ(r.next(), 1u);
  EXPECT_EQ(r.position(), 5u);
  EXPECT_EQ(r.group(), kNoToken);
  // The fork walks the last three tokens on its own. At the end of the top level its span falls
  // back to the call site, and the reader it came from stays at record 5.
  Reader f = r.fork();
  f.next();
  f.next();
  f.next();
  EXPECT_TRUE(f.at_end());
  EXPECT_EQ(f.span(), call_site());
  EXPECT_EQ(r.position(), 5u);
}

// Entering a group gives a second reader bounded to its contents and moves the outer reader past
// the group. When the inner reader is destroyed before its end, the token it stopped at goes into
// the shared context, where the whole parse can report it later.
TEST(ReaderTest, NestedPositionRecordsFirstUnreadToken) {
  TokenStream s = lex_or_die("(a b) [c d]");
  Parse p(s);
  Reader r(s, call_site(), p.context);
  {
    Result<Reader> inner = r.enter(Delimiter::Parenthesis, "parentheses");
    ASSERT_TRUE(inner.ok());
    EXPECT_EQ(inner->scope(), s[0].span());
    EXPECT_EQ(inner->group(), 0u);
    EXPECT_EQ(inner->position(), 1u);
    EXPECT_EQ(inner->end_index(), 3u);
    // Passing `a` leaves `b`, in column 4, as the next token when the inner reader drops at the
    // end of this block.
    inner->next();
  }
  ASSERT_TRUE(p.context.unread.has_value());
  EXPECT_EQ(where(*p.context.unread), "1:4");
  {
    // Nothing is read here, so `c` is left over as well. The earlier record has to survive, since
    // the first leftover is the one to report.
    Result<Reader> inner = r.enter(Delimiter::Bracket, "square brackets");
    ASSERT_TRUE(inner.ok());
  }
  // Only the first abandoned position is recorded.
  EXPECT_EQ(where(*p.context.unread), "1:4");
}

// What a fork records counts only if the original reader advances to it. Both blocks abandon the
// same group; the first lets the fork drop, the second commits it.
TEST(ReaderTest, ForkRecordsApartUntilCommitted) {
  TokenStream s = lex_or_die("(a b) x");
  Parse p(s);
  Reader r(s, call_site(), p.context);
  {
    // Locals are destroyed in reverse order, so the inner reader records `a` first and the fork
    // drops after it, taking that record back.
    Reader f = r.fork();
    Result<Reader> inner = f.enter(Delimiter::Parenthesis, "parentheses");
    ASSERT_TRUE(inner.ok());
  }
  EXPECT_FALSE(p.context.unread.has_value());
  EXPECT_TRUE(r.peek_group(Delimiter::Parenthesis));
  {
    Reader f = r.fork();
    { Result<Reader> inner = f.enter(Delimiter::Parenthesis, "parentheses"); }
    // The inner reader has to be gone before this call, because its destructor makes the record
    // that is to be kept. Advancing then carries over both the position, now at `x`, and the
    // unread token at 1:2.
    r.advance_to(f);
  }
  ASSERT_TRUE(p.context.unread.has_value());
  EXPECT_EQ(where(*p.context.unread), "1:2");
  EXPECT_TRUE(r.peek_keyword("x"));
}

// A fork dropped without being advanced to leaves no trace: the nodes it
// made (wrapped ones too) and the unread token it recorded are undone, and
// the position it came from has not moved; also when the fork was moved, or
// advanced to a fork of its own, before it dropped.
TEST(ReaderTest, DroppedForkLeavesNoTrace) {
  TokenStream s = lex_or_die("(a, b) | c, (d e)");
  Parse p(s);
  Reader r(s, call_site(), p.context);
  // This node exists before any fork, so the undo must cut the tree back to one node and not to an
  // empty one.
  const NodeId kept = r.open(NodeKind::Params);
  r.close(kept);
  {
    Reader f = r.fork();
    Result<NodeId> pat = parse_pat_multi(f);
    ASSERT_TRUE(pat.ok());
    // An or-pattern wrapped around a tuple pattern.
    EXPECT_EQ(p.tree.nodes.size(), 6u);
    // The or-pattern sits at index 1, ahead of the tuple pattern it wraps, although the parser
    // meets the tuple first.
    EXPECT_EQ(text_of(NodeRef(&p.tree, node_at(1))), "(a , b) | c");
    ASSERT_NE(f.take_punct(","), kNoToken);
    {
      Result<Reader> inner = f.enter(Delimiter::Parenthesis, "parentheses");
      ASSERT_TRUE(inner.ok());
      inner->next();
    }
    // The record shows up in the shared context while the fork is still alive. Dropping the fork
    // is what removes it, so forks have to end in an order that matches their nesting.
    ASSERT_TRUE(p.context.unread.has_value());
    EXPECT_EQ(where(*p.context.unread), "1:16");
    // The duty to undo has to follow the move, and advancing to the nested fork must not count as
    // a commit to the outermost reader. At the end of the block `again`, `moved` and the emptied
    // `f` drop in that order.
    Reader moved = std::move(f);
    Reader again = moved.fork();
    moved.advance_to(again);
    EXPECT_TRUE(moved.at_end());
  }
  EXPECT_EQ(r.position(), 0u);
  EXPECT_EQ(p.tree.nodes.size(), 1u);
  // The link of the kept node must again name the index just past it, which is where the next node
  // will be placed.
  EXPECT_EQ(p.tree.nodes[0].next, node_at(1));
  EXPECT_FALSE(p.context.unread.has_value());

  // An unread token recorded before a fork stays recorded when it drops.
  {
    Reader f = r.fork();
    Result<Reader> inner = f.enter(Delimiter::Parenthesis, "parentheses");
    ASSERT_TRUE(inner.ok());
    // One token is read, so the comma at 1:3 is the leftover. Moving the reader into a nested
    // block destroys it there, before the advance below.
    inner->next();
    { Result<Reader> dropped = std::move(inner); }
    r.advance_to(f);
  }
  ASSERT_TRUE(p.context.unread.has_value());
  EXPECT_EQ(where(*p.context.unread), "1:3");
  {
    Reader f = r.fork();
    // The reader now stands at `|` after the first group, so this step reaches `c`. The pattern's
    // node is undone on drop, but the record at 1:3 is older than this fork and stays.
    f.next();
    Result<NodeId> pat = parse_pat(f);
    ASSERT_TRUE(pat.ok());
  }
  EXPECT_EQ(p.tree.nodes.size(), 1u);
  EXPECT_EQ(where(*p.context.unread), "1:3");
}

// Once the reader has advanced to the moved fork, the destructors of both the fork and its emptied
// source must leave the tree alone. The five nodes stay, and reading goes on at the comma after
// `c`.
TEST(ReaderTest, AdvancedForkKeepsItsNodes) {
  TokenStream s = lex_or_die("(a, b) | c, d");
  Parse p(s);
  Reader r(s, call_site(), p.context);
  {
    Reader f = r.fork();
    Result<NodeId> pat = parse_pat_multi(f);
    ASSERT_TRUE(pat.ok());
    Reader moved = std::move(f);
    r.advance_to(moved);
  }
  EXPECT_EQ(p.tree.nodes.size(), 5u);
  EXPECT_EQ(text_of(NodeRef(&p.tree, node_at(0))), "(a , b) | c");
  EXPECT_TRUE(r.peek_punct(","));
  EXPECT_TRUE(testing::well_formed(p.tree));
}

TEST(ReaderTest, ErrorForms) {
  TokenStream s = lex_or_die("x (y)");
  Parse p(s);
  Reader r(s, call_site(), p.context);
  // Building an error does not consume anything, so the calls in a row all describe the same token
  // `x`.
  EXPECT_EQ(r.expected_punct("=").message, "expected `=`");
  EXPECT_EQ(where(r.expected_punct("=").start), "1:1");
  EXPECT_EQ(where(r.expected_keyword("fn").start), "1:1");
  r.next();
  // A group is reported at its whole span.
  EXPECT_EQ(r.error("expected type").start, s[1].span());
  EXPECT_EQ(where(r.error("expected type").start), "1:3");
  // This also takes the outer reader past the group, which is the last token, so the top-level
  // checks further down find it at its end.
  Result<Reader> inner = r.enter(Delimiter::Parenthesis, "parentheses");
  ASSERT_TRUE(inner.ok());
  inner->next();
  // At the end of a group: punctuation at the call site, anything else at
  // the group with the end-of-input prefix.
  Error punct = inner->expected_punct(",");
  EXPECT_EQ(punct.message, "expected `,`");
  EXPECT_EQ(where(punct.start), "call-site");
  Error kw = inner->expected_keyword("fn");
  EXPECT_EQ(kw.message, "unexpected end of input, expected `fn`");
  EXPECT_EQ(where(kw.start), "1:3");
  // An error at the end of a group uses the group's span for both its start and its end.
  EXPECT_EQ(kw.start, kw.end);
  // At the end of the top level: the scope span is the call site.
  EXPECT_TRUE(r.at_end());
  EXPECT_EQ(where(r.error("expected type").start), "call-site");
  EXPECT_EQ(r.span(), call_site());
  // An opaque group cannot be entered.
  TokenStream opaque;
  // The opaque group borrows the span of the real one, so the refusal to enter it can be checked
  // to point at 1:3.
  opaque.push_opaque_group(Delimiter::Parenthesis, s[1].span(), 3);
  Parse q(opaque);
  Reader o(opaque, call_site(), q.context);
  Result<Reader> none = o.enter(Delimiter::Parenthesis, "parentheses");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "the contents of this group are not available");
  EXPECT_EQ(where(none.error().start), "1:3");
}

TEST(ReaderTest, Identifiers) {
  // `ok` and `message` belong to parse_ident, and `any_ok` to parse_any_ident, which also takes
  // keywords and `_`. A raw name such as `r#fn` passes both, while literals and groups fail both.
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
    const TokenStream input = lex_or_die(c.input);
    Result<Tok> r = parse_whole(input, call_site(), parse_ident);
    EXPECT_EQ(r.ok(), c.ok) << c.input;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message, c.message) << c.input;
    } else {
      // The result is a record index and not text, and a lone token has index 0.
      EXPECT_EQ(*r, 0u) << c.input;
    }
    Result<Tok> any = parse_whole(input, call_site(), parse_any_ident);
    EXPECT_EQ(any.ok(), c.any_ok) << c.input;
  }
  // Exactly the strict and reserved keywords of every edition, and `_`.
  for (const char* w :
       {"Self",     "_",      "abstract", "as",     "become",   "box",    "break", "const",
        "continue", "crate",  "do",       "else",   "enum",     "extern", "false", "final",
        "fn",       "for",    "if",       "impl",   "in",       "let",    "loop",  "macro",
        "match",    "mod",    "move",     "mut",    "override", "priv",   "pub",   "ref",
        "return",   "self",   "static",   "struct", "super",    "trait",  "true",  "type",
        "typeof",   "unsafe", "unsized",  "use",    "virtual",  "where",  "while", "yield"}) {
    EXPECT_TRUE(is_reserved_word(w)) << w;
  }
  // These stay usable as names, as `async`, `dyn`, `try` and `union` do in the table above. The
  // match is on the whole word and is case-sensitive, so `Fn` and `selfs` are not reserved.
  for (const char* w : {"async", "await", "dyn", "try", "gen", "union", "macro_rules", "safe",
                        "default", "raw", "", "x", "Fn", "selfs"}) {
    EXPECT_FALSE(is_reserved_word(w)) << w;
  }
}

// Tokens that could begin a function are consumed before the error: `const C` fails at `C` in
// column 7, but `struct S` at column 1. Inside a group that ends early, missing punctuation is
// placed at the call site, as in `Vec<u8`, while a missing type is placed at the group, as in
// `(x:)` at 1:5.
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
    testing::ParsedItem r = read_item(c.input);
    // A failed ASSERT leaves the whole test, so later cases do not run; the EXPECT checks below
    // let the loop go on.
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
    EXPECT_EQ(where(r.error().start), c.at) << c.input;
    EXPECT_EQ(r.error().start, r.error().end) << c.input;
  }
}

// An empty input is not rejected up front; the node parser decides, which is how it can give its
// own message for what was expected. The flag is needed because the checks in the lambda would
// pass unnoticed if it were never called.
TEST(WholeInputParseTest, EmptyInputReachesTheNodeParse) {
  bool called = false;
  const TokenStream empty;
  Result<int> r = parse_whole(empty, call_site(), [&](Reader& reader) -> Result<int> {
    called = true;
    EXPECT_TRUE(reader.at_end());
    EXPECT_EQ(reader.scope(), call_site());
    return 7;
  });
  EXPECT_TRUE(called);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
}

// An item read at a position of a longer input keeps its own nodes and
// refers to the stream it was read from, the reader going on after it.
TEST(ItemAtPositionTest, ReadsOneItemAndLeavesTheRest) {
  // The stream must outlive both items, since they point into it and do not copy it.
  const TokenStream s = lex_or_die("fn f(a: u8, b: String) -> u8 {} pub fn g(&self) {} struct S;");
  Parse p(s);
  Reader r(s, call_site(), p.context);
  // A node made beforehand keeps the items' nodes from starting at index 0 in the reader's tree,
  // so the later checks of each item's own tree do not pass merely because the indices agree.
  const NodeId before = r.open(NodeKind::Params);
  r.close(before);
  Result<FnItem> f = FnItem::parse(r);
  ASSERT_TRUE(f.ok()) << f.error().message;
  Result<FnItem> g = FnItem::parse(r);
  ASSERT_TRUE(g.ok()) << g.error().message;
  EXPECT_TRUE(r.peek_keyword("struct"));
  // Each group of both functions was read to its end, including the empty bodies, so no leftover
  // was recorded.
  EXPECT_FALSE(p.context.unread.has_value());
  // The nodes went to the reader's tree too.
  EXPECT_GT(p.tree.nodes.size(), 1u);

  EXPECT_EQ(&f->stream(), &s);
  // tokens() covers just this item's stretch of the stream and stops before the following `pub`.
  EXPECT_EQ(print(f->tokens()), "fn f (a : u8 , b : String) -> u8 {}");
  EXPECT_EQ(f->input_count(), 2u);
  EXPECT_EQ(text_of(f->input(1).type()), "String");
  EXPECT_EQ(text_of(f->output().type()), "u8");
  EXPECT_EQ(f->vis().kind(), VisibilityKind::Inherited);
  // The signature holds the name as a token index, which the item resolves against its stream.
  EXPECT_EQ(f->token(f->sig().ident).text(), "f");
  EXPECT_TRUE(testing::well_formed(f->tree()));

  // The second item starts in the middle of the stream, so its range and indices must not assume a
  // start at record 0.
  EXPECT_EQ(print(g->tokens()), "pub fn g (& self) {}");
  EXPECT_EQ(g->vis().kind(), VisibilityKind::Public);
  EXPECT_EQ(text_of(g->vis()), "pub");
  ASSERT_EQ(g->input_count(), 1u);
  EXPECT_EQ(g->input(0).kind(), FnArgKind::Receiver);
  EXPECT_TRUE(g->input(0).by_reference());
  EXPECT_FALSE(g->output().present());
  EXPECT_TRUE(g->body().is_group(Delimiter::Brace));
  EXPECT_TRUE(testing::well_formed(g->tree()));
  TokenStream printed;
  g->to_tokens(printed);
  EXPECT_TRUE(printed == g->tokens());

  // The reader stands at `struct`, so a third parse has to fail instead of skipping ahead to look
  // for a function.
  Result<FnItem> s_item = FnItem::parse(r);
  ASSERT_FALSE(s_item.ok());
  EXPECT_EQ(s_item.error().message, "expected `fn`");
}

// The search looks at top-level tokens in order and gives back the caller's fallback when none has
// a position. Here `x` is passed over and the group answers with its own 5:6, not the 3:4 of the
// token inside it.
TEST(NodeSpanTest, SkipsPlaceholderSpansAndCountsGroupsWhole) {
  Span a;
  a.line = 3;
  a.column = 4;
  Span g;
  g.line = 5;
  g.column = 6;
  TokenStream s;
  s.push_ident("x", Span::make_placeholder());
  s.open_group(Delimiter::Parenthesis, g);
  s.push_ident("inner", a);
  s.close_group();
  s.push_ident("y", a);
  EXPECT_EQ(first_source_span(s, call_site()), g);
  EXPECT_EQ(first_source_span(s[1].stream(), call_site()), a);
  TokenStream only_placeholders;
  only_placeholders.push_ident("x", Span::make_placeholder());
  // A span made from a handle in this way is passed over like a placeholder, so the fallback is
  // returned.
  only_placeholders.push_ident("y", Span::from_handle(4, true));
  EXPECT_EQ(first_source_span(only_placeholders, call_site()), call_site());
  EXPECT_EQ(first_source_span(TokenStream(), call_site()), call_site());
  // A default-made node reference is accepted and yields the fallback.
  EXPECT_EQ(node_span(NodeRef(), call_site()), call_site());
}

// The inputs node starts at the first parameter in column 6, not at the parenthesis in column 5.
// The output node begins with its arrow at 1:20, and its type only at 1:23. A receiver is accepted
// here even though it is not the first parameter.
TEST(NodeSpanTest, NodesOfAFunction) {
  testing::ParsedItem f = read_item("fn f(a: (), &self) -> String {}");
  ASSERT_TRUE(f.ok()) << f.error().message;
  EXPECT_EQ(where(node_span(f->inputs(), call_site())), "1:6");
  EXPECT_EQ(where(node_span(f->input(1), call_site())), "1:13");
  EXPECT_EQ(where(node_span(f->input(0), call_site())), "1:6");
  EXPECT_EQ(where(node_span(f->input(0).pat(), call_site())), "1:6");
  EXPECT_EQ(where(node_span(f->input(0).type(), call_site())), "1:9");
  EXPECT_EQ(where(node_span(f->output(), call_site())), "1:20");
  EXPECT_EQ(where(node_span(f->output().type(), call_site())), "1:23");
  // With no parameters, arrow or visibility these nodes have no tokens to take a position from, so
  // each gives the fallback.
  testing::ParsedItem g = read_item("fn g() {}");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(where(node_span(g->output(), call_site())), "call-site");
  EXPECT_EQ(where(node_span(g->inputs(), call_site())), "call-site");
  EXPECT_EQ(where(node_span(g->vis(), call_site())), "call-site");
}

}  // namespace
}  // namespace tamblor::syntax
