// The working token model: token trees with spans, and streams of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "tokens/span.h"

namespace tamblor {

// How a group is delimited: `( )`, `[ ]`, `{ }`, or invisibly (as the compiler
// wraps the fragments that a `macro_rules!` macro substitutes).
enum class Delimiter : uint8_t { Parenthesis, Bracket, Brace, None };
// Joint when a punctuation character belongs with the next one (the first `:`
// of `::`, the `-` of `->`), else alone.
enum class Spacing : uint8_t { Alone, Joint };

// The lexical form of a literal; the text itself is kept verbatim.
enum class LiteralKind : uint8_t {
  Integer,
  Float,
  Char,
  Byte,
  Str,
  StrRaw,
  ByteStr,
  ByteStrRaw,
  CStr,
  CStrRaw,
};

class TokenTree;

// The accessors marked always_inline are the ones every pass over tokens
// calls; unoptimised builds (the default for a proc macro) would otherwise
// pay a call for each. Inlining the larger members (copies, moves,
// destructors, push_back) as well would save a few more calls but cost more
// compile time in every unit than it saves in a build's expansions. The hot
// paths write static_cast<T&&> where std::move would be a call.

// An ordered sequence of token trees. Copies share storage and are O(1);
// appending to a shared stream copies it first (copy on write), so a copy
// never sees later changes to the stream it was taken from. Copies of one
// stream may be used and released from different threads.
class TokenStream {
 public:
  [[gnu::always_inline]] TokenStream() = default;
  TokenStream(const TokenStream& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) __atomic_add_fetch(&block_->refs, 1, __ATOMIC_RELAXED);
  }
  TokenStream(TokenStream&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  TokenStream& operator=(const TokenStream& other) noexcept;
  TokenStream& operator=(TokenStream&& other) noexcept;
  // Releases nested groups iteratively and without allocating, so deep
  // nesting costs no stack and a shortage of memory cannot make it throw.
  ~TokenStream() {
    if (block_ != nullptr) release(block_);
  }

  // Read access. operator[] requires i < size(); begin() and end() may be null
  // for an empty stream.
  [[gnu::always_inline]] bool empty() const { return block_ == nullptr || block_->size == 0; }
  [[gnu::always_inline]] size_t size() const { return block_ == nullptr ? 0 : block_->size; }
  [[gnu::always_inline]] const TokenTree& operator[](size_t i) const;
  [[gnu::always_inline]] const TokenTree* begin() const;
  [[gnu::always_inline]] const TokenTree* end() const;

  // Appends one tree (copying shared storage first, see above). Throws what
  // operator new throws when memory runs out, and then leaves the stream as
  // it was.
  void push_back(TokenTree&& tree);
  void push_back(const TokenTree& tree);
  // Appends a copy of every tree of `other`, each with its own span.
  void append(const TokenStream& other);
  // Makes room for `n` trees in all.
  void reserve(size_t n);

  // Structural equality: kinds, texts, spacing, delimiters and spans.
  friend bool operator==(const TokenStream& a, const TokenStream& b);

 private:
  friend class TokenTree;
  // The storage: this header, then `capacity` slots of which the first
  // `size` hold trees. `refs` counts the streams that share it; it changes
  // with atomic operations only, since sharers may live on other threads.
  struct Block {
    size_t refs;
    size_t size;
    size_t capacity;
  };

  [[gnu::always_inline]] static TokenTree* trees(Block* block);
  // Drops one reference to `block`, and frees it and everything only it
  // holds when that was the last one.
  static void release(Block* block) noexcept;
  static void drop(TokenTree& tree) noexcept;
  // New storage with room for this stream's trees and `extra` more.
  Block* allocate_for(size_t extra) const;
  // Gives `fresh` this stream's trees (moved when only this stream holds
  // them, else copied), releases the old storage and keeps `fresh`.
  void adopt(Block* fresh) noexcept;
  void push_back_slow(TokenTree&& tree);
  void push_back_slow(const TokenTree& tree);

  Block* block_ = nullptr;
};

// One token tree: an identifier, a punctuation character, a literal, or a
// delimited group holding a nested stream.
class TokenTree {
 public:
  // What a tree is; a literal's lexical form is literal_kind().
  enum class Kind : uint8_t { Ident, Punct, Literal, Group };
  // origin() of a tree that was not converted from a host tree.
  static constexpr uint32_t kNoOrigin = UINT32_MAX;

