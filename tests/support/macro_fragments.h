// Test helpers: items as macro_rules hands them to an attribute macro.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "front/lexer.h"
#include "tokens/token_stream.h"

namespace tamblor::testing {

// Appends to `out` the trees of `stream`, with each `$name` for which
// `fragment(name, span of the $)` gives trees replaced by them, at any depth.
inline void splice_into(
    TokenView stream,
    const std::function<std::optional<TokenStream>(const std::string&, Span)>& fragment,
    TokenStream& out) {
  for (TokenView::iterator it = stream.begin(); !(it == stream.end());) {
    const TokenTree t = *it;
    ++it;
    if (t.is_punct('$') && !(it == stream.end()) && (*it).is_ident()) {
      if (std::optional<TokenStream> trees = fragment(std::string((*it).text()), t.span())) {
        out.append(*trees);
        ++it;
        continue;
      }
    }
    if (t.is_group() && !t.is_opaque()) {
      out.open_group(t.delimiter(), t.span());
      splice_into(t.stream(), fragment, out);
      out.close_group();
    } else {
      out.push_back(t);
    }
  }
}

// `stream` with each `$name` replaced as splice_into does.
inline TokenStream splice_fragments(
    const TokenStream& stream,
    const std::function<std::optional<TokenStream>(const std::string&, Span)>& fragment) {
  TokenStream out;
  splice_into(stream, fragment, out);
  return out;
}

// The fragments of a macro_rules item: the text of each, by name.
using Fragments = std::map<std::string, std::string>;

// `stream` with each `$name` of `fragments` replaced as macro_rules hands a
// fragment on: an invisible group with the span of the `$`, holding the
// lexed text of the fragment. A fragment's text may itself name fragments,
// as a fragment forwarded by one macro to another arrives. Fragment tokens
// lie from line 100 on, apart from the item's. A text that does not lex
// leaves an empty group.
inline TokenStream substitute_fragments(const TokenStream& stream, const Fragments& fragments) {
  return splice_fragments(stream,
                          [&](const std::string& name, Span span) -> std::optional<TokenStream> {
                            auto it = fragments.find(name);
                            if (it == fragments.end()) return std::nullopt;
                            Result<TokenStream> text = lex(std::string(99, '\n') + it->second);
                            TokenStream group;
                            group.open_group(Delimiter::None, span);
                            if (text.ok()) group.append(substitute_fragments(*text, fragments));
                            group.close_group();
                            return group;
                          });
}

}  // namespace tamblor::testing
