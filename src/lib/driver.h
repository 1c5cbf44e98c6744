// The driver behind the entry: the fixed order of all work after the item
// has been read.
#pragma once

#include "base/error.h"
#include "base/span.h"
#include "syntax/item.h"
#include "tokens/text_lexer.h"
#include "tokens/token_stream.h"

namespace tamblor {

// The handler rules, the attribute arguments and the assembled output with
// its conversion fragments, in that order; the first failure is the result.
// Both inputs are only read; the caller keeps them until it returns.
// The init function's name is lexed with `lexer`.
Result<TokenStream> invoke_handler_impl(const TokenStream& attr, const syntax::FnItem& fn_item,
                                        const Span& call_site, const TextLexer& lexer);

}  // namespace tamblor
