// Reading a complete token stream into exactly one syntax node.
#pragma once

#include <type_traits>
#include <utility>

#include "lib/macro_error.h"
#include "syntax/reader.h"
#include "tokens/token_stream.h"

namespace tamblor {

inline constexpr const char* kUnexpectedToken = "unexpected token";

// Runs `parse` (a callable taking `syntax::Reader&` and returning a
// `Result<Node>`) over the whole of `stream`, whose scope span is the call
// site. Tokens the parse leaves unread inside a group it read into, or at the
// top level, fail with "unexpected token" at the first of them.
template <class Parse>
auto parse_whole(const TokenStream& stream, const Span& call_site, Parse&& parse)
    -> std::invoke_result_t<Parse&, syntax::Reader&> {
  syntax::ParseContext context(call_site);
  syntax::Reader reader(stream, call_site, context);
  auto node = parse(reader);
  if (!node.ok()) return std::move(node).error();
  if (context.unread) return MacroError::at(*context.unread, kUnexpectedToken);
  if (!reader.at_end()) return MacroError::at(reader.span(), kUnexpectedToken);
  return node;
}

}  // namespace tamblor
