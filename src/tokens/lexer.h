// Rust source text to token trees, as the Rust compiler hands them to a
// procedural macro.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/macro_error.h"
#include "tokens/token_stream.h"

namespace tamblor {

struct LexOptions {
  // File index stored in every span.
  uint32_t file = 0;
  // Skip a leading `#!` line that does not start an inner attribute, as the
  // compiler does for a source file.
  bool allow_shebang = true;
  // When set, every token and group gets this span instead of its source
  // position (as `TokenStream::from_str` gives every token the call-site span).
  const Span* fixed_span = nullptr;
};

// Lexes `source`. On failure, the error's message describes the fault and its
// span points at it (or is `fixed_span` when that is set).
Result<TokenStream> lex(std::string_view source, const LexOptions& options = {});

}  // namespace tamblor
