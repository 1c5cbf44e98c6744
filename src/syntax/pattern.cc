// Patterns, as function parameters allow them.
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

uint8_t sub(PatKind kind) { return static_cast<uint8_t>(kind); }

bool peek_range_limits(const Reader& reader) { return reader.peek_punct(".."); }

void take_range_limits(Reader& reader) {
  if (reader.peek_punct("..=")) {
    reader.take_punct("..=");
  } else if (reader.peek_punct("...")) {
    reader.take_punct("...");
  } else {
    reader.take_punct("..");
  }
}

bool peek_literal(const Reader& reader) {
  if (!reader.has()) return false;
  const TokenTree t = reader.peek();
  if (t.is_literal() || t.is_ident("true") || t.is_ident("false")) return true;
  return t.is_punct('-') && reader.peek_literal(1);
}

// A literal pattern (a Pat node).
NodeId take_literal(Reader& reader) {
  const NodeId pat = reader.open(NodeKind::Pat, sub(PatKind::Lit));
  if (reader.peek_punct("-")) reader.next();
  reader.next();
  reader.close(pat);
  return pat;
}

// A pattern in invisible delimiters: a `$p:pat` or `$p:pat_param` fragment,
// or a `$x:literal`, `$e:expr`, `$b:block` or `$p:path` one, all of which the
// compiler takes where a pattern stands and judges only after expansion
// (`$e:expr` may hold any expression there). Contents that do not read as a
// pattern are kept as they are.
Descent<NodeId> parse_group_pat(Reader& reader) {
  const NodeId pat = reader.open(NodeKind::Pat, sub(PatKind::Group));
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) co_return std::move(inner).error();
  // Whether the reading ahead left a group unread can only be told when
  // nothing was recorded before; when something was, the parse ends in that
  // error whichever way the group is read.
  const bool had_unread = reader.context().unread.has_value();
  {
    Reader fork = inner->fork();
    Result<NodeId> elem = co_await descent::parse_pat_multi(fork);
    if (elem && fork.at_end() && (had_unread || !fork.context().unread)) inner->advance_to(fork);
  }
  while (!inner->at_end()) inner->next();
  reader.close(pat);
  co_return pat;
}

bool peek_range_bound(const Reader& reader) {
  return peek_literal(reader) || reader.peek_punct("<") || peek_path_start(reader) ||
         reader.peek_group(Delimiter::None);
}

// The end of a range: a literal, a path, or a fragment in invisible
// delimiters (`0..=$x`).
Descent<NodeId> parse_range_bound(Reader& reader) {
  if (peek_literal(reader)) co_return take_literal(reader);
  if (reader.peek_group(Delimiter::None)) co_return co_await parse_group_pat(reader);
  if (!peek_range_bound(reader)) co_return reader.error("expected a range end");
  const NodeId pat = reader.open(NodeKind::Pat, sub(PatKind::Path));
  bool qualified = false;
  uint32_t position = 0;
  Result<NodeId> path =
      co_await descent::parse_qpath(reader, PathStyle::Expr, &qualified, &position);
  if (!path) co_return path;
  reader.close(pat);
  co_return pat;
}

// After a literal or path `start`: a range pattern when `..` follows. The
// range's node is made around the start's.
Descent<NodeId> finish_range(Reader& reader, NodeId start) {
  if (!peek_range_limits(reader)) co_return start;
  const NodeId range = reader.wrap(start, NodeKind::Pat, sub(PatKind::Range));
  bool closed = reader.peek_punct("..=") || reader.peek_punct("...");
  take_range_limits(reader);
  if (closed || peek_range_bound(reader)) {
    Result<NodeId> end = co_await parse_range_bound(reader);
    if (!end) co_return end;
  }
  reader.close(range);
  co_return range;
}

// Comma-separated patterns filling a group.
Descent<NodeId> parse_elems(Reader& inner, NodeId parent) {
  while (!inner.at_end()) {
    Result<NodeId> elem = co_await descent::parse_pat_multi(inner);
    if (!elem) co_return elem;
    if (inner.take_punct(",") == kNoToken) break;
  }
  co_return parent;
}

