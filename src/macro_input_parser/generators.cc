// The conversion fragments: constant templates chosen by the class alone.
#include "macro_input_parser/parsed_type.h"
#include "tokens/builder.h"

namespace tamblor {
namespace {

// `let arg = memory::read_request_from_mem(ptr, len);`
void read_statement(TokenBuilder& b) {
  TokenBuilder args(b.span());
  args.ident("ptr").punct(',').ident("len");
  b.ident("let").ident("arg").punct('=').ident("memory").op("::").ident("read_request_from_mem");
  b.group(Delimiter::Parenthesis, args.take()).punct(';');
}

// `let arg = String::from_utf8(arg).unwrap();`
void text_statement(TokenBuilder& b) {
  TokenBuilder arg(b.span());
  arg.ident("arg");
  b.ident("let").ident("arg").punct('=').ident("String").op("::").ident("from_utf8");
  b.group(Delimiter::Parenthesis, arg.take()).punct('.').ident("unwrap");
  b.group(Delimiter::Parenthesis, TokenStream{}).punct(';');
}

// `memory::write_response_to_mem(ARGUMENT).expect("MESSAGE")`
void write_expression(TokenBuilder& b, TokenStream argument, std::string_view message) {
  TokenBuilder text(b.span());
  text.string_literal(message);
  b.ident("memory").op("::").ident("write_response_to_mem");
  b.group(Delimiter::Parenthesis, std::move(argument)).punct('.').ident("expect");
  b.group(Delimiter::Parenthesis, text.take());
}

}  // namespace

TokenStream ParsedType::generate_fn_prolog(const Span& call_site) const {
  TokenBuilder b(call_site);
  read_statement(b);
  if (variant_ == Utf8String) text_statement(b);
  return b.take();
}

TokenStream ParsedType::generate_fn_epilog(const Span& call_site) const {
  TokenBuilder b(call_site);
  switch (variant_) {
    case ByteVector: {
      // `&result[..]`
      TokenBuilder range(call_site);
      range.op("..");
      TokenBuilder argument(call_site);
      argument.punct('&').ident("result").group(Delimiter::Bracket, range.take());
      write_expression(b, argument.take(), "Putting result vector to memory has failed");
      break;
    }
    case Utf8String: {
      // `result.as_bytes()`
      TokenBuilder argument(call_site);
      argument.ident("result")
          .punct('.')
          .ident("as_bytes")
          .group(Delimiter::Parenthesis, TokenStream{});
      write_expression(b, argument.take(), "Putting result string to memory has failed");
      break;
    }
    case Empty:
      break;
  }
  return b.take();
}

}  // namespace tamblor