  // Identifier; `text` excludes the `r#` of a raw identifier. The text is
  // kept in its own block: a std::string is moved there, characters given as
  // a view are copied there directly, which spares a caller that holds only
  // a view the cost of building a std::string first.
  static TokenTree ident(std::string text, Span span, bool raw = false);
  static TokenTree ident(std::string_view text, Span span, bool raw = false);
  static TokenTree ident(const char* text, Span span, bool raw = false) {
    return ident(std::string_view(text), span, raw);
  }
  // One ASCII punctuation character.
  static TokenTree punct(char ch, Spacing spacing, Span span);
  // Literal kept as its exact source text (taken as for ident()).
  static TokenTree literal(std::string text, LiteralKind kind, Span span);
  static TokenTree literal(std::string_view text, LiteralKind kind, Span span);
  static TokenTree literal(const char* text, LiteralKind kind, Span span) {
    return literal(std::string_view(text), kind, span);
  }
  // A string literal whose value is exactly `value` (escaped as needed).
  static TokenTree string_literal(std::string_view value, Span span);
  // A group holding `stream`; `span` covers it from its opening delimiter to
  // its closing one.
  static TokenTree group(Delimiter delimiter, TokenStream stream, Span span);
  // A group whose contents stayed with the host; only the host can print it.
  static TokenTree opaque_group(Delimiter delimiter, Span span, uint32_t origin);

  // Copies share the text and the contents; neither copying nor moving
  // allocates or throws.
  TokenTree(const TokenTree& other) noexcept
      : kind_(other.kind_),
        ch_(other.ch_),
        spacing_(other.spacing_),
        literal_kind_(other.literal_kind_),
        delimiter_(other.delimiter_),
        raw_(other.raw_),
        opaque_(other.opaque_),
        origin_(other.origin_),
        span_(other.span_),
        text_(other.text_),
        stream_(other.stream_) {
    if (text_ != nullptr) __atomic_add_fetch(&text_->refs, 1, __ATOMIC_RELAXED);
  }
  TokenTree(TokenTree&& other) noexcept
      : kind_(other.kind_),
        ch_(other.ch_),
        spacing_(other.spacing_),
        literal_kind_(other.literal_kind_),
        delimiter_(other.delimiter_),
        raw_(other.raw_),
        opaque_(other.opaque_),
        origin_(other.origin_),
        span_(other.span_),
        text_(other.text_) {
    stream_.block_ = other.stream_.block_;
    other.text_ = nullptr;
    other.stream_.block_ = nullptr;
  }
  TokenTree& operator=(const TokenTree& other) noexcept;
  TokenTree& operator=(TokenTree&& other) noexcept;
  ~TokenTree() {
    if (text_ != nullptr) release(text_);
  }

  // The kind of tree; the accessors below each serve one kind.
  [[gnu::always_inline]] Kind kind() const { return kind_; }
  [[gnu::always_inline]] bool is_ident() const { return kind_ == Kind::Ident; }
  [[gnu::always_inline]] bool is_punct() const { return kind_ == Kind::Punct; }
  [[gnu::always_inline]] bool is_literal() const { return kind_ == Kind::Literal; }
  [[gnu::always_inline]] bool is_group() const { return kind_ == Kind::Group; }

  // Span of the token; for a group, the span of the whole group.
  [[gnu::always_inline]] const Span& span() const { return span_; }
  [[gnu::always_inline]] void set_span(const Span& span) { span_ = span; }

  // Identifier text without `r#`, or the literal's source text.
  [[gnu::always_inline]] const std::string& text() const {
    return text_ != nullptr ? text_->value : empty_text();
  }
  [[gnu::always_inline]] bool is_raw() const { return raw_; }
  bool is_ident(std::string_view text) const {
    return kind_ == Kind::Ident && !raw_ && std::string_view(this->text()) == text;
  }
  // The identifier as the compiler prints it (with `r#` when raw).
  std::string ident_string() const { return raw_ ? "r#" + text() : text(); }

