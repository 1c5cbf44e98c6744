/*
 * Takes an annotated function from tokens to expanded output: the item is parsed, checked and
 * wrapped, and the first error stops the work. Errors travel as results through the inner steps,
 * and only the outermost entry turns one into tokens.
 */
#include "lib/invocation_handler.h"

#include <string_view>
#include <utility>

#include "lib/diagnostics.h"
#include "lib/driver.h"
#include "lib/handler_rules.h"
#include "lib/wrapper.h"
#include "macro_attr_parser/handler_attrs.h"
#include "syntax/parse.h"

namespace tamblor {

Result<TokenStream> invoke_handler_impl(const TokenStream& attr, const syntax::FnItem& fn_item,
                                        const Span& call_site, const TextLexer& lexer) {
  // The rules come before the attribute arguments, so when both are at fault the error about the
  // function is the one reported.
  Result<HandlerClasses> classes = apply_handler_rules(fn_item, call_site);
  if (!classes.ok()) return std::move(classes).error();

  // The arguments are read only for a function that passed every rule. The
  // fragments cannot fail, so they are written straight into the output
  // once the arguments have been read.
  Result<HandlerAttrs> attrs = syntax::parse_whole(attr, call_site, HandlerAttrs::parse);
  if (!attrs.ok()) return std::move(attrs).error();
  const Opt<std::string_view> name = attrs->init_fn_name();
  if (!name) {
    // Without a name the null pointer makes the wrapper leave out both the init flag and its
    // guard.
    return build_output(fn_item, classes->argument, classes->result, nullptr, call_site);
  }
  Result<TokenStream> init = name_to_ident(*name, call_site, lexer);
  if (!init.ok()) return std::move(init).error();
  // A local copy whose address is passed on; it only has to live until build_output returns.
  const TokenTree ident = (*init)[0];
  return build_output(fn_item, classes->argument, classes->result, &ident, call_site);
}

Result<TokenStream> invocation_handler_result(const TokenStream& attr, TokenView input,
                                              const Span& call_site, const TextLexer& lexer) {
  // An item that does not parse is reported before the rules or the arguments are looked at.
  Result<syntax::FnItem> fn_item = syntax::FnItem::parse_whole(input, call_site);
  if (!fn_item.ok()) return std::move(fn_item).error();
  return invoke_handler_impl(attr, *fn_item, call_site, lexer);
}

// `refused` is written on success and on failure alike, so it must not be null.
TokenStream invocation_handler(const TokenStream& attr, const TokenStream& input,
                               const Span& call_site, const TextLexer& lexer, bool* refused) {
  Result<TokenStream> output = invocation_handler_result(attr, input, call_site, lexer);
  *refused = !output.ok();
  if (!output.ok()) return render_compile_error(output.error());
  return std::move(*output);
}

}  // namespace tamblor
