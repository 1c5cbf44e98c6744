/*
 * Emits the function unchanged in its place, followed by an exported `invoke` that prepares the
 * argument, calls the function and converts its result. The pieces are appended to one stream in
 * source order, so the order of the calls is the layout of the generated code. An init function,
 * when given, adds a static flag ahead of `invoke` and a guard at the start of its body.
 */
#include "lib/wrapper.h"

#include <cstddef>

#include "tokens/builder.h"

namespace tamblor {
namespace {

// Records reserved in the output besides the handler item's, so that it
// grows once: the flag's declaration (8), the doc attribute (5),
// `#[no_mangle]` and the head of `invoke` (24), its body (1) and what the
// body holds at most: the init guard (17), the text prolog (23), the call
// statement (7) and an epilog (16).
constexpr size_t kWrapperRecords = 101;

}  // namespace

// Writes `static mut FLAG: bool = false;`, with kInitFlagName as the flag's name. The guard reads
// and sets the same name, so both must use the constant.
void append_init_flag(TokenStream& out, const Span& call_site) {
  TokenBuilder b(out, call_site);
  b.ident("static").ident("mut").ident(kInitFlagName).punct(':').ident("bool");
  b.punct('=').ident("false").punct(';');
}

void append_invoke_head(TokenStream& out, const Span& call_site) {
  TokenBuilder b(out, call_site);
  b.punct('#').open(Delimiter::Bracket).ident("doc").punct('=').string_literal(kInvokeDoc).close();
  b.punct('#').open(Delimiter::Bracket).ident("no_mangle").close();
  // Because `invoke` is declared `unsafe fn`, its body may read the mutable static flag outside an
  // `unsafe` block, as the guard's condition does.
  b.ident("pub").ident("unsafe").ident("fn").ident("invoke").open(Delimiter::Parenthesis);
  b.ident("ptr").punct(':').punct('*').ident("mut").ident("u8").punct(',');
  b.ident("len").punct(':').ident("usize").close();
  b.op("->").ident("std").op("::").ident("ptr").op("::").ident("NonNull");
  b.punct('<').ident("u8").punct('>');
}

// Writes `if !FLAG { init(); unsafe { FLAG = true; } }`. The flag is set after the init call
// returns, so an init that unwinds leaves it false and a later call tries again.
void append_init_guard(TokenStream& out, const TokenTree& init, const Span& call_site) {
  TokenBuilder b(out, call_site);
  b.ident("if").punct('!').ident(kInitFlagName).open(Delimiter::Brace);
  b.push(init).group(Delimiter::Parenthesis).punct(';').ident("unsafe").open(Delimiter::Brace);
  b.ident(kInitFlagName).punct('=').ident("true").punct(';').close();
  b.close();
}

// The prolog goes first because the call reads `arg`, which must be bound by then. An Empty class
// gives `let result = handler();`, any other `let result = handler(arg);`.
void append_call_sequence(TokenStream& out, const TokenTree& handler, ParsedType argument_class,
                          const Span& call_site) {
  argument_class.append_fn_prolog(out, call_site);
  TokenBuilder b(out, call_site);
  b.ident("let").ident("result").punct('=').push(handler).open(Delimiter::Parenthesis);
  if (argument_class != ParsedType::Empty) b.ident("arg");
  b.close().punct(';');
}

void append_wrapper(TokenStream& out, const TokenTree& handler, ParsedType argument_class,
                    ParsedType result_class, const TokenTree* init, const Span& call_site) {
  // The flag and the guard depend on the same test: a guard without the declaration would name an
  // unknown static.
  if (init) append_init_flag(out, call_site);
  append_invoke_head(out, call_site);
  out.open_group(Delimiter::Brace, call_site);
  if (init) append_init_guard(out, *init, call_site);
  append_call_sequence(out, handler, argument_class, call_site);
  // Nothing follows the epilog in the body, so it has to supply the `NonNull<u8>` that `invoke`
  // returns.
  result_class.append_fn_epilog(out, call_site);
  out.close_group();
}

TokenStream build_output(const syntax::FnItem& fn_item, ParsedType argument_class,
                         ParsedType result_class, const TokenTree* init, const Span& call_site) {
  TokenStream out;
  const TokenView item = fn_item.tokens();
  out.reserve(item.end_index() - item.begin_index() + kWrapperRecords);
  fn_item.to_tokens(out);
  // The handler's name is the item's own token rather than a new one made at the call site, so the
  // generated call refers to the function exactly as it was declared.
  append_wrapper(out, fn_item.token(fn_item.sig().ident), argument_class, result_class, init,
                 call_site);
  return out;
}

}  // namespace tamblor
