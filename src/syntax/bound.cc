// Trait bounds, lifetime binders and ABIs.
#include <cstdint>
#include <utility>

#include "syntax/types.h"

namespace tamblor::syntax {

Result<LifetimeParam> LifetimeParam::parse(Reader& reader) {
  Result<List<Attribute>> attrs = parse_outer_attributes(reader);
  if (!attrs) return std::move(attrs).error();
  Result<Lifetime> lifetime = Lifetime::parse(reader);
  if (!lifetime) return std::move(lifetime).error();
  LifetimeParam param{std::move(*attrs), std::move(*lifetime), {}, {}};
  if (reader.peek_colon()) {
    param.colon = reader.take_punct(":");
    // Both the bounds and a final `+` are optional: `'a:` gives no bounds, and `'a: 'b +` keeps
    // the `+` and stops when no lifetime follows.
    while (reader.peek_lifetime()) {
      param.bounds.push(*Lifetime::parse(reader));
      Opt<Punct> plus = reader.take_punct("+");
      if (!plus) break;
      param.bounds.push_punct(std::move(*plus));
    }
  }
  return param;
}

Result<BoundLifetimes> BoundLifetimes::parse(Reader& reader) {
  Result<TokenTree> for_kw = reader.expect_keyword("for");
  if (!for_kw) return std::move(for_kw).error();
  Result<Punct> lt = reader.expect_punct("<");
  if (!lt) return std::move(lt).error();
  // `gt` starts as a placeholder, because the closing `>` is read only after the lifetimes.
  BoundLifetimes bl{std::move(*for_kw), std::move(*lt), {}, Punct{}};
  // `for<>` gives an empty list and `for<'a,>` keeps its comma. Without a comma the loop stops,
  // and expect_punct() then reports anything other than `>`.
  while (!reader.peek_punct(">")) {
    Result<LifetimeParam> param = LifetimeParam::parse(reader);
    if (!param) return std::move(param).error();
    bl.lifetimes.push(std::move(*param));
    Opt<Punct> comma = reader.take_punct(",");
    if (!comma) break;
    bl.lifetimes.push_punct(std::move(*comma));
  }
  Result<Punct> gt = reader.expect_punct(">");
  if (!gt) return std::move(gt).error();
  bl.gt = std::move(*gt);
  return bl;
}

bool peek_bound_lifetimes(const Reader& reader) {
  return reader.peek_keyword("for") && reader.peek_punct("<", 1);
}

bool peek_modifier(const Reader& reader) {
  // `~` counts only with `const` right after it, because parse_trait_bound() takes the two tokens
  // together.
  return reader.peek_punct("?") || (reader.peek_punct("~") && reader.peek_keyword("const", 1)) ||
         reader.peek_keyword("const") || reader.peek_keyword("async");
}

// `for<'a>`, modifiers and a path: a trait bound without parentheses.
Result<TraitBound> parse_trait_bound(Reader& reader) {
  TraitBound bound;
  if (peek_bound_lifetimes(reader)) {
    Result<BoundLifetimes> bl = BoundLifetimes::parse(reader);
    if (!bl) return std::move(bl).error();
    bound.lifetimes = std::move(*bl);
  }
  while (peek_modifier(reader)) {
    // `~const` is stored as two entries: this line takes the `~` and the next takes `const`. Other
    // modifiers are one token, so only the next line runs for them.
    if (reader.peek_punct("~")) bound.modifiers.push_back(reader.next());
    bound.modifiers.push_back(reader.next());
  }
  Result<Path> path = Path::parse(reader, PathStyle::Type);
  if (!path) return std::move(path).error();
  bound.path = std::move(*path);
  return bound;
}

bool peek_bound_start(const Reader& reader) {
  // parse_bounds() relies on this test to accept an empty list and to tell a trailing `+` from one
  // with a bound after it.
  return reader.peek_lifetime() || reader.peek_group(Delimiter::Parenthesis) ||
         peek_modifier(reader) || peek_bound_lifetimes(reader) ||
         (reader.peek_keyword("use") && reader.peek_punct("<", 1)) || peek_path_start(reader);
}

namespace {

[[gnu::noinline]] Result<TypeParamBound> parse_lifetime_bound(Reader& reader) {
  Result<Lifetime> lt = Lifetime::parse(reader);
  if (!lt) return std::move(lt).error();
  return TypeParamBound{std::move(*lt)};
}

[[gnu::noinline]] Result<TypeParamBound> parse_precise_capture(Reader& reader) {
  PreciseCapture capture;
  // The caller has already peeked `use` and `<`, so these two tokens are taken without a check.
  // The rest is kept as raw tokens up to the first `>`.
  capture.tokens.push_back(reader.next());
  capture.tokens.push_back(reader.next());
  while (!reader.at_end() && !reader.peek_punct(">")) capture.tokens.push_back(reader.next());
  // The loop above stops either at `>` or at the end of input, and only the first may go on to
  // take a token.
  if (reader.at_end()) return reader.expected_punct(">");
  capture.tokens.push_back(reader.next());
  return TypeParamBound{std::move(capture)};
}

[[gnu::noinline]] Result<TypeParamBound> parse_paren_bound(Reader& reader) {
  // The delimiters are copied before the group is entered, since entering moves `reader` past it.
  Delim paren = Delim::of(*reader.peek());
  Result<Reader> inner = reader.enter_next_group();
  if (!inner) return std::move(inner).error();
  Result<TraitBound> bound = parse_trait_bound(*inner);
  if (!bound) return std::move(bound).error();
  bound->paren = paren;
  return TypeParamBound{std::move(*bound)};
}

[[gnu::noinline]] Result<TypeParamBound> parse_plain_trait_bound(Reader& reader) {
  Result<TraitBound> bound = parse_trait_bound(reader);
  if (!bound) return std::move(bound).error();
  return TypeParamBound{std::move(*bound)};
}

}  // namespace

Result<TypeParamBound> TypeParamBound::parse(Reader& reader) {
  // Bounds hold paths whose arguments hold types: they nest like types.
  Nesting nesting(reader);
  // `nesting` has to live until this function returns, so that the bounds read inside this one are
  // counted as deeper.
  if (nesting.too_deep()) return nesting_error(reader);
  if (reader.peek_lifetime()) return parse_lifetime_bound(reader);
  if (reader.peek_keyword("use") && reader.peek_punct("<", 1)) return parse_precise_capture(reader);
  if (reader.peek_group(Delimiter::Parenthesis)) return parse_paren_bound(reader);
  // Checked here so that a token that starts no bound is reported as a missing trait bound, not as
  // a failed path.
  if (!peek_bound_start(reader)) return reader.error("expected a trait bound");
  return parse_plain_trait_bound(reader);
}

Result<Punctuated<TypeParamBound>> parse_bounds(Reader& reader, bool allow_plus, bool allow_empty) {
  Punctuated<TypeParamBound> bounds;
  if (allow_empty && !peek_bound_start(reader)) return bounds;
  while (true) {
    Result<TypeParamBound> bound = TypeParamBound::parse(reader);
    if (!bound) return std::move(bound).error();
    bounds.push(std::move(*bound));
    if (!allow_plus || !reader.peek_punct("+")) break;
    bounds.push_punct(*reader.take_punct("+"));
    // A trailing `+` stays in the list: for `A + B + >` the loop reads `A` and `B`, keeps both
    // `+`, and stops at `>`. Without this test the next round would fail on `>`.
    if (!peek_bound_start(reader)) break;
  }
  return bounds;
}

namespace {

// A string literal, or a `$x:literal` or `$e:expr` fragment holding only one
// (invisible groups, which the compiler reads through for the ABI string).
bool is_abi_string(const TokenTree* t) {
  // Unwraps one group per step and stops at a null token, an opaque group, or a group that does
  // not hold exactly one token. The depth limit bounds the work on deeply wrapped input.
  for (uint32_t depth = 0; depth < kMaxNesting && t && t->is_group(Delimiter::None) &&
                           !t->is_opaque() && t->stream().size() == 1;
       ++depth) {
    t = &t->stream()[0];
  }
  return t && t->is_literal() &&
         (t->literal_kind() == LiteralKind::Str || t->literal_kind() == LiteralKind::StrRaw);
}

}  // namespace

Result<Abi> Abi::parse(Reader& reader) {
  Result<TokenTree> extern_kw = reader.expect_keyword("extern");
  if (!extern_kw) return std::move(extern_kw).error();
  Abi abi{std::move(*extern_kw), {}};
  // The token is taken as it stands in the input, so a string inside invisible groups keeps those
  // groups when it is stored. Without a string `name` stays absent.
  if (is_abi_string(reader.peek())) abi.name = reader.next();
  return abi;
}

}  // namespace tamblor::syntax
