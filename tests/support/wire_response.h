// Reading a response back into a token stream, as the glue reads it: the
// library itself never reads a response, the tests do.
#pragma once

#include "base/error.h"
#include "ffi/wire_format.h"
#include "tokens/token_stream.h"

namespace tamblor::wire {

// Reads a response back: Text records are lexed into trees.
Result<TokenStream> decode_response(Bytes bytes);

}  // namespace tamblor::wire
