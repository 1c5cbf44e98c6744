// Paths, their arguments, lifetimes, return types, bounds and ABIs.
#include <cstdint>

#include "syntax/grammar.h"

// Unoptimised, GCC takes the usual operator delete that gives a Descent's
// frame back for a mismatch with the operator new that takes the
// coroutine's parameters, which the standard pairs with it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tamblor::syntax {

// --- Lifetime

Result<Tok> parse_lifetime(Reader& reader) {
  if (!reader.peek_lifetime()) return reader.error("expected lifetime");
  const Tok first = reader.position();
  take_lifetime(reader);
  return first;
}

void take_lifetime(Reader& reader) {
  // A `$l:lifetime` fragment is one invisible group, read whole.
  const Tok first = reader.next();
  if (!reader.stream().tree(first).is_group()) reader.next();
}

namespace {

bool is_segment_tree(const TokenTree& t) {
  if (!t.is_ident()) return false;
  if (t.is_raw()) return true;
  const std::string_view s = t.text();
  return !is_reserved_word(s) || s == "self" || s == "super" || s == "crate" || s == "Self" ||
         s == "$crate";
}

bool is_segment_ident(const Reader& reader, size_t n) {
  return reader.has(n) && is_segment_tree(reader.peek(n));
}

// The contents of the invisible group `t` when it is one that is read
// through: not opaque, and not nested deeper than the reader reads.
bool is_open_invisible(const TokenTree& t) { return t.is_group(Delimiter::None) && !t.is_opaque(); }

// A macro_rules `$p:path` fragment arrives as an invisible group (inside
// further ones when a compiler forwards a fragment as another), and the
// compiler reads it as a whole path wherever a path may start. True for an
// invisible group whose contents start a path; a `$t:ty` fragment holding a
// path passes too. Groups nested deeper than the reader reads are none.
bool is_path_fragment(const TokenStream& stream, Tok t) {
  for (uint32_t depth = 0; depth < kMaxFragmentNesting && is_open_invisible(stream.tree(t));
       ++depth) {
    const Tok end = stream.tree(t).end_index();
    const Tok first = t + 1;
    if (first == end) return false;
    const TokenTree f = stream.tree(first);
    const bool colon2 = first + 2 < end && f.is_punct(':') && f.spacing() == Spacing::Joint &&
                        stream.tree(first + 1).is_punct(':');
    if (colon2) return is_segment_tree(stream.tree(first + 2));
    if (is_segment_tree(f)) return true;
    t = first;
  }
  return false;
}

bool peek_path_fragment(const Reader& reader) {
  return reader.has() && is_path_fragment(reader.stream(), reader.position());
}

// `$x:literal`, `$b:block` and `$e:expr` fragments arrive as invisible
// groups; as a generic argument the compiler takes one that holds a
// literal, a negated literal or a block as a const argument.
bool is_const_fragment(const TokenStream& stream, Tok t) {
  for (uint32_t depth = 0; depth < kMaxFragmentNesting && is_open_invisible(stream.tree(t));
       ++depth) {
    const Tok end = stream.tree(t).end_index();
    const Tok first = t + 1;
    if (first == end) return false;
    const TokenTree f = stream.tree(first);
    if (f.is_literal() || f.is_ident("true") || f.is_ident("false") ||
        f.is_group(Delimiter::Brace)) {
      return true;
    }
    const Tok second = f.end_index();
    if (f.is_punct('-')) return second < end && stream.tree(second).is_literal();
    if (f.is_ident("unsafe")) return second < end && stream.tree(second).is_group(Delimiter::Brace);
    t = first;
  }
  return false;
}

// A string literal, or a `$x:literal` or `$e:expr` fragment holding only one
// (invisible groups, which the compiler reads through for the ABI string).
bool is_abi_string(const TokenStream& stream, Tok t) {
  for (uint32_t depth = 0; depth < kMaxFragmentNesting && is_open_invisible(stream.tree(t)) &&
                           t + 1 < stream.tree(t).end_index() &&
                           stream.tree(t + 1).end_index() == stream.tree(t).end_index();
       ++depth) {
    t = t + 1;
  }
  const TokenTree tree = stream.tree(t);
  return tree.is_literal() &&
         (tree.literal_kind() == LiteralKind::Str || tree.literal_kind() == LiteralKind::StrRaw);
}

// `use<'a, T>`, kept as read.
Result<Tok> parse_precise_capture(Reader& reader) {
  const Tok first = reader.next();
  reader.next();
  while (!reader.at_end() && !reader.peek_punct(">")) reader.next();
  if (reader.at_end()) return reader.expected_punct(">");
  reader.next();
  return first;
}

}  // namespace

