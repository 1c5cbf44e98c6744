// Reading positions over token streams, and the errors the reader reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/opt.h"
#include "base/span.h"
#include "syntax/descent.h"
#include "syntax/tree.h"
#include "tokens/token_kinds.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// How many invisible groups deep lookahead looks for the fragment inside
// them: a macro_rules fragment is wrapped once per macro that forwards it,
// and the compiler's recursion limit for macros is 128. (Reading itself has
// no depth limit: see syntax/descent.h.)
inline constexpr uint32_t kMaxFragmentNesting = 128;

// State shared by every reading position of one parse.
struct ParseContext {
  ParseContext(Span call_site, SyntaxTree* tree) : call_site(call_site), tree(tree) {}

  // The span of the macro invocation: where errors at the end of the input
  // point.
  Span call_site;
  // The tree that node parses add their nodes to.
  SyntaxTree* tree;
  // The first token (its index in the stream read) that a nested position
  // left unread when it was abandoned; only the first such position is
  // recorded. Its span is found only when it is reported: finding a span
  // may take memory, which a position abandoned while memory runs out, or
  // while an exception unwinds, must not need.
  Opt<Tok> unread;
  // The frames of the parses of nested types, patterns, arguments and
  // bounds.
  DescentStack descent;
};

// A reading position: a cheap cursor over sibling trees of one stream (the
// whole stream, or one group's contents), with the scope span that errors at
// its end point at. Top-level positions read a whole input; nested
// positions, opened by `enter`, read the contents of one group and have the
// group's span as their scope span. A nested position destroyed with tokens
// left records the first of them in the parse's shared context (see
// ParseContext::unread).
//
// Tokens are named by the index of their record in the stream (Tok).
class Reader {
 public:
  // A top-level position over all of `stream`, with `scope` as its scope
  // span. `stream` and `context` must outlive it.
  Reader(const TokenStream& stream, Span scope, ParseContext& context);
  // A top-level position over the trees `trees` of a stream (which must
  // have one).
  Reader(TokenView trees, Span scope, ParseContext& context);
  Reader(Reader&& other) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Reader& operator=(Reader&&) = delete;
  ~Reader();

  // The stream being read.
  const TokenStream& stream() const { return *stream_; }
  // Whether every tree of this position has been taken.
  [[gnu::always_inline]] bool at_end() const { return pos_ == end_; }
  // The record index of the next tree (end_index() at the end), and of the
  // end of this position's trees.
  [[gnu::always_inline]] Tok position() const { return pos_; }
  [[gnu::always_inline]] Tok end_index() const { return end_; }
  // The index of the tree `n` places ahead, or kNoToken past the end.
  [[gnu::always_inline]] Tok ahead(size_t n) const {
    if (n == 0) return pos_ < end_ ? pos_ : kNoToken;
    return ahead_far(n);
  }
  // Whether a tree stands `n` places ahead, and that tree (which must).
  bool has(size_t n = 0) const { return ahead(n) != kNoToken; }
  TokenTree peek(size_t n = 0) const { return stream_->tree(ahead(n)); }
  // The span of the next tree (a group's whole span), or the call-site span
  // at the end.
  Span span() const { return at_end() ? context_->call_site : stream_->tree(pos_).span(); }
  // Takes the next tree and returns its index. Precondition: !at_end().
  Tok next() {
    const Tok t = pos_;
    pos_ = stream_->tree(t).end_index();
    return t;
  }

  // The parse's call-site span and its shared state.
  Span call_site() const { return context_->call_site; }
  ParseContext& context() const { return *context_; }
  // The group whose contents this position reads; kNoToken at the top level.
  Tok group() const { return group_; }

