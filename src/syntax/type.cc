// Types.
#include "syntax/grammar.h"

// Unoptimised, GCC takes the usual operator delete that gives a Descent's
// frame back for a mismatch with the operator new that takes the
// coroutine's parameters, which the standard pairs with it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tamblor::syntax::descent {
namespace {

// Each kind of type is read by a parse of its own (see syntax/descent.h).

// Whether a function pointer's parameter `n` trees ahead starts with a name
// and `:`, which the compiler reads as a pattern (refused only after
// expansion): an identifier of any kind, also after `&`, `&&` or `mut`, or a
// pattern fragment, and then a single `:`.
bool peek_named_param(const Reader& reader) {
  if (reader.peek_group(Delimiter::None)) return reader.peek_colon(1);
  size_t n = 0;
  if (reader.peek_punct("&&")) {
    n = 2;
  } else if (reader.peek_punct("&") || reader.peek_keyword("mut")) {
    n = 1;
  }
  return reader.peek_ident(n) && reader.peek_colon(n + 1);
}

Descent<NodeId> parse_bare_fn(Reader& reader, NodeId ty) {
  reader.take_keyword("unsafe");
  if (reader.peek_keyword("extern")) {
    Result<Tok> abi = parse_abi(reader);
    if (!abi) co_return std::move(abi).error();
  }
  Result<Tok> fn_kw = reader.expect_keyword("fn");
  if (!fn_kw) co_return std::move(fn_kw).error();
  Result<Reader> inner = reader.enter(Delimiter::Parenthesis, "parentheses");
  if (!inner) co_return std::move(inner).error();
  while (!inner->at_end()) {
    Result<uint32_t> attrs = parse_outer_attributes(*inner);
    if (!attrs) co_return std::move(attrs).error();
    if (peek_named_param(*inner)) {
      Result<NodeId> pat = co_await descent::parse_pat(*inner);
      if (!pat) co_return pat;
      Result<Tok> colon = inner->expect_punct(":");
      if (!colon) co_return std::move(colon).error();
    }
    if (inner->peek_punct("...")) {
      inner->take_punct("...");
    } else {
      Result<NodeId> arg = co_await descent::parse_type(*inner);
      if (!arg) co_return std::move(arg).error();
    }
    if (inner->take_punct(",") == kNoToken) break;
  }
  Result<NodeId> output = co_await descent::parse_return_type(reader, false);
  if (!output) co_return std::move(output).error();
  reader.close(ty);
  co_return ty;
}

// After a first bound, the rest of a trait object: `+ B + C`.
Descent<NodeId> finish_trait_object(Reader& reader, bool allow_plus, NodeId ty) {
  reader.node(ty).sub = static_cast<uint8_t>(TypeKind::TraitObject);
  if (allow_plus && reader.peek_punct("+")) {
    reader.take_punct("+");
    if (peek_bound_start(reader)) {
      Result<Tok> rest = co_await descent::parse_bounds(reader, true, false);
      if (!rest) co_return std::move(rest).error();
    }
  }
  reader.close(ty);
  co_return ty;
}

Descent<NodeId> parse_paren_type(Reader& reader, bool allow_plus, NodeId ty) {
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) co_return std::move(inner).error();
  if (inner->at_end()) {
    reader.close(ty);
    co_return ty;
  }
  Result<NodeId> first = co_await descent::parse_type(*inner);
  if (!first) co_return std::move(first).error();
  if (inner->at_end()) {
    // `(Trait) + Send`: a trait object whose first bound is in parentheses.
    const Node& f = reader.node(*first);
    if (allow_plus && reader.peek_punct("+") && f.sub == static_cast<uint8_t>(TypeKind::Path) &&
        (f.flags & Node::kQualified) == 0) {
      co_return co_await finish_trait_object(reader, allow_plus, ty);
    }
    reader.node(ty).sub = static_cast<uint8_t>(TypeKind::Paren);
    reader.close(ty);
    co_return ty;
  }
  Result<Tok> comma = inner->expect_punct(",");
  if (!comma) co_return std::move(comma).error();
  while (!inner->at_end()) {
    Result<NodeId> elem = co_await descent::parse_type(*inner);
    if (!elem) co_return std::move(elem).error();
    if (inner->take_punct(",") == kNoToken) break;
  }
  reader.close(ty);
  co_return ty;
}

