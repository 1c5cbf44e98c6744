// Generic pieces of syntax nodes: separated lists and the node span rule.
//
// Every syntax node has `void to_tokens(TokenStream& out) const`, which
// appends the tokens the node was read from, each with its own span, so that
// printing a node gives back its input. A node that is read on its own has
// `static Result<T> parse(Reader& reader)`, which reads one node from the
// reader's position and leaves what follows unread, or fails with the
// reader's error at the token where the grammar fails.
#pragma once

#include <cstddef>
#include <utility>

#include "syntax/containers.h"
#include "syntax/reader.h"
#include "tokens/span.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// A list of values with a punctuation mark after each but possibly the last
// (`a, b, c,` or `A + B`).
template <class T>
struct Punctuated {
  struct Pair {
    T value;
    Opt<Punct> punct;
  };
  List<Pair> pairs;

  // The values; operator[], front() and back() require a value there.
  size_t size() const { return pairs.size(); }
  bool empty() const { return pairs.empty(); }
  const T& operator[](size_t i) const { return pairs[i].value; }
  const T& front() const { return pairs.front().value; }
  const T& back() const { return pairs.back().value; }
  // True when the last value is followed by a punctuation mark.
  bool trailing_punct() const { return !pairs.empty() && pairs.back().punct.has_value(); }

  // Appends `value` with no punctuation mark after it yet.
  void push(T value) { pairs.push_back(Pair{std::move(value), {}}); }
  // Attaches `p` after the last value. Precondition: !empty().
  void push_punct(Punct p) { pairs.back().punct = std::move(p); }

  // Appends each value's tokens, each followed by its punctuation mark.
  void to_tokens(TokenStream& out) const {
    for (const Pair& p : pairs) {
      p.value.to_tokens(out);
      if (p.punct) p.punct->to_tokens(out);
    }
  }
};

// The tokens a node prints, in a fresh stream.
template <class Node>
TokenStream to_token_stream(const Node& node) {
  TokenStream out;
  node.to_tokens(out);
  return out;
}

// The node span: the span of the first top-level tree of `tokens` that has a
// source position (a group counts as one tree with its whole span), or
// `call_site` when there is none.
Span first_source_span(const TokenStream& tokens, Span call_site);

// The node span of any node that prints to tokens.
template <class Node>
Span node_span(const Node& node, Span call_site) {
  return first_source_span(to_token_stream(node), call_site);
}

// The node span of a list, printed one element at a time: the same span as
// printing the whole list, found without printing all of a long one.
template <class T>
Span node_span(const Punctuated<T>& list, Span call_site) {
  for (const typename Punctuated<T>::Pair& pair : list.pairs) {
    TokenStream printed;
    pair.value.to_tokens(printed);
    if (pair.punct) pair.punct->to_tokens(printed);
    for (const TokenTree& t : printed) {
      if (t.span().has_source_position()) return t.span();
    }
  }
  return call_site;
}

}  // namespace tamblor::syntax
