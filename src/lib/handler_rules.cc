/*
 * Checks a parsed function's signature and classifies its parameter and return type for the later
 * output step. The checks run in a fixed order and the first refusal ends them, so reordering
 * changes which message a function with several faults gets.
 */
#include "lib/handler_rules.h"

#include "lib/diagnostics.h"

namespace tamblor {

Result<HandlerClasses> apply_handler_rules(const syntax::FnItem& fn_item, const Span& call_site) {
  const syntax::Signature& sig = fn_item.sig();
  if (sig.const_kw != syntax::kNoToken) {
    return MacroError::at(fn_item.token(sig.const_kw).span(),
                          "The invocation handler shouldn't be constant");
  }
  if (sig.unsafe_kw != syntax::kNoToken) {
    return MacroError::at(fn_item.token(sig.unsafe_kw).span(),
                          "The invocation handler shouldn't be unsage");
  }
  if (sig.extern_kw != syntax::kNoToken) {
    return MacroError::at(fn_item.token(sig.extern_kw).span(),
                          "The invocation handler shouldn't have any custom linkage");
  }
  // `fn h<>()` holds no parameter and passes; a where clause fails even
  // without predicates.
  if (fn_item.has_generic_params() || sig.where_clause != syntax::kNoNode) {
    return MacroError::at(fn_item.token(sig.fn_kw).span(),
                          "The invocation handler shouldn't use template parameters");
  }
  if (const syntax::Tok dots = fn_item.variadic(); dots != syntax::kNoToken) {
    return MacroError::at(fn_item.token(dots).span(),
                          "The invocation handler shouldn't use variadic interface");
  }

  // Stays Empty when there is no parameter, which later makes the call `handler()` without `arg`.
  ParsedType argument = ParsedType::Empty;
  const size_t inputs = fn_item.input_count();
  // The count is tested before any type is read, so `fn f(a: i32, b: i32)` is refused for its two
  // parameters, not for `i32`.
  if (inputs >= 2) {
    return error_at_node(fn_item.inputs(),
                         "The invocation handler shouldn't have more than one argument", call_site);
  }
  if (inputs == 1) {
    Result<ParsedType> parsed = ParsedType::from_fn_arg(fn_item.input(0), call_site);
    if (!parsed.ok()) return std::move(parsed).error();
    argument = *parsed;
  }

  Result<ParsedType> result = ParsedType::from_return_type(fn_item.output(), call_site);
  if (!result.ok()) return std::move(result).error();
  // Empty arises here just from a missing `->`; a written `-> ()` is no path type and has already
  // failed in from_type.
  if (*result == ParsedType::Empty) {
    return error_at_node(fn_item.output(), "The invocation handler should have the return value",
                         call_site);
  }
  return HandlerClasses{argument, *result};
}

}  // namespace tamblor
