// The whole-input parse: one node from a complete stream, nothing left over.
#pragma once

#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/span.h"
#include "syntax/reader.h"
#include "syntax/tree.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// Reads `input` with `parse`, a callable taking a Reader& and returning a
// Result, from a top-level position whose scope span is `call_site`, adding
// nodes to `tree` (which must name `input`'s stream as its tokens). `input`
// is a whole stream or sibling trees of one: a caller that holds the input
// inside a larger stream reads it there, without a copy. Fails with the
// node parse's own error, or with "unexpected token" at the first token a
// nested position left unread, or else at the first tree left over at the
// top level.
template <class Parse>
auto parse_whole(TokenView input, Span call_site, SyntaxTree* tree, Parse&& parse)
    -> std::invoke_result_t<Parse&, Reader&> {
  ParseContext context(call_site, tree);
  Reader reader(input, call_site, context);
  auto node = parse(reader);
  if (!node) return node;
  if (context.unread) {
    return Error::at(input.owner()->tree(*context.unread).span(), "unexpected token");
  }
  if (!reader.at_end()) return Error::at(reader.span(), "unexpected token");
  return node;
}

// The same with a tree of its own, for parses whose nodes the caller does
// not keep.
template <class Parse>
auto parse_whole(TokenView input, Span call_site, Parse&& parse)
    -> std::invoke_result_t<Parse&, Reader&> {
  SyntaxTree tree;
  tree.tokens = input.owner();
  return parse_whole(input, call_site, &tree, static_cast<Parse&&>(parse));
}

}  // namespace tamblor::syntax