bool peek_path_start(const Reader& reader) {
  if (reader.peek_punct("::")) return is_segment_ident(reader, 2);
  return is_segment_ident(reader, 0) || peek_path_fragment(reader);
}

size_t plain_path_width(const Reader& reader, PathStyle style) {
  // Longer paths take the general parse, which keeps this linear.
  constexpr size_t kMaxWidth = 64;
  size_t n = 0;
  if (reader.peek_punct("::")) {
    n = 2;
  } else if (peek_path_fragment(reader)) {
    return 0;
  }
  // Every tree read so far is one record (an identifier or a `:`), so the
  // tree `k` places ahead is the record `k` after the position: no walk.
  const TokenStream& stream = reader.stream();
  const TokenRecord* records = stream.records();
  const Tok pos = reader.position();
  const size_t left = reader.end_index() - pos;
  auto punct = [&](size_t k, char c) {
    return k < left && records[pos + k].kind == static_cast<uint8_t>(TokenTree::Kind::Punct) &&
           records[pos + k].detail == static_cast<uint8_t>(c);
  };
  auto colon2 = [&](size_t k) {
    return punct(k, ':') && (records[pos + k].flags & TokenRecord::kJointOrRaw) != 0 &&
           punct(k + 1, ':');
  };
  auto paren = [&](size_t k) {
    return k < left && records[pos + k].kind == static_cast<uint8_t>(TokenTree::Kind::Group) &&
           records[pos + k].detail == static_cast<uint8_t>(Delimiter::Parenthesis);
  };
  auto segment = [&](size_t k) { return k < left && is_segment_tree(stream.tree(pos + k)); };
  while (n < kMaxWidth) {
    if (!segment(n)) return 0;
    ++n;
    if (style == PathStyle::Type && (punct(n, '<') || paren(n))) return 0;
    if (!colon2(n)) return n;
    if (style != PathStyle::Mod && punct(n + 2, '<')) return 0;
    if (style == PathStyle::Type && paren(n + 2)) return 0;
    if (!segment(n + 2)) return n;
    n += 2;
  }
  return 0;
}

NodeId take_plain_path(Reader& reader, size_t width) {
  // Each tree of a plain path is one record: an identifier or a `:`.
  const Tok end = reader.position() + static_cast<Tok>(width);
  const NodeId path = reader.open(NodeKind::Path);
  if (reader.take_punct("::") != kNoToken) reader.node(path).flags |= Node::kLeadingColon;
  while (true) {
    const NodeId segment = reader.open(NodeKind::PathSegment);
    reader.next();
    reader.close(reader.open(NodeKind::PathArguments));
    reader.close(segment);
    if (reader.position() >= end) break;
    reader.take_punct("::");
  }
  reader.close(path);
  return path;
}

bool peek_const_arg(const Reader& reader) {
  if (!reader.has()) return false;
  if (is_const_fragment(reader.stream(), reader.position())) return true;
  const TokenTree t = reader.peek();
  if (t.is_ident()) {
    if (t.is_raw()) return false;
    const std::string_view w = t.text();
    return w == "true" || w == "false";
  }
  if (t.is_literal()) return true;
  if (t.is_group(Delimiter::Brace)) return true;
  return t.is_punct('-') && reader.peek_literal(1);
}

Result<Tok> parse_const_arg(Reader& reader) {
  if (!peek_const_arg(reader)) return reader.error("expected a literal or a block");
  const Tok first = reader.position();
  if (reader.peek_punct("-")) reader.next();
  reader.next();
  return first;
}

Result<Tok> parse_abi(Reader& reader) {
  Result<Tok> extern_kw = reader.expect_keyword("extern");
  if (!extern_kw) return std::move(extern_kw).error();
  if (reader.has() && is_abi_string(reader.stream(), reader.position())) return reader.next();
  return kNoToken;
}

// --- Bounds

