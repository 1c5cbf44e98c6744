// Attributes: `#[...]` (outer) and `#![...]` (inner). The bracket group is
// kept whole; nothing reads inside it.
#pragma once

#include "syntax/containers.h"
#include "syntax/reader.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// One attribute, `#[...]` or `#![...]`.
struct Attribute {
  Punct pound;
  // `!` of an inner attribute.
  Opt<Punct> bang;
  // The bracket group, as read.
  TokenTree brackets;

  // `#![...]`.
  bool is_inner() const { return bang.has_value(); }
  void to_tokens(TokenStream& out) const;
};

// Zero or more outer attributes.
Result<List<Attribute>> parse_outer_attributes(Reader& reader);
// Zero or more inner attributes.
Result<List<Attribute>> parse_inner_attributes(Reader& reader);

// Appends each attribute's tokens, in order.
void attributes_to_tokens(const List<Attribute>& attrs, TokenStream& out);

}  // namespace tamblor::syntax
