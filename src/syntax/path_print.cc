// Construction, copying and printing of paths, their arguments, lifetimes
// and return types; apart from their reading, so that the two compile in
// parallel.
#include <utility>

#include "syntax/types.h"

namespace tamblor::syntax {

// A lifetime that came in as a group goes back out as that one token; the early return keeps the
// apostrophe and the name from being printed after it.
void Lifetime::to_tokens(TokenStream& out) const {
  if (group) {
    out.push_back(*group);
    return;
  }
  apostrophe.to_tokens(out);
  out.push_back(ident);
}

// --- PathArguments

PathArguments::PathArguments() = default;
PathArguments::PathArguments(AngleBracketedArgs args) : v_(std::move(args)) {}
PathArguments::PathArguments(ParenthesizedArgs args) : v_(std::move(args)) {}
PathArguments::PathArguments(const PathArguments&) = default;
PathArguments::PathArguments(PathArguments&&) noexcept = default;
PathArguments& PathArguments::operator=(const PathArguments&) = default;
PathArguments& PathArguments::operator=(PathArguments&&) noexcept = default;
PathArguments::~PathArguments() = default;

const AngleBracketedArgs* PathArguments::angle_bracketed() const {
  return v_.get_if<AngleBracketedArgs>();
}

const ParenthesizedArgs* PathArguments::parenthesized() const {
  return v_.get_if<ParenthesizedArgs>();
}

// The variant holds one alternative at a time, so at most one of these branches prints, and a
// segment with no arguments prints nothing here.
void PathArguments::to_tokens(TokenStream& out) const {
  if (const AngleBracketedArgs* a = angle_bracketed()) a->to_tokens(out);
  if (const ParenthesizedArgs* p = parenthesized()) p->to_tokens(out);
}

// Angle brackets are ordinary tokens, not a group, so the arguments go straight to `out` between
// them. `Vec::<u8>` prints the `::` first; `Vec<u8>` has no `colon2` and starts at `<`.
void AngleBracketedArgs::to_tokens(TokenStream& out) const {
  if (colon2) colon2->to_tokens(out);
  lt.to_tokens(out);
  args.to_tokens(out);
  gt.to_tokens(out);
}

void ParenthesizedArgs::to_tokens(TokenStream& out) const {
  if (colon2) colon2->to_tokens(out);
  // Parentheses are a group, so the inputs need a stream of their own to be wrapped. The output
  // follows outside it: for `Fn(A) -> B`, `A` goes in `inner` and `-> B` after the group.
  TokenStream inner;
  inputs.to_tokens(inner);
  paren.wrap(std::move(inner), out);
  output.to_tokens(out);
}

void ConstArg::to_tokens(TokenStream& out) const {
  for (const TokenTree& t : tokens) out.push_back(t);
}

void Binding::to_tokens(TokenStream& out) const {
  out.push_back(ident);
  generics.to_tokens(out);
  eq.to_tokens(out);
  value.visit([&](const auto& v) { v.to_tokens(out); });
}

void Constraint::to_tokens(TokenStream& out) const {
  out.push_back(ident);
  generics.to_tokens(out);
  colon.to_tokens(out);
  bounds.to_tokens(out);
}

void GenericArgument::to_tokens(TokenStream& out) const {
  // The lambda is instantiated for each alternative, so a new kind of argument compiles only once
  // it has its own `to_tokens`.
  v.visit([&](const auto& a) { a.to_tokens(out); });
}

void PathSegment::to_tokens(TokenStream& out) const {
  out.push_back(ident);
  arguments.to_tokens(out);
}

void Path::to_tokens(TokenStream& out) const {
  if (leading_colon) leading_colon->to_tokens(out);
  segments.to_tokens(out);
}

// With neither arrow nor type, as in `fn f()`, nothing is printed.
void ReturnType::to_tokens(TokenStream& out) const {
  if (arrow) arrow->to_tokens(out);
  if (ty) ty->to_tokens(out);
}

}  // namespace tamblor::syntax
