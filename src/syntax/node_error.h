// Errors made at syntax nodes: the message at the node's span.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "syntax/tree.h"

namespace tamblor {

// An error at the node span of `node`.
inline MacroError error_at_node(syntax::NodeRef node, std::string message, const Span& call_site) {
  return MacroError::at(syntax::node_span(node, call_site), std::move(message));
}

}  // namespace tamblor
