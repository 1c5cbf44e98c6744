// Errors made at syntax nodes, and the compile-error rendering that carries
// one error to the compiler.
#pragma once

#include <string>
#include <utility>

#include "lib/macro_error.h"
#include "syntax/tree.h"
#include "tokens/token_stream.h"

namespace tamblor {

// An error at the node span of `node`.
inline MacroError error_at_node(syntax::NodeRef node, std::string message, const Span& call_site) {
  return MacroError::at(syntax::node_span(node, call_site), std::move(message));
}

// `compile_error ! { "message" }`: the identifier and `!` carry the start
// span, the brace group and the string literal the end span.
TokenStream render_compile_error(const MacroError& error);

}  // namespace tamblor
