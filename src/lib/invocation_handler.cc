#include "lib/invocation_handler.h"

#include <optional>
#include <utility>

#include "lib/diagnostics.h"
#include "lib/driver.h"
#include "lib/handler_rules.h"
#include "lib/wrapper.h"
#include "macro_attr_parser/handler_attrs.h"
#include "syntax/parse.h"

namespace tamblor {

Result<TokenStream> invoke_handler_impl(TokenStream attr, syntax::FnItem fn_item,
                                        const Span& call_site) {
  Result<HandlerClasses> classes = apply_handler_rules(fn_item, call_site);
  if (!classes.ok()) return std::move(classes).error();

  TokenStream prolog = classes->argument.generate_fn_prolog(call_site);
  TokenStream call_sequence =
      build_call_sequence(prolog, fn_item.sig.ident, classes->argument, call_site);
  TokenStream epilog = classes->result.generate_fn_epilog(call_site);

  // The arguments are read only for a function that passed every rule.
  Result<HandlerAttrs> attrs = syntax::parse_whole(attr, call_site, HandlerAttrs::parse);
  if (!attrs.ok()) return std::move(attrs).error();
  std::optional<TokenTree> init;
  if (std::optional<std::string_view> name = attrs->init_fn_name()) {
    Result<TokenTree> ident = name_to_ident(*name, call_site);
    if (!ident.ok()) return std::move(ident).error();
    init = std::move(*ident);
  }

  TokenStream handler;
  fn_item.to_tokens(handler);
  return assemble_output(handler, call_sequence, epilog, init, call_site);
}

TokenStream invocation_handler(const TokenStream& attr, const TokenStream& input,
                               const Span& call_site) {
  Result<syntax::FnItem> fn_item = syntax::parse_whole<syntax::FnItem>(input, call_site);
  if (!fn_item.ok()) return render_compile_error(fn_item.error());
  Result<TokenStream> output = invoke_handler_impl(attr, std::move(*fn_item), call_site);
  if (!output.ok()) return render_compile_error(output.error());
  return std::move(*output);
}

}  // namespace tamblor