  // --- Lookahead. `n` counts trees from the next one.
  // True when the trees from `n` on are the characters of `text`, each but
  // the last joint to the next. (Taking the literal's array spares a length
  // count per call in unoptimised builds.)
  template <size_t N>
  [[gnu::always_inline]] bool peek_punct(const char (&text)[N], size_t n = 0) const {
    if (n == 0) {
      // The next tree, most asked for, decided here when it is no match.
      if (pos_ >= end_) return false;
      const TokenRecord& r = stream_->records()[pos_];
      if (r.kind != static_cast<uint8_t>(TokenTree::Kind::Punct) ||
          r.detail != static_cast<uint8_t>(text[0])) {
        return false;
      }
      if (N == 2) return true;
    }
    return peek_chars(text, N - 1, n);
  }
  bool peek_chars(const char* text, size_t size, size_t n) const;
  // True for a single `:` (not the start of `::`).
  bool peek_colon(size_t n = 0) const;
  // True for an identifier with exactly this text that is not raw.
  template <size_t N>
  [[gnu::always_inline]] bool peek_keyword(const char (&word)[N], size_t n = 0) const {
    return peek_word(word, N - 1, n);
  }
  bool peek_word(const char* word, size_t size, size_t n) const;
  // True for `'` followed by an identifier. Also true for an invisible group
  // holding exactly `'a`, as a macro_rules `$l:lifetime` fragment arrives.
  bool peek_lifetime(size_t n = 0) const;
  // How many trees the lifetime at `n` takes: 2, or 1 for an invisible group.
  // Precondition: peek_lifetime(n).
  size_t lifetime_width(size_t n = 0) const { return peek(n).is_group() ? 1 : 2; }
  [[gnu::always_inline]] bool peek_group(Delimiter delimiter, size_t n = 0) const {
    const Tok t = ahead(n);
    return t != kNoToken && stream_->tree(t).is_group(delimiter);
  }
  // True for a brace group, or an invisible group holding exactly one, as a
  // macro_rules `$b:block` fragment arrives.
  bool peek_block(size_t n = 0) const;
  // True for an identifier (of any kind), a literal, a punctuation
  // character: the kind of the tree `n` ahead, false past the end.
  [[gnu::always_inline]] bool peek_ident(size_t n = 0) const {
    const Tok t = ahead(n);
    return t != kNoToken && stream_->tree(t).is_ident();
  }
  [[gnu::always_inline]] bool peek_literal(size_t n = 0) const {
    const Tok t = ahead(n);
    return t != kNoToken && stream_->tree(t).is_literal();
  }

  // --- Errors at the current position.
  // `message` at the next tree; at the end, "unexpected end of input, "
  // followed by `message`, at the scope span.
  Error error(std::string_view message) const;
  // "expected `text`" for a missing punctuation mark: at the next tree, or at
  // the call-site span at the end.
  Error expected_punct(std::string_view text) const;
  // "expected `word`" for a missing keyword, placed as `error` places it.
  Error expected_keyword(std::string_view word) const;
  // The span errors at the end of this position point at.
  Span scope() const;

  // --- Reading. A punctuation mark is named by its first character.
  template <size_t N>
  [[gnu::always_inline]] Result<Tok> expect_punct(const char (&text)[N]) {
    return expect_chars(text, N - 1);
  }
  template <size_t N>
  [[gnu::always_inline]] Tok take_punct(const char (&text)[N]) {
    return take_chars(text, N - 1);
  }
  Result<Tok> expect_chars(const char* text, size_t size);
  Tok take_chars(const char* text, size_t size);
  template <size_t N>
  [[gnu::always_inline]] Result<Tok> expect_keyword(const char (&word)[N]) {
    return expect_word(word, N - 1);
  }
  template <size_t N>
  [[gnu::always_inline]] Tok take_keyword(const char (&word)[N]) {
    return take_word(word, N - 1);
  }
  Result<Tok> expect_word(const char* word, size_t size);
  Tok take_word(const char* word, size_t size);
  // Takes the next tree if it is a group with `delimiter` and opens a nested
  // position over its contents. `what` names the delimiters in the error
  // ("parentheses"): "expected parentheses".
  Result<Reader> enter(Delimiter delimiter, std::string_view what);
  // Opens a nested position over the next tree, which must be a group that
  // is not opaque, and takes it.
  Result<Reader> enter_next_group();
  // A nested position over the contents of the group at record `group` of
  // this position's stream (which must not be opaque), for a caller that
  // read past the group and comes back to it.
  Reader enter_group_at(Tok group) const;

