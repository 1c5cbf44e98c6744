// The macro's entry from the compiler. A light header: the boundary and the
// command-line tool include it.
#pragma once

#include "../base/error.h"
#include "../base/span.h"
#include "../tokens/text_lexer.h"
#include "../tokens/token_stream.h"

namespace tamblor {

// Expands `#[invocation_handler(attr)]` on `input`. Never fails: a refused
// item comes back as the compile-error rendering of its one diagnostic, and
// the item itself is then not emitted. `call_site` is the span of the macro
// invocation, supplied by the host.
TokenStream invocation_handler(const TokenStream& attr, const TokenStream& input,
                               const Span& call_site);

// The same; `*refused` tells whether the item was refused.
TokenStream invocation_handler(const TokenStream& attr, const TokenStream& input,
                               const Span& call_site, bool* refused);

// The same with the host compiler's lexer, `lexer`, for the init function's
// name (the two above use this library's own lexer, front/lexer.h).
TokenStream invocation_handler(const TokenStream& attr, const TokenStream& input,
                               const Span& call_site, const TextLexer& lexer, bool* refused);

// The expansion of `#[invocation_handler(attr)]` on `input`, or the one
// error that refuses the item (which the entries above render as a compile
// error), with the host's lexer `lexer` or this library's own. `input` is a
// whole stream or sibling trees of one, read where they are: a caller that
// holds the item inside a larger stream hands it over without a copy.
Result<TokenStream> invocation_handler_result(const TokenStream& attr, TokenView input,
                                              const Span& call_site, const TextLexer& lexer);
Result<TokenStream> invocation_handler_result(const TokenStream& attr, TokenView input,
                                              const Span& call_site);

}  // namespace tamblor
