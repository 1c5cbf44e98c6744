/*
 * Builds generic parameter lists and where clauses as nodes that hold their own tokens, and writes
 * them back. Each parse function settles the kind of an element from its first tokens, reads its
 * parts in source order and returns the first error it meets. The list parsers alternate element
 * and comma, and keep a trailing comma in the list. Writing follows the same order and skips
 * absent parts, so punctuation has to be stored while parsing in order to come out again.
 */
#include "syntax/generics.h"

#include <utility>

namespace tamblor::syntax {

void TypeParam::to_tokens(TokenStream& out) const {
  attributes_to_tokens(attrs, out);
  out.push_back(ident);
  if (colon) colon->to_tokens(out);
  bounds.to_tokens(out);
  if (eq) eq->to_tokens(out);
  if (default_type) default_type->to_tokens(out);
}

void ConstParam::to_tokens(TokenStream& out) const {
  attributes_to_tokens(attrs, out);
  out.push_back(const_kw);
  out.push_back(ident);
  colon.to_tokens(out);
  ty.to_tokens(out);
  if (eq) eq->to_tokens(out);
  if (default_value) default_value->to_tokens(out);
}

void GenericParam::to_tokens(TokenStream& out) const {
  // The callable is generic, so one lambda serves whichever alternative is held. A new alternative
  // needs a to_tokens() of its own.
  v.visit([&](const auto& p) { p.to_tokens(out); });
}

void Generics::to_tokens(TokenStream& out) const {
  // For a function without generics both brackets are absent and the list is empty, so nothing is
  // written.
  if (lt) lt->to_tokens(out);
  params.to_tokens(out);
  if (gt) gt->to_tokens(out);
}

void LifetimePredicate::to_tokens(TokenStream& out) const {
  lifetime.to_tokens(out);
  colon.to_tokens(out);
  bounds.to_tokens(out);
}

void TypePredicate::to_tokens(TokenStream& out) const {
  if (lifetimes) lifetimes->to_tokens(out);
  bounded_ty.to_tokens(out);
  colon.to_tokens(out);
  bounds.to_tokens(out);
}

void WherePredicate::to_tokens(TokenStream& out) const {
  v.visit([&](const auto& p) { p.to_tokens(out); });
}

void WhereClause::to_tokens(TokenStream& out) const {
  out.push_back(where_kw);
  predicates.to_tokens(out);
}

Result<GenericParam> GenericParam::parse(Reader& reader) {
  // Attributes come before the token that tells the three kinds apart, so they are read first and
  // moved into whichever parameter is built.
  Result<List<Attribute>> attrs = parse_outer_attributes(reader);
  if (!attrs) return std::move(attrs).error();
  if (reader.peek_lifetime()) {
    Result<LifetimeParam> param = LifetimeParam::parse(reader);
    if (!param) return std::move(param).error();
    // LifetimeParam::parse() looks for attributes too, but they were already taken above, so its
    // own list is empty and is replaced here.
    param->attrs = std::move(*attrs);
    return GenericParam{std::move(*param)};
  }
  if (reader.peek_keyword("const")) {
    TokenTree const_kw = reader.next();
    Result<TokenTree> ident = parse_ident(reader);
    if (!ident) return std::move(ident).error();
    Result<Punct> colon = reader.expect_punct(":");
    if (!colon) return std::move(colon).error();
    Result<Type> ty = Type::parse(reader);
    if (!ty) return std::move(ty).error();
    ConstParam param{std::move(*attrs),
                     std::move(const_kw),
                     std::move(*ident),
                     std::move(*colon),
                     std::move(*ty),
                     {},
                     {}};
    if (reader.peek_punct("=")) {
      param.eq = reader.take_punct("=");
      // `= 3` and `= { N + 1 }` are read as const arguments. A bare path such as `= N` does not
      // start one and is read as a type, since the tokens alone cannot tell a constant's name from
      // a type's.
      if (peek_const_arg(reader)) {
        Result<ConstArg> c = parse_const_arg(reader);
        if (!c) return std::move(c).error();
        param.default_value = GenericArgument{std::move(*c)};
      } else {
        Result<Type> t = Type::parse(reader);
        if (!t) return std::move(t).error();
        param.default_value = GenericArgument{std::move(*t)};
      }
    }
    return GenericParam{std::move(param)};
  }
  const TokenTree* t = reader.peek();
  if (!t || !t->is_ident()) return reader.error("expected generic parameter");
  Result<TokenTree> ident = parse_ident(reader);
  if (!ident) return std::move(ident).error();
  TypeParam param{std::move(*attrs), std::move(*ident), {}, {}, {}, {}};
  if (reader.peek_colon()) {
    param.colon = reader.take_punct(":");
    // The bounds may be empty or end in `+`, so `T:` and `T: A +` are both accepted.
    Result<Punctuated<TypeParamBound>> bounds = parse_bounds(reader, true, true);
    if (!bounds) return std::move(bounds).error();
    param.bounds = std::move(*bounds);
  }
  if (reader.peek_punct("=")) {
    param.eq = reader.take_punct("=");
    Result<Type> ty = Type::parse(reader);
    if (!ty) return std::move(ty).error();
    param.default_type = std::move(*ty);
  }
  return GenericParam{std::move(param)};
}

Result<Generics> Generics::parse(Reader& reader) {
  Generics generics;
  // Without `<` the result is a success with `lt` absent, so callers must not take success to mean
  // that brackets were there.
  if (!reader.peek_punct("<")) return generics;
  generics.lt = reader.take_punct("<");
  // Testing for `>` before each parameter accepts both `<>` and `<T,>`. After a parameter without
  // a comma the loop ends, and expect_punct() reports anything but `>`.
  while (!reader.peek_punct(">")) {
    Result<GenericParam> param = GenericParam::parse(reader);
    if (!param) return std::move(param).error();
    generics.params.push(std::move(*param));
    Opt<Punct> comma = reader.take_punct(",");
    if (!comma) break;
    generics.params.push_punct(std::move(*comma));
  }
  Result<Punct> gt = reader.expect_punct(">");
  if (!gt) return std::move(gt).error();
  generics.gt = std::move(*gt);
  return generics;
}

namespace {

// A where clause ends at the body, also when the body is a `$b:block`
// fragment (the compiler reads a block fragment right after `where`).
bool peek_where_end(const Reader& reader) {
  // A single `=` ends the clause, but the first half of `==` does not.
  return reader.at_end() || reader.peek_block() || reader.peek_punct(";") ||
         (reader.peek_punct("=") && !reader.peek_punct("=="));
}

Result<WherePredicate> parse_predicate(Reader& reader) {
  if (reader.peek_lifetime()) {
    Result<Lifetime> lifetime = Lifetime::parse(reader);
    if (!lifetime) return std::move(lifetime).error();
    Result<Punct> colon = reader.expect_punct(":");
    if (!colon) return std::move(colon).error();
    LifetimePredicate pred{std::move(*lifetime), std::move(*colon), {}};
    // No bound is required: `'a:` leaves the list empty, and a `+` with no lifetime after it is
    // kept.
    while (reader.peek_lifetime()) {
      pred.bounds.push(*Lifetime::parse(reader));
      Opt<Punct> plus = reader.take_punct("+");
      if (!plus) break;
      pred.bounds.push_punct(std::move(*plus));
    }
    return WherePredicate{std::move(pred)};
  }
  Opt<BoundLifetimes> lifetimes;
  if (reader.peek_keyword("for") && reader.peek_punct("<", 1)) {
    Result<BoundLifetimes> bl = BoundLifetimes::parse(reader);
    if (!bl) return std::move(bl).error();
    lifetimes = std::move(*bl);
  }
  // The type stops before a `+`, because sums belong to the bounds after the colon.
  Result<Type> ty = Type::parse_without_plus(reader);
  if (!ty) return std::move(ty).error();
  // This test comes first because the next line dereferences the taken colon without a check.
  if (!reader.peek_colon()) return reader.expected_punct(":");
  Punct colon = *reader.take_punct(":");
  Result<Punctuated<TypeParamBound>> bounds = parse_bounds(reader, true, true);
  if (!bounds) return std::move(bounds).error();
  return WherePredicate{
      TypePredicate{std::move(lifetimes), std::move(*ty), std::move(colon), std::move(*bounds)}};
}

}  // namespace

Result<WhereClause> WhereClause::parse(Reader& reader) {
  Result<TokenTree> where_kw = reader.expect_keyword("where");
  if (!where_kw) return std::move(where_kw).error();
  WhereClause clause{std::move(*where_kw), {}};
  // A `where` directly before the body gives no predicates. After a predicate without a comma the
  // loop ends, and whatever follows is left for the caller to judge.
  while (!peek_where_end(reader)) {
    Result<WherePredicate> pred = parse_predicate(reader);
    if (!pred) return std::move(pred).error();
    clause.predicates.push(std::move(*pred));
    Opt<Punct> comma = reader.take_punct(",");
    if (!comma) break;
    clause.predicates.push_punct(std::move(*comma));
  }
  return clause;
}

}  // namespace tamblor::syntax
