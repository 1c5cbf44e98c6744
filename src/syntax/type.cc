// Types.
#include "syntax/grammar.h"

namespace tamblor::syntax {
namespace {

// Each kind of type is read by a function of its own, kept out of line so
// that the frames of the recursive path stay small.

[[gnu::noinline]] Result<NodeId> parse_bare_fn(Reader& reader, NodeId ty) {
  reader.take_keyword("unsafe");
  if (reader.peek_keyword("extern")) {
    Result<Tok> abi = parse_abi(reader);
    if (!abi) return std::move(abi).error();
  }
  Result<Tok> fn_kw = reader.expect_keyword("fn");
  if (!fn_kw) return std::move(fn_kw).error();
  Result<Reader> inner = reader.enter(Delimiter::Parenthesis, "parentheses");
  if (!inner) return std::move(inner).error();
  while (!inner->at_end()) {
    Result<uint32_t> attrs = parse_outer_attributes(*inner);
    if (!attrs) return std::move(attrs).error();
    if (inner->peek_ident()) {
      const TokenTree t = inner->peek();
      if ((t.is_raw() || !is_reserved_word(t.text()) || t.text() == "_") && inner->peek_colon(1)) {
        inner->next();
        inner->take_punct(":");
      }
    }
    if (inner->peek_punct("...")) {
      inner->take_punct("...");
    } else {
      Result<NodeId> arg = parse_type(*inner);
      if (!arg) return std::move(arg).error();
    }
    if (inner->take_punct(",") == kNoToken) break;
  }
  Result<NodeId> output = parse_return_type(reader, false);
  if (!output) return std::move(output).error();
  reader.close(ty);
  return ty;
}

// After a first bound, the rest of a trait object: `+ B + C`.
Result<NodeId> finish_trait_object(Reader& reader, bool allow_plus, NodeId ty) {
  reader.node(ty).sub = static_cast<uint8_t>(TypeKind::TraitObject);
  if (allow_plus && reader.peek_punct("+")) {
    reader.take_punct("+");
    if (peek_bound_start(reader)) {
      Result<Tok> rest = parse_bounds(reader, true, false);
      if (!rest) return std::move(rest).error();
    }
  }
  reader.close(ty);
  return ty;
}

[[gnu::noinline]] Result<NodeId> parse_paren_type(Reader& reader, bool allow_plus, NodeId ty) {
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  if (inner->at_end()) {
    reader.close(ty);
    return ty;
  }
  Result<NodeId> first = parse_type(*inner);
  if (!first) return std::move(first).error();
  if (inner->at_end()) {
    // `(Trait) + Send`: a trait object whose first bound is in parentheses.
    const Node& f = reader.node(*first);
    if (allow_plus && reader.peek_punct("+") && f.sub == static_cast<uint8_t>(TypeKind::Path) &&
        (f.flags & Node::kQualified) == 0) {
      return finish_trait_object(reader, allow_plus, ty);
    }
    reader.node(ty).sub = static_cast<uint8_t>(TypeKind::Paren);
    reader.close(ty);
    return ty;
  }
  Result<Tok> comma = inner->expect_punct(",");
  if (!comma) return std::move(comma).error();
  while (!inner->at_end()) {
    Result<NodeId> elem = parse_type(*inner);
    if (!elem) return std::move(elem).error();
    if (inner->take_punct(",") == kNoToken) break;
  }
  reader.close(ty);
  return ty;
}

[[gnu::noinline]] Result<NodeId> parse_bracket_type(Reader& reader, NodeId ty) {
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  Result<NodeId> elem = parse_type(*inner);
  if (!elem) return std::move(elem).error();
  if (inner->at_end()) {
    reader.close(ty);
    return ty;
  }
  Result<Tok> semi = inner->expect_punct(";");
  if (!semi) return std::move(semi).error();
  if (inner->at_end()) return inner->error("expected an array length");
  reader.node(ty).sub = static_cast<uint8_t>(TypeKind::Array);
  // The length expression is kept as it is.
  while (!inner->at_end()) inner->next();
  reader.close(ty);
  return ty;
}

[[gnu::noinline]] Result<NodeId> parse_group_type(Reader& reader, NodeId ty) {
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  Result<NodeId> elem = parse_type(*inner);
  if (!elem) return std::move(elem).error();
  reader.close(ty);
  return ty;
}

[[gnu::noinline]] Result<NodeId> parse_ptr_type(Reader& reader, NodeId ty) {
  reader.take_punct("*");
  if (!reader.peek_keyword("const") && !reader.peek_keyword("mut")) {
    return reader.error("expected `const` or `mut`");
  }
  reader.next();
  Result<NodeId> elem = parse_type(reader, false);
  if (!elem) return std::move(elem).error();
  reader.close(ty);
  return ty;
}

[[gnu::noinline]] Result<NodeId> parse_reference_type(Reader& reader, NodeId ty) {
  reader.take_punct("&");
  if (reader.peek_lifetime()) {
    Result<Tok> lifetime = parse_lifetime(reader);
    if (!lifetime) return std::move(lifetime).error();
  }
  reader.take_keyword("mut");
  Result<NodeId> elem = parse_type(reader, false);
  if (!elem) return std::move(elem).error();
  reader.close(ty);
  return ty;
}

// `for<'a>` and then a function pointer or a trait.
[[gnu::noinline]] Result<NodeId> parse_for_type(Reader& reader, bool allow_plus, NodeId ty) {
  Result<Tok> lifetimes = parse_bound_lifetimes(reader);
  if (!lifetimes) return std::move(lifetimes).error();
  if (reader.peek_keyword("fn") || reader.peek_keyword("unsafe") || reader.peek_keyword("extern")) {
    reader.node(ty).sub = static_cast<uint8_t>(TypeKind::BareFn);
    return parse_bare_fn(reader, ty);
  }
  // `for<'a> Trait<'a>`: a trait object without `dyn`.
  Result<Tok> bound = parse_trait_bound(reader);
  if (!bound) return std::move(bound).error();
  return finish_trait_object(reader, allow_plus, ty);
}

// `impl A + B`, or with `dyn_kw` false a bare trait object such as `?Sized
// + A`, or `dyn A + B` after `dyn`.
[[gnu::noinline]] Result<NodeId> parse_bounds_type(Reader& reader, bool allow_plus, NodeId ty) {
  Result<Tok> bounds = parse_bounds(reader, allow_plus, false);
  if (!bounds) return std::move(bounds).error();
  reader.close(ty);
  return ty;
}

// `dyn` is a keyword only when a bound follows; else it names a type.
bool peek_dyn(const Reader& reader) {
  if (!reader.peek_keyword("dyn") || reader.peek_punct("::", 1)) return false;
  Reader after = reader.fork();
  after.next();
  return peek_bound_start(after);
}

// True when the tokens from `n` on continue a path as a macro invocation (`!`
// and a group) or as a trait object (`+`, where allowed).
bool peek_macro_or_plus(const Reader& reader, size_t n, bool allow_plus) {
  return (reader.peek_punct("!", n) && !reader.peek_punct("!=", n) && reader.has(n + 1) &&
          reader.peek(n + 1).is_group()) ||
         (allow_plus && reader.peek_punct("+", n));
}

[[gnu::noinline]] Result<NodeId> parse_path_type(Reader& reader, bool allow_plus, NodeId ty) {
  bool qualified = false;
  uint32_t position = 0;
  Result<NodeId> path = parse_qpath(reader, PathStyle::Type, &qualified, &position);
  if (!path) return std::move(path).error();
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
    return ty;
  }
  if (!qualified && allow_plus && reader.peek_punct("+")) {
    // `Trait + Send`.
    return finish_trait_object(reader, allow_plus, ty);
  }
  reader.close(ty);
  return ty;
}

}  // namespace

