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

// A function pointer's parameters, in `inner`, and its return type.
Descent<NodeId> parse_fn_params(Reader& reader, Reader inner, NodeId ty) {
  while (!inner.at_end()) {
    if (failed(reader, parse_outer_attributes(inner))) co_return DescentFailure{};
    if (peek_named_param(inner)) {
      Step<NodeId> pat = co_await descent::parse_pat(inner);
      if (!pat) co_return pat;
      if (inner.take_punct(":") == kNoToken) co_return inner.expected_punct(":");
    }
    if (inner.peek_punct("...")) {
      inner.take_punct("...");
    } else {
      Step<NodeId> arg = co_await descent::parse_type(inner);
      if (!arg) co_return arg;
    }
    if (inner.take_punct(",") == kNoToken) break;
  }
  Step<NodeId> output = co_await descent::parse_return_type(reader, false);
  if (!output) co_return output;
  reader.close(ty);
  co_return ty;
}

// Dispatching parses such as this one are no coroutines: they read what
// nests nothing and give the caller the parse to await for the rest.
Descent<NodeId> parse_bare_fn(Reader& reader, NodeId ty) {
  reader.take_keyword("unsafe");
  if (reader.peek_keyword("extern")) {
    Result<Tok> abi = parse_abi(reader);
    if (!abi) return Descent<NodeId>(reader, std::move(abi).error());
  }
  if (reader.take_keyword("fn") == kNoToken) {
    return Descent<NodeId>(reader, reader.expected_keyword("fn"));
  }
  Result<Reader> inner = reader.enter(Delimiter::Parenthesis, "parentheses");
  if (!inner) return Descent<NodeId>(reader, std::move(inner).error());
  return parse_fn_params(reader, std::move(*inner), ty);
}

// After a first bound, the rest of a trait object: `+ B + C`.
Descent<NodeId> finish_trait_object(Reader& reader, bool allow_plus, NodeId ty) {
  reader.node(ty).sub = static_cast<uint8_t>(TypeKind::TraitObject);
  if (allow_plus && reader.peek_punct("+")) {
    reader.take_punct("+");
    if (peek_bound_start(reader)) return parse_bounds_then_close(reader, true, false, ty);
  }
  reader.close(ty);
  return Descent<NodeId>(reader, ty);
}

// A tuple or a parenthesized type, in `inner`, which is not empty.
Descent<NodeId> parse_tuple_type(Reader& reader, Reader inner, bool allow_plus, NodeId ty) {
  Step<NodeId> first = co_await descent::parse_type(inner);
  if (!first) co_return first;
  if (inner.at_end()) {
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
  if (inner.take_punct(",") == kNoToken) co_return inner.expected_punct(",");
  while (!inner.at_end()) {
    Step<NodeId> elem = co_await descent::parse_type(inner);
    if (!elem) co_return elem;
    if (inner.take_punct(",") == kNoToken) break;
  }
  reader.close(ty);
  co_return ty;
}

Descent<NodeId> parse_paren_type(Reader& reader, bool allow_plus, NodeId ty) {
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return Descent<NodeId>(reader, std::move(inner).error());
  if (inner->at_end()) {
    reader.close(ty);
    return Descent<NodeId>(reader, ty);
  }
  return parse_tuple_type(reader, std::move(*inner), allow_plus, ty);
}

// The type in the group `inner` of a slice, an array or an invisible group
// (the kind `ty` has so far says which).
Descent<NodeId> parse_delimited_type(Reader& reader, Reader inner, NodeId ty) {
  Step<NodeId> elem = co_await descent::parse_type(inner);
  if (!elem) co_return elem;
  if (inner.at_end() || reader.node(ty).sub == static_cast<uint8_t>(TypeKind::Group)) {
    reader.close(ty);
    co_return ty;
  }
  if (inner.take_punct(";") == kNoToken) co_return inner.expected_punct(";");
  if (inner.at_end()) co_return inner.error("expected an array length");
  reader.node(ty).sub = static_cast<uint8_t>(TypeKind::Array);
  // The length expression is kept as it is.
  while (!inner.at_end()) inner.next();
  reader.close(ty);
  co_return ty;
}

// `[T]`, `[T; N]` and a type in invisible delimiters.
Descent<NodeId> parse_group_type(Reader& reader, NodeId ty) {
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return Descent<NodeId>(reader, std::move(inner).error());
  return parse_delimited_type(reader, std::move(*inner), ty);
}

Descent<NodeId> parse_ptr_type(Reader& reader, NodeId ty) {
  reader.take_punct("*");
  if (!reader.peek_keyword("const") && !reader.peek_keyword("mut")) {
    return Descent<NodeId>(reader, reader.error("expected `const` or `mut`"));
  }
  reader.next();
  return parse_type_then_close(reader, false, ty);
}

Descent<NodeId> parse_reference_type(Reader& reader, NodeId ty) {
  reader.take_punct("&");
  if (reader.peek_lifetime()) {
    Result<Tok> lifetime = parse_lifetime(reader);
    if (!lifetime) return Descent<NodeId>(reader, std::move(lifetime).error());
  }
  reader.take_keyword("mut");
  return parse_type_then_close(reader, false, ty);
}

// After `for<'a>`, a trait object without `dyn`: `for<'a> Trait<'a>`.
Descent<NodeId> parse_for_trait_object(Reader& reader, bool allow_plus, NodeId ty) {
  Step<Tok> bound = co_await descent::parse_trait_bound(reader);
  if (!bound) co_return bound.error();
  co_return co_await finish_trait_object(reader, allow_plus, ty);
}

// `for<'a>` and then a function pointer or a trait.
Descent<NodeId> parse_for_type(Reader& reader, bool allow_plus, NodeId ty) {
  Result<Tok> lifetimes = parse_bound_lifetimes(reader);
  if (!lifetimes) return Descent<NodeId>(reader, std::move(lifetimes).error());
  if (reader.peek_keyword("fn") || reader.peek_keyword("unsafe") || reader.peek_keyword("extern")) {
    reader.node(ty).sub = static_cast<uint8_t>(TypeKind::BareFn);
    return parse_bare_fn(reader, ty);
  }
  return parse_for_trait_object(reader, allow_plus, ty);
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
  Step<NodeId> path = co_await descent::parse_qpath(reader, PathStyle::Type, &qualified, &position);
  if (!path) co_return path;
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

// Whether the identifier `t` at the reader, when it can be a path's first
// segment, starts a path type: it is none of the words that start other
// types, and `async` only where it cannot be a bound's modifier.
bool ident_may_start_path_type(const Reader& reader, const TokenTree& t) {
  if (t.is_raw()) return true;
  const std::string_view w = t.text();
  // Most words are no keyword, and so none of those below.
  if (find_keyword(w) == nullptr) return true;
  const WordInType word = word_in_type(w);
  return w != "_" && w != "fn" && w != "unsafe" && w != "extern" && w != "for" && w != "impl" &&
         w != "const" && word != WordInType::TraitObject &&
         (word != WordInType::ModifierBeforeBound || !peek_modifier(reader));
}

}  // namespace
}  // namespace tamblor::syntax::descent

