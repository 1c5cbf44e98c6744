// Generic pieces of syntax nodes: owned indirection, separated lists, and the
// node span rule.
//
// Every syntax node has `void to_tokens(TokenStream& out) const`, which
// appends the tokens the node was read from, each with its own span, so that
// printing a node gives back its input. A node that is read on its own has
// `static Result<T> parse(Reader& reader)`, which reads one node from the
// reader's position and leaves what follows unread, or fails with the
// reader's error at the token where the grammar fails.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "syntax/reader.h"
#include "tokens/span.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// An owned, never-null-once-set pointer with value semantics: copying a Box
// copies what it holds. Lets recursive nodes hold each other.
template <class T>
class Box {
 public:
  // Empty, or holding `value`.
  Box() = default;
  Box(T value) : p_(new T(std::move(value))) {}
  Box(const Box& other) : p_(other.p_ ? new T(*other.p_) : nullptr) {}
  Box(Box&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Box& operator=(const Box& other) {
    if (this != &other) {
      T* copy = other.p_ ? new T(*other.p_) : nullptr;
      delete p_;
      p_ = copy;
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      delete p_;
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  ~Box() { delete p_; }

  // Whether it holds a value, and access to it (which requires one).
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }
  T* get() { return p_; }
  const T* get() const { return p_; }

 private:
  // A plain owning pointer: std::unique_ptr's layers are compiled again for
  // every node type.
  T* p_ = nullptr;
};

// A list of values with a punctuation mark after each but possibly the last
// (`a, b, c,` or `A + B`).
template <class T>
struct Punctuated {
  struct Pair {
    T value;
    std::optional<Punct> punct;
  };
  std::vector<Pair> pairs;

  // The values; operator[], front() and back() require a value there.
  size_t size() const { return pairs.size(); }
  bool empty() const { return pairs.empty(); }
  const T& operator[](size_t i) const { return pairs[i].value; }
  const T& front() const { return pairs.front().value; }
  const T& back() const { return pairs.back().value; }
  // True when the last value is followed by a punctuation mark.
  bool trailing_punct() const { return !pairs.empty() && pairs.back().punct.has_value(); }

  // Appends `value` with no punctuation mark after it yet.
  void push(T value) { pairs.push_back(Pair{std::move(value), std::nullopt}); }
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
