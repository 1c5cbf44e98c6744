/*
 * Navigates the syntax tree's flat node array and picks the source span that stands for a node.
 * Children are found by starting at the id after the parent and hopping along `next` until the
 * parent's own `next`. Searches that find nothing return a handle that tests false, and span
 * searches fall back to the call site.
 */
#include "syntax/tree.h"

namespace tamblor::syntax {

// A leaf's `next` is the id right after it: node 4 with `next` 5 has no child, with `next` 7 its
// first child is 5.
NodeRef NodeRef::first_child() const {
  const NodeId c = after(id_);
  return c < node().next ? NodeRef(tree_, c) : NodeRef(tree_, kNoNode);
}

NodeRef NodeRef::next_sibling() const { return NodeRef(tree_, node().next); }

size_t NodeRef::child_count() const {
  size_t n = 0;
  const NodeId end = node().next;
  for (NodeId c = after(id_); c < end; c = (*tree_)[c].next) ++n;
  return n;
}

NodeRef NodeRef::child(size_t i) const {
  const NodeId end = node().next;
  for (NodeId c = after(id_); c < end; c = (*tree_)[c].next) {
    // `i` is tested before it is decremented, so 0 picks the first child.
    if (i-- == 0) return NodeRef(tree_, c);
  }
  return NodeRef(tree_, kNoNode);
}

NodeRef NodeRef::last_child() const {
  NodeId last = kNoNode;
  const NodeId end = node().next;
  for (NodeId c = after(id_); c < end; c = (*tree_)[c].next) last = c;
  return NodeRef(tree_, last);
}

NodeRef NodeRef::child_of_kind(NodeKind kind) const {
  const NodeId end = node().next;
  for (NodeId c = after(id_); c < end; c = (*tree_)[c].next) {
    if ((*tree_)[c].kind == kind) return NodeRef(tree_, c);
  }
  return NodeRef(tree_, kNoNode);
}

Span first_source_span(TokenView tokens, Span call_site) {
  for (const TokenTree t : tokens) {
    if (t.has_source_position()) return t.span();
  }
  return call_site;
}

namespace {

// The first tree of [begin, end) of `stream` with a source position, or
// kNoToken.
Tok first_positioned(const TokenStream& stream, Tok begin, Tok end) {
  // `end_index` steps over a group's contents, so a group counts as one tree.
  for (Tok t = begin; t < end; t = stream.tree(t).end_index()) {
    if (stream.tree(t).has_source_position()) return t;
  }
  return kNoToken;
}

// A path's own tokens are its segments and the `::` before each segment
// but the first (and before the first, for a leading `::`): in a qualified
// path `<T as a::B>::c` they are `a :: B :: c`, the last `::` standing
// after the `>`.
Span path_span(Path path, Span call_site) {
  const TokenStream& stream = path.stream();
  const SyntaxTree& nodes = *path.tree();
  const NodeId end = path.node().next;
  for (NodeId s = after(path.id()); s < end; s = nodes[s].next) {
    const Tok begin = nodes[s].begin;
    // The separator is the two colon records before the segment. In `<T as a::B>::c`, `c` is
    // record 10 and its `::` records 8 and 9, so the `>` at 7 is skipped. `begin >= 2` keeps the
    // unsigned subtraction from wrapping.
    if ((s > after(path.id()) || path.has_leading_colon()) && begin >= 2) {
      const Tok sep = first_positioned(stream, begin - 2, begin);
      if (sep != kNoToken) return stream.tree(sep).span();
    }
    const Tok t = first_positioned(stream, begin, nodes[s].end);
    if (t != kNoToken) return stream.tree(t).span();
  }
  return call_site;
}

}  // namespace

Span node_span(NodeRef node, Span call_site) {
  if (!node) return call_site;
  if (node.kind() == NodeKind::Path) return path_span(Path(node), call_site);
  return first_source_span(node.tokens(), call_site);
}

PathSegment Path::segment(size_t i) const { return PathSegment(child(i)); }

PathSegment Path::last_segment() const { return PathSegment(last_child()); }

AngleBracketedArgs PathArguments::angle_bracketed() const {
  // The none test comes first because `kind()` reads the node.
  if (!*this || kind() != PathArgumentsKind::AngleBracketed)
    return AngleBracketedArgs(tree_, kNoNode);
  return AngleBracketedArgs(*this);
}

Type GenericArgument::type() const {
  if (kind() != GenericArgumentKind::Type) return Type(tree_, kNoNode);
  return Type(child_of_kind(NodeKind::Type));
}

}  // namespace tamblor::syntax