  // Punctuation: the character and its spacing.
  [[gnu::always_inline]] char punct_char() const { return ch_; }
  [[gnu::always_inline]] Spacing spacing() const { return spacing_; }
  [[gnu::always_inline]] bool is_punct(char c) const { return kind_ == Kind::Punct && ch_ == c; }

  // Literals: the lexical form.
  [[gnu::always_inline]] LiteralKind literal_kind() const { return literal_kind_; }

  // Groups: the delimiter and the contents (empty for an opaque group, whose
  // contents stayed with the host).
  [[gnu::always_inline]] Delimiter delimiter() const { return delimiter_; }
  [[gnu::always_inline]] bool is_group(Delimiter d) const {
    return kind_ == Kind::Group && delimiter_ == d;
  }
  [[gnu::always_inline]] const TokenStream& stream() const { return stream_; }
  [[gnu::always_inline]] TokenStream& mutable_stream() { return stream_; }
  [[gnu::always_inline]] bool is_opaque() const { return opaque_; }

  // The host's handle for the token tree this one was converted from, when it
  // is an unchanged input tree; kNoOrigin for a tree made here.
  [[gnu::always_inline]] uint32_t origin() const { return origin_; }
  [[gnu::always_inline]] void set_origin(uint32_t origin) { origin_ = origin; }

  // Structural equality, as for TokenStream; opaque groups are equal when they
  // have the same origin.
  friend bool operator==(const TokenTree& a, const TokenTree& b);

 private:
  friend class TokenStream;
  // The text of an identifier or a literal, shared by the copies of a tree.
  // It never changes; `refs` changes atomically, as a stream's does.
  struct Text {
    size_t refs;
    std::string value;
  };

  [[gnu::always_inline]] TokenTree() = default;
  static const std::string& empty_text();
  // Null for an empty text.
  static Text* make_text(std::string&& text);
  static Text* make_text(std::string_view text);
  static void release(Text* text) noexcept;
  // An identifier or literal tree that owns `text`.
  static TokenTree text_leaf(Kind kind, Text* text, const Span& span);

  Kind kind_ = Kind::Ident;
  char ch_ = 0;
  Spacing spacing_ = Spacing::Alone;
  LiteralKind literal_kind_ = LiteralKind::Integer;
  Delimiter delimiter_ = Delimiter::None;
  bool raw_ = false;
  bool opaque_ = false;
  uint32_t origin_ = kNoOrigin;
  Span span_;
  Text* text_ = nullptr;
  TokenStream stream_;
};

inline TokenTree* TokenStream::trees(Block* block) {
  return reinterpret_cast<TokenTree*>(block + 1);
}
inline const TokenTree& TokenStream::operator[](size_t i) const { return trees(block_)[i]; }
inline const TokenTree* TokenStream::begin() const {
  return block_ == nullptr ? nullptr : trees(block_);
}
inline const TokenTree* TokenStream::end() const {
  return block_ == nullptr ? nullptr : trees(block_) + block_->size;
}

// Appending in place needs storage that only this stream holds (a sharer
// releasing its hold on another thread publishes its last reads with the
// release order of the count, hence the acquire load) and a free slot.
inline void TokenStream::push_back(TokenTree&& tree) {
  Block* block = block_;
  if (block != nullptr && block->size != block->capacity &&
      __atomic_load_n(&block->refs, __ATOMIC_ACQUIRE) == 1) {
    ::new (static_cast<void*>(trees(block) + block->size))
        TokenTree(static_cast<TokenTree&&>(tree));
    ++block->size;
  } else {
    push_back_slow(static_cast<TokenTree&&>(tree));
  }
}

inline void TokenStream::push_back(const TokenTree& tree) {
  Block* block = block_;
  if (block != nullptr && block->size != block->capacity &&
      __atomic_load_n(&block->refs, __ATOMIC_ACQUIRE) == 1) {
    ::new (static_cast<void*>(trees(block) + block->size)) TokenTree(tree);
    ++block->size;
  } else {
    push_back_slow(tree);
  }
}

// Escapes `value` as the body of a Rust string literal (without quotes), so
// that the literal's value is exactly `value`.
std::string escape_string_literal(std::string_view value);

}  // namespace tamblor