Descent<NodeId> parse_bracket_type(Reader& reader, NodeId ty) {
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) co_return std::move(inner).error();
  Result<NodeId> elem = co_await descent::parse_type(*inner);
  if (!elem) co_return std::move(elem).error();
  if (inner->at_end()) {
    reader.close(ty);
    co_return ty;
  }
  Result<Tok> semi = inner->expect_punct(";");
  if (!semi) co_return std::move(semi).error();
  if (inner->at_end()) co_return inner->error("expected an array length");
  reader.node(ty).sub = static_cast<uint8_t>(TypeKind::Array);
  // The length expression is kept as it is.
  while (!inner->at_end()) inner->next();
  reader.close(ty);
  co_return ty;
}

Descent<NodeId> parse_group_type(Reader& reader, NodeId ty) {
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) co_return std::move(inner).error();
  Result<NodeId> elem = co_await descent::parse_type(*inner);
  if (!elem) co_return std::move(elem).error();
  reader.close(ty);
  co_return ty;
}

Descent<NodeId> parse_ptr_type(Reader& reader, NodeId ty) {
  reader.take_punct("*");
  if (!reader.peek_keyword("const") && !reader.peek_keyword("mut")) {
    co_return reader.error("expected `const` or `mut`");
  }
  reader.next();
  Result<NodeId> elem = co_await descent::parse_type(reader, false);
  if (!elem) co_return std::move(elem).error();
  reader.close(ty);
  co_return ty;
}

Descent<NodeId> parse_reference_type(Reader& reader, NodeId ty) {
  reader.take_punct("&");
  if (reader.peek_lifetime()) {
    Result<Tok> lifetime = parse_lifetime(reader);
    if (!lifetime) co_return std::move(lifetime).error();
  }
  reader.take_keyword("mut");
  Result<NodeId> elem = co_await descent::parse_type(reader, false);
  if (!elem) co_return std::move(elem).error();
  reader.close(ty);
  co_return ty;
}

// `for<'a>` and then a function pointer or a trait.
Descent<NodeId> parse_for_type(Reader& reader, bool allow_plus, NodeId ty) {
  Result<Tok> lifetimes = parse_bound_lifetimes(reader);
  if (!lifetimes) co_return std::move(lifetimes).error();
  if (reader.peek_keyword("fn") || reader.peek_keyword("unsafe") || reader.peek_keyword("extern")) {
    reader.node(ty).sub = static_cast<uint8_t>(TypeKind::BareFn);
    co_return co_await parse_bare_fn(reader, ty);
  }
  // `for<'a> Trait<'a>`: a trait object without `dyn`.
  Result<Tok> bound = co_await descent::parse_trait_bound(reader);
  if (!bound) co_return std::move(bound).error();
  co_return co_await finish_trait_object(reader, allow_plus, ty);
}

// After `impl` or `dyn`, the bounds, which the compiler's parser lets be none
// (`impl`, `&dyn`: refused only after expansion); else a bare trait object
// such as `?Sized + A`.
Descent<NodeId> parse_bounds_type(Reader& reader, bool allow_plus, NodeId ty, bool allow_empty) {
  Result<Tok> bounds = co_await descent::parse_bounds(reader, allow_plus, allow_empty);
  if (!bounds) co_return std::move(bounds).error();
  reader.close(ty);
  co_return ty;
}

// True when the tokens from `n` on continue a path as a macro invocation (`!`
// and a group) or as a trait object (`+`, where allowed).
bool peek_macro_or_plus(const Reader& reader, size_t n, bool allow_plus) {
  return (reader.peek_punct("!", n) && !reader.peek_punct("!=", n) && reader.has(n + 1) &&
          reader.peek(n + 1).is_group()) ||
         (allow_plus && reader.peek_punct("+", n));
}

Descent<NodeId> parse_path_type(Reader& reader, bool allow_plus, NodeId ty) {
  bool qualified = false;
  uint32_t position = 0;
  Result<NodeId> path =
      co_await descent::parse_qpath(reader, PathStyle::Type, &qualified, &position);
  if (!path) co_return std::move(path).error();
  if (qualified) {
    reader.node(ty).flags |= Node::kQualified;
    reader.node(ty).extra = position;
  }
  if (!qualified && reader.peek_punct("!") && peek_macro_or_plus(reader, 0, false)) {
    // A macro invocation `m!(...)`; its group is kept whole.
    reader.node(ty).sub = static_cast<uint8_t>(TypeKind::Macro);
    reader.take_punct("!");
    reader.next();
    reader.close(ty);
    co_return ty;
  }
  if (!qualified && allow_plus && reader.peek_punct("+")) {
    // `Trait + Send`.
    co_return co_await finish_trait_object(reader, allow_plus, ty);
  }
  reader.close(ty);
  co_return ty;
}

}  // namespace

