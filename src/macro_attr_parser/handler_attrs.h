// The arguments of `#[invocation_handler(...)]`.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/one_of.h"
#include "base/opt.h"
#include "syntax/reader.h"
#include "tokens/text_lexer.h"
#include "tokens/token_stream.h"

namespace tamblor {

// One attribute argument.
struct HandlerAttr {
  // `init_fn = name`: `name` is the identifier as printed (`r#` kept).
  struct InitFnName {
    std::string name;
  };
  OneOf<InitFnName> value;
};

// The read attribute arguments: zero or one `InitFnName`.
struct HandlerAttrs {
  List<HandlerAttr> handler_attrs;

  // The default value holds an empty list.
  HandlerAttrs() = default;

  // Reads one argument, or nothing from an empty stream; leaves whatever
  // follows the argument unread for the whole-input parse to refuse.
  static Result<HandlerAttrs> parse(syntax::Reader& input);

  // The name of the first `InitFnName`, borrowed from this value.
  Opt<std::string_view> init_fn_name() const;
};

// Lexes `name` with `lexer`, the host compiler's, and reads it as one
// identifier that is not a reserved word: a stream of that one identifier,
// which carries `call_site`.
Result<TokenStream> name_to_ident(std::string_view name, const Span& call_site,
                                  const TextLexer& lexer);
// The same with this library's own lexer (front/lexer.h).
Result<TokenStream> name_to_ident(std::string_view name, const Span& call_site);

}  // namespace tamblor
