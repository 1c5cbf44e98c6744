#include "macro_attr_parser/handler_attrs.h"

#include "syntax/parse.h"
#include "tokens/chars.h"

namespace tamblor {

Result<HandlerAttrs> HandlerAttrs::parse(syntax::Reader& input) {
  if (input.at_end()) return HandlerAttrs{};

  const TokenTree key = input.peek();
  if (!key.is_ident()) return MacroError::at(key.span(), "Expected a valid ident");
  input.next();
  // A raw `r#init_fn` prints with its prefix and so is not the key.
  if (!key.is_ident("init_fn")) {
    return MacroError::at(key.span(),
                          "Expected a `init_fn` token in invocation_handler macros attributes");
  }

  Result<syntax::Tok> eq = input.expect_punct("=");
  if (!eq.ok()) return std::move(eq).error();

  // Whatever is wrong with the name, the author is pointed at the key.
  Result<syntax::Tok> name = syntax::parse_ident(input);
  if (!name.ok()) return MacroError::at(key.span(), "Expected a function name");

  HandlerAttrs attrs;
  attrs.handler_attrs.push_back(
      HandlerAttr{HandlerAttr::InitFnName{input.stream().tree(*name).ident_string()}});
  return attrs;
}

Opt<std::string_view> HandlerAttrs::init_fn_name() const {
  for (const HandlerAttr& attr : handler_attrs) {
    if (const auto* init = attr.value.get_if<HandlerAttr::InitFnName>()) {
      return std::string_view(init->name);
    }
  }
  return {};
}

Result<TokenStream> name_to_ident(std::string_view name, const Span& call_site,
                                  const TextLexer& lexer) {
  // A plain ASCII identifier that is no reserved word lexes to exactly one
  // identifier with the given span, which the reader then accepts: it is made
  // directly. Anything else, and every failure, goes through both.
  if (is_ascii_ident(name) && !syntax::is_reserved_word(name)) {
    TokenStream ident;
    ident.push_ident(name, call_site);
    return ident;
  }

  Result<TokenStream> tokens = lexer(name, call_site);
  if (!tokens.ok()) return std::move(tokens).error();
  Result<syntax::Tok> ident = syntax::parse_whole(*tokens, call_site, syntax::parse_ident);
  if (!ident.ok()) return std::move(ident).error();
  return std::move(*tokens);
}

}  // namespace tamblor
