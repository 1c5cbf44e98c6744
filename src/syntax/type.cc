// Types.
#include <utility>

#include "syntax/types.h"

namespace tamblor::syntax {

// --- Reading

namespace {

Result<Type> parse_type(Reader& reader, bool allow_plus);

[[gnu::noinline]] Result<Type> parse_bare_fn(Reader& reader, Opt<BoundLifetimes> lifetimes) {
  TypeBareFn fn{std::move(lifetimes),
                reader.take_keyword("unsafe"),
                {},
                TokenTree::ident("", Span{}),
                Delim{},
                {},
                {}};
  if (reader.peek_keyword("extern")) {
    Result<Abi> abi = Abi::parse(reader);
    if (!abi) return std::move(abi).error();
    fn.abi = std::move(*abi);
  }
  Result<TokenTree> fn_kw = reader.expect_keyword("fn");
  if (!fn_kw) return std::move(fn_kw).error();
  fn.fn_kw = std::move(*fn_kw);
  if (reader.peek_group(Delimiter::Parenthesis)) fn.paren = Delim::of(*reader.peek());
  Result<Reader> inner = reader.enter(Delimiter::Parenthesis, "parentheses");
  if (!inner) return std::move(inner).error();
  while (!inner->at_end()) {
    Result<List<Attribute>> attrs = parse_outer_attributes(*inner);
    if (!attrs) return std::move(attrs).error();
    BareFnArg arg{std::move(*attrs), {}, {}, {}, {}};
    const TokenTree* t = inner->peek();
    if (t && t->is_ident() && (t->is_raw() || !is_reserved_word(t->text()) || t->text() == "_") &&
        inner->peek_colon(1)) {
      arg.name = inner->next();
      arg.colon = inner->take_punct(":");
    }
    if (inner->peek_punct("...")) {
      arg.dots = inner->take_punct("...");
    } else {
      Result<Type> ty = Type::parse(*inner);
      if (!ty) return std::move(ty).error();
      arg.ty = std::move(*ty);
    }
    fn.inputs.push(std::move(arg));
    Opt<Punct> comma = inner->take_punct(",");
    if (!comma) break;
    fn.inputs.push_punct(std::move(*comma));
  }
  Result<ReturnType> output = ReturnType::parse(reader, false);
  if (!output) return std::move(output).error();
  fn.output = std::move(*output);
  return Type(std::move(fn));
}

// After a first bound, the rest of a trait object: `+ B + C`.
Result<Type> finish_trait_object(Reader& reader, bool allow_plus, Opt<TokenTree> dyn_kw,
                                 TypeParamBound first) {
  TypeTraitObject object{std::move(dyn_kw), {}};
  object.bounds.push(std::move(first));
  if (allow_plus && reader.peek_punct("+")) {
    object.bounds.push_punct(*reader.take_punct("+"));
    if (peek_bound_start(reader)) {
      Result<Punctuated<TypeParamBound>> rest = parse_bounds(reader, true, false);
      if (!rest) return std::move(rest).error();
      for (auto& pair : rest->pairs) object.bounds.pairs.push_back(std::move(pair));
    }
  }
  return Type(std::move(object));
}

[[gnu::noinline]] Result<Type> parse_paren_type(Reader& reader, bool allow_plus) {
  Delim paren = Delim::of(*reader.peek());
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  if (inner->at_end()) return Type(TypeTuple{paren, {}});
  Result<Type> first = Type::parse(*inner);
  if (!first) return std::move(first).error();
  if (inner->at_end()) {
    // `(Trait) + Send`: a trait object whose first bound is in parentheses.
    TypePath* tp = first->as_mut<TypePath>();
    if (allow_plus && reader.peek_punct("+") && tp && !tp->qself) {
      TraitBound bound{paren, {}, {}, std::move(tp->path)};
      return finish_trait_object(reader, allow_plus, {}, TypeParamBound{std::move(bound)});
    }
    return Type(TypeParen{paren, std::move(*first)});
  }
  Result<Punct> comma = inner->expect_punct(",");
  if (!comma) return std::move(comma).error();
  TypeTuple tuple{paren, {}};
  tuple.elems.push(std::move(*first));
  tuple.elems.push_punct(std::move(*comma));
  while (!inner->at_end()) {
    Result<Type> elem = Type::parse(*inner);
    if (!elem) return std::move(elem).error();
    tuple.elems.push(std::move(*elem));
    Opt<Punct> c = inner->take_punct(",");
    if (!c) break;
    tuple.elems.push_punct(std::move(*c));
  }
  return Type(std::move(tuple));
}

[[gnu::noinline]] Result<Type> parse_bracket_type(Reader& reader) {
  Delim brackets = Delim::of(*reader.peek());
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  Result<Type> elem = Type::parse(*inner);
  if (!elem) return std::move(elem).error();
  if (inner->at_end()) return Type(TypeSlice{brackets, std::move(*elem)});
  Result<Punct> semi = inner->expect_punct(";");
  if (!semi) return std::move(semi).error();
  if (inner->at_end()) return inner->error("expected an array length");
  TypeArray array{brackets, std::move(*elem), std::move(*semi), {}};
  while (!inner->at_end()) array.len.push_back(inner->next());
  return Type(std::move(array));
}

// Each kind of type is read by a function of its own, kept out of line so
// that the frames of the recursive path stay small.

[[gnu::noinline]] Result<Type> parse_group_type(Reader& reader) {
  Delim group = Delim::of(*reader.peek());
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  Result<Type> elem = Type::parse(*inner);
  if (!elem) return std::move(elem).error();
  return Type(TypeGroup{group, std::move(*elem)});
}

[[gnu::noinline]] Result<Type> parse_ptr_type(Reader& reader) {
  Punct star = *reader.take_punct("*");
  if (!reader.peek_keyword("const") && !reader.peek_keyword("mut")) {
    return reader.error("expected `const` or `mut`");
  }
  TokenTree mutability = reader.next();
  Result<Type> elem = Type::parse_without_plus(reader);
  if (!elem) return std::move(elem).error();
  return Type(TypePtr{std::move(star), std::move(mutability), std::move(*elem)});
}

[[gnu::noinline]] Result<Type> parse_reference_type(Reader& reader) {
  Punct amp = *reader.take_punct("&");
  Opt<Lifetime> lifetime;
  if (reader.peek_lifetime()) lifetime = *Lifetime::parse(reader);
  Opt<TokenTree> mut_kw = reader.take_keyword("mut");
  Result<Type> elem = Type::parse_without_plus(reader);
  if (!elem) return std::move(elem).error();
  return Type(
      TypeReference{std::move(amp), std::move(lifetime), std::move(mut_kw), std::move(*elem)});
}

// `for<'a>` and then a function pointer or a trait.
[[gnu::noinline]] Result<Type> parse_for_type(Reader& reader, bool allow_plus) {
  Result<BoundLifetimes> bl = BoundLifetimes::parse(reader);
  if (!bl) return std::move(bl).error();
  if (reader.peek_keyword("fn") || reader.peek_keyword("unsafe") || reader.peek_keyword("extern")) {
    return parse_bare_fn(reader, std::move(*bl));
  }
  // `for<'a> Trait<'a>`: a trait object without `dyn`.
  Result<TraitBound> bound = parse_trait_bound(reader);
  if (!bound) return std::move(bound).error();
  bound->lifetimes = std::move(*bl);
  return finish_trait_object(reader, allow_plus, {}, TypeParamBound{std::move(*bound)});
}

[[gnu::noinline]] Result<Type> parse_impl_type(Reader& reader, bool allow_plus) {
  TokenTree impl_kw = reader.next();
  Result<Punctuated<TypeParamBound>> bounds = parse_bounds(reader, allow_plus, false);
  if (!bounds) return std::move(bounds).error();
  return Type(TypeImplTrait{std::move(impl_kw), std::move(*bounds)});
}

// `dyn A + B` when `dyn_kw`, else a bare trait object such as `?Sized + A`.
[[gnu::noinline]] Result<Type> parse_trait_object(Reader& reader, bool allow_plus, bool dyn_kw) {
  Opt<TokenTree> kw;
  if (dyn_kw) kw = reader.next();
  Result<Punctuated<TypeParamBound>> bounds = parse_bounds(reader, allow_plus, false);
  if (!bounds) return std::move(bounds).error();
  return Type(TypeTraitObject{std::move(kw), std::move(*bounds)});
}

// `dyn` is a keyword only when a bound follows; else it names a type.
bool peek_dyn(const Reader& reader) {
  if (!reader.peek_keyword("dyn") || reader.peek_punct("::", 1)) return false;
  Reader after = reader.fork();
  after.next();
  return peek_bound_start(after);
}

// After a path without a qualified self: a macro invocation `m!(...)` or a
// trait object `Trait + Send`.
[[gnu::noinline]] Result<Type> finish_unqualified_path_type(Reader& reader, bool allow_plus,
                                                            Path& path) {
  if (reader.peek_punct("!")) {
    Punct bang = *reader.take_punct("!");
    TokenTree group = reader.next();
    return Type(TypeMacro{std::move(path), std::move(bang), std::move(group)});
  }
  TraitBound bound{{}, {}, {}, std::move(path)};
  return finish_trait_object(reader, allow_plus, {}, TypeParamBound{std::move(bound)});
}

// True when the tokens from `n` on continue a path as a macro invocation (`!`
// and a group) or as a trait object (`+`, where allowed).
bool peek_macro_or_plus(const Reader& reader, size_t n, bool allow_plus) {
  return (reader.peek_punct("!", n) && !reader.peek_punct("!=", n) && reader.peek(n + 1) &&
          reader.peek(n + 1)->is_group()) ||
         (allow_plus && reader.peek_punct("+", n));
}

[[gnu::noinline]] Result<Type> parse_path_type(Reader& reader, bool allow_plus) {
  Opt<QSelf> qself;
  Result<Path> path = parse_qpath(reader, PathStyle::Type, qself);
  if (!path) return std::move(path).error();
  if (!qself && peek_macro_or_plus(reader, 0, allow_plus)) {
    return finish_unqualified_path_type(reader, allow_plus, *path);
  }
  return Type(TypePath{std::move(qself), std::move(*path)});
}

Result<Type> parse_type(Reader& reader, bool allow_plus) {
  Nesting nesting(reader);
  if (nesting.too_deep()) return nesting_error(reader);
  const TokenTree* t = reader.peek();
  if (!t) return reader.error("expected type");
  // A `$l:lifetime` fragment starts a bare trait object like `'a` does. A
  // `$p:path` fragment followed by `!` or `+` is read through the group, as
  // the compiler does, as the path of a type macro or of a trait object's
  // first bound; any other invisible group is one type.
  if (t->is_group(Delimiter::None) && !reader.peek_lifetime()) {
    if (peek_path_start(reader) && peek_macro_or_plus(reader, 1, allow_plus)) {
      return parse_path_type(reader, allow_plus);
    }
    return parse_group_type(reader);
  }
  if (t->is_group(Delimiter::Parenthesis)) return parse_paren_type(reader, allow_plus);
  if (t->is_group(Delimiter::Bracket)) return parse_bracket_type(reader);
  if (t->is_punct('*')) return parse_ptr_type(reader);
  if (t->is_punct('&')) return parse_reference_type(reader);
  if (t->is_punct('!')) return Type(TypeNever{*reader.take_punct("!")});
  if (t->is_ident("_")) return Type(TypeInfer{reader.next()});
  if (t->is_ident("fn") || t->is_ident("unsafe") || t->is_ident("extern")) {
    return parse_bare_fn(reader, {});
  }
  if (peek_bound_lifetimes(reader)) return parse_for_type(reader, allow_plus);
  if (t->is_ident("impl")) return parse_impl_type(reader, allow_plus);
  if (peek_dyn(reader)) return parse_trait_object(reader, allow_plus, true);
  // A bare trait object that starts with a lifetime or `?Sized`.
  if (reader.peek_lifetime() || peek_modifier(reader)) {
    return parse_trait_object(reader, allow_plus, false);
  }
  if (reader.peek_punct("<") || peek_path_start(reader)) return parse_path_type(reader, allow_plus);
  return reader.error("expected type");
}

}  // namespace

Result<Type> Type::parse(Reader& reader) { return parse_type(reader, true); }

Result<Type> Type::parse_without_plus(Reader& reader) { return parse_type(reader, false); }

}  // namespace tamblor::syntax
