// The working token model: token trees with spans, and streams of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// An ordered sequence of token trees. Copies share storage and are O(1);
// appending to a shared stream copies it first (copy on write), so a copy
// never sees later changes to the stream it was taken from.
class TokenStream {
 public:
  TokenStream() = default;
  TokenStream(const TokenStream&) = default;
  TokenStream(TokenStream&&) noexcept = default;
  TokenStream& operator=(const TokenStream&) = default;
  TokenStream& operator=(TokenStream&&) noexcept = default;
  // Releases nested groups iteratively and without allocating, so deep
  // nesting costs no stack and a shortage of memory cannot make it throw.
  ~TokenStream();

  // Read access. operator[] requires i < size(); begin() and end() may be null
  // for an empty stream.
  bool empty() const;
  size_t size() const;
  const TokenTree& operator[](size_t i) const;
  const TokenTree* begin() const;
  const TokenTree* end() const;

  // Appends one tree (copying shared storage first, see above).
  void push_back(TokenTree tree);
  // Appends a copy of every tree of `other`, each with its own span.
  void append(const TokenStream& other);
  // Makes room for `n` trees in all.
  void reserve(size_t n);

  // Structural equality: kinds, texts, spacing, delimiters and spans.
  friend bool operator==(const TokenStream& a, const TokenStream& b);

 private:
  std::vector<TokenTree>& mut();
  std::shared_ptr<std::vector<TokenTree>> trees_;
};

// One token tree: an identifier, a punctuation character, a literal, or a
// delimited group holding a nested stream.
class TokenTree {
 public:
  // What a tree is; a literal's lexical form is literal_kind().
  enum class Kind : uint8_t { Ident, Punct, Literal, Group };
  // origin() of a tree that was not converted from a host tree.
  static constexpr uint32_t kNoOrigin = UINT32_MAX;

  // Identifier; `text` excludes the `r#` of a raw identifier.
  static TokenTree ident(std::string text, Span span, bool raw = false);
  // One ASCII punctuation character.
  static TokenTree punct(char ch, Spacing spacing, Span span);
  // Literal kept as its exact source text.
  static TokenTree literal(std::string text, LiteralKind kind, Span span);
  // A string literal whose value is exactly `value` (escaped as needed).
  static TokenTree string_literal(std::string_view value, Span span);
  // A group holding `stream`; `span` covers it from its opening delimiter to
  // its closing one.
  static TokenTree group(Delimiter delimiter, TokenStream stream, Span span);
  // A group whose contents stayed with the host; only the host can print it.
  static TokenTree opaque_group(Delimiter delimiter, Span span, uint32_t origin);

  // The kind of tree; the accessors below each serve one kind.
  Kind kind() const { return kind_; }
  bool is_ident() const { return kind_ == Kind::Ident; }
  bool is_punct() const { return kind_ == Kind::Punct; }
  bool is_literal() const { return kind_ == Kind::Literal; }
  bool is_group() const { return kind_ == Kind::Group; }

  // Span of the token; for a group, the span of the whole group.
  const Span& span() const { return span_; }
  void set_span(const Span& span) { span_ = span; }

  // Identifier text without `r#`, or the literal's source text.
  const std::string& text() const { return text_; }
  bool is_raw() const { return raw_; }
  bool is_ident(std::string_view text) const {
    return kind_ == Kind::Ident && !raw_ && text_ == text;
  }
  // The identifier as the compiler prints it (with `r#` when raw).
  std::string ident_string() const { return raw_ ? "r#" + text_ : text_; }

  // Punctuation: the character and its spacing.
  char punct_char() const { return ch_; }
  Spacing spacing() const { return spacing_; }
  bool is_punct(char c) const { return kind_ == Kind::Punct && ch_ == c; }

  // Literals: the lexical form.
  LiteralKind literal_kind() const { return literal_kind_; }

  // Groups: the delimiter and the contents (empty for an opaque group, whose
  // contents stayed with the host).
  Delimiter delimiter() const { return delimiter_; }
  bool is_group(Delimiter d) const { return kind_ == Kind::Group && delimiter_ == d; }
  const TokenStream& stream() const { return stream_; }
  TokenStream& mutable_stream() { return stream_; }
  bool is_opaque() const { return opaque_; }

  // The host's handle for the token tree this one was converted from, when it
  // is an unchanged input tree; kNoOrigin for a tree made here.
  uint32_t origin() const { return origin_; }
  void set_origin(uint32_t origin) { origin_ = origin; }

  // Structural equality, as for TokenStream; opaque groups are equal when they
  // have the same origin.
  friend bool operator==(const TokenTree& a, const TokenTree& b);

 private:
  friend class TokenStream;
  TokenTree() = default;

  Kind kind_ = Kind::Ident;
  char ch_ = 0;
  Spacing spacing_ = Spacing::Alone;
  LiteralKind literal_kind_ = LiteralKind::Integer;
  Delimiter delimiter_ = Delimiter::None;
  bool raw_ = false;
  bool opaque_ = false;
  uint32_t origin_ = kNoOrigin;
  Span span_;
  std::string text_;
  TokenStream stream_;
};

inline bool TokenStream::empty() const { return !trees_ || trees_->empty(); }
inline size_t TokenStream::size() const { return trees_ ? trees_->size() : 0; }
inline const TokenTree& TokenStream::operator[](size_t i) const { return (*trees_)[i]; }
inline const TokenTree* TokenStream::begin() const { return trees_ ? trees_->data() : nullptr; }
inline const TokenTree* TokenStream::end() const {
  return trees_ ? trees_->data() + trees_->size() : nullptr;
}

// Escapes `value` as the body of a Rust string literal (without quotes), so
// that the literal's value is exactly `value`.
std::string escape_string_literal(std::string_view value);

}  // namespace tamblor