  // --- Speculation.
  // A position at the same tree for reading ahead: when it is dropped
  // without `advance_to`, what it recorded (abandoned groups, nodes) is
  // undone, so that it leaves no trace.
  Reader fork() const;
  // Moves this position to where `fork` (made from this position) stands,
  // keeping what it recorded.
  void advance_to(Reader& fork);

  // --- Nodes (see syntax/tree.h).
  // Opens a node of `kind` starting at the next tree; returns its id.
  [[gnu::always_inline]] NodeId open(NodeKind kind, uint8_t sub = 0) {
    SyntaxTree* tree = context_->tree;
    const NodeId id = node_at(tree->nodes.size());
    tree->nodes.push_back(Node{kind, sub, 0, 0, pos_, pos_, after(id), 0});
    return id;
  }
  // Ends node `id` just before the next tree.
  [[gnu::always_inline]] void close(NodeId id) {
    Node& n = (*context_->tree)[id];
    n.end = pos_;
    n.next = node_at(context_->tree->nodes.size());
  }
  // Makes a node of `kind` the parent of node `first` (the last subtree so
  // far, which moves up by one) and returns its id, which is `first`. The
  // new node starts where `first` starts; close() ends it.
  NodeId wrap(NodeId first, NodeKind kind, uint8_t sub);
  // The node `id`, which must exist.
  Node& node(NodeId id) { return (*context_->tree)[id]; }

 private:
  Reader() = default;
  Tok ahead_far(size_t n) const;

  const TokenStream* stream_ = nullptr;
  Tok pos_ = 0;
  Tok end_ = 0;
  Tok group_ = kNoToken;
  // The scope span of a top-level position.
  Span scope_;
  ParseContext* context_ = nullptr;
  // Nested positions record what they leave unread; forks and moved-from
  // positions do not.
  bool records_unread_ = false;
  // A fork that has not been advanced to: undoes its records when dropped.
  bool speculative_ = false;
  bool had_unread_ = false;
  uint32_t tree_size_ = 0;
};

// --- Identifiers.

// True for the words that cannot be a plain identifier: the strict and
// reserved keywords and `_`. The reader is given no edition: the words of
// every edition's first one.
[[gnu::always_inline]] inline bool is_reserved_word(std::string_view text) {
  return keyword_class(text, Edition::k2015) >= KeywordClass::Strict;
}

// How a type reads a word that editions read differently, as the keyword
// table's TraitObject and BoundModifier flags say. The macro cannot see the
// caller's edition; each word is read as the editions that hand such a type
// over read it.
enum class WordInType : uint8_t {
  // Any other word.
  Plain,
  // `dyn`, a keyword from edition 2018 on: it starts a trait object whatever
  // follows, so `dyn ::P`, `dyn::P` and a lone `dyn` are trait objects.
  TraitObject,
  // `async`, a keyword from edition 2018 on: a bound's modifier where a bound
  // follows it (`async Fn()`, `async ::P`); elsewhere (`a: async`,
  // `Vec<async>`, `where async: Copy`) the path named `async` that edition
  // 2015 reads, which no later edition hands over.
  ModifierBeforeBound,
};
WordInType word_in_type(std::string_view text);

// One identifier that is not a reserved word; a raw identifier is accepted.
// Fails with "expected identifier" (or "expected identifier, found keyword
// `fn`") at the token found.
Result<Tok> parse_ident(Reader& reader);
// Any identifier, reserved words and raw identifiers included.
Result<Tok> parse_any_ident(Reader& reader);

}  // namespace tamblor::syntax
