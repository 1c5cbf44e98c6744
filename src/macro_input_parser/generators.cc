// The conversion fragments: constant templates chosen by the class alone.
#include <utility>

#include "macro_input_parser/parsed_type.h"
#include "tokens/builder.h"

namespace tamblor {

void ParsedType::append_fn_prolog(TokenStream& out, const Span& call_site) const {
  // `let arg = memory::read_request_from_mem(ptr, len);`
  TokenStream request;
  TokenBuilder(request, call_site).ident("ptr").punct(',').ident("len");
  TokenBuilder b(out, call_site);
  b.ident("let").ident("arg").punct('=').ident("memory").op("::").ident("read_request_from_mem");
  b.group(Delimiter::Parenthesis, std::move(request)).punct(';');
  if (variant_ != Utf8String) return;

  // `let arg = String::from_utf8(arg).unwrap();`
  TokenStream bytes;
  TokenBuilder(bytes, call_site).ident("arg");
  b.ident("let").ident("arg").punct('=').ident("String").op("::").ident("from_utf8");
  b.group(Delimiter::Parenthesis, std::move(bytes)).punct('.').ident("unwrap");
  b.group(Delimiter::Parenthesis).punct(';');
}

void ParsedType::append_fn_epilog(TokenStream& out, const Span& call_site) const {
  if (variant_ == Empty) return;
  // `memory::write_response_to_mem(ARGUMENT).expect("MESSAGE")`, ARGUMENT
  // being `&result[..]` for bytes and `result.as_bytes()` for text.
  TokenStream argument;
  TokenBuilder a(argument, call_site);
  // The messages hold nothing to escape, so each is written as the source
  // text of its string literal.
  const char* message;
  if (variant_ == ByteVector) {
    TokenStream range;
    TokenBuilder(range, call_site).op("..");
    a.punct('&').ident("result").group(Delimiter::Bracket, std::move(range));
    message = "\"Putting result vector to memory has failed\"";
  } else {
    a.ident("result").punct('.').ident("as_bytes").group(Delimiter::Parenthesis);
    message = "\"Putting result string to memory has failed\"";
  }
  TokenStream text;
  TokenBuilder(text, call_site).literal(message, LiteralKind::Str);
  TokenBuilder b(out, call_site);
  b.ident("memory").op("::").ident("write_response_to_mem");
  b.group(Delimiter::Parenthesis, std::move(argument)).punct('.').ident("expect");
  b.group(Delimiter::Parenthesis, std::move(text));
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
