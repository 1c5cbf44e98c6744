// Token streams back to text.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "../tokens/token_stream.h"

namespace tamblor {

// Rust source text for `stream`: lexing it gives back the same token trees
// with the same spacing (positions aside). A joint punctuation character is
// followed directly by the next token; every other pair of neighbours is
// separated by one space. Invisible groups print as their contents, as the
// compiler prints them.
std::string print(TokenView stream);

// One line per token tree, indented by two spaces per nesting level:
//   ident TEXT @L:C          (raw identifiers with `r#`)
//   punct C joint @L:C  /  punct C alone @L:C
//   literal TEXT @L:C
//   group () @L:C  /  group [] @L:C  /  group {} @L:C  /  group none @L:C
//     ... contents ...
//   end
// L:C is the 1-based line and column where the span starts. Deeper than
// 100 levels, a line is indented as at 100 and starts with its depth in
// brackets (`[101] `), so that the dump grows linearly with the nesting.
std::string dump_tokens(TokenView stream);

// A callable that takes a std::string_view, referred to (not owned) for the
// length of one call; lighter than std::function, whose header every user
// would compile.
class PieceSink {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, PieceSink>) PieceSink(F&& f)
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_(&call<std::remove_reference_t<F>>) {}

  void operator()(std::string_view piece) const { call_(object_, piece); }

 private:
  template <class F>
  static void call(void* object, std::string_view piece) {
    (*static_cast<F*>(object))(piece);
  }

  void* object_;
  void (*call_)(void*, std::string_view);
};

// The same dump handed to `sink` piece by piece, so that a large one need not
// be held in memory.
void dump_tokens(TokenView stream, PieceSink sink);

}  // namespace tamblor
