// Positions of syntax nodes, errors made at them, and the compile-error
// rendering that carries one error to the compiler.
#pragma once

#include <string>
#include <utility>

#include "lib/macro_error.h"
#include "tokens/token_stream.h"

namespace tamblor {

// The span of the first top-level tree of `printed` that has a source
// position (a group counts as one tree, with the span of the whole group);
// `call_site` when there is none.
Span node_span(const TokenStream& printed, const Span& call_site);

// The node span of anything that prints itself with `to_tokens(TokenStream&)`.
template <class Node>
Span node_span_of(const Node& node, const Span& call_site) {
  TokenStream printed;
  node.to_tokens(printed);
  return node_span(printed, call_site);
}

// An error at the node span of `node`.
template <class Node>
MacroError error_at_node(const Node& node, std::string message, const Span& call_site) {
  return MacroError::at(node_span_of(node, call_site), std::move(message));
}

// `compile_error ! { "message" }`: the identifier and `!` carry the start
// span, the brace group and the string literal the end span.
TokenStream render_compile_error(const MacroError& error);

}  // namespace tamblor