Result<Tok> parse_lifetime_param(Reader& reader) {
  const Tok first = reader.position();
  Result<uint32_t> attrs = parse_outer_attributes(reader);
  if (!attrs) return std::move(attrs).error();
  Result<Tok> lifetime = parse_lifetime(reader);
  if (!lifetime) return std::move(lifetime).error();
  if (reader.peek_colon()) {
    reader.take_punct(":");
    while (reader.peek_lifetime()) {
      take_lifetime(reader);
      if (reader.take_punct("+") == kNoToken) break;
    }
  }
  return first;
}

Result<Tok> parse_bound_lifetimes(Reader& reader) {
  Result<Tok> for_kw = reader.expect_keyword("for");
  if (!for_kw) return std::move(for_kw).error();
  Result<Tok> lt = reader.expect_punct("<");
  if (!lt) return std::move(lt).error();
  while (!reader.peek_punct(">")) {
    Result<Tok> param = parse_lifetime_param(reader);
    if (!param) return std::move(param).error();
    if (reader.take_punct(",") == kNoToken) break;
  }
  Result<Tok> gt = reader.expect_punct(">");
  if (!gt) return std::move(gt).error();
  return *for_kw;
}

bool peek_bound_lifetimes(const Reader& reader) {
  return reader.peek_keyword("for") && reader.peek_punct("<", 1);
}

namespace {

// `[const]`.
bool peek_const_brackets(const Reader& reader) {
  if (!reader.peek_group(Delimiter::Bracket) || reader.peek().is_opaque()) return false;
  const Reader inner = reader.enter_group_at(reader.position());
  return inner.peek_keyword("const") && inner.has(0) && !inner.has(1);
}

// Whether the word at the reader (`async`) is a modifier: a bound's path or
// its polarity follows.
bool peek_modifier_word(const Reader& reader) {
  if (!reader.peek_ident() || reader.peek(0).is_raw() ||
      word_in_type(reader.peek(0).text()) != WordInType::ModifierBeforeBound) {
    return false;
  }
  Reader after = reader.fork();
  after.next();
  return after.peek_punct("?") || after.peek_punct("!") || peek_path_start(after);
}

}  // namespace

bool peek_modifier(const Reader& reader) {
  return reader.peek_punct("?") || (reader.peek_punct("!") && !reader.peek_punct("!=")) ||
         (reader.peek_punct("~") && reader.peek_keyword("const", 1)) ||
         reader.peek_keyword("const") || peek_const_brackets(reader) || peek_modifier_word(reader);
}

bool peek_bound_start(const Reader& reader) {
  return reader.peek_lifetime() || reader.peek_group(Delimiter::Parenthesis) ||
         peek_modifier(reader) || peek_bound_lifetimes(reader) ||
         (reader.peek_keyword("use") && reader.peek_punct("<", 1)) || peek_path_start(reader);
}

