// Test helpers: a compact, exact description of a token stream.
#pragma once

#include <functional>
#include <string>

#include "tokens/token_stream.h"

namespace tamblor::testing {

// Trees separated by one space: identifiers as written (`r#` when raw),
// literals as their text, punctuation as its character followed by `~` when
// joint, groups as `( … )`, `[ … ]`, `{ … }` or `⟦ … ⟧` for invisible ones.
inline std::string shape(TokenView stream) {
  std::string out;
  auto word = [&out](const std::string& w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  std::function<void(TokenView)> walk = [&](TokenView s) {
    for (const TokenTree t : s) {
      switch (t.kind()) {
        case TokenTree::Kind::Ident:
          word(t.ident_string());
          break;
        case TokenTree::Kind::Literal:
          word(std::string(t.text()));
          break;
        case TokenTree::Kind::Punct:
          word(std::string(1, t.punct_char()) + (t.spacing() == Spacing::Joint ? "~" : ""));
          break;
        case TokenTree::Kind::Group: {
          static const char* const kOpen[] = {"(", "[", "{", "⟦"};
          static const char* const kClose[] = {")", "]", "}", "⟧"};
          int d = static_cast<int>(t.delimiter());
          word(kOpen[d]);
          walk(t.stream());
          word(kClose[d]);
          break;
        }
      }
    }
  };
  walk(stream);
  return out;
}

// Calls `f` on every tree of `stream`, groups before their contents.
inline void for_each_tree(TokenView stream, const std::function<void(const TokenTree&)>& f) {
  if (stream.empty()) return;
  for (uint32_t i = stream.begin_index(); i < stream.end_index(); ++i) {
    f(stream.owner()->tree(i));
  }
}

// True when every tree of `stream`, nested ones included, carries `span`.
inline bool all_spans_are(TokenView stream, const Span& span) {
  bool all = true;
  for_each_tree(stream, [&](const TokenTree& t) { all = all && t.span() == span; });
  return all;
}

}  // namespace tamblor::testing
