// Reading positions over token streams, the building blocks every syntax
// node is made of, and the errors the reader reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/macro_error.h"
#include "syntax/containers.h"
#include "tokens/span.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// Types and patterns may nest this deep; deeper input is refused with an
// error instead of exhausting the stack. A level costs a few kilobytes of
// stack, so the deepest input stays well under a megabyte; real code nests
// far less (and the compiler's own recursion limit is 128 too).
inline constexpr uint32_t kMaxNesting = 128;

// State shared by every reading position of one parse.
struct ParseContext {
  explicit ParseContext(Span call_site) : call_site(call_site) {}

  // The span of the macro invocation: where errors at the end of the input
  // point, and what every node made here would carry.
  Span call_site;
  // The span of the first token that a nested position left unread when it
  // was abandoned; only the first such position is recorded.
  Opt<Span> unread;
  // How many types and patterns are being read inside each other right now.
  uint32_t nesting = 0;
};

// One punctuation mark of one or more characters (`:`, `::`, `->`, `...`),
// kept as the characters that were read.
struct Punct {
  List<TokenTree> chars;

  // The span of the first character.
  Span span() const { return chars.front().span(); }
  // The characters as text (`::`); printing appends them with their spans.
  std::string text() const;
  void to_tokens(TokenStream& out) const;
};

// The delimiters of a group that was read into: enough to print the group
// again around its re-printed contents.
struct Delim {
  Delimiter delimiter = Delimiter::Parenthesis;
  Span span;
  uint32_t origin = TokenTree::kNoOrigin;

  // The delimiters of `group`, which must be a group.
  static Delim of(const TokenTree& group);
  // Appends a group with these delimiters holding `contents`.
  void wrap(TokenStream contents, TokenStream& out) const;
};

// A reading position: a cheap cursor over the trees of one stream, with the
// scope span that errors at the end of that stream point at. Top-level
// positions read a whole input; nested positions, opened by `enter`, read the
// contents of one group and have the group's span as their scope span. A
// nested position destroyed with tokens left records the first of them in the
// parse's shared context (see ParseContext::unread).
class Reader {
 public:
  // A top-level position over `stream` starting at tree `begin`, with
  // `scope` as its scope span. `stream` and `context` must outlive it.
  Reader(const TokenStream& stream, Span scope, ParseContext& context, size_t begin = 0);
  Reader(Reader&& other) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Reader& operator=(Reader&&) = delete;
  ~Reader();

  // Whether every tree of this position's stream has been taken, and how many
  // are left.
  bool at_end() const { return pos_ == end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
  // The tree `n` places ahead, or null past the end.
  const TokenTree* peek(size_t n = 0) const { return n < remaining() ? pos_ + n : nullptr; }
  // The span of the next tree (a group's whole span), or the call-site span
  // at the end.
  Span span() const { return at_end() ? context_->call_site : pos_->span(); }
  // Takes the next tree. Precondition: !at_end().
  const TokenTree& next() { return *pos_++; }
  // Index of the next tree in the stream being read.
  size_t index() const { return static_cast<size_t>(pos_ - begin_); }

  // Where errors at the end of this position's stream point (see `error`).
  Span scope() const { return scope_; }
  // The parse's call-site span and its shared state.
  Span call_site() const { return context_->call_site; }
  ParseContext& context() const { return *context_; }
  // The group whose contents this position reads; null at the top level.
  const TokenTree* group() const { return group_; }

  // --- Lookahead. `n` counts trees from the next one.
  // True when the trees from `n` on are the characters of `text`, each but
  // the last joint to the next.
  bool peek_punct(std::string_view text, size_t n = 0) const;
  // True for a single `:` (not the start of `::`).
  bool peek_colon(size_t n = 0) const;
  // True for an identifier with exactly this text that is not raw.
  bool peek_keyword(std::string_view word, size_t n = 0) const;
  // True for `'` followed by an identifier.
  // Also true for an invisible group holding exactly `'a`, as a macro_rules
  // `$l:lifetime` fragment arrives.
  bool peek_lifetime(size_t n = 0) const;
  // How many trees the lifetime at `n` takes: 2, or 1 for an invisible group.
  // Precondition: peek_lifetime(n).
  size_t lifetime_width(size_t n = 0) const { return peek(n)->is_group() ? 1 : 2; }
  bool peek_group(Delimiter delimiter, size_t n = 0) const;
  // True for a brace group, or an invisible group holding exactly one, as a
  // macro_rules `$b:block` fragment arrives.
  bool peek_block(size_t n = 0) const;

  // --- Errors at the current position.
  // `message` at the next tree; at the end, "unexpected end of input, "
  // followed by `message`, at the scope span.
  MacroError error(std::string_view message) const;
  // "expected `text`" for a missing punctuation mark: at the next tree, or at
  // the call-site span at the end.
  MacroError expected_punct(std::string_view text) const;
  // "expected `word`" for a missing keyword, placed as `error` places it.
  MacroError expected_keyword(std::string_view word) const;

  // --- Reading.
  Result<Punct> expect_punct(std::string_view text);
  Opt<Punct> take_punct(std::string_view text);
  Result<TokenTree> expect_keyword(std::string_view word);
  Opt<TokenTree> take_keyword(std::string_view word);
  // Takes the next tree if it is a group with `delimiter` and opens a nested
  // position over its contents. `what` names the delimiters in the error
  // ("parentheses"): "expected parentheses".
  Result<Reader> enter(Delimiter delimiter, std::string_view what);
  // Opens a nested position over the next tree, which must be a group that
  // is not opaque, and takes it.
  Result<Reader> enter_next_group();

  // --- Speculation.
  // A position at the same tree whose abandoned groups are recorded apart,
  // so that reading from it and then dropping it leaves no trace.
  Reader fork() const;
  // Moves this position to where `fork` (made from this position) stands,
  // keeping what it recorded.
  void advance_to(Reader& fork);

 private:
  Reader() = default;

  const TokenTree* begin_ = nullptr;
  const TokenTree* pos_ = nullptr;
  const TokenTree* end_ = nullptr;
  const TokenTree* group_ = nullptr;
  Span scope_;
  ParseContext* context_ = nullptr;
  // Set for a fork: the context it records into, owned and deleted with it
  // (a plain pointer: std::unique_ptr would cost every unit <memory>).
  ParseContext* own_context_ = nullptr;
  // Nested positions record what they leave unread; forks and moved-from
  // positions do not.
  bool records_unread_ = false;
};

// Counts one level of nesting of types or patterns for as long as it lives.
class Nesting {
 public:
  explicit Nesting(Reader& reader) : context_(reader.context()) { ++context_.nesting; }
  ~Nesting() { --context_.nesting; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

  // True once the nesting passes kMaxNesting: the caller fails with
  // nesting_error.
  bool too_deep() const { return context_.nesting > kMaxNesting; }

 private:
  ParseContext& context_;
};

// The error for input nested deeper than kMaxNesting, at the reader's next
// tree.
MacroError nesting_error(const Reader& reader);

// --- Identifiers.

// True for the words that cannot be a plain identifier: the strict and
// reserved keywords and `_`.
bool is_reserved_word(std::string_view text);

// One identifier that is not a reserved word; a raw identifier is accepted.
// Fails with "expected identifier" (or "expected identifier, found keyword
// `fn`") at the token found.
Result<TokenTree> parse_ident(Reader& reader);
// Any identifier, reserved words and raw identifiers included.
Result<TokenTree> parse_any_ident(Reader& reader);

}  // namespace tamblor::syntax
