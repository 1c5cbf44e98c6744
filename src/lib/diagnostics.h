// The compile-error rendering that carries one error to the compiler; errors
// at syntax nodes are made by syntax/node_error.h.
#pragma once

#include "base/error.h"
#include "syntax/node_error.h"
#include "tokens/token_stream.h"

namespace tamblor {

// `compile_error ! { "message" }`: the identifier and `!` carry the start
// span, the brace group and the string literal the end span.
TokenStream render_compile_error(const MacroError& error);

}  // namespace tamblor
