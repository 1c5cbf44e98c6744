// Function items: visibility, signature, parameters and body.
#pragma once

#include <cstdint>

#include "syntax/attr.h"
#include "syntax/containers.h"
#include "syntax/generics.h"
#include "syntax/node.h"
#include "syntax/one_of.h"
#include "syntax/pattern.h"
#include "syntax/reader.h"
#include "syntax/types.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// The three forms of visibility.
enum class VisibilityKind : uint8_t {
  Inherited,   // nothing written
  Public,      // pub
  Restricted,  // pub(crate), pub(self), pub(super), pub(in path)
};

// `pub`, `pub(...)`, or nothing.
struct Visibility {
  // Set when the visibility came in invisible delimiters, as a macro_rules
  // `$vis:vis` fragment arrives (possibly empty).
  Opt<Delim> group;
  Opt<TokenTree> pub_kw;
  // For a restricted visibility: the parentheses, `in` if written, the path.
  Opt<Delim> paren;
  Opt<TokenTree> in_kw;
  Opt<Path> path;

  // Which form was written.
  VisibilityKind kind() const {
    return !pub_kw ? VisibilityKind::Inherited
                   : (paren ? VisibilityKind::Restricted : VisibilityKind::Public);
  }
  static Result<Visibility> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

// `self`, `mut self`, `&self`, `&mut self`, `&'a self`, `&'a mut self`.
struct Receiver {
  List<Attribute> attrs;
  Opt<Punct> amp;
  Opt<Lifetime> lifetime;
  Opt<TokenTree> mut_kw;
  TokenTree self_kw;

  // `&self` and its variants, as opposed to `self` by value.
  bool by_reference() const { return amp.has_value(); }
  void to_tokens(TokenStream& out) const;
};

// `pattern: Type`; `self: Box<Self>` is one too, with the pattern `self`.
struct PatType {
  List<Attribute> attrs;
  Pat pat;
  Punct colon;
  Type ty;

  void to_tokens(TokenStream& out) const;
};

// A type without a pattern.
struct BareTypeArg {
  List<Attribute> attrs;
  Type ty;

  void to_tokens(TokenStream& out) const;
};

// The C variadic marker `...`, optionally with a pattern: `args: ...`.
struct Variadic {
  List<Attribute> attrs;
  Opt<Pat> pat;
  Opt<Punct> colon;
  Punct dots;

  // The span of the first dot.
  Span span() const { return dots.span(); }
  void to_tokens(TokenStream& out) const;
};

// The kinds of parameter, in the order of FnArg's alternatives.
enum class FnArgKind : uint8_t { Receiver, Typed, BareType, Variadic };

// One element of a parameter list.
struct FnArg {
  OneOf<Receiver, PatType, BareTypeArg, Variadic> v;

  // Which kind it is, and that node (null when it is another kind).
  FnArgKind kind() const { return static_cast<FnArgKind>(v.index()); }
  const Receiver* receiver() const { return v.get_if<Receiver>(); }
  const PatType* typed() const { return v.get_if<PatType>(); }
  const BareTypeArg* bare_type() const { return v.get_if<BareTypeArg>(); }
  const Variadic* variadic() const { return v.get_if<Variadic>(); }

  static Result<FnArg> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

// Everything of a function item from its qualifiers to its where clause:
// `const async unsafe extern "C" fn name<...>(...) -> R where ...`.
struct Signature {
  Opt<TokenTree> const_kw;
  Opt<TokenTree> async_kw;
  Opt<TokenTree> unsafe_kw;
  Opt<Abi> abi;
  TokenTree fn_kw;
  TokenTree ident;
  Generics generics;
  Delim paren;
  // The parameter list in order. A `...` is an element too, the variadic
  // marker or not (see `variadic`); a trailing comma adds none.
  Punctuated<FnArg> inputs;
  ReturnType output;
  Opt<WhereClause> where_clause;

  // The variadic marker: the last element of the parameter list when it is a
  // `...`, else null. A `...` before the last element is no marker but an
  // ordinary element (the compiler parses it and refuses it only later).
  const Variadic* variadic() const;
  static Result<Signature> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

// A function item with its body. The body is kept as the brace group it was
// read as (or the invisible group around it, for a macro_rules `$b:block`),
// never entered, so it may be an opaque group.
struct FnItem {
  List<Attribute> attrs;
  Visibility vis;
  Signature sig;
  TokenTree body;

  // Moving and destroying the whole tree are compiled once, in
  // item_print.cc, instead of in every file that holds a function item.
  FnItem(List<Attribute> attrs, Visibility vis, Signature sig, TokenTree body);
  FnItem(const FnItem&) = default;
  FnItem(FnItem&&) noexcept;
  FnItem& operator=(const FnItem&) = default;
  FnItem& operator=(FnItem&&) noexcept;
  ~FnItem();

  static Result<FnItem> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

}  // namespace tamblor::syntax
