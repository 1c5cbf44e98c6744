// Token streams back to text.
#pragma once

#include <string>

#include "tokens/token_stream.h"

namespace tamblor {

// Rust source text for `stream`: lexing it gives back the same token trees
// with the same spacing (positions aside). A joint punctuation character is
// followed directly by the next token; every other pair of neighbours is
// separated by one space. Invisible groups print as their contents, as the
// compiler prints them.
std::string print(const TokenStream& stream);

// One line per token tree, indented by two spaces per nesting level:
//   ident TEXT @L:C          (raw identifiers with `r#`)
//   punct C joint @L:C  /  punct C alone @L:C
//   literal TEXT @L:C
//   group () @L:C  /  group [] @L:C  /  group {} @L:C  /  group none @L:C
//     ... contents ...
//   end
// L:C is the 1-based line and column where the span starts.
std::string dump_tokens(const TokenStream& stream);

}  // namespace tamblor
