// Test helpers: items as macro_rules hands them to an attribute macro.
#pragma once

#include <map>
#include <string>

#include "tokens/lexer.h"
#include "tokens/token_stream.h"

namespace tamblor::testing {

// The fragments of a macro_rules item: the text of each, by name.
using Fragments = std::map<std::string, std::string>;

// `stream` with each `$name` of `fragments` replaced as macro_rules hands a
// fragment on: an invisible group with the span of the `$`, holding the
// lexed text of the fragment. A fragment's text may itself name fragments,
// as a fragment forwarded by one macro to another arrives. Fragment tokens
// lie from line 100 on, apart from the item's. A text that does not lex
// leaves an empty group.
inline TokenStream substitute_fragments(const TokenStream& stream, const Fragments& fragments) {
  TokenStream out;
  for (size_t i = 0; i < stream.size(); ++i) {
    const TokenTree& t = stream[i];
    auto fragment = i + 1 < stream.size() && stream[i + 1].is_ident()
                        ? fragments.find(stream[i + 1].text())
                        : fragments.end();
    if (t.is_punct('$') && fragment != fragments.end()) {
      Result<TokenStream> text = lex(std::string(99, '\n') + fragment->second);
      TokenStream contents = text.ok() ? substitute_fragments(*text, fragments) : TokenStream();
      out.push_back(TokenTree::group(Delimiter::None, std::move(contents), t.span()));
      ++i;
    } else if (t.is_group()) {
      out.push_back(
          TokenTree::group(t.delimiter(), substitute_fragments(t.stream(), fragments), t.span()));
    } else {
      out.push_back(t);
    }
  }
  return out;
}

}  // namespace tamblor::testing