bool is_binding_ident(const Reader& reader) {
  if (!reader.peek_ident()) return false;
  const TokenTree t = reader.peek();
  return t.is_raw() || !is_reserved_word(t.text()) || t.text() == "self";
}

Descent<NodeId> parse_ident_pat(Reader& reader) {
  const NodeId pat = reader.open(NodeKind::Pat, sub(PatKind::Ident));
  reader.take_keyword("ref");
  reader.take_keyword("mut");
  if (!is_binding_ident(reader)) {
    Result<Tok> ident = parse_ident(reader);
    if (!ident) co_return std::move(ident).error();
  }
  reader.node(pat).extra = reader.next();
  if (reader.peek_punct("@")) {
    reader.take_punct("@");
    Result<NodeId> subpat = co_await descent::parse_pat(reader);
    if (!subpat) co_return subpat;
  }
  reader.close(pat);
  co_return pat;
}

Descent<NodeId> parse_path_pat(Reader& reader) {
  const NodeId pat = reader.open(NodeKind::Pat, sub(PatKind::Path));
  bool qualified = false;
  uint32_t position = 0;
  Result<NodeId> path =
      co_await descent::parse_qpath(reader, PathStyle::Expr, &qualified, &position);
  if (!path) co_return path;
  if (!qualified && reader.peek_punct("!") && reader.has(1) && reader.peek(1).is_group()) {
    reader.node(pat).sub = sub(PatKind::Macro);
    reader.take_punct("!");
    reader.next();
    reader.close(pat);
    co_return pat;
  }
  if (reader.peek_group(Delimiter::Parenthesis)) {
    reader.node(pat).sub = sub(PatKind::TupleStruct);
    Result<Reader> inner = reader.enter_next_group();
    if (!inner) co_return std::move(inner).error();
    Result<NodeId> elems = co_await parse_elems(*inner, pat);
    if (!elems) co_return elems;
    reader.close(pat);
    co_return pat;
  }
  if (reader.peek_group(Delimiter::Brace)) {
    // The braces of a struct pattern are kept whole.
    reader.node(pat).sub = sub(PatKind::Struct);
    reader.next();
    reader.close(pat);
    co_return pat;
  }
  reader.close(pat);
  co_return co_await finish_range(reader, pat);
}

// `(...)`: a parenthesized pattern or a tuple.
Descent<NodeId> parse_paren_pat(Reader& reader) {
  const NodeId pat = reader.open(NodeKind::Pat, sub(PatKind::Tuple));
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) co_return std::move(inner).error();
  size_t count = 0;
  bool trailing_comma = false;
  NodeId first = kNoNode;
  while (!inner->at_end()) {
    Result<NodeId> elem = co_await descent::parse_pat_multi(*inner);
    if (!elem) co_return elem;
    if (count++ == 0) first = *elem;
    trailing_comma = inner->take_punct(",") != kNoToken;
    if (!trailing_comma) break;
  }
  if (count == 1 && !trailing_comma && reader.node(first).sub != sub(PatKind::Rest)) {
    reader.node(pat).sub = sub(PatKind::Paren);
  }
  reader.close(pat);
  co_return pat;
}

}  // namespace

namespace {

// A pattern in invisible delimiters, and a range it may start.
Descent<NodeId> parse_group_pat_or_range(Reader& reader) {
  Result<NodeId> pat = co_await parse_group_pat(reader);
  if (!pat) co_return pat;
  co_return co_await finish_range(reader, *pat);
}

// `..=5`, `...5`.
Descent<NodeId> parse_range_to(Reader& reader) {
  const NodeId pat = reader.open(NodeKind::Pat, sub(PatKind::Range));
  take_range_limits(reader);
  Result<NodeId> end = co_await parse_range_bound(reader);
  if (!end) co_return end;
  reader.close(pat);
  co_return pat;
}

// `&p`, `&mut p`, `box p`: a keyword or `&` and then a pattern, into a node
// of `kind`.
Descent<NodeId> parse_prefixed_pat(Reader& reader, PatKind kind) {
  const NodeId pat = reader.open(NodeKind::Pat, sub(kind));
  reader.next();
  if (kind == PatKind::Reference) reader.take_keyword("mut");
  Result<NodeId> inner = co_await descent::parse_pat(reader);
  if (!inner) co_return inner;
  reader.close(pat);
  co_return pat;
}

Descent<NodeId> parse_slice_pat(Reader& reader) {
  const NodeId pat = reader.open(NodeKind::Pat, sub(PatKind::Slice));
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) co_return std::move(inner).error();
  Result<NodeId> elems = co_await parse_elems(*inner, pat);
  if (!elems) co_return elems;
  reader.close(pat);
  co_return pat;
}

