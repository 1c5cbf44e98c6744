// Copying and printing of types and trait bounds; apart from their reading,
// so that the two compile in parallel.
#include <utility>

#include "syntax/types.h"

namespace tamblor::syntax {

// The header only declares the node structs before it defines Type, and several of them hold a
// Type by value. They are complete here, so the defaulted bodies can copy, move and destroy
// whichever node is held.
Type::Type(const Type&) = default;
Type::Type(Type&&) noexcept = default;
Type& Type::operator=(const Type&) = default;
Type& Type::operator=(Type&&) noexcept = default;
Type::~Type() = default;

void Type::to_tokens(TokenStream& out) const {
  // Calls the to_tokens of the node held. A node with an element type comes back through here for
  // it, so the recursion is as deep as the type is nested.
  v_.visit([&](const auto& node) { node.to_tokens(out); });
}

// --- Printing

void TypeSlice::to_tokens(TokenStream& out) const {
  TokenStream inner;
  elem.to_tokens(inner);
  brackets.wrap(std::move(inner), out);
}

void TypeArray::to_tokens(TokenStream& out) const {
  TokenStream inner;
  elem.to_tokens(inner);
  semi.to_tokens(inner);
  // The length was never parsed into a node, so its trees are copied as they stand: `[u8; 4]`
  // fills inner with `u8`, `;` and `4` before the brackets go round them.
  for (const TokenTree& t : len) inner.push_back(t);
  brackets.wrap(std::move(inner), out);
}

void TypePtr::to_tokens(TokenStream& out) const {
  star.to_tokens(out);
  out.push_back(mutability);
  elem.to_tokens(out);
}

void TypeReference::to_tokens(TokenStream& out) const {
  amp.to_tokens(out);
  if (lifetime) lifetime->to_tokens(out);
  if (mut_kw) out.push_back(*mut_kw);
  elem.to_tokens(out);
}

void BareFnArg::to_tokens(TokenStream& out) const {
  // Each part is tested on its own, so one sequence serves both forms: `x: u8` prints name, colon
  // and type, while `x: ...` has no type and ends with the dots.
  attributes_to_tokens(attrs, out);
  if (name) out.push_back(*name);
  if (colon) colon->to_tokens(out);
  if (ty) ty->to_tokens(out);
  if (dots) dots->to_tokens(out);
}

void Abi::to_tokens(TokenStream& out) const {
  out.push_back(extern_kw);
  if (name) out.push_back(*name);
}

void TypeBareFn::to_tokens(TokenStream& out) const {
  if (lifetimes) lifetimes->to_tokens(out);
  if (unsafe_kw) out.push_back(*unsafe_kw);
  if (abi) abi->to_tokens(out);
  out.push_back(fn_kw);
  TokenStream inner;
  inputs.to_tokens(inner);
  paren.wrap(std::move(inner), out);
  output.to_tokens(out);
}

void TypeNever::to_tokens(TokenStream& out) const { bang.to_tokens(out); }

void TypeTuple::to_tokens(TokenStream& out) const {
  TokenStream inner;
  // Nothing here adds a comma, so the one in `(A,)` has to come from elems. Without it the tokens
  // would read as a parenthesized type.
  elems.to_tokens(inner);
  paren.wrap(std::move(inner), out);
}

// Both parts are printed together because the path's first segments belong inside the angle
// brackets: `<T as Trait>::A` has the path `Trait::A` and position 1.
void TypePath::to_tokens(TokenStream& out) const { qpath_to_tokens(qself, path, out); }

void TypeTraitObject::to_tokens(TokenStream& out) const {
  if (dyn_kw) out.push_back(*dyn_kw);
  bounds.to_tokens(out);
}

void TypeImplTrait::to_tokens(TokenStream& out) const {
  out.push_back(impl_kw);
  bounds.to_tokens(out);
}

void TypeParen::to_tokens(TokenStream& out) const {
  TokenStream inner;
  elem.to_tokens(inner);
  paren.wrap(std::move(inner), out);
}

void TypeGroup::to_tokens(TokenStream& out) const {
  TokenStream inner;
  elem.to_tokens(inner);
  // Putting the invisible delimiters back keeps the element one unit. Without them, `A + B` behind
  // an `&` would read as `&A + B`.
  group.wrap(std::move(inner), out);
}

void TypeInfer::to_tokens(TokenStream& out) const { out.push_back(underscore); }

void TypeMacro::to_tokens(TokenStream& out) const {
  path.to_tokens(out);
  bang.to_tokens(out);
  out.push_back(group);
}

void TypeVerbatim::to_tokens(TokenStream& out) const {
  for (const TokenTree& t : tokens) out.push_back(t);
}

void LifetimeParam::to_tokens(TokenStream& out) const {
  attributes_to_tokens(attrs, out);
  lifetime.to_tokens(out);
  // Printed whether or not bounds follow, so `'a:` keeps its colon. A node built by hand with
  // bounds must set the colon too, since none is added here.
  if (colon) colon->to_tokens(out);
  bounds.to_tokens(out);
}

void BoundLifetimes::to_tokens(TokenStream& out) const {
  out.push_back(for_kw);
  lt.to_tokens(out);
  lifetimes.to_tokens(out);
  gt.to_tokens(out);
}

void TraitBound::to_tokens(TokenStream& out) const {
  TokenStream inner;
  // With parentheses the parts gather in inner, to be wrapped at the end; without them they go
  // straight to out and inner stays unused.
  TokenStream& target = paren ? inner : out;
  if (lifetimes) lifetimes->to_tokens(target);
  for (const TokenTree& m : modifiers) target.push_back(m);
  path.to_tokens(target);
  if (paren) paren->wrap(std::move(inner), out);
}

void PreciseCapture::to_tokens(TokenStream& out) const {
  for (const TokenTree& t : tokens) out.push_back(t);
}

void TypeParamBound::to_tokens(TokenStream& out) const {
  v.visit([&](const auto& b) { b.to_tokens(out); });
}

}  // namespace tamblor::syntax
