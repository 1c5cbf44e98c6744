// The conversion fragments: constant templates chosen by the class alone.
#include "macro_input_parser/parsed_type.h"
#include "tokens/builder.h"

namespace tamblor {

void ParsedType::append_fn_prolog(TokenStream& out, const Span& call_site) const {
  // `let arg = memory::read_request_from_mem(ptr, len);`
  TokenBuilder b(out, call_site);
  b.ident("let").ident("arg").punct('=').ident("memory").op("::").ident("read_request_from_mem");
  b.open(Delimiter::Parenthesis).ident("ptr").punct(',').ident("len").close().punct(';');
  if (variant_ != Utf8String) return;
  // `let arg = String::from_utf8(arg).unwrap();`
  b.ident("let").ident("arg").punct('=').ident("String").op("::").ident("from_utf8");
  b.open(Delimiter::Parenthesis).ident("arg").close().punct('.').ident("unwrap");
  b.group(Delimiter::Parenthesis).punct(';');
}

void ParsedType::append_fn_epilog(TokenStream& out, const Span& call_site) const {
  if (variant_ == Empty) return;
  // `memory::write_response_to_mem(ARGUMENT).expect("MESSAGE")`, ARGUMENT
  // being `&result[..]` for bytes and `result.as_bytes()` for text.
  TokenBuilder b(out, call_site);
  b.ident("memory").op("::").ident("write_response_to_mem").open(Delimiter::Parenthesis);
  // The messages hold nothing to escape, so each is written as the source
  // text of its string literal.
  const char* message;
  if (variant_ == ByteVector) {
    b.punct('&').ident("result").open(Delimiter::Bracket).op("..").close();
    message = "\"Putting result vector to memory has failed\"";
  } else {
    b.ident("result").punct('.').ident("as_bytes").group(Delimiter::Parenthesis);
    message = "\"Putting result string to memory has failed\"";
  }
  b.close().punct('.').ident("expect");
  b.open(Delimiter::Parenthesis).literal(message, LiteralKind::Str).close();
}

TokenStream ParsedType::generate_fn_prolog(const Span& call_site) const {
  TokenStream out;
  append_fn_prolog(out, call_site);
  return out;
}

TokenStream ParsedType::generate_fn_epilog(const Span& call_site) const {
  TokenStream out;
  append_fn_epilog(out, call_site);
  return out;
}

}  // namespace tamblor
