// Generic parameter lists and where clauses.
#pragma once

#include <cstdint>

#include "syntax/attr.h"
#include "syntax/containers.h"
#include "syntax/node.h"
#include "syntax/one_of.h"
#include "syntax/reader.h"
#include "syntax/types.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// `T: Bound + 'a = Default`.
struct TypeParam {
  List<Attribute> attrs;
  TokenTree ident;
  Opt<Punct> colon;
  Punctuated<TypeParamBound> bounds;
  Opt<Punct> eq;
  Opt<Type> default_type;

  void to_tokens(TokenStream& out) const;
};

// `const N: usize = 3`.
struct ConstParam {
  List<Attribute> attrs;
  TokenTree const_kw;
  TokenTree ident;
  Punct colon;
  Type ty;
  Opt<Punct> eq;
  // A const argument, or a type for a path such as `N`.
  Opt<GenericArgument> default_value;

  void to_tokens(TokenStream& out) const;
};

// The kinds of generic parameter, in the order of GenericParam's alternatives.
enum class GenericParamKind : uint8_t { Lifetime, Type, Const };

// One parameter of a generic parameter list: `'a`, `T`, `const N: usize`.
struct GenericParam {
  OneOf<LifetimeParam, TypeParam, ConstParam> v;

  // Which of the three it is.
  GenericParamKind kind() const { return static_cast<GenericParamKind>(v.index()); }
  static Result<GenericParam> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

// `<...>` after a function's name; absent when `lt` is.
struct Generics {
  Opt<Punct> lt;
  Punctuated<GenericParam> params;
  Opt<Punct> gt;

  // True when the brackets hold at least one parameter (`<>` holds none).
  bool has_params() const { return !params.empty(); }
  // Reads `<...>` when the next token is `<`; otherwise reads nothing.
  static Result<Generics> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

// `'a: 'b + 'c`.
struct LifetimePredicate {
  Lifetime lifetime;
  Punct colon;
  Punctuated<Lifetime> bounds;

  void to_tokens(TokenStream& out) const;
};

// `for<'a> T: Bound`.
struct TypePredicate {
  Opt<BoundLifetimes> lifetimes;
  Type bounded_ty;
  Punct colon;
  Punctuated<TypeParamBound> bounds;

  void to_tokens(TokenStream& out) const;
};

// The kinds of where predicate, in the order of WherePredicate's alternatives.
enum class WherePredicateKind : uint8_t { Lifetime, Type };

// One predicate of a where clause.
struct WherePredicate {
  OneOf<LifetimePredicate, TypePredicate> v;

  // Which of the two it is.
  WherePredicateKind kind() const { return static_cast<WherePredicateKind>(v.index()); }
  void to_tokens(TokenStream& out) const;
};

// `where` and zero or more predicates, up to the body, a `;` or a `=`.
struct WhereClause {
  TokenTree where_kw;
  Punctuated<WherePredicate> predicates;

  static Result<WhereClause> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

}  // namespace tamblor::syntax
