// Construction, copying and printing of function items; apart from their
// reading, so that the two compile in parallel.
#include "syntax/item.h"

#include <utility>

namespace tamblor::syntax {

// Writes a function item and its parts back out as tokens, in source order. Each to_tokens appends
// to the caller's stream and hands nested parts to their own to_tokens, so FnItem's call runs
// through attributes, visibility and signature down to the parameters. Optional parts that are
// unset add nothing. Contents of a delimited group are first collected in a fresh stream, which
// the group then wraps into the output.
FnItem::FnItem(List<Attribute> attrs, Visibility vis, Signature sig, TokenTree body)
    : attrs(std::move(attrs)), vis(std::move(vis)), sig(std::move(sig)), body(std::move(body)) {}
FnItem::FnItem(FnItem&&) noexcept = default;
FnItem& FnItem::operator=(FnItem&&) noexcept = default;
FnItem::~FnItem() = default;

void Visibility::to_tokens(TokenStream& out) const {
  TokenStream grouped;
  // With `group` set, the tokens collect in `grouped` and are wrapped at the end. That happens
  // even when `pub_kw` is unset, so an empty visibility in a group still yields its empty group.
  TokenStream& target = group ? grouped : out;
  if (pub_kw) {
    target.push_back(*pub_kw);
    if (paren) {
      TokenStream inner;
      if (in_kw) inner.push_back(*in_kw);
      if (path) path->to_tokens(inner);
      paren->wrap(std::move(inner), target);
    }
  }
  if (group) group->wrap(std::move(grouped), out);
}

void Receiver::to_tokens(TokenStream& out) const {
  attributes_to_tokens(attrs, out);
  if (amp) amp->to_tokens(out);
  if (lifetime) lifetime->to_tokens(out);
  if (mut_kw) out.push_back(*mut_kw);
  out.push_back(self_kw);
}

void PatType::to_tokens(TokenStream& out) const {
  attributes_to_tokens(attrs, out);
  pat.to_tokens(out);
  colon.to_tokens(out);
  ty.to_tokens(out);
}

void BareTypeArg::to_tokens(TokenStream& out) const {
  attributes_to_tokens(attrs, out);
  ty.to_tokens(out);
}

void Variadic::to_tokens(TokenStream& out) const {
  attributes_to_tokens(attrs, out);
  if (pat) pat->to_tokens(out);
  if (colon) colon->to_tokens(out);
  dots.to_tokens(out);
}

void FnArg::to_tokens(TokenStream& out) const {
  v.visit([&](const auto& a) { a.to_tokens(out); });
}

void Signature::to_tokens(TokenStream& out) const {
  if (const_kw) out.push_back(*const_kw);
  if (async_kw) out.push_back(*async_kw);
  if (unsafe_kw) out.push_back(*unsafe_kw);
  if (abi) abi->to_tokens(out);
  out.push_back(fn_kw);
  out.push_back(ident);
  generics.to_tokens(out);
  TokenStream inner;
  inputs.to_tokens(inner);
  paren.wrap(std::move(inner), out);
  output.to_tokens(out);
  if (where_clause) where_clause->to_tokens(out);
}

const Variadic* Signature::variadic() const {
  // The test for empty comes first because back() needs at least one element.
  return inputs.empty() ? nullptr : inputs.back().variadic();
}

void FnItem::to_tokens(TokenStream& out) const {
  attributes_to_tokens(attrs, out);
  vis.to_tokens(out);
  sig.to_tokens(out);
  // The body goes out as the single tree it is held as, without being entered.
  out.push_back(body);
}

}  // namespace tamblor::syntax
