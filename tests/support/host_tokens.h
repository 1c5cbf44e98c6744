// Test helper: token streams as the Rust glue hands them to the library.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/wire_format.h"
#include "tokens/lexer.h"
#include "tokens/token_stream.h"

namespace tamblor::testing {

// Gives every tree of `stream` the next span handle (keeping whether its
// span is the placeholder), and that handle as its origin, in the order the
// glue numbers them (slot 0 is the call site, so
// `next` starts at 1); brace groups become opaque, as the glue never opens
// them.
inline TokenStream as_host_stream(const TokenStream& stream, uint32_t& next) {
  struct Frame {
    const TokenStream* in;
    size_t index;
    TokenStream out;
    TokenTree group;
  };
  std::vector<Frame> stack;
  stack.push_back({&stream, 0, {}, TokenTree::ident("", Span{})});
  while (true) {
    Frame& f = stack.back();
    if (f.index == f.in->size()) {
      if (stack.size() == 1) return std::move(f.out);
      TokenTree group = TokenTree::group(f.group.delimiter(), std::move(f.out), f.group.span());
      group.set_origin(f.group.origin());
      stack.pop_back();
      stack.back().out.push_back(std::move(group));
      continue;
    }
    const TokenTree& t = (*f.in)[f.index++];
    const uint32_t handle = next++;
    const Span span = Span::from_handle(handle, t.span().placeholder);
    if (t.is_group() && (t.is_opaque() || t.delimiter() == Delimiter::Brace)) {
      f.out.push_back(TokenTree::opaque_group(Delimiter::Brace, span, handle));
    } else if (t.is_group()) {
      TokenTree head = TokenTree::group(t.delimiter(), {}, span);
      head.set_origin(handle);
      stack.push_back({&t.stream(), 0, {}, std::move(head)});
    } else {
      TokenTree leaf = t;
      leaf.set_span(span);
      leaf.set_origin(handle);
      f.out.push_back(std::move(leaf));
    }
  }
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
