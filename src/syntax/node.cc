/*
 * Finds one span to stand for a run of printed tokens.
 */
#include "syntax/node.h"

namespace tamblor::syntax {

Span first_source_span(const TokenStream& tokens, Span call_site) {
  for (const TokenTree& t : tokens) {
    if (t.span().has_source_position()) return t.span();
  }
  // An empty stream also ends here.
  return call_site;
}

}  // namespace tamblor::syntax
