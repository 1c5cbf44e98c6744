#include "lib/wrapper.h"

#include "tokens/builder.h"

namespace tamblor {
namespace {

TokenStream parens(const Span& span, const TokenStream& contents = {}) {
  return TokenBuilder(span).group(Delimiter::Parenthesis, contents).take();
}

// `static mut FLAG: bool = false;`
void flag_declaration(TokenBuilder& b) {
  b.ident("static").ident("mut").ident(kInitFlagName).punct(':').ident("bool");
  b.punct('=').ident("false").punct(';');
}

// `if !FLAG { init(); unsafe { FLAG = true; } }`
void init_guard(TokenBuilder& b, const TokenTree& init) {
  const Span& span = b.span();
  TokenBuilder assignment(span);
  assignment.ident(kInitFlagName).punct('=').ident("true").punct(';');
  TokenBuilder block(span);
  block.push(init).append(parens(span)).punct(';');
  block.ident("unsafe").group(Delimiter::Brace, assignment.take());
  b.ident("if").punct('!').ident(kInitFlagName).group(Delimiter::Brace, block.take());
}

// `#[no_mangle] pub unsafe fn invoke(ptr: *mut u8, len: usize) -> std::ptr::NonNull<u8>`
void invoke_head(TokenBuilder& b) {
  const Span& span = b.span();
  TokenBuilder attribute(span);
  attribute.ident("no_mangle");
  b.punct('#').group(Delimiter::Bracket, attribute.take());
  TokenBuilder params(span);
  params.ident("ptr").punct(':').punct('*').ident("mut").ident("u8").punct(',');
  params.ident("len").punct(':').ident("usize");
  b.ident("pub").ident("unsafe").ident("fn").ident("invoke");
  b.group(Delimiter::Parenthesis, params.take());
  b.op("->").ident("std").op("::").ident("ptr").op("::").ident("NonNull");
  b.punct('<').ident("u8").punct('>');
}

}  // namespace

TokenStream build_call_sequence(const TokenStream& prolog, const TokenTree& handler,
                                ParsedType argument_class, const Span& call_site) {
  TokenBuilder args(call_site);
  if (argument_class != ParsedType::Empty) args.ident("arg");
  TokenBuilder b(call_site);
  b.append(prolog);
  b.ident("let").ident("result").punct('=').push(handler);
  b.group(Delimiter::Parenthesis, args.take()).punct(';');
  return b.take();
}

TokenStream assemble_output(const TokenStream& handler_item, const TokenStream& call_sequence,
                            const TokenStream& epilog, const std::optional<TokenTree>& init,
                            const Span& call_site) {
  TokenBuilder body(call_site);
  if (init) init_guard(body, *init);
  body.append(call_sequence).append(epilog);

  TokenBuilder b(call_site);
  b.append(handler_item);
  if (init) flag_declaration(b);
  invoke_head(b);
  b.group(Delimiter::Brace, body.take());
  return b.take();
}

}  // namespace tamblor