namespace descent {
namespace {

// Dispatching parses such as parse_parenthesized are no coroutines: they
// read what nests nothing and give the caller the parse to await for the
// rest.

// The types of `(A, B) -> R`, in `inner`, and the return type, into the
// node `args`.
Descent<NodeId> parse_parenthesized_types(Reader& reader, Reader inner, NodeId args) {
  while (!inner.at_end()) {
    Step<NodeId> ty = co_await descent::parse_type(inner);
    if (!ty) co_return ty;
    if (inner.take_punct(",") == kNoToken) break;
  }
  Step<NodeId> output = co_await descent::parse_return_type(reader, false);
  if (!output) co_return output;
  reader.close(args);
  co_return args;
}

// `(A, B) -> R` after an optional `::`, into the node `args`; or `(..)`,
// return type notation, which has no return type.
Descent<NodeId> parse_parenthesized(Reader& reader, NodeId args) {
  reader.node(args).sub = static_cast<uint8_t>(PathArgumentsKind::Parenthesized);
  reader.take_punct("::");
  Result<Reader> inner = reader.enter(Delimiter::Parenthesis, "parentheses");
  if (!inner) return Descent<NodeId>(reader, std::move(inner).error());
  if (inner->peek_punct("..") && !inner->peek_punct("...") && !inner->peek_punct("..=")) {
    inner->take_punct("..");
    if (!inner->at_end()) return Descent<NodeId>(reader, inner->expected_punct(")"));
    reader.close(args);
    return Descent<NodeId>(reader, args);
  }
  return parse_parenthesized_types(reader, std::move(*inner), args);
}

// A `$p:path` fragment as a whole path: the compiler takes neither arguments
// nor further segments after one. It is kept as a single segment whose
// identifier is the group, printed back whole; its contents, in `inner`,
// must be a path. The segment's nodes are those from `nodes` on.
Descent<NodeId> parse_path_fragment(Reader& reader, Reader inner, NodeId path, NodeId segment,
                                    uint32_t nodes) {
  Step<NodeId> contents = co_await descent::parse_path(inner, PathStyle::Type);
  if (!contents) co_return contents;
  // The segment holds no arguments: the contents' nodes go.
  List<Node>& tree = reader.context().tree->nodes;
  while (tree.size() > nodes) tree.pop_back();
  reader.close(reader.open(NodeKind::PathArguments));
  reader.close(segment);
  reader.close(path);
  co_return path;
}

// Reads segments into the Path node `path` until no `::` with a segment
// after it follows, and closes it. A segment's arguments are read here, but
// for parenthesized ones.
Descent<NodeId> parse_segments(Reader& reader, PathStyle style, NodeId path) {
  while (true) {
    if (!is_segment_ident(reader, 0)) co_return reader.error("expected identifier");
    const NodeId segment = reader.open(NodeKind::PathSegment);
    reader.next();
    // The arguments (a PathArguments node, whose range is empty when there
    // are none).
    const NodeId args = reader.open(NodeKind::PathArguments);
    const bool turbofish =
        style != PathStyle::Mod && reader.peek_punct("::") && reader.peek_punct("<", 2);
    if (turbofish || (style == PathStyle::Type && reader.peek_punct("<"))) {
      reader.node(args).sub = static_cast<uint8_t>(PathArgumentsKind::AngleBracketed);
      if (turbofish) reader.take_punct("::");
      reader.take_punct("<");
      while (!reader.peek_punct(">")) {
        Step<NodeId> arg = co_await descent::parse_generic_argument(reader);
        if (!arg) co_return arg;
        if (reader.take_punct(",") == kNoToken) break;
      }
      if (reader.take_punct(">") == kNoToken) co_return reader.expected_punct(">");
      reader.close(args);
    } else if (style == PathStyle::Type &&
               (reader.peek_group(Delimiter::Parenthesis) ||
                (reader.peek_punct("::") && reader.peek_group(Delimiter::Parenthesis, 2)))) {
      Step<NodeId> parenthesized = co_await parse_parenthesized(reader, args);
      if (!parenthesized) co_return parenthesized;
    } else {
      reader.close(args);
    }
    reader.close(segment);
    if (!reader.peek_punct("::") || !is_segment_ident(reader, 2)) break;
    reader.take_punct("::");
  }
  reader.close(path);
  co_return path;
}

}  // namespace

Descent<NodeId> parse_path(Reader& reader, PathStyle style) {
  if (const size_t width = plain_path_width(reader, style); width != 0) {
    return Descent<NodeId>(reader, take_plain_path(reader, width));
  }
  const NodeId path = reader.open(NodeKind::Path);
  if (reader.take_punct("::") != kNoToken) {
    reader.node(path).flags |= Node::kLeadingColon;
  } else if (peek_path_fragment(reader)) {
    const NodeId segment = reader.open(NodeKind::PathSegment);
    const uint32_t nodes = static_cast<uint32_t>(reader.context().tree->nodes.size());
    Result<Reader> inner = reader.enter_next_group();
    if (!inner) return Descent<NodeId>(reader, std::move(inner).error());
    return parse_path_fragment(reader, std::move(*inner), path, segment, nodes);
  }
  return parse_segments(reader, style, path);
}

namespace {

// `<T as Trait>::a::b` or `<T>::a`, after the `<`.
Descent<NodeId> parse_qself_path(Reader& reader, PathStyle style, uint32_t* position) {
  Step<NodeId> ty = co_await descent::parse_type(reader);
  if (!ty) co_return ty;
  // The path node holds the trait's segments, then the rest.
  NodeId path = kNoNode;
  if (reader.take_keyword("as") != kNoToken) {
    Step<NodeId> trait_path = co_await descent::parse_path(reader, PathStyle::Type);
    if (!trait_path) co_return trait_path;
    path = *trait_path;
    *position = static_cast<uint32_t>(NodeRef(reader.context().tree, path).child_count());
  }
  if (reader.take_punct(">") == kNoToken) co_return reader.expected_punct(">");
  if (reader.take_punct("::") == kNoToken) co_return reader.expected_punct("::");
  if (path == kNoNode) {
    // `<T>::a`: the `::` after `>` is the path's leading one.
    path = reader.open(NodeKind::Path);
    reader.node(path).flags |= Node::kLeadingColon;
    *position = 0;
  }
  co_return co_await parse_segments(reader, style, path);
}

}  // namespace

Descent<NodeId> parse_qpath(Reader& reader, PathStyle style, bool* qualified, uint32_t* position) {
  if (!reader.peek_punct("<")) return descent::parse_path(reader, style);
  *qualified = true;
  reader.take_punct("<");
  return parse_qself_path(reader, style, position);
}

namespace {

// `Item = T`, `Item<'a> = T` and `Item: Bound`, after `Item` (or `Item<'a>`)
// has been read as a type.
Descent<NodeId> parse_assoc_argument(Reader& reader, NodeId arg) {
  if (reader.peek_colon()) {
    reader.node(arg).sub = static_cast<uint8_t>(GenericArgumentKind::Constraint);
    reader.take_punct(":");
    return parse_bounds_then_close(reader, true, true, arg);
  }
  reader.node(arg).sub = static_cast<uint8_t>(GenericArgumentKind::Binding);
  reader.take_punct("=");
  if (!peek_const_arg(reader)) return parse_type_then_close(reader, true, arg);
  Result<Tok> c = parse_const_arg(reader);
  if (!c) return Descent<NodeId>(reader, std::move(c).error());
  reader.close(arg);
  return Descent<NodeId>(reader, arg);
}

// Whether the type `ty`, read as a generic argument, can be the name of an
// associated item before `=` or `:`: a path of one segment, with any
// arguments (`Item<'a> = T`, `Item(): Send`, `Item(..): Send`; the
// parenthesized ones are refused only after expansion).
bool names_assoc_item(Reader& reader, NodeId ty) {
  const Type t(reader.context().tree, ty);
  const Path path = t.path();
  return t.kind() == TypeKind::Path && !t.is_qualified() && !path.has_leading_colon() &&
         path.segment_count() == 1;
}

// After a type argument `ty`, in the node `arg`: an associated item's
// binding or constraint when it names one and `=` or `:` follows.
Descent<NodeId> finish_type_argument(Reader& reader, NodeId arg, NodeId ty) {
  bool binding = reader.peek_punct("=") && !reader.peek_punct("==") && !reader.peek_punct("=>");
  if ((binding || reader.peek_colon()) && names_assoc_item(reader, ty)) {
    return parse_assoc_argument(reader, arg);
  }
  reader.close(arg);
  return Descent<NodeId>(reader, arg);
}

// A type argument, or an associated item's binding or constraint that
// starts as one, into the node `arg`.
Descent<NodeId> parse_type_argument(Reader& reader, NodeId arg) {
  Step<NodeId> ty = co_await descent::parse_type(reader);
  if (!ty) co_return ty;
  co_return co_await finish_type_argument(reader, arg, *ty);
}

// A lifetime or const argument, which nests nothing, into the node `arg`.
Result<NodeId> parse_plain_argument(Reader& reader, NodeId arg, GenericArgumentKind kind) {
  reader.node(arg).sub = static_cast<uint8_t>(kind);
  Result<Tok> r =
      kind == GenericArgumentKind::Lifetime ? parse_lifetime(reader) : parse_const_arg(reader);
  if (!r) return std::move(r).error();
  reader.close(arg);
  return arg;
}

}  // namespace

Descent<NodeId> parse_generic_argument(Reader& reader) {
  const NodeId arg = reader.open(NodeKind::GenericArgument);
  // `'a + Trait` is a trait object.
  if (reader.peek_lifetime() && !reader.peek_punct("+", reader.lifetime_width())) {
    return finished(reader, parse_plain_argument(reader, arg, GenericArgumentKind::Lifetime));
  }
  if (peek_const_arg(reader)) {
    return finished(reader, parse_plain_argument(reader, arg, GenericArgumentKind::Const));
  }
  // `$t = u8`, `$t: Bound`: the compiler takes a type or path fragment as
  // the associated item's name, as it takes an identifier.
  if (reader.peek_group(Delimiter::None) && peek_path_start(reader) &&
      ((reader.peek_punct("=", 1) && !reader.peek_punct("==", 1) && !reader.peek_punct("=>", 1)) ||
       reader.peek_colon(1))) {
    reader.next();
    return parse_assoc_argument(reader, arg);
  }
  reader.node(arg).sub = static_cast<uint8_t>(GenericArgumentKind::Type);
  const NodeId ty = take_leaf_type(reader, true);
  if (ty == kNoNode) return parse_type_argument(reader, arg);
  return finish_type_argument(reader, arg, ty);
}

Descent<NodeId> parse_return_type(Reader& reader, bool allow_plus) {
  const NodeId ret = reader.open(NodeKind::ReturnType);
  if (reader.take_punct("->") != kNoToken) return parse_type_then_close(reader, allow_plus, ret);
  reader.close(ret);
  return Descent<NodeId>(reader, ret);
}

namespace {

// The path of a trait bound that starts at `first`.
Descent<Tok> parse_bound_path(Reader& reader, Tok first) {
  Step<NodeId> path = co_await descent::parse_path(reader, PathStyle::Type);
  if (!path) co_return path.error();
  co_return first;
}

}  // namespace

Descent<Tok> parse_trait_bound(Reader& reader) {
  const Tok first = reader.position();
  if (peek_bound_lifetimes(reader)) {
    Result<Tok> lifetimes = parse_bound_lifetimes(reader);
    if (!lifetimes) return Descent<Tok>(reader, std::move(lifetimes).error());
  }
  // Constness (`~const`, `[const]`, `const`), asyncness and polarity (`?`,
  // `!`): the compiler's parser takes them all and gates or refuses them
  // only later.
  while (peek_modifier(reader)) {
    if (reader.peek_punct("~")) reader.next();
    reader.next();
  }
  if (const size_t width = plain_path_width(reader, PathStyle::Type); width != 0) {
    take_plain_path(reader, width);
    return Descent<Tok>(reader, first);
  }
  return parse_bound_path(reader, first);
}

// --- Bounds

namespace {

// `(Trait)`, the bound in `inner` starting at `first`.
Descent<Tok> parse_paren_bound(Reader& /*reader*/, Reader inner, Tok first) {
  Step<Tok> bound = co_await descent::parse_trait_bound(inner);
  if (!bound) co_return bound;
  co_return first;
}

// One bound: `'a`, a trait, or `use<...>`.
Descent<Tok> parse_bound(Reader& reader) {
  if (reader.peek_lifetime()) return finished(reader, parse_lifetime(reader));
  if (reader.peek_keyword("use") && reader.peek_punct("<", 1)) {
    return finished(reader, parse_precise_capture(reader));
  }
  if (reader.peek_group(Delimiter::Parenthesis)) {
    const Tok first = reader.position();
    Result<Reader> inner = reader.enter_next_group();
    if (!inner) return Descent<Tok>(reader, std::move(inner).error());
    return parse_paren_bound(reader, std::move(*inner), first);
  }
  if (!peek_bound_start(reader))
    return Descent<Tok>(reader, reader.error("expected a trait bound"));
  return descent::parse_trait_bound(reader);
}

}  // namespace

Descent<Tok> parse_bounds(Reader& reader, bool allow_plus, bool allow_empty) {
  const Tok first = reader.position();
  if (allow_empty && !peek_bound_start(reader)) co_return first;
  while (true) {
    Step<Tok> bound = co_await parse_bound(reader);
    if (!bound) co_return bound;
    if (!allow_plus || !reader.peek_punct("+")) break;
    reader.take_punct("+");
    if (!peek_bound_start(reader)) break;
  }
  co_return first;
}

}  // namespace descent

Result<NodeId> parse_path(Reader& reader, PathStyle style) {
  return descent::parse_path(reader, style).run(reader);
}

Result<NodeId> parse_qpath(Reader& reader, PathStyle style, bool* qualified, uint32_t* position) {
  return descent::parse_qpath(reader, style, qualified, position).run(reader);
}

Result<NodeId> parse_generic_argument(Reader& reader) {
  return descent::parse_generic_argument(reader).run(reader);
}

Result<NodeId> parse_return_type(Reader& reader, bool allow_plus) {
  return descent::parse_return_type(reader, allow_plus).run(reader);
}

Result<Tok> parse_trait_bound(Reader& reader) {
  return descent::parse_trait_bound(reader).run(reader);
}

Result<Tok> parse_bounds(Reader& reader, bool allow_plus, bool allow_empty) {
  return descent::parse_bounds(reader, allow_plus, allow_empty).run(reader);
}

}  // namespace tamblor::syntax

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
