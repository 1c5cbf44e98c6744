// The entries that lex the init function's name with this library's own
// lexer, for hosts that lend none (the command-line tool, programs that
// embed the library). The proc macro's build leaves this file and the lexer
// out: the compiler lends its own lexer through the boundary.
#include "front/lexer.h"
#include "lib/invocation_handler.h"
#include "macro_attr_parser/handler_attrs.h"

namespace tamblor {

TokenStream invocation_handler(const TokenStream& attr, const TokenStream& input,
                               const Span& call_site, bool* refused) {
  return invocation_handler(attr, input, call_site, own_text_lexer(), refused);
}

TokenStream invocation_handler(const TokenStream& attr, const TokenStream& input,
                               const Span& call_site) {
  bool refused = false;
  return invocation_handler(attr, input, call_site, &refused);
}

Result<TokenStream> invocation_handler_result(const TokenStream& attr, TokenView input,
                                              const Span& call_site) {
  return invocation_handler_result(attr, input, call_site, own_text_lexer());
}

Result<TokenStream> name_to_ident(std::string_view name, const Span& call_site) {
  return name_to_ident(name, call_site, own_text_lexer());
}

}  // namespace tamblor
