// A lexer for short texts, as the layers above the token model need one: to
// turn the init function's name back into tokens.
#pragma once

#include <string_view>

#include "../base/error.h"
#include "../base/span.h"
#include "../tokens/token_stream.h"

namespace tamblor {

// Turns a text into tokens that all carry one span, as the host compiler's
// lexer does (`TokenStream::from_str`): the host's own, lent through the
// boundary, or this library's (own_text_lexer in front/lexer.h).
struct TextLexer {
  // The tokens of `text`, each at `span`; or an error at `span` whose
  // message is the lexer's description of the fault.
  Result<TokenStream> (*lex)(void* context, std::string_view text, const Span& span);
  void* context;

  Result<TokenStream> operator()(std::string_view text, const Span& span) const {
    return lex(context, text, span);
  }
};

}  // namespace tamblor