Result<NodeId> parse_type(Reader& reader, bool allow_plus) {
  Nesting nesting(reader);
  if (nesting.too_deep()) return nesting_error(reader);
  if (reader.at_end()) return reader.error("expected type");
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
    return ty;
  }
  // An identifier that is none of the words below starts a path type.
  if (t.is_ident()) {
    const std::string_view w = t.is_raw() ? std::string_view() : t.text();
    if (w != "_" && w != "fn" && w != "unsafe" && w != "extern" && w != "for" && w != "impl" &&
        w != "dyn" && w != "const" && w != "async" && peek_path_start(reader)) {
      return parse_path_type(reader, allow_plus, open(TypeKind::Path));
    }
  }
  if (t.is_ident("_")) {
    const NodeId ty = open(TypeKind::Infer);
    reader.next();
    reader.close(ty);
    return ty;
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
    return parse_bounds_type(reader, allow_plus, ty);
  }
  if (peek_dyn(reader)) {
    const NodeId ty = open(TypeKind::TraitObject);
    reader.next();
    return parse_bounds_type(reader, allow_plus, ty);
  }
  // A bare trait object that starts with a lifetime or `?Sized`.
  if (reader.peek_lifetime() || peek_modifier(reader)) {
    return parse_bounds_type(reader, allow_plus, open(TypeKind::TraitObject));
  }
  if (reader.peek_punct("<") || peek_path_start(reader)) {
    return parse_path_type(reader, allow_plus, open(TypeKind::Path));
  }
  return reader.error("expected type");
}

}  // namespace tamblor::syntax