// Not a coroutine itself: it picks the parse of the kind of type that
// starts here and gives it to the caller to await, which spares a frame
// per level of nesting.
Descent<NodeId> parse_type(Reader& reader, bool allow_plus) {
  if (reader.at_end()) return finished<NodeId>(reader, reader.error("expected type"));
  const TokenTree t = reader.peek();
  auto open = [&](TypeKind kind) {
    return reader.open(NodeKind::Type, static_cast<uint8_t>(kind));
  };
  // A `$l:lifetime` fragment starts a bare trait object like `'a` does. A
  // `$p:path` fragment followed by `!` or `+` is read through the group, as
  // the compiler does, as the path of a type macro or of a trait object's
  // first bound; any other invisible group is one type.
  if (t.is_group(Delimiter::None) && !reader.peek_lifetime()) {
    if (peek_path_start(reader) && peek_macro_or_plus(reader, 1, allow_plus)) {
      return parse_path_type(reader, allow_plus, open(TypeKind::Path));
    }
    return parse_group_type(reader, open(TypeKind::Group));
  }
  if (t.is_group(Delimiter::Parenthesis)) {
    return parse_paren_type(reader, allow_plus, open(TypeKind::Tuple));
  }
  if (t.is_group(Delimiter::Bracket)) return parse_bracket_type(reader, open(TypeKind::Slice));
  if (t.is_punct('*')) return parse_ptr_type(reader, open(TypeKind::Ptr));
  if (t.is_punct('&')) return parse_reference_type(reader, open(TypeKind::Reference));
  if (t.is_punct('!')) {
    const NodeId ty = open(TypeKind::Never);
    reader.take_punct("!");
    reader.close(ty);
    return finished<NodeId>(reader, ty);
  }
  // An identifier that is none of the words below starts a path type; so
  // does `async` where it cannot be a bound's modifier.
  if (t.is_ident()) {
    const std::string_view w = t.is_raw() ? std::string_view() : t.text();
    const WordInType word = word_in_type(w);
    if (w != "_" && w != "fn" && w != "unsafe" && w != "extern" && w != "for" && w != "impl" &&
        w != "const" && word != WordInType::TraitObject &&
        (word != WordInType::ModifierBeforeBound || !peek_modifier(reader)) &&
        peek_path_start(reader)) {
      return parse_path_type(reader, allow_plus, open(TypeKind::Path));
    }
  }
  if (t.is_ident("_")) {
    const NodeId ty = open(TypeKind::Infer);
    reader.next();
    reader.close(ty);
    return finished<NodeId>(reader, ty);
  }
  if (t.is_ident("fn") || t.is_ident("unsafe") || t.is_ident("extern")) {
    return parse_bare_fn(reader, open(TypeKind::BareFn));
  }
  if (peek_bound_lifetimes(reader)) {
    return parse_for_type(reader, allow_plus, open(TypeKind::TraitObject));
  }
  if (t.is_ident("impl")) {
    const NodeId ty = open(TypeKind::ImplTrait);
    reader.next();
    return parse_bounds_type(reader, allow_plus, ty, true);
  }
  if (t.is_ident() && !t.is_raw() && word_in_type(t.text()) == WordInType::TraitObject) {
    const NodeId ty = open(TypeKind::TraitObject);
    reader.next();
    return parse_bounds_type(reader, allow_plus, ty, true);
  }
  // A bare trait object that starts with a lifetime or `?Sized`.
  if (reader.peek_lifetime() || peek_modifier(reader)) {
    return parse_bounds_type(reader, allow_plus, open(TypeKind::TraitObject), false);
  }
  if (reader.peek_punct("<") || peek_path_start(reader)) {
    return parse_path_type(reader, allow_plus, open(TypeKind::Path));
  }
  return finished<NodeId>(reader, reader.error("expected type"));
}

}  // namespace tamblor::syntax::descent

namespace tamblor::syntax {

Result<NodeId> parse_type(Reader& reader, bool allow_plus) {
  return descent::parse_type(reader, allow_plus).run();
}

}  // namespace tamblor::syntax

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