namespace tamblor::syntax {

NodeId take_leaf_type(Reader& reader, bool allow_plus) {
  if (reader.at_end()) return kNoNode;
  const TokenTree t = reader.peek();
  auto take = [&](TypeKind kind, size_t width) {
    const NodeId ty = reader.open(NodeKind::Type, static_cast<uint8_t>(kind));
    for (size_t i = 0; i < width; ++i) reader.next();
    reader.close(ty);
    return ty;
  };
  if (t.is_punct('!')) return take(TypeKind::Never, 1);
  if (t.is_ident("_")) return take(TypeKind::Infer, 1);
  if (t.is_ident() ? !descent::ident_may_start_path_type(reader, t) : !reader.peek_punct("::")) {
    return kNoNode;
  }
  const size_t width = plain_path_width(reader, PathStyle::Type);
  if (width == 0 || descent::peek_macro_or_plus(reader, width, allow_plus)) return kNoNode;
  const NodeId ty = reader.open(NodeKind::Type, static_cast<uint8_t>(TypeKind::Path));
  take_plain_path(reader, width);
  reader.close(ty);
  return ty;
}

}  // namespace tamblor::syntax

namespace tamblor::syntax::descent {

// Not a coroutine itself: it picks the parse of the kind of type that
// starts here and gives it to the caller to await, which spares a frame
// per level of nesting. A type that nests none is read at once.
Descent<NodeId> parse_type(Reader& reader, bool allow_plus) {
  if (reader.at_end()) return Descent<NodeId>(reader, reader.error("expected type"));
  const NodeId leaf = take_leaf_type(reader, allow_plus);
  if (leaf != kNoNode) return Descent<NodeId>(reader, leaf);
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
  if (t.is_group(Delimiter::Bracket)) return parse_group_type(reader, open(TypeKind::Slice));
  if (t.is_punct('*')) return parse_ptr_type(reader, open(TypeKind::Ptr));
  if (t.is_punct('&')) return parse_reference_type(reader, open(TypeKind::Reference));
  // (`!` and `_` are leaves.)
  if (t.is_ident() && ident_may_start_path_type(reader, t) && peek_path_start(reader)) {
    return parse_path_type(reader, allow_plus, open(TypeKind::Path));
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
    return parse_bounds_then_close(reader, allow_plus, true, ty);
  }
  if (t.is_ident() && !t.is_raw() && word_in_type(t.text()) == WordInType::TraitObject) {
    const NodeId ty = open(TypeKind::TraitObject);
    reader.next();
    return parse_bounds_then_close(reader, allow_plus, true, ty);
  }
  // A bare trait object that starts with a lifetime or `?Sized`.
  if (reader.peek_lifetime() || peek_modifier(reader)) {
    return parse_bounds_then_close(reader, allow_plus, false, open(TypeKind::TraitObject));
  }
  if (reader.peek_punct("<") || peek_path_start(reader)) {
    return parse_path_type(reader, allow_plus, open(TypeKind::Path));
  }
  return Descent<NodeId>(reader, reader.error("expected type"));
}

namespace {

Descent<NodeId> parse_nested_type_then_close(Reader& reader, bool allow_plus, NodeId node) {
  Step<NodeId> ty = co_await descent::parse_type(reader, allow_plus);
  if (!ty) co_return ty;
  reader.close(node);
  co_return node;
}

}  // namespace

Descent<NodeId> parse_type_then_close(Reader& reader, bool allow_plus, NodeId node) {
  // Not a coroutine: a leaf type is read at once.
  if (take_leaf_type(reader, allow_plus) == kNoNode) {
    return parse_nested_type_then_close(reader, allow_plus, node);
  }
  reader.close(node);
  return Descent<NodeId>(reader, node);
}

Descent<NodeId> parse_bounds_then_close(Reader& reader, bool allow_plus, bool allow_empty,
                                        NodeId node) {
  Step<Tok> bounds = co_await descent::parse_bounds(reader, allow_plus, allow_empty);
  if (!bounds) co_return bounds.error();
  reader.close(node);
  co_return node;
}

}  // namespace tamblor::syntax::descent

namespace tamblor::syntax {

Result<NodeId> parse_type(Reader& reader, bool allow_plus) {
  return descent::parse_type(reader, allow_plus).run(reader);
}

}  // namespace tamblor::syntax

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
