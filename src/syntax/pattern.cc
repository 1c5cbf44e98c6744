#include "syntax/pattern.h"

#include <utility>

namespace tamblor::syntax {

// --- Reading

namespace {

bool peek_range_limits(const Reader& reader) { return reader.peek_punct(".."); }

Punct take_range_limits(Reader& reader) {
  if (reader.peek_punct("..=")) return *reader.take_punct("..=");
  if (reader.peek_punct("...")) return *reader.take_punct("...");
  return *reader.take_punct("..");
}

bool peek_literal(const Reader& reader) {
  const TokenTree* t = reader.peek();
  if (!t) return false;
  if (t->is_literal() || t->is_ident("true") || t->is_ident("false")) return true;
  const TokenTree* u = reader.peek(1);
  return t->is_punct('-') && u && u->is_literal();
}

PatLit take_literal(Reader& reader) {
  PatLit lit;
  if (reader.peek_punct("-")) lit.tokens.push_back(reader.next());
  lit.tokens.push_back(reader.next());
  return lit;
}

// A pattern in invisible delimiters: a `$p:pat` or `$p:pat_param` fragment,
// or a `$x:literal`, `$e:expr`, `$b:block` or `$p:path` one, all of which the
// compiler takes where a pattern stands and judges only after expansion
// (`$e:expr` may hold any expression there). Contents that do not read as a
// pattern are kept as they are.
[[gnu::noinline]] Result<Pat> parse_group_pat(Reader& reader) {
  Delim group = Delim::of(*reader.peek());
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  Reader fork = inner->fork();
  Result<Pat> pat = Pat::parse_multi(fork);
  if (pat && fork.at_end() && !fork.context().unread) {
    inner->advance_to(fork);
    return Pat(PatGroup{group, std::move(*pat)});
  }
  PatLit tokens;
  while (!inner->at_end()) tokens.tokens.push_back(inner->next());
  return Pat(PatGroup{group, Pat(std::move(tokens))});
}

bool peek_range_bound(const Reader& reader) {
  return peek_literal(reader) || reader.peek_punct("<") || peek_path_start(reader) ||
         reader.peek_group(Delimiter::None);
}

// The end of a range: a literal, a path, or a fragment in invisible
// delimiters (`0..=$x`).
Result<Pat> parse_range_bound(Reader& reader) {
  if (peek_literal(reader)) return Pat(take_literal(reader));
  if (reader.peek_group(Delimiter::None)) return parse_group_pat(reader);
  if (!peek_range_bound(reader)) return reader.error("expected a range end");
  Opt<QSelf> qself;
  Result<Path> path = parse_qpath(reader, PathStyle::Expr, qself);
  if (!path) return std::move(path).error();
  return Pat(PatPath{std::move(qself), std::move(*path)});
}

// After a literal or path: a range pattern when `..` follows.
Result<Pat> finish_range(Reader& reader, Pat start) {
  if (!peek_range_limits(reader)) return start;
  bool closed = reader.peek_punct("..=") || reader.peek_punct("...");
  PatRange range{std::move(start), take_range_limits(reader), {}};
  if (closed || peek_range_bound(reader)) {
    Result<Pat> end = parse_range_bound(reader);
    if (!end) return std::move(end).error();
    range.end = std::move(*end);
  }
  return Pat(std::move(range));
}

// Comma-separated patterns filling a group.
Opt<MacroError> parse_elems(Reader& inner, Punctuated<Pat>& elems) {
  while (!inner.at_end()) {
    Result<Pat> elem = Pat::parse_multi(inner);
    if (!elem) return std::move(elem).error();
    elems.push(std::move(*elem));
    Opt<Punct> comma = inner.take_punct(",");
    if (!comma) break;
    elems.push_punct(std::move(*comma));
  }
  return {};
}

bool is_binding_ident(const TokenTree* t) {
  return t && t->is_ident() && (t->is_raw() || !is_reserved_word(t->text()) || t->text() == "self");
}

Result<Pat> parse_ident_pat(Reader& reader) {
  PatIdent pat{
      reader.take_keyword("ref"), reader.take_keyword("mut"), TokenTree::ident("", Span{}), {}, {}};
  if (!is_binding_ident(reader.peek())) {
    Result<TokenTree> ident = parse_ident(reader);
    if (!ident) return std::move(ident).error();
  }
  pat.ident = reader.next();
  if (reader.peek_punct("@")) {
    pat.at = reader.take_punct("@");
    Result<Pat> sub = Pat::parse(reader);
    if (!sub) return std::move(sub).error();
    pat.subpat = std::move(*sub);
  }
  return Pat(std::move(pat));
}

Result<Pat> parse_path_pat(Reader& reader) {
  Opt<QSelf> qself;
  Result<Path> path = parse_qpath(reader, PathStyle::Expr, qself);
  if (!path) return std::move(path).error();
  if (!qself && reader.peek_punct("!") && reader.peek(1) && reader.peek(1)->is_group()) {
    Punct bang = *reader.take_punct("!");
    TokenTree group = reader.next();
    return Pat(PatMacro{std::move(*path), std::move(bang), std::move(group)});
  }
  if (reader.peek_group(Delimiter::Parenthesis)) {
    Delim paren = Delim::of(*reader.peek());
    Result<Reader> inner = reader.enter_next_group();
    if (!inner) return std::move(inner).error();
    PatTupleStruct pat{std::move(qself), std::move(*path), paren, {}};
    if (Opt<MacroError> e = parse_elems(*inner, pat.elems)) return std::move(*e);
    return Pat(std::move(pat));
  }
  if (reader.peek_group(Delimiter::Brace)) {
    TokenTree braces = reader.next();
    return Pat(PatStruct{std::move(qself), std::move(*path), std::move(braces)});
  }
  return finish_range(reader, Pat(PatPath{std::move(qself), std::move(*path)}));
}

}  // namespace

Result<Pat> Pat::parse(Reader& reader) {
  Nesting nesting(reader);
  if (nesting.too_deep()) return nesting_error(reader);
  const TokenTree* t = reader.peek();
  if (!t) return reader.error("expected pattern");

  if (t->is_group(Delimiter::None)) {
    // The compiler reads a `$p:path` fragment through the group as the path
    // of a tuple-struct or struct pattern, and a fragment as a range's start.
    if (peek_path_start(reader) &&
        (reader.peek_group(Delimiter::Parenthesis, 1) || reader.peek_group(Delimiter::Brace, 1))) {
      return parse_path_pat(reader);
    }
    Result<Pat> pat = parse_group_pat(reader);
    if (!pat) return std::move(pat).error();
    return finish_range(reader, std::move(*pat));
  }
  if (t->is_ident("_")) return Pat(PatWild{reader.next()});
  if (reader.peek_punct("..=") || reader.peek_punct("...")) {
    PatRange range{{}, take_range_limits(reader), {}};
    Result<Pat> end = parse_range_bound(reader);
    if (!end) return std::move(end).error();
    range.end = std::move(*end);
    return Pat(std::move(range));
  }
  if (reader.peek_punct("..")) return Pat(PatRest{*reader.take_punct("..")});
  if (reader.peek_punct("&")) {
    Punct amp = *reader.take_punct("&");
    Opt<TokenTree> mut_kw = reader.take_keyword("mut");
    Result<Pat> pat = Pat::parse(reader);
    if (!pat) return std::move(pat).error();
    return Pat(PatReference{std::move(amp), std::move(mut_kw), std::move(*pat)});
  }
  if (t->is_group(Delimiter::Parenthesis)) {
    Delim paren = Delim::of(*t);
    Result<Reader> inner = reader.enter_next_group();
    if (!inner) return std::move(inner).error();
    Punctuated<Pat> elems;
    if (Opt<MacroError> e = parse_elems(*inner, elems)) return std::move(*e);
    if (elems.size() == 1 && !elems.trailing_punct() && elems[0].kind() != PatKind::Rest) {
      return Pat(PatParen{paren, std::move(elems.pairs[0].value)});
    }
    return Pat(PatTuple{paren, std::move(elems)});
  }
  if (t->is_group(Delimiter::Bracket)) {
    Delim brackets = Delim::of(*t);
    Result<Reader> inner = reader.enter_next_group();
    if (!inner) return std::move(inner).error();
    PatSlice slice{brackets, {}};
    if (Opt<MacroError> e = parse_elems(*inner, slice.elems)) return std::move(*e);
    return Pat(std::move(slice));
  }
  if (t->is_ident("box")) {
    TokenTree box_kw = reader.next();
    Result<Pat> pat = Pat::parse(reader);
    if (!pat) return std::move(pat).error();
    return Pat(PatBox{std::move(box_kw), std::move(*pat)});
  }
  if (t->is_ident("ref") || t->is_ident("mut")) return parse_ident_pat(reader);
  if (peek_literal(reader)) return finish_range(reader, Pat(take_literal(reader)));
  if (is_binding_ident(t) && !reader.peek_punct("::", 1) && !reader.peek_punct("!", 1) &&
      !reader.peek_group(Delimiter::Parenthesis, 1) && !reader.peek_group(Delimiter::Brace, 1) &&
      !reader.peek_punct("..", 1)) {
    return parse_ident_pat(reader);
  }
  if (reader.peek_punct("<") || peek_path_start(reader)) return parse_path_pat(reader);
  return reader.error("expected pattern");
}

Result<Pat> Pat::parse_multi(Reader& reader) {
  Opt<Punct> leading_vert;
  if (reader.peek_punct("|") && !reader.peek_punct("||")) leading_vert = reader.take_punct("|");
  Result<Pat> first = Pat::parse(reader);
  if (!first) return std::move(first).error();
  if (!leading_vert && !(reader.peek_punct("|") && !reader.peek_punct("||"))) return first;
  PatOr alt{std::move(leading_vert), {}};
  alt.cases.push(std::move(*first));
  while (reader.peek_punct("|") && !reader.peek_punct("||")) {
    alt.cases.push_punct(*reader.take_punct("|"));
    Result<Pat> next = Pat::parse(reader);
    if (!next) return std::move(next).error();
    alt.cases.push(std::move(*next));
  }
  return Pat(std::move(alt));
}

}  // namespace tamblor::syntax