// A pattern of one token.
Descent<NodeId> take_token_pat(Reader& reader, PatKind kind, size_t width) {
  const NodeId pat = reader.open(NodeKind::Pat, sub(kind));
  for (size_t i = 0; i < width; ++i) reader.next();
  reader.close(pat);
  return finished<NodeId>(reader, pat);
}

}  // namespace

// Not a coroutine itself: it picks the parse of the kind of pattern that
// starts here and gives it to the caller to await, which spares a frame per
// level of nesting.
Descent<NodeId> parse_pat(Reader& reader) {
  if (reader.at_end()) return finished<NodeId>(reader, reader.error("expected pattern"));
  const TokenTree t = reader.peek();

  if (t.is_group(Delimiter::None)) {
    // The compiler reads a `$p:path` fragment through the group as the path
    // of a tuple-struct or struct pattern, and a fragment as a range's start.
    if (peek_path_start(reader) &&
        (reader.peek_group(Delimiter::Parenthesis, 1) || reader.peek_group(Delimiter::Brace, 1))) {
      return parse_path_pat(reader);
    }
    return parse_group_pat_or_range(reader);
  }
  if (t.is_ident("_")) return take_token_pat(reader, PatKind::Wild, 1);
  if (reader.peek_punct("..=") || reader.peek_punct("...")) return parse_range_to(reader);
  if (reader.peek_punct("..")) return take_token_pat(reader, PatKind::Rest, 2);
  if (reader.peek_punct("&")) return parse_prefixed_pat(reader, PatKind::Reference);
  if (t.is_group(Delimiter::Parenthesis)) return parse_paren_pat(reader);
  if (t.is_group(Delimiter::Bracket)) return parse_slice_pat(reader);
  if (t.is_ident("box")) return parse_prefixed_pat(reader, PatKind::Box);
  if (t.is_ident("ref") || t.is_ident("mut")) return parse_ident_pat(reader);
  if (peek_literal(reader)) return finish_range(reader, take_literal(reader));
  if (is_binding_ident(reader) && !reader.peek_punct("::", 1) && !reader.peek_punct("!", 1) &&
      !reader.peek_group(Delimiter::Parenthesis, 1) && !reader.peek_group(Delimiter::Brace, 1) &&
      !reader.peek_punct("..", 1)) {
    return parse_ident_pat(reader);
  }
  if (reader.peek_punct("<") || peek_path_start(reader)) return parse_path_pat(reader);
  return finished<NodeId>(reader, reader.error("expected pattern"));
}

Descent<NodeId> parse_pat_multi(Reader& reader) {
  const bool leading_vert = reader.peek_punct("|") && !reader.peek_punct("||");
  NodeId alt = kNoNode;
  if (leading_vert) {
    alt = reader.open(NodeKind::Pat, sub(PatKind::Or));
    reader.take_punct("|");
  }
  Result<NodeId> first = co_await descent::parse_pat(reader);
  if (!first) co_return first;
  if (!leading_vert && !(reader.peek_punct("|") && !reader.peek_punct("||"))) co_return first;
  if (alt == kNoNode) alt = reader.wrap(*first, NodeKind::Pat, sub(PatKind::Or));
  while (reader.peek_punct("|") && !reader.peek_punct("||")) {
    reader.take_punct("|");
    Result<NodeId> next = co_await descent::parse_pat(reader);
    if (!next) co_return next;
  }
  reader.close(alt);
  co_return alt;
}

}  // namespace tamblor::syntax::descent

namespace tamblor::syntax {

Result<NodeId> parse_pat(Reader& reader) { return descent::parse_pat(reader).run(); }

Result<NodeId> parse_pat_multi(Reader& reader) { return descent::parse_pat_multi(reader).run(); }

}  // namespace tamblor::syntax

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
