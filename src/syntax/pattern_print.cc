// Copying and printing of patterns; apart from their reading, so that the
// two compile in parallel.
#include "syntax/pattern.h"

#include <utility>

namespace tamblor::syntax {

// The header only forward-declares the node types before `Pat`, so these members are defaulted
// here, where the nodes are complete and can be copied or destroyed.
Pat::Pat(const Pat&) = default;
Pat::Pat(Pat&&) noexcept = default;
Pat& Pat::operator=(const Pat&) = default;
Pat& Pat::operator=(Pat&&) noexcept = default;
Pat::~Pat() = default;

// Dispatches on the node held. Nodes that contain patterns call back into this method, so a nested
// pattern prints depth first, in source order.
void Pat::to_tokens(TokenStream& out) const {
  v_.visit([&](const auto& node) { node.to_tokens(out); });
}

// --- Printing

void PatIdent::to_tokens(TokenStream& out) const {
  if (ref_kw) out.push_back(*ref_kw);
  if (mut_kw) out.push_back(*mut_kw);
  out.push_back(ident);
  if (at) at->to_tokens(out);
  if (subpat) subpat->to_tokens(out);
}

void PatWild::to_tokens(TokenStream& out) const { out.push_back(underscore); }

void PatRest::to_tokens(TokenStream& out) const { dots.to_tokens(out); }

void PatTuple::to_tokens(TokenStream& out) const {
  // The elements are gathered apart because `wrap` takes the finished contents of the group; an
  // empty list still yields `()`.
  TokenStream inner;
  elems.to_tokens(inner);
  paren.wrap(std::move(inner), out);
}

void PatStruct::to_tokens(TokenStream& out) const {
  qpath_to_tokens(qself, path, out);
  // The braces are already a whole group token, so they are pushed as they stand, with no inner
  // stream or `wrap`.
  out.push_back(braces);
}

void PatTupleStruct::to_tokens(TokenStream& out) const {
  // The path stays outside the group: for `Some(x)`, `Some` goes to `out` and only `x` to `inner`.
  qpath_to_tokens(qself, path, out);
  TokenStream inner;
  elems.to_tokens(inner);
  paren.wrap(std::move(inner), out);
}

void PatSlice::to_tokens(TokenStream& out) const {
  TokenStream inner;
  elems.to_tokens(inner);
  brackets.wrap(std::move(inner), out);
}

void PatReference::to_tokens(TokenStream& out) const {
  amp.to_tokens(out);
  if (mut_kw) out.push_back(*mut_kw);
  pat.to_tokens(out);
}

void PatLit::to_tokens(TokenStream& out) const {
  for (const TokenTree& t : tokens) out.push_back(t);
}

// The limits are printed in every case, the ends only when present: `..=5` has no start and `5..`
// no end.
void PatRange::to_tokens(TokenStream& out) const {
  if (start) start->to_tokens(out);
  limits.to_tokens(out);
  if (end) end->to_tokens(out);
}

void PatPath::to_tokens(TokenStream& out) const { qpath_to_tokens(qself, path, out); }

void PatOr::to_tokens(TokenStream& out) const {
  if (leading_vert) leading_vert->to_tokens(out);
  cases.to_tokens(out);
}

void PatParen::to_tokens(TokenStream& out) const {
  TokenStream inner;
  pat.to_tokens(inner);
  paren.wrap(std::move(inner), out);
}

void PatMacro::to_tokens(TokenStream& out) const {
  path.to_tokens(out);
  bang.to_tokens(out);
  out.push_back(group);
}

void PatBox::to_tokens(TokenStream& out) const {
  out.push_back(box_kw);
  pat.to_tokens(out);
}

// Putting the invisible delimiters back keeps the contents one unit: an `A | B` that arrived as a
// fragment behind `&` still belongs to the `&` as a whole.
void PatGroup::to_tokens(TokenStream& out) const {
  TokenStream inner;
  pat.to_tokens(inner);
  group.wrap(std::move(inner), out);
}

}  // namespace tamblor::syntax
