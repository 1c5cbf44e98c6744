// Function items and the parts of them that only items have: attributes,
// visibility, generic parameters, where clauses and parameters.
#include "syntax/item.h"

#include <utility>

#include "syntax/grammar.h"
#include "syntax/parse.h"

namespace tamblor::syntax {

// --- Attributes

namespace {

// Looks ahead over the whole attribute before taking any of it, so a stop leaves the reader in
// front of the `#`. For `#![x]` the `#` is at offset 0, the `!` at 1 and the bracket group at 2;
// without the `!` the group is at 1.
Result<uint32_t> parse_attributes(Reader& reader, bool inner) {
  uint32_t count = 0;
  while (true) {
    size_t bracket_at = inner ? 2 : 1;
    if (!reader.peek_punct("#")) break;
    // Stops at the other kind as well: an outer run ends before `#![x]`, an inner one before
    // `#[x]`.
    if (inner != reader.peek_punct("!", 1)) break;
    // A `#` that does not start an attribute is left for the caller.
    if (!reader.peek_group(Delimiter::Bracket, bracket_at)) break;
    reader.take_punct("#");
    if (inner) reader.take_punct("!");
    reader.next();
    ++count;
  }
  return count;
}

}  // namespace

Result<uint32_t> parse_outer_attributes(Reader& reader) { return parse_attributes(reader, false); }

Result<uint32_t> parse_inner_attributes(Reader& reader) { return parse_attributes(reader, true); }

// --- Visibility

namespace {

// A node stores its kind as a plain byte in `sub`, whose meaning depends on the node's NodeKind.
// The overloads further down do the same for the other kind enums.
uint8_t sub(VisibilityKind kind) { return static_cast<uint8_t>(kind); }

// `pub (T)` is not a restriction (a tuple field's type follows `pub`).
bool is_restriction(const TokenTree& group) {
  // A lone `crate`, `self` or `super` restricts, and so does `in` with something after it.
  // `(crate::T)` starts with `crate` but goes on, so it is taken for a tuple field's type.
  const TokenView s = group.stream();
  if (s.empty()) return false;
  const TokenTree first = s[0];
  const bool one = first.end_index() == s.end_index();
  return (one && (first.is_ident("crate") || first.is_ident("self") || first.is_ident("super"))) ||
         (!one && first.is_ident("in"));
}

// The caller opens `vis` as Inherited, and this function only raises it to Public or Restricted.
// Without `pub` it takes no token and still succeeds. Opening the node outside lets
// parse_visibility run this on the reader of a nested group.
Result<NodeId> parse_plain_visibility(Reader& reader, NodeId vis) {
  if (!reader.peek_keyword("pub")) {
    reader.close(vis);
    return vis;
  }
  reader.node(vis).sub = sub(VisibilityKind::Public);
  reader.next();
  // When the parentheses are no restriction they stay unread, and the node is closed right after
  // `pub`.
  if (!reader.peek_group(Delimiter::Parenthesis) || reader.peek().is_opaque() ||
      !is_restriction(reader.peek())) {
    reader.close(vis);
    return vis;
  }
  reader.node(vis).sub = sub(VisibilityKind::Restricted);
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  // `in` is optional to this call, so `(crate)` and `(in a::b)` both go on to the same path parse.
  inner->take_keyword("in");
  Result<NodeId> path = parse_path(*inner, PathStyle::Mod);
  if (!path) return path;
  reader.close(vis);
  return vis;
}

}  // namespace

Result<NodeId> parse_visibility(Reader& reader) {
  const NodeId vis = reader.open(NodeKind::Visibility, sub(VisibilityKind::Inherited));
  // A `$vis` fragment of a `macro_rules!` macro can arrive inside a group without visible
  // delimiters, and that group is empty when the fragment matched nothing. A group that starts
  // with anything but `pub`, such as one around a type, is not entered and stays for the next
  // parse.
  if (reader.peek_group(Delimiter::None) && !reader.peek().is_opaque()) {
    const TokenView contents = reader.peek().stream();
    if (contents.empty() || contents[0].is_ident("pub")) {
      reader.node(vis).flags |= Node::kInGroup;
      Result<Reader> inner = reader.enter_next_group();
      if (!inner) return std::move(inner).error();
      Result<NodeId> read = parse_plain_visibility(*inner, vis);
      if (!read) return read;
      reader.close(vis);
      return vis;
    }
  }
  return parse_plain_visibility(reader, vis);
}

// --- Generics

namespace {

uint8_t sub(GenericParamKind kind) { return static_cast<uint8_t>(kind); }

// The node is opened before the kind is known, so that it also covers the attributes. It starts as
// Type, and `sub` is overwritten once a lifetime or `const` shows up.
Result<NodeId> parse_generic_param(Reader& reader) {
  const NodeId param = reader.open(NodeKind::GenericParam, sub(GenericParamKind::Type));
  Result<uint32_t> attrs = parse_outer_attributes(reader);
  if (!attrs) return std::move(attrs).error();
  if (reader.peek_lifetime()) {
    reader.node(param).sub = sub(GenericParamKind::Lifetime);
    Result<Tok> lifetime = parse_lifetime_param(reader);
    if (!lifetime) return std::move(lifetime).error();
    reader.close(param);
    return param;
  }
  if (reader.peek_keyword("const")) {
    reader.node(param).sub = sub(GenericParamKind::Const);
    reader.next();
    Result<Tok> ident = parse_ident(reader);
    if (!ident) return std::move(ident).error();
    Result<Tok> colon = reader.expect_punct(":");
    if (!colon) return std::move(colon).error();
    Result<NodeId> ty = parse_type(reader);
    if (!ty) return ty;
    if (reader.peek_punct("=")) {
      reader.take_punct("=");
      // `= 3` or `= { N + 1 }` is a const argument; a bare path such as `= M` is not, and is read
      // as a type.
      if (peek_const_arg(reader)) {
        Result<Tok> c = parse_const_arg(reader);
        if (!c) return std::move(c).error();
      } else {
        Result<NodeId> t = parse_type(reader);
        if (!t) return t;
      }
    }
    reader.close(param);
    return param;
  }
  if (!reader.peek_ident()) return reader.error("expected generic parameter");
  Result<Tok> ident = parse_ident(reader);
  if (!ident) return std::move(ident).error();
  if (reader.peek_colon()) {
    reader.take_punct(":");
    // The two flags allow several bounds and none at all, so both `T: A + B` and `T:` are
    // accepted.
    Result<Tok> bounds = parse_bounds(reader, true, true);
    if (!bounds) return std::move(bounds).error();
  }
  if (reader.peek_punct("=")) {
    reader.take_punct("=");
    Result<NodeId> ty = parse_type(reader);
    if (!ty) return ty;
  }
  reader.close(param);
  return param;
}

}  // namespace

// kNoNode is a success here, so a caller has to test the Result for failure and the id for absence
// separately.
Result<NodeId> parse_generics(Reader& reader) {
  if (!reader.peek_punct("<")) return kNoNode;
  const NodeId generics = reader.open(NodeKind::Generics);
  reader.take_punct("<");
  // The test at the top accepts `<>` and the trailing comma of `<T,>`. A parameter without a comma
  // after it leaves the loop, and the expect_punct below then reports whatever stands there
  // instead of `>`.
  while (!reader.peek_punct(">")) {
    Result<NodeId> param = parse_generic_param(reader);
    if (!param) return param;
    if (reader.take_punct(",") == kNoToken) break;
  }
  Result<Tok> gt = reader.expect_punct(">");
  if (!gt) return std::move(gt).error();
  reader.close(generics);
  return generics;
}

namespace {

// A where clause ends at the body, also when the body is a `$b:block`
// fragment (the compiler reads a block fragment right after `where`).
bool peek_where_end(const Reader& reader) {
  // The second test keeps `==` from counting as the `=` that ends the clause.
  return reader.at_end() || reader.peek_block() || reader.peek_punct(";") ||
         (reader.peek_punct("=") && !reader.peek_punct("=="));
}

// A predicate, after its attributes (`#[cfg(...)] T: Copy`, gated by the
// compiler only after expansion).
Result<NodeId> parse_predicate(Reader& reader) {
  // Opened as Lifetime and switched to Type below, once no lifetime is found after the attributes.
  const NodeId pred =
      reader.open(NodeKind::WherePredicate, static_cast<uint8_t>(WherePredicateKind::Lifetime));
  Result<uint32_t> attrs = parse_outer_attributes(reader);
  if (!attrs) return std::move(attrs).error();
  if (reader.peek_lifetime()) {
    Result<Tok> lifetime = parse_lifetime(reader);
    if (!lifetime) return std::move(lifetime).error();
    Result<Tok> colon = reader.expect_punct(":");
    if (!colon) return std::move(colon).error();
    // The bounds may be missing (`'a:`) or end in a `+` (`'a: 'b +`); either way the loop stops at
    // the first token that is no lifetime.
    while (reader.peek_lifetime()) {
      take_lifetime(reader);
      if (reader.take_punct("+") == kNoToken) break;
    }
    reader.close(pred);
    return pred;
  }
  reader.node(pred).sub = static_cast<uint8_t>(WherePredicateKind::Type);
  if (reader.peek_keyword("for") && reader.peek_punct("<", 1)) {
    Result<Tok> lifetimes = parse_bound_lifetimes(reader);
    if (!lifetimes) return std::move(lifetimes).error();
  }
  // The bounded type stops before a `+`, since in a predicate the `+` separates the bounds after
  // the colon.
  Result<NodeId> ty = parse_type(reader, false);
  if (!ty) return ty;
  if (!reader.peek_colon()) return reader.expected_punct(":");
  reader.take_punct(":");
  Result<Tok> bounds = parse_bounds(reader, true, true);
  if (!bounds) return std::move(bounds).error();
  reader.close(pred);
  return pred;
}

}  // namespace

// A `where` directly followed by the body is valid and gives a clause without predicates. After a
// predicate with no comma the loop ends, and what follows is left to the caller.
Result<NodeId> parse_where_clause(Reader& reader) {
  const NodeId clause = reader.open(NodeKind::WhereClause);
  Result<Tok> where_kw = reader.expect_keyword("where");
  if (!where_kw) return std::move(where_kw).error();
  while (!peek_where_end(reader)) {
    Result<NodeId> pred = parse_predicate(reader);
    if (!pred) return pred;
    if (reader.take_punct(",") == kNoToken) break;
  }
  reader.close(clause);
  return clause;
}

// --- Parameters

namespace {

uint8_t sub(FnArgKind kind) { return static_cast<uint8_t>(kind); }

// `self::T` is a path that merely starts with `self`, hence the look at the token after it.
bool peek_self(const Reader& reader, size_t n) {
  return reader.peek_keyword("self", n) && !reader.peek_punct("::", n + 1);
}

// The receiver that starts at the next token, if one does, into `arg`.
bool take_receiver(Reader& reader, NodeId arg) {
  // `n` is the offset of the token under test. Nothing is taken until the whole receiver is
  // recognized, so on false parse_fn_arg can still read the same tokens as a pattern or a type.
  // For `&'a mut self`, `n` goes to 1 after `&`, grows by the lifetime's width, then by 1 for
  // `mut`, and must then be at `self`.
  size_t n = 0;
  bool amp = reader.peek_punct("&");
  if (amp) {
    n = 1;
    if (reader.peek_lifetime(n)) n += reader.lifetime_width(n);
    if (reader.peek_keyword("mut", n)) ++n;
    if (!peek_self(reader, n)) return false;
  } else {
    if (reader.peek_keyword("mut")) n = 1;
    // `self: Type` is a typed parameter.
    if (!peek_self(reader, n) || reader.peek_colon(n + 1)) return false;
  }
  // `node` refers into the tree's list of nodes, which may move when it grows. Open no node while
  // the reference is in use.
  Node& node = reader.node(arg);
  node.sub = sub(FnArgKind::Receiver);
  if (amp) {
    node.flags |= Node::kByReference;
    reader.take_punct("&");
    if (reader.peek_lifetime()) {
      node.flags |= Node::kHasLifetime;
      take_lifetime(reader);
    }
  }
  if (reader.take_keyword("mut") != kNoToken) reader.node(arg).flags |= Node::kMut;
  // Takes the `self` that the look-ahead found.
  reader.next();
  reader.close(arg);
  return true;
}

// Tries the forms in a fixed order: a bare `...`, a receiver, `pattern: Type`, and last a type
// alone. The receiver must come before the pattern, because `self` and `&self` are handled by
// take_receiver alone.
Result<NodeId> parse_fn_arg(Reader& reader) {
  const NodeId arg = reader.open(NodeKind::FnArg, sub(FnArgKind::Typed));
  Result<uint32_t> attrs = parse_outer_attributes(reader);
  if (!attrs) return std::move(attrs).error();
  if (reader.peek_punct("...")) {
    reader.node(arg).sub = sub(FnArgKind::Variadic);
    // `extra` keeps the token of the dots.
    reader.node(arg).extra = reader.take_punct("...");
    reader.close(arg);
    return arg;
  }
  if (take_receiver(reader, arg)) return arg;
  // `pattern: Type`, else a type alone.
  Reader fork = reader.fork();
  // A pattern and a type can begin alike: `u8` alone reads as an identifier pattern, and only the
  // missing colon shows that it is a type. The pattern is therefore tried on a fork, and `reader`
  // moves only if a colon follows.
  Result<NodeId> pat = parse_pat(fork);
  if (pat && fork.peek_colon()) {
    reader.advance_to(fork);
    reader.take_punct(":");
    // A variadic with a name, as in `args: ...`.
    if (reader.peek_punct("...")) {
      reader.node(arg).sub = sub(FnArgKind::Variadic);
      reader.node(arg).extra = reader.take_punct("...");
      reader.close(arg);
      return arg;
    }
    Result<NodeId> ty = parse_type(reader);
    if (!ty) return ty;
    reader.close(arg);
    return arg;
  }
  if (pat) {
    // The fork's nodes are dropped with it; the error below is made first.
    Error missing_colon = fork.expected_punct(":");
    { Reader dropped = std::move(fork); }
    // The fork had to end before this point, so that its trial nodes are gone when parse_type adds
    // its own under `arg`.
    reader.node(arg).sub = sub(FnArgKind::BareType);
    Result<NodeId> ty = parse_type(reader);
    // A pattern was read, so the failure is reported as the colon missing after it, not as the
    // place where the second attempt at a type broke off.
    if (!ty) return missing_colon;
    reader.close(arg);
    return arg;
  }
  { Reader dropped = std::move(fork); }
  // Reached when the tokens are not even a pattern, as with `*const u8`. Here the type's own error
  // is the one returned.
  reader.node(arg).sub = sub(FnArgKind::BareType);
  Result<NodeId> ty = parse_type(reader);
  if (!ty) return ty;
  reader.close(arg);
  return arg;
}

}  // namespace

// --- Items

Result<FnItem> FnItem::read(Reader& reader) {
  FnItem item;
  // The ids collected here index the tree of the reader's context, and `tree_` stays unset: parse
  // and parse_whole each supply it in their own way. `begin_` is taken before the attributes and
  // `end_` after the body, so the range spans the whole item.
  item.begin_ = reader.position();
  Result<uint32_t> attrs = parse_outer_attributes(reader);
  if (!attrs) return std::move(attrs).error();
  Result<NodeId> vis = parse_visibility(reader);
  if (!vis) return std::move(vis).error();
  item.vis_ = *vis;

  Signature& sig = item.sig_;
  // The qualifiers are accepted in this order only. In `unsafe const fn`, `unsafe` is taken,
  // `const` is no longer looked for, and the expect_keyword below fails on it.
  sig.const_kw = reader.take_keyword("const");
  sig.async_kw = reader.take_keyword("async");
  sig.unsafe_kw = reader.take_keyword("unsafe");
  if (reader.peek_keyword("extern")) {
    // Saved first, because parse_abi returns the ABI string's token, or kNoToken for a plain
    // `extern`, and not the keyword's.
    sig.extern_kw = reader.position();
    Result<Tok> abi = parse_abi(reader);
    if (!abi) return std::move(abi).error();
    sig.abi_name = *abi;
  }
  Result<Tok> fn_kw = reader.expect_keyword("fn");
  if (!fn_kw) return std::move(fn_kw).error();
  sig.fn_kw = *fn_kw;
  Result<Tok> ident = parse_ident(reader);
  if (!ident) return std::move(ident).error();
  sig.ident = *ident;
  Result<NodeId> generics = parse_generics(reader);
  if (!generics) return std::move(generics).error();
  sig.generics = *generics;
  // The position has to be noted before the group is entered. If there is no group, nothing is set
  // and the enter call below makes the error.
  if (reader.peek_group(Delimiter::Parenthesis)) sig.paren = reader.position();
  Result<Reader> inner = reader.enter(Delimiter::Parenthesis, "parentheses");
  if (!inner) return std::move(inner).error();
  sig.params = inner->open(NodeKind::Params);
  while (!inner->at_end()) {
    Result<NodeId> arg = parse_fn_arg(*inner);
    if (!arg) return std::move(arg).error();
    // The last parameter needs no comma. After a trailing one, as in `(a: u8,)`, the loop
    // condition ends the list.
    if (inner->at_end()) break;
    Result<Tok> comma = inner->expect_punct(",");
    if (!comma) return std::move(comma).error();
  }
  inner->close(sig.params);
  Result<NodeId> output = parse_return_type(reader, true);
  if (!output) return std::move(output).error();
  sig.output = *output;
  if (reader.peek_keyword("where")) {
    Result<NodeId> where_clause = parse_where_clause(reader);
    if (!where_clause) return std::move(where_clause).error();
    sig.where_clause = *where_clause;
  }

  if (!reader.peek_block()) return reader.error("expected curly braces");
  // The body is taken as one tree; its statements are not parsed.
  item.body_ = reader.next();
  item.end_ = reader.position();
  return item;
}

// For an item inside a larger parse: reads it into the shared tree, then copies its nodes out, so
// that the item can be used apart from that tree.
Result<FnItem> FnItem::parse(Reader& reader) {
  // A reference, so that its size after the read includes the nodes the item added; `base` is the
  // size before.
  const List<Node>& nodes = reader.context().tree->nodes;
  const uint32_t base = static_cast<uint32_t>(nodes.size());
  Result<FnItem> item = read(reader);
  if (!item) return item;
  // The nodes the item added, numbered from 0 in a tree of its own.
  FnItem& f = *item;
  // The token stream is borrowed, not copied, and has to outlive the item.
  f.tree_.tokens = &reader.stream();
  f.tree_.nodes.reserve(nodes.size() - base);
  for (size_t i = base; i < nodes.size(); ++i) {
    Node n = nodes[i];
    // Links between nodes are absolute indices and shift with them: with `base` 5, a `next` of 9
    // becomes 4.
    n.next = node_at(index_of(n.next) - base);
    f.tree_.nodes.push_back(n);
  }
  for (NodeId* id :
       {&f.vis_, &f.sig_.generics, &f.sig_.params, &f.sig_.output, &f.sig_.where_clause}) {
    // An absent part must remain kNoNode; subtracting `base` would turn it into another id. Any
    // NodeId field added to the item or its signature has to join this list, or it would still
    // index the shared tree.
    if (*id != kNoNode) *id = node_at(index_of(*id) - base);
  }
  return item;
}

// The tree starts out empty here, so the ids already count from 0 and the tree is moved into the
// item without renumbering.
Result<FnItem> FnItem::parse_whole(TokenView input, Span call_site) {
  SyntaxTree tree;
  tree.tokens = input.owner();
  Result<FnItem> item = syntax::parse_whole(input, call_site, &tree, FnItem::read);
  if (item) item->tree_ = std::move(tree);
  return item;
}

bool FnItem::has_generic_params() const {
  // `<>` does make a Generics node, so the node's presence is not enough: it must have a child.
  return sig_.generics != kNoNode && NodeRef(&tree_, sig_.generics).first_child();
}

Tok FnItem::variadic() const {
  // Only the last parameter is looked at. With an empty list `last` is null, and the result is
  // kNoToken.
  const FnArg last(NodeRef(&tree_, sig_.params).last_child());
  return last && last.kind() == FnArgKind::Variadic ? last.dots() : kNoToken;
}

}  // namespace tamblor::syntax
