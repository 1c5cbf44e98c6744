/*
 * Turns one error into four token records, the brace group holding the message, so it can replace
 * the output.
 */
#include "lib/diagnostics.h"

namespace tamblor {

TokenStream render_compile_error(const MacroError& error) {
  TokenStream out;
  out.reserve(4);
  out.push_ident("compile_error", error.start);
  out.push_punct('!', Spacing::Alone, error.start);
  out.open_group(Delimiter::Brace, error.end);
  out.push_string_literal(error.message, error.end);
  out.close_group();
  return out;
}

}  // namespace tamblor
