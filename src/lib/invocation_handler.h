// The macro's entry from the compiler, and the driver that fixes the order of
// all work.
#pragma once

#include "lib/macro_error.h"
#include "syntax/item.h"
#include "tokens/span.h"
#include "tokens/token_stream.h"

namespace tamblor {

// Expands `#[invocation_handler(attr)]` on `input`. Never fails: a refused
// item comes back as the compile-error rendering of its one diagnostic, and
// the item itself is then not emitted. `call_site` is the span of the macro
// invocation, supplied by the host.
TokenStream invocation_handler(const TokenStream& attr, const TokenStream& input,
                               const Span& call_site);

// The work after the item has been read: the handler rules, the conversion
// fragments, the attribute arguments and the assembled output, in that order;
// the first failure is the result.
Result<TokenStream> invoke_handler_impl(TokenStream attr, syntax::FnItem fn_item,
                                        const Span& call_site);

}  // namespace tamblor
