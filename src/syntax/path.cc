// Paths, their arguments, lifetimes and return types.
#include <cstdint>
#include <utility>

#include "syntax/types.h"

namespace tamblor::syntax {

// --- Lifetime

Result<Lifetime> Lifetime::parse(Reader& reader) {
  if (!reader.peek_lifetime()) return reader.error("expected lifetime");
  const TokenTree& first = reader.next();
  if (first.is_group(Delimiter::None)) {
    Punct apostrophe;
    apostrophe.chars.push_back(first.stream()[0]);
    return Lifetime{std::move(apostrophe), first.stream()[1], first};
  }
  Punct apostrophe;
  apostrophe.chars.push_back(first);
  TokenTree ident = reader.next();
  return Lifetime{std::move(apostrophe), std::move(ident), {}};
}

// --- Reading

namespace {

bool is_segment_ident(const TokenTree* t) {
  if (!t || !t->is_ident()) return false;
  if (t->is_raw()) return true;
  const std::string& s = t->text();
  return !is_reserved_word(s) || s == "self" || s == "super" || s == "crate" || s == "Self" ||
         s == "$crate";
}

// A macro_rules `$p:path` fragment arrives as an invisible group (inside
// further ones when a compiler forwards a fragment as another), and the
// compiler reads it as a whole path wherever a path may start. True for an
// invisible group whose contents start a path; a `$t:ty` fragment holding a
// path passes too. Groups nested deeper than the reader reads are none.
bool is_path_fragment(const TokenTree* t) {
  for (uint32_t depth = 0;
       depth < kMaxNesting && t && t->is_group(Delimiter::None) && !t->is_opaque(); ++depth) {
    const TokenStream& s = t->stream();
    bool colon2 = s.size() > 2 && s[0].is_punct(':') && s[0].spacing() == Spacing::Joint &&
                  s[1].is_punct(':');
    if (colon2) return is_segment_ident(&s[2]);
    if (s.empty()) return false;
    if (is_segment_ident(&s[0])) return true;
    t = &s[0];
  }
  return false;
}

// `$x:literal`, `$b:block` and `$e:expr` fragments arrive as invisible
// groups; as a generic argument the compiler takes one that holds a
// literal, a negated literal or a block as a const argument.
bool is_const_fragment(const TokenTree* t) {
  for (uint32_t depth = 0; depth < kMaxNesting && t && t->is_group(Delimiter::None) &&
                           !t->is_opaque() && !t->stream().empty();
       ++depth) {
    const TokenStream& s = t->stream();
    const TokenTree& first = s[0];
    if (first.is_literal() || first.is_ident("true") || first.is_ident("false") ||
        first.is_group(Delimiter::Brace)) {
      return true;
    }
    if (first.is_punct('-')) return s.size() > 1 && s[1].is_literal();
    if (first.is_ident("unsafe")) return s.size() > 1 && s[1].is_group(Delimiter::Brace);
    t = &first;
  }
  return false;
}

[[gnu::noinline]] Result<AngleBracketedArgs> parse_angle_bracketed(Reader& reader,
                                                                   Opt<Punct> colon2) {
  Result<Punct> lt = reader.expect_punct("<");
  if (!lt) return std::move(lt).error();
  AngleBracketedArgs args{std::move(colon2), std::move(*lt), {}, Punct{}};
  while (!reader.peek_punct(">")) {
    Result<GenericArgument> arg = GenericArgument::parse(reader);
    if (!arg) return std::move(arg).error();
    args.args.push(std::move(*arg));
    Opt<Punct> comma = reader.take_punct(",");
    if (!comma) break;
    args.args.push_punct(std::move(*comma));
  }
  Result<Punct> gt = reader.expect_punct(">");
  if (!gt) return std::move(gt).error();
  args.gt = std::move(*gt);
  return args;
}

Result<ParenthesizedArgs> parse_parenthesized(Reader& reader, Opt<Punct> colon2) {
  Delim paren = Delim::of(*reader.peek());
  Result<Reader> inner = reader.enter(Delimiter::Parenthesis, "parentheses");
  if (!inner) return std::move(inner).error();
  ParenthesizedArgs args{std::move(colon2), paren, {}, {}};
  while (!inner->at_end()) {
    Result<Type> ty = Type::parse(*inner);
    if (!ty) return std::move(ty).error();
    args.inputs.push(std::move(*ty));
    Opt<Punct> comma = inner->take_punct(",");
    if (!comma) break;
    args.inputs.push_punct(std::move(*comma));
  }
  Result<ReturnType> output = ReturnType::parse(reader, false);
  if (!output) return std::move(output).error();
  args.output = std::move(*output);
  return args;
}

[[gnu::noinline]] Result<PathArguments> parse_parenthesized_arguments(Reader& reader) {
  Opt<Punct> colon2 = reader.take_punct("::");
  Result<ParenthesizedArgs> args = parse_parenthesized(reader, std::move(colon2));
  if (!args) return std::move(args).error();
  return PathArguments(std::move(*args));
}

// The arguments after a segment's identifier, if any.
Result<PathArguments> parse_segment_arguments(Reader& reader, PathStyle style) {
  bool turbofish = style != PathStyle::Mod && reader.peek_punct("::") && reader.peek_punct("<", 2);
  if (turbofish || (style == PathStyle::Type && reader.peek_punct("<"))) {
    Result<AngleBracketedArgs> args =
        parse_angle_bracketed(reader, turbofish ? reader.take_punct("::") : Opt<Punct>());
    if (!args) return std::move(args).error();
    return PathArguments(std::move(*args));
  }
  if (style == PathStyle::Type &&
      (reader.peek_group(Delimiter::Parenthesis) ||
       (reader.peek_punct("::") && reader.peek_group(Delimiter::Parenthesis, 2)))) {
    return parse_parenthesized_arguments(reader);
  }
  return PathArguments();
}

// A `$p:path` fragment as a whole path: the compiler takes neither arguments
// nor further segments after one. It is kept as a single segment whose
// identifier is the group, printed back whole; its contents must be a path.
[[gnu::noinline]] Opt<MacroError> parse_path_fragment(Reader& reader, Path& path) {
  Nesting nesting(reader);
  if (nesting.too_deep()) return nesting_error(reader);
  TokenTree group = *reader.peek();
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  Result<Path> contents = Path::parse(*inner, PathStyle::Type);
  if (!contents) return std::move(contents).error();
  path.segments.push(PathSegment{std::move(group), {}});
  return {};
}

// Reads segments onto `path` until no `::` with a segment after it follows.
Opt<MacroError> parse_segments(Reader& reader, PathStyle style, Path& path) {
  if (path.segments.empty() && !path.leading_colon && is_path_fragment(reader.peek())) {
    return parse_path_fragment(reader, path);
  }
  while (true) {
    if (!is_segment_ident(reader.peek())) return reader.error("expected identifier");
    PathSegment segment{reader.next(), {}};
    Result<PathArguments> args = parse_segment_arguments(reader, style);
    if (!args) return std::move(args).error();
    segment.arguments = std::move(*args);
    path.segments.push(std::move(segment));
    if (!reader.peek_punct("::") || !is_segment_ident(reader.peek(2))) return {};
    path.segments.push_punct(*reader.take_punct("::"));
  }
}

}  // namespace

bool peek_path_start(const Reader& reader) {
  if (reader.peek_punct("::")) return is_segment_ident(reader.peek(2));
  return is_segment_ident(reader.peek()) || is_path_fragment(reader.peek());
}

Result<Path> Path::parse(Reader& reader, PathStyle style) {
  Path path;
  if (reader.peek_punct("::")) path.leading_colon = reader.take_punct("::");
  if (Opt<MacroError> e = parse_segments(reader, style, path)) return std::move(*e);
  return path;
}

namespace {

// `<T as Trait>::a::b` or `<T>::a`, from the `<`.
[[gnu::noinline]] Result<Path> parse_qself_path(Reader& reader, PathStyle style,
                                                Opt<QSelf>& qself) {
  Punct lt = *reader.take_punct("<");
  Result<Type> ty = Type::parse(reader);
  if (!ty) return std::move(ty).error();
  Opt<TokenTree> as_kw = reader.take_keyword("as");
  Path path;
  if (as_kw) {
    Result<Path> trait_path = Path::parse(reader, PathStyle::Type);
    if (!trait_path) return std::move(trait_path).error();
    path = std::move(*trait_path);
  }
  Result<Punct> gt = reader.expect_punct(">");
  if (!gt) return std::move(gt).error();
  Result<Punct> colon2 = reader.expect_punct("::");
  if (!colon2) return std::move(colon2).error();
  size_t position = path.segments.size();
  if (as_kw) {
    path.segments.push_punct(std::move(*colon2));
  } else {
    path.leading_colon = std::move(*colon2);
  }
  if (Opt<MacroError> e = parse_segments(reader, style, path)) return std::move(*e);
  qself = QSelf{std::move(lt), std::move(*ty), std::move(as_kw), position, std::move(*gt)};
  return path;
}

}  // namespace

Result<Path> parse_qpath(Reader& reader, PathStyle style, Opt<QSelf>& qself) {
  if (!reader.peek_punct("<")) return Path::parse(reader, style);
  return parse_qself_path(reader, style, qself);
}

void qpath_to_tokens(const Opt<QSelf>& qself, const Path& path, TokenStream& out) {
  if (!qself) {
    path.to_tokens(out);
    return;
  }
  qself->lt.to_tokens(out);
  qself->ty.to_tokens(out);
  size_t position = qself->position;
  if (qself->as_kw) {
    out.push_back(*qself->as_kw);
    if (path.leading_colon) path.leading_colon->to_tokens(out);
    for (size_t i = 0; i < position; ++i) {
      path.segments.pairs[i].value.to_tokens(out);
      if (i + 1 < position) path.segments.pairs[i].punct->to_tokens(out);
    }
  }
  qself->gt.to_tokens(out);
  if (qself->as_kw) {
    path.segments.pairs[position - 1].punct->to_tokens(out);
  } else if (path.leading_colon) {
    path.leading_colon->to_tokens(out);
  }
  for (size_t i = position; i < path.segments.size(); ++i) {
    const auto& pair = path.segments.pairs[i];
    pair.value.to_tokens(out);
    if (pair.punct) pair.punct->to_tokens(out);
  }
}

bool peek_const_arg(const Reader& reader) {
  const TokenTree* t = reader.peek();
  if (!t) return false;
  if (is_const_fragment(t)) return true;
  if (t->is_literal() || t->is_ident("true") || t->is_ident("false")) return true;
  if (t->is_group(Delimiter::Brace)) return true;
  const TokenTree* u = reader.peek(1);
  return t->is_punct('-') && u && u->is_literal();
}

Result<ConstArg> parse_const_arg(Reader& reader) {
  if (!peek_const_arg(reader)) return reader.error("expected a literal or a block");
  ConstArg arg;
  if (reader.peek_punct("-")) arg.tokens.push_back(reader.next());
  arg.tokens.push_back(reader.next());
  return arg;
}

namespace {

[[gnu::noinline]] Result<GenericArgument> parse_lifetime_argument(Reader& reader) {
  Result<Lifetime> lt = Lifetime::parse(reader);
  if (!lt) return std::move(lt).error();
  return GenericArgument{std::move(*lt)};
}

[[gnu::noinline]] Result<GenericArgument> parse_const_argument(Reader& reader) {
  Result<ConstArg> c = parse_const_arg(reader);
  if (!c) return std::move(c).error();
  return GenericArgument{std::move(*c)};
}

// `Item = T`, `Item<'a> = T` and `Item: Bound`, after `Item` (or `Item<'a>`)
// has been read as the path of `segment`.
[[gnu::noinline]] Result<GenericArgument> parse_assoc_argument(Reader& reader,
                                                               PathSegment& segment) {
  if (reader.peek_colon()) {
    Punct colon = *reader.take_punct(":");
    Result<Punctuated<TypeParamBound>> bounds = parse_bounds(reader, true, true);
    if (!bounds) return std::move(bounds).error();
    return GenericArgument{Constraint{std::move(segment.ident), std::move(segment.arguments),
                                      std::move(colon), std::move(*bounds)}};
  }
  Punct eq = *reader.take_punct("=");
  if (peek_const_arg(reader)) {
    Result<ConstArg> c = parse_const_arg(reader);
    if (!c) return std::move(c).error();
    return GenericArgument{Binding{std::move(segment.ident), std::move(segment.arguments),
                                   std::move(eq), std::move(*c)}};
  }
  Result<Type> value = Type::parse(reader);
  if (!value) return std::move(value).error();
  return GenericArgument{Binding{std::move(segment.ident), std::move(segment.arguments),
                                 std::move(eq), std::move(*value)}};
}

}  // namespace

Result<GenericArgument> GenericArgument::parse(Reader& reader) {
  // `'a + Trait` is a trait object.
  if (reader.peek_lifetime() && !reader.peek_punct("+", reader.lifetime_width())) {
    return parse_lifetime_argument(reader);
  }
  if (peek_const_arg(reader)) return parse_const_argument(reader);
  // `$t = u8`, `$t: Bound`: the compiler takes a type or path fragment as
  // the associated item's name, as it takes an identifier.
  if (reader.peek_group(Delimiter::None) && peek_path_start(reader) &&
      ((reader.peek_punct("=", 1) && !reader.peek_punct("==", 1) && !reader.peek_punct("=>", 1)) ||
       reader.peek_colon(1))) {
    PathSegment segment{reader.next(), {}};
    return parse_assoc_argument(reader, segment);
  }
  Result<Type> ty = Type::parse(reader);
  if (!ty) return std::move(ty).error();
  bool binding = reader.peek_punct("=") && !reader.peek_punct("==") && !reader.peek_punct("=>");
  if (binding || reader.peek_colon()) {
    // An associated item first reads as a type whose path is one segment.
    TypePath* tp = ty->as_mut<TypePath>();
    if (tp && !tp->qself && !tp->path.leading_colon && tp->path.segments.size() == 1 &&
        !tp->path.segments[0].arguments.parenthesized()) {
      return parse_assoc_argument(reader, tp->path.segments.pairs[0].value);
    }
  }
  return GenericArgument{std::move(*ty)};
}

Result<ReturnType> ReturnType::parse(Reader& reader, bool allow_plus) {
  ReturnType ret;
  ret.arrow = reader.take_punct("->");
  if (!ret.arrow) return ret;
  Result<Type> ty = allow_plus ? Type::parse(reader) : Type::parse_without_plus(reader);
  if (!ty) return std::move(ty).error();
  ret.ty = std::move(*ty);
  return ret;
}

}  // namespace tamblor::syntax
