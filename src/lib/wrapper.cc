#include "lib/wrapper.h"

#include <cstddef>
#include <utility>

#include "tokens/builder.h"

namespace tamblor {
namespace {

// Room reserved in the output, so that it never grows and moves its trees:
// the handler item's trees besides its attributes (visibility, `async`,
// `fn`, name, parameters, a return type of a few trees, body), two per outer
// attribute, and the trees after the item (the flag's declaration, 8;
// `#[no_mangle]` and the head of `invoke`, 19; its body, 1).
constexpr size_t kItemTrees = 16;
constexpr size_t kTreesPerAttribute = 2;
constexpr size_t kWrapperTrees = 28;
// Trees at most in the body of `invoke`: the init guard (4), the text
// prolog (21), the call statement (6) and an epilog (8).
constexpr size_t kBodyTrees = 39;

// `let result = handler(arg);`, or `handler()` for the Empty class.
void append_call_statement(TokenStream& out, const TokenTree& handler, ParsedType argument_class,
                           const Span& span) {
  TokenStream args;
  if (argument_class != ParsedType::Empty) TokenBuilder(args, span).ident("arg");
  TokenBuilder b(out, span);
  b.ident("let").ident("result").punct('=').push(handler);
  b.group(Delimiter::Parenthesis, std::move(args)).punct(';');
}

// `static mut FLAG: bool = false;` when `with_flag`, then `#[no_mangle] pub
// unsafe fn invoke(ptr: *mut u8, len: usize) -> std::ptr::NonNull<u8>`.
void append_wrapper_head(TokenStream& out, bool with_flag, const Span& span) {
  TokenBuilder b(out, span);
  if (with_flag) {
    b.ident("static").ident("mut").ident(kInitFlagName).punct(':').ident("bool");
    b.punct('=').ident("false").punct(';');
  }
  TokenStream attribute;
  TokenBuilder(attribute, span).ident("no_mangle");
  b.punct('#').group(Delimiter::Bracket, std::move(attribute));
  TokenStream params;
  params.reserve(9);
  TokenBuilder p(params, span);
  p.ident("ptr").punct(':').punct('*').ident("mut").ident("u8").punct(',');
  p.ident("len").punct(':').ident("usize");
  b.ident("pub").ident("unsafe").ident("fn").ident("invoke");
  b.group(Delimiter::Parenthesis, std::move(params));
  b.op("->").ident("std").op("::").ident("ptr").op("::").ident("NonNull");
  b.punct('<').ident("u8").punct('>');
}

// `if !FLAG { init(); unsafe { FLAG = true; } }`
void append_init_guard(TokenStream& out, const TokenTree& init, const Span& span) {
  TokenStream assignment;
  TokenBuilder(assignment, span).ident(kInitFlagName).punct('=').ident("true").punct(';');
  TokenStream block;
  TokenBuilder(block, span)
      .push(init)
      .group(Delimiter::Parenthesis)
      .punct(';')
      .ident("unsafe")
      .group(Delimiter::Brace, std::move(assignment));
  TokenBuilder(out, span)
      .ident("if")
      .punct('!')
      .ident(kInitFlagName)
      .group(Delimiter::Brace, std::move(block));
}

}  // namespace

TokenStream build_call_sequence(const TokenStream& prolog, const TokenTree& handler,
                                ParsedType argument_class, const Span& call_site) {
  TokenStream out = prolog;
  append_call_statement(out, handler, argument_class, call_site);
  return out;
}

TokenStream assemble_output(const TokenStream& handler_item, const TokenStream& call_sequence,
                            const TokenStream& epilog, const std::optional<TokenTree>& init,
                            const Span& call_site) {
  TokenStream body;
  if (init) append_init_guard(body, *init, call_site);
  body.append(call_sequence);
  body.append(epilog);
  TokenStream out = handler_item;
  append_wrapper_head(out, init.has_value(), call_site);
  out.push_back(TokenTree::group(Delimiter::Brace, std::move(body), call_site));
  return out;
}

TokenStream build_output(const syntax::FnItem& fn_item, ParsedType argument_class,
                         ParsedType result_class, const TokenTree* init, const Span& call_site) {
  TokenStream out;
  out.reserve(kTreesPerAttribute * fn_item.attrs.size() + kItemTrees + kWrapperTrees);
  fn_item.to_tokens(out);
  append_wrapper_head(out, init != nullptr, call_site);
  TokenStream body;
  body.reserve(kBodyTrees);
  if (init) append_init_guard(body, *init, call_site);
  argument_class.append_fn_prolog(body, call_site);
  append_call_statement(body, fn_item.sig.ident, argument_class, call_site);
  result_class.append_fn_epilog(body, call_site);
  out.push_back(TokenTree::group(Delimiter::Brace, std::move(body), call_site));
  return out;
}

}  // namespace tamblor
