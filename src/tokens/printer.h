// Token streams back to text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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
// The same dump handed to `sink` piece by piece, so that a large one need not
// be held in memory.
void dump_tokens(const TokenStream& stream, const std::function<void(std::string_view)>& sink);

}  // namespace tamblor
