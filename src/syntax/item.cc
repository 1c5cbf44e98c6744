#include "syntax/item.h"

#include <utility>

namespace tamblor::syntax {

// --- Reading

namespace {

Result<Visibility> parse_visibility(Reader& reader) {
  Visibility vis;
  if (!reader.peek_keyword("pub")) return vis;
  vis.pub_kw = reader.next();
  const TokenTree* g = reader.peek();
  if (!g || !g->is_group(Delimiter::Parenthesis) || g->is_opaque()) return vis;
  // `pub (T)` is not a restriction (a tuple field's type follows `pub`).
  const TokenStream& s = g->stream();
  bool restricted = (s.size() == 1 &&
                     (s[0].is_ident("crate") || s[0].is_ident("self") || s[0].is_ident("super"))) ||
                    (s.size() >= 2 && s[0].is_ident("in"));
  if (!restricted) return vis;
  vis.paren = Delim::of(*g);
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  vis.in_kw = inner->take_keyword("in");
  Result<Path> path = Path::parse(*inner, PathStyle::Mod);
  if (!path) return std::move(path).error();
  vis.path = std::move(*path);
  return vis;
}

}  // namespace

Result<Visibility> Visibility::parse(Reader& reader) {
  const TokenTree* g = reader.peek();
  if (g && g->is_group(Delimiter::None) && !g->is_opaque() &&
      (g->stream().empty() || g->stream()[0].is_ident("pub"))) {
    Delim group = Delim::of(*g);
    Result<Reader> inner = reader.enter_next_group();
    if (!inner) return std::move(inner).error();
    Result<Visibility> vis = parse_visibility(*inner);
    if (!vis) return std::move(vis).error();
    vis->group = group;
    return vis;
  }
  return parse_visibility(reader);
}

namespace {

bool peek_self(const Reader& reader, size_t n) {
  return reader.peek_keyword("self", n) && !reader.peek_punct("::", n + 1);
}

// The receiver that starts at the next token, if one does.
Opt<Receiver> take_receiver(Reader& reader, List<Attribute>& attrs) {
  size_t n = 0;
  bool amp = reader.peek_punct("&");
  if (amp) {
    n = 1;
    if (reader.peek_lifetime(n)) n += reader.lifetime_width(n);
    if (reader.peek_keyword("mut", n)) ++n;
    if (!peek_self(reader, n)) return {};
  } else {
    if (reader.peek_keyword("mut")) n = 1;
    // `self: Type` is a typed parameter.
    if (!peek_self(reader, n) || reader.peek_colon(n + 1)) return {};
  }
  Receiver r{std::move(attrs), {}, {}, {}, TokenTree::ident("", Span{})};
  if (amp) {
    r.amp = reader.take_punct("&");
    if (reader.peek_lifetime()) r.lifetime = *Lifetime::parse(reader);
  }
  r.mut_kw = reader.take_keyword("mut");
  r.self_kw = reader.next();
  return r;
}

}  // namespace

Result<FnArg> FnArg::parse(Reader& reader) {
  Result<List<Attribute>> attrs = parse_outer_attributes(reader);
  if (!attrs) return std::move(attrs).error();
  if (reader.peek_punct("...")) {
    return FnArg{Variadic{std::move(*attrs), {}, {}, *reader.take_punct("...")}};
  }
  if (Opt<Receiver> r = take_receiver(reader, *attrs)) return FnArg{std::move(*r)};
  // `pattern: Type`, else a type alone.
  Reader fork = reader.fork();
  Result<Pat> pat = Pat::parse(fork);
  if (pat && fork.peek_colon()) {
    reader.advance_to(fork);
    Punct colon = *reader.take_punct(":");
    if (reader.peek_punct("...")) {
      return FnArg{Variadic{std::move(*attrs), std::move(*pat), std::move(colon),
                            *reader.take_punct("...")}};
    }
    Result<Type> ty = Type::parse(reader);
    if (!ty) return std::move(ty).error();
    return FnArg{PatType{std::move(*attrs), std::move(*pat), std::move(colon), std::move(*ty)}};
  }
  Result<Type> ty = Type::parse(reader);
  if (!ty) {
    if (pat) return fork.expected_punct(":");
    return std::move(ty).error();
  }
  return FnArg{BareTypeArg{std::move(*attrs), std::move(*ty)}};
}

Result<Signature> Signature::parse(Reader& reader) {
  Signature sig{reader.take_keyword("const"),
                reader.take_keyword("async"),
                reader.take_keyword("unsafe"),
                {},
                TokenTree::ident("", Span{}),
                TokenTree::ident("", Span{}),
                {},
                {},
                {},
                {},
                {}};
  if (reader.peek_keyword("extern")) {
    Result<Abi> abi = Abi::parse(reader);
    if (!abi) return std::move(abi).error();
    sig.abi = std::move(*abi);
  }
  Result<TokenTree> fn_kw = reader.expect_keyword("fn");
  if (!fn_kw) return std::move(fn_kw).error();
  sig.fn_kw = std::move(*fn_kw);
  Result<TokenTree> ident = parse_ident(reader);
  if (!ident) return std::move(ident).error();
  sig.ident = std::move(*ident);
  Result<Generics> generics = Generics::parse(reader);
  if (!generics) return std::move(generics).error();
  sig.generics = std::move(*generics);
  if (reader.peek_group(Delimiter::Parenthesis)) sig.paren = Delim::of(*reader.peek());
  Result<Reader> inner = reader.enter(Delimiter::Parenthesis, "parentheses");
  if (!inner) return std::move(inner).error();
  while (!inner->at_end()) {
    Result<FnArg> arg = FnArg::parse(*inner);
    if (!arg) return std::move(arg).error();
    sig.inputs.push(std::move(*arg));
    if (inner->at_end()) break;
    Result<Punct> comma = inner->expect_punct(",");
    if (!comma) return std::move(comma).error();
    sig.inputs.push_punct(std::move(*comma));
  }
  Result<ReturnType> output = ReturnType::parse(reader, true);
  if (!output) return std::move(output).error();
  sig.output = std::move(*output);
  if (reader.peek_keyword("where")) {
    Result<WhereClause> where_clause = WhereClause::parse(reader);
    if (!where_clause) return std::move(where_clause).error();
    sig.where_clause = std::move(*where_clause);
  }
  return sig;
}

Result<FnItem> FnItem::parse(Reader& reader) {
  Result<List<Attribute>> attrs = parse_outer_attributes(reader);
  if (!attrs) return std::move(attrs).error();
  Result<Visibility> vis = Visibility::parse(reader);
  if (!vis) return std::move(vis).error();
  Result<Signature> sig = Signature::parse(reader);
  if (!sig) return std::move(sig).error();
  if (!reader.peek_block()) return reader.error("expected curly braces");
  TokenTree body = reader.next();
  return FnItem{std::move(*attrs), std::move(*vis), std::move(*sig), std::move(body)};
}

}  // namespace tamblor::syntax
