/*
 * Reads runs of `#[...]` or `#![...]` into Attribute values and writes them back in source order,
 * looking ahead over a whole attribute before taking any of it.
 */
#include "syntax/attr.h"

#include <utility>

namespace tamblor::syntax {

void Attribute::to_tokens(TokenStream& out) const {
  pound.to_tokens(out);
  if (bang) bang->to_tokens(out);
  out.push_back(brackets);
}

namespace {

Result<List<Attribute>> parse_attributes(Reader& reader, bool inner) {
  List<Attribute> attrs;
  while (true) {
    size_t bracket_at = inner ? 2 : 1;
    if (!reader.peek_punct("#")) break;
    // An outer run ends at `#!` and an inner run at a `#` without `!`, so `#[a] #![b]` gives an
    // outer parse one attribute and leaves the rest unread.
    if (inner != reader.peek_punct("!", 1)) break;
    // A `#` that does not start an attribute is left for the caller.
    if (!reader.peek_group(Delimiter::Bracket, bracket_at)) break;
    TokenTree brackets = *reader.peek(bracket_at);
    Punct pound = *reader.take_punct("#");
    Opt<Punct> bang;
    if (inner) bang = reader.take_punct("!");
    reader.next();
    attrs.push_back(Attribute{std::move(pound), std::move(bang), std::move(brackets)});
  }
  return attrs;
}

}  // namespace

Result<List<Attribute>> parse_outer_attributes(Reader& reader) {
  return parse_attributes(reader, false);
}

Result<List<Attribute>> parse_inner_attributes(Reader& reader) {
  return parse_attributes(reader, true);
}

void attributes_to_tokens(const List<Attribute>& attrs, TokenStream& out) {
  for (const Attribute& a : attrs) a.to_tokens(out);
}

}  // namespace tamblor::syntax
