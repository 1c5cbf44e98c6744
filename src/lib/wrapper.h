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

// The steps of the output, in the order in which they append to it. Every
// token a step makes carries `call_site`; copied trees keep their spans.

// `static mut FLAG: bool = false;`
void append_init_flag(TokenStream& out, const Span& call_site);

// `#[doc = "…"] #[no_mangle] pub unsafe fn invoke(ptr: *mut u8, len: usize)
// -> std::ptr::NonNull<u8>`, without its body.
void append_invoke_head(TokenStream& out, const Span& call_site);

// `if !FLAG { init(); unsafe { FLAG = true; } }`
void append_init_guard(TokenStream& out, const TokenTree& init, const Span& call_site);

// The call sequence: the prolog of `argument_class`, then `let result =
// handler(arg);`, or `handler()` when the class is Empty.
void append_call_sequence(TokenStream& out, const TokenTree& handler, ParsedType argument_class,
                          const Span& call_site);

// All that follows the handler item: the init flag when `init` is given,
// then the head of `invoke` and its body, `{ [init guard] call sequence
// epilog }`, the epilog being that of `result_class`. `init` may be null.
void append_wrapper(TokenStream& out, const TokenTree& handler, ParsedType argument_class,
                    ParsedType result_class, const TokenTree* init, const Span& call_site);

// The output: `fn_item` printed back, then the wrapper around its name, in
// one stream that grows once.
TokenStream build_output(const syntax::FnItem& fn_item, ParsedType argument_class,
                         ParsedType result_class, const TokenTree* init, const Span& call_site);

}  // namespace tamblor
