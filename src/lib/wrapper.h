// The exported wrapper `invoke` generated around an accepted handler.
#pragma once

#include "macro_input_parser/parsed_type.h"
#include "syntax/item.h"
#include "tokens/token_stream.h"

namespace tamblor {

// The name of the static that records whether the init function has run.
inline constexpr const char* kInitFlagName =
    "__TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93";

// The text of `invoke`'s doc attribute, which lets a module that denies
// `missing_docs` use the macro.
inline constexpr const char* kInvokeDoc =
    "The module's entry point: calls the handler on the `len` bytes at `ptr`; returns where its "
    "answer was written.";

// The prolog followed by `let result = handler(arg);`, or `handler()` when
// the argument class is `Empty`. `handler` keeps its own span.
TokenStream build_call_sequence(const TokenStream& prolog, const TokenTree& handler,
                                ParsedType argument_class, const Span& call_site);

// The handler item, then the init flag when `init` is given, then
// `#[doc = "…"] #[no_mangle] pub unsafe fn invoke(ptr: *mut u8, len: usize)
// -> std::ptr::NonNull<u8> { [init guard] call sequence epilog }`. Every token
// made here carries `call_site`; copied streams keep their spans.
TokenStream assemble_output(const TokenStream& handler_item, const TokenStream& call_sequence,
                            const TokenStream& epilog, const TokenTree* init,
                            const Span& call_site);

// The same output as assemble_output given `fn_item` printed back, the call
// sequence of the prolog of `argument_class` and the epilog of
// `result_class`, with every piece written in place into the one output
// stream instead of being built apart and copied. `init` may be null.
TokenStream build_output(const syntax::FnItem& fn_item, ParsedType argument_class,
                         ParsedType result_class, const TokenTree* init, const Span& call_site);

}  // namespace tamblor
