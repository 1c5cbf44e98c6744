// Test helper: token streams as the Rust glue hands them to the library.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/wire_format.h"
#include "front/lexer.h"
#include "tokens/token_stream.h"

namespace tamblor::testing {

// Gives every tree of `stream` the next span handle (keeping whether its
// span is the placeholder), and that handle as its origin, in the order the
// glue numbers them (slot 0 is the call site, so
// `next` starts at 1); brace groups become opaque, as the glue never opens
// them.
inline TokenStream as_host_stream(TokenView stream, uint32_t& next) {
  TokenStream out;
  if (stream.empty()) return out;
  const TokenStream& in = *stream.owner();
  out.reserve(stream.end_index() - stream.begin_index());
  // The ends of the groups being copied, innermost last.
  std::vector<uint32_t> ends;
  for (uint32_t i = stream.begin_index(); i < stream.end_index();) {
    while (!ends.empty() && ends.back() == i) {
      ends.pop_back();
      out.close_group();
    }
    const TokenTree t = in.tree(i);
    const uint32_t handle = next++;
    const Span span = Span::from_handle(handle, !t.has_source_position());
    const uint32_t at = out.record_count();
    switch (t.kind()) {
      case TokenTree::Kind::Ident:
        out.push_ident(t.text(), span, t.is_raw());
        break;
      case TokenTree::Kind::Punct:
        out.push_punct(t.punct_char(), t.spacing(), span);
        break;
      case TokenTree::Kind::Literal:
        out.push_literal(t.text(), t.literal_kind(), span);
        break;
      case TokenTree::Kind::Group:
        if (t.is_opaque() || t.delimiter() == Delimiter::Brace) {
          out.push_opaque_group(Delimiter::Brace, span, handle);
          i = t.end_index();
          continue;
        }
        out.open_group(t.delimiter(), span);
        out.set_origin(at, handle);
        ends.push_back(t.end_index());
        ++i;
        continue;
    }
    out.set_origin(at, handle);
    ++i;
  }
  while (!ends.empty()) {
    ends.pop_back();
    out.close_group();
  }
  return out;
}

// The request for `#[invocation_handler(attr)]` on `item`, both lexed and
// numbered as the glue numbers them. Text that does not lex gives an empty
// stream.
inline wire::Request host_request(std::string_view attr, std::string_view item) {
  wire::Request request;
  request.call_site = Span::from_handle(0, false);
  uint32_t next = 1;
  LexOptions options;
  options.allow_shebang = false;
  Result<TokenStream> a = lex(attr, options);
  if (a) request.attr = as_host_stream(*a, next);
  Result<TokenStream> i = lex(item, options);
  if (i) request.input = as_host_stream(*i, next);
  return request;
}

}  // namespace tamblor::testing
