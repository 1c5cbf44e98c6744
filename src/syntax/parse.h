// The whole-input parse: one node from a complete stream, nothing left over.
#pragma once

#include <type_traits>
#include <utility>

#include "lib/macro_error.h"
#include "syntax/reader.h"
#include "tokens/span.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// Reads `input` with `parse`, a callable taking a Reader& and returning a
// Result of a node, from a top-level position whose scope span is
// `call_site`. Fails with the node parse's own error, or with "unexpected
// token" at the first token a nested position left unread, or else at the
// first tree left over at the top level.
template <class Parse>
auto parse_whole(const TokenStream& input, Span call_site, Parse&& parse)
    -> std::invoke_result_t<Parse&, Reader&> {
  ParseContext context(call_site);
  Reader reader(input, call_site, context);
  auto node = parse(reader);
  if (!node) return node;
  if (context.unread) return MacroError::at(*context.unread, "unexpected token");
  if (!reader.at_end()) return MacroError::at(reader.peek()->span(), "unexpected token");
  return node;
}

// The whole-input parse of a node type with a static `T::parse(Reader&)`.
template <class T>
Result<T> parse_whole(const TokenStream& input, Span call_site) {
  return parse_whole(input, call_site, [](Reader& r) { return T::parse(r); });
}

}  // namespace tamblor::syntax
