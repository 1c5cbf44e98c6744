// Test helpers: items as macro_rules hands them to an attribute macro.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tokens/lexer.h"
#include "tokens/token_stream.h"

namespace tamblor::testing {

// `stream` with each `$name` for which `fragment(name, span of the $)` gives
// trees replaced by them, at any depth.
inline TokenStream splice_fragments(
    const TokenStream& stream,
    const std::function<std::optional<TokenStream>(const std::string&, Span)>& fragment) {
  TokenStream out;
  for (size_t i = 0; i < stream.size(); ++i) {
    const TokenTree& t = stream[i];
    std::optional<TokenStream> trees;
    if (t.is_punct('$') && i + 1 < stream.size() && stream[i + 1].is_ident()) {
      trees = fragment(stream[i + 1].text(), t.span());
    }
    if (trees) {
      out.append(*trees);
      ++i;
    } else if (t.is_group()) {
      out.push_back(
          TokenTree::group(t.delimiter(), splice_fragments(t.stream(), fragment), t.span()));
    } else {
      out.push_back(t);
    }
  }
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
  return splice_fragments(
      stream, [&](const std::string& name, Span span) -> std::optional<TokenStream> {
        auto it = fragments.find(name);
        if (it == fragments.end()) return std::nullopt;
        Result<TokenStream> text = lex(std::string(99, '\n') + it->second);
        TokenStream group;
        group.push_back(TokenTree::group(
            Delimiter::None, text.ok() ? substitute_fragments(*text, fragments) : TokenStream(),
            span));
        return group;
      });
}

}  // namespace tamblor::testing
