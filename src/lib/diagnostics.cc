#include "lib/diagnostics.h"

namespace tamblor {

TokenStream render_compile_error(const MacroError& error) {
  TokenStream message;
  message.push_back(TokenTree::string_literal(error.message, error.end));
  TokenStream out;
  out.reserve(3);
  out.push_back(TokenTree::ident("compile_error", error.start));
  out.push_back(TokenTree::punct('!', Spacing::Alone, error.start));
  out.push_back(TokenTree::group(Delimiter::Brace, std::move(message), error.end));
  return out;
}

}  // namespace tamblor
