#include "lib/handler_rules.h"

#include "lib/diagnostics.h"

namespace tamblor {

Result<HandlerClasses> apply_handler_rules(const syntax::FnItem& fn_item, const Span& call_site) {
  const syntax::Signature& sig = fn_item.sig;
  if (sig.const_kw) {
    return MacroError::at(sig.const_kw->span(), "The invocation handler shouldn't be constant");
  }
  if (sig.unsafe_kw) {
    return MacroError::at(sig.unsafe_kw->span(), "The invocation handler shouldn't be unsage");
  }
  if (sig.abi) {
    return MacroError::at(sig.abi->extern_kw.span(),
                          "The invocation handler shouldn't have any custom linkage");
  }
  // `fn h<>()` holds no parameter and passes; a where clause fails even
  // without predicates.
  if (sig.generics.has_params() || sig.where_clause) {
    return MacroError::at(sig.fn_kw.span(),
                          "The invocation handler shouldn't use template parameters");
  }
  if (const syntax::Variadic* variadic = sig.variadic()) {
    return MacroError::at(variadic->dots.span(),
                          "The invocation handler shouldn't use variadic interface");
  }

  ParsedType argument = ParsedType::Empty;
  if (sig.inputs.size() >= 2) {
    return error_at_node(sig.inputs, "The invocation handler shouldn't have more than one argument",
                         call_site);
  }
  if (sig.inputs.size() == 1) {
    Result<ParsedType> parsed = ParsedType::from_fn_arg(sig.inputs.front(), call_site);
    if (!parsed.ok()) return std::move(parsed).error();
    argument = *parsed;
  }

  Result<ParsedType> result = ParsedType::from_return_type(sig.output, call_site);
  if (!result.ok()) return std::move(result).error();
  if (*result == ParsedType::Empty) {
    return error_at_node(sig.output, "The invocation handler should have the return value",
                         call_site);
  }
  return HandlerClasses{argument, *result};
}

}  // namespace tamblor
