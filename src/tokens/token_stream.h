// The working token model: a stream of token trees held in one flat buffer.
//
// A stream is one array of fixed-size records, one per token tree in source
// order (a group's record comes first and its contents follow it), a store
// for the texts that are not slices of the source, and a table for spans
// that have no compact form. A group record knows the index just past its
// contents, so a walk steps over a whole group in one move, and a group's
// contents are a range of the same array: views over a stream never copy.
// Positions are not stored: a lexed token keeps its byte offsets, and line
// and column come from the source's table of line starts when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "../base/span.h"
#include "source_text.h"

namespace tamblor {

class SourceText;
class TokenStream;
class TokenTree;
class TokenView;

// How a group is delimited: `( )`, `[ ]`, `{ }`, or invisibly (as the compiler
// wraps the fragments that a `macro_rules!` macro substitutes).
enum class Delimiter : uint8_t { Parenthesis, Bracket, Brace, None };
// Joint when a punctuation character belongs with the next one (the first `:`
// of `::`, the `-` of `->`), else alone.
enum class Spacing : uint8_t { Alone, Joint };

// The lexical form of a literal (tokens/token_kinds.def); the text itself is
// kept verbatim.
enum class LiteralKind : uint8_t {
#define TAMBLOR_LITERAL(name, prefix, quote, raw, from) name,
#include "token_kinds.def"
};

// One record of a stream's buffer: 16 bytes, trivially copyable, so that a
// buffer grows, copies and crosses the boundary to the Rust glue as plain
// memory. The same layout is the wire format's (ffi/wire_format.h).
struct TokenRecord {
  // What the record is: TokenTree::Kind, as a byte.
  uint8_t kind;
  // The bits below.
  uint8_t flags;
  // A punctuation character; a literal's LiteralKind; a group's Delimiter.
  uint8_t detail;
  // For a lexed leaf whose text is a slice of the source: how many bytes of
  // its span precede the text (2 for the `r#` of a raw identifier, 1 or 3 for
  // the identifier of a lifetime, which spans the whole lifetime).
  uint8_t skip;
  // The span, in one of three forms (flags & kSpanForm):
  //   source: [a, b) are byte offsets in the stream's source text;
  //   host:   a is the host's handle for the span, b the origin;
  //   table:  a is an index into the stream's span table, b the origin.
  uint32_t a;
  uint32_t b;
  // An identifier or literal with kTextInStore: the offset of its text in the
  // store (a u32 length, then the bytes). A group: the index of the record
  // just after its contents.
  uint32_t aux;

  // A joint punctuation character, or a raw identifier.
  static constexpr uint8_t kJointOrRaw = 1;
  // A group whose contents stayed with the host (or, for a lexed brace
  // group, were not kept): it has no content records.
  static constexpr uint8_t kOpaque = 2;
  // A host span that is the compiler's placeholder span.
  static constexpr uint8_t kPlaceholder = 4;
  // The text is in the store rather than a slice of the source.
  static constexpr uint8_t kTextInStore = 8;
  // Span forms; neither bit is the source form.
  static constexpr uint8_t kSpanHost = 16;
  static constexpr uint8_t kSpanTable = 32;
  static constexpr uint8_t kSpanForm = kSpanHost | kSpanTable;
  static constexpr uint8_t kKnownFlags = 63;
};
static_assert(sizeof(TokenRecord) == 16);

// One token tree of a stream: a cheap handle (the stream and a record
// index), valid while the stream lives and is not moved. An identifier, a
// punctuation character, a literal, or a delimited group whose contents are
// the records that follow it.
class TokenTree {
 public:
  // What a tree is; a literal's lexical form is literal_kind().
  enum class Kind : uint8_t { Ident, Punct, Literal, Group };
  // origin() of a tree that was not converted from a host tree.
  static constexpr uint32_t kNoOrigin = UINT32_MAX;

  [[gnu::always_inline]] TokenTree(const TokenStream* stream, uint32_t index)
      : stream_(stream), index_(index) {}

  // The stream and the index of the tree's record in it.
  [[gnu::always_inline]] const TokenStream& owner() const { return *stream_; }
  [[gnu::always_inline]] uint32_t index() const { return index_; }
  [[gnu::always_inline]] const TokenRecord& record() const;

  [[gnu::always_inline]] Kind kind() const { return static_cast<Kind>(record().kind); }
  [[gnu::always_inline]] bool is_ident() const { return kind() == Kind::Ident; }
  [[gnu::always_inline]] bool is_punct() const { return kind() == Kind::Punct; }
  [[gnu::always_inline]] bool is_literal() const { return kind() == Kind::Literal; }
  [[gnu::always_inline]] bool is_group() const { return kind() == Kind::Group; }

  // The span (for a group, the whole group's), made whole from the record.
  Span span() const;
  // The same span without the lines and columns of a lexed token (0: not
  // known), which take the source's line table to find: for callers that
  // only need where in the file the token is.
  Span byte_span() const;
  // Whether the span points at source text: it is not the placeholder span.
  bool has_source_position() const;

  // Identifier text without `r#`, or the literal's source text; empty for
  // other trees.
  [[gnu::always_inline]] std::string_view text() const;
  [[gnu::always_inline]] bool is_raw() const {
    return is_ident() && (record().flags & TokenRecord::kJointOrRaw) != 0;
  }
  // True for an identifier with exactly this text that is not raw.
  bool is_ident(std::string_view text) const {
    return is_ident() && !is_raw() && this->text() == text;
  }
  // The identifier as the compiler prints it (with `r#` when raw).
  std::string ident_string() const;

  // Punctuation: the character and its spacing.
  [[gnu::always_inline]] char punct_char() const { return static_cast<char>(record().detail); }
  [[gnu::always_inline]] Spacing spacing() const {
    return (record().flags & TokenRecord::kJointOrRaw) != 0 ? Spacing::Joint : Spacing::Alone;
  }
  [[gnu::always_inline]] bool is_punct(char c) const {
    return is_punct() && record().detail == static_cast<uint8_t>(c);
  }

  // Literals: the lexical form.
  [[gnu::always_inline]] LiteralKind literal_kind() const {
    return static_cast<LiteralKind>(record().detail);
  }

  // Groups: the delimiter, whether the contents stayed with the host, and
  // the contents (empty for an opaque group).
  [[gnu::always_inline]] Delimiter delimiter() const {
    return static_cast<Delimiter>(record().detail);
  }
  [[gnu::always_inline]] bool is_group(Delimiter d) const {
    return is_group() && record().detail == static_cast<uint8_t>(d);
  }
  [[gnu::always_inline]] bool is_opaque() const {
    return (record().flags & TokenRecord::kOpaque) != 0;
  }
  TokenView stream() const;
  // The index just past this tree's records: the next sibling's.
  [[gnu::always_inline]] uint32_t end_index() const {
    return is_group() ? record().aux : index_ + 1;
  }

  // The host's handle for the tree this one was converted from, when it is
  // an unchanged input tree; kNoOrigin for a tree made here or lexed.
  uint32_t origin() const;

  // Structural equality of the whole trees: kinds, texts, spacing,
  // delimiters and spans (opaque groups: also their origins).
  friend bool operator==(const TokenTree& a, const TokenTree& b);

 private:
  const TokenStream* stream_;
  uint32_t index_;
};

// Sibling trees of one stream: a whole stream, or a group's contents.
class TokenView {
 public:
  class iterator {
   public:
    [[gnu::always_inline]] iterator(const TokenStream* stream, uint32_t index)
        : stream_(stream), index_(index) {}
    [[gnu::always_inline]] TokenTree operator*() const { return TokenTree(stream_, index_); }
    iterator& operator++();
    [[gnu::always_inline]] bool operator==(const iterator& other) const {
      return index_ == other.index_;
    }
    [[gnu::always_inline]] uint32_t index() const { return index_; }

   private:
    const TokenStream* stream_;
    uint32_t index_;
  };

  TokenView() = default;
  [[gnu::always_inline]] TokenView(const TokenStream* stream, uint32_t begin, uint32_t end)
      : stream_(stream), begin_(begin), end_(end) {}
  // The whole of `stream`.
  TokenView(const TokenStream& stream);  // NOLINT: a stream is its own view

  [[gnu::always_inline]] iterator begin() const { return iterator(stream_, begin_); }
  [[gnu::always_inline]] iterator end() const { return iterator(stream_, end_); }
  [[gnu::always_inline]] bool empty() const { return begin_ == end_; }
  // The number of trees, and the tree at position `n`; both walk the view.
  size_t size() const;
  TokenTree operator[](size_t n) const;

  // The stream and the record range [begin_index, end_index) of the view.
  [[gnu::always_inline]] const TokenStream* owner() const { return stream_; }
  [[gnu::always_inline]] uint32_t begin_index() const { return begin_; }
  [[gnu::always_inline]] uint32_t end_index() const { return end_; }

  // Structural equality, tree by tree (see TokenTree's).
  friend bool operator==(const TokenView& a, const TokenView& b);

 private:
  const TokenStream* stream_ = nullptr;
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
};

// An ordered sequence of token trees in one buffer (see the top of the
// file). Copies copy the buffer; moves are cheap. A stream lexed from source
// text shares that text (tokens/source_text.h) with the streams its tokens
// are copied into. Appending never reads the stream's own records after
// growing it, so a stream may append a view of itself.
//
// Running out of memory throws std::bad_alloc and leaves the stream as it
// was. Small buffers come from operator new, as the library's other memory
// does; large ones from realloc, which grows them without a copy.
class TokenStream {
 public:
  TokenStream() = default;
  TokenStream(const TokenStream& other);
  TokenStream(TokenStream&& other) noexcept;
  TokenStream& operator=(const TokenStream& other);
  TokenStream& operator=(TokenStream&& other) noexcept;
  ~TokenStream();

  // The top-level trees.
  [[gnu::always_inline]] bool empty() const { return size_ == 0; }
  [[gnu::always_inline]] size_t size() const { return top_level_; }
  [[gnu::always_inline]] TokenView::iterator begin() const { return TokenView::iterator(this, 0); }
  [[gnu::always_inline]] TokenView::iterator end() const {
    return TokenView::iterator(this, size_);
  }
  // The tree at position `n` of the top level (walks the stream).
  TokenTree operator[](size_t n) const { return TokenView(*this)[n]; }
  [[gnu::always_inline]] TokenView view() const { return TokenView(this, 0, size_); }

  // The records, every tree's at any depth, in order.
  [[gnu::always_inline]] uint32_t record_count() const { return size_; }
  [[gnu::always_inline]] const TokenRecord* records() const { return records_; }
  [[gnu::always_inline]] TokenTree tree(uint32_t index) const { return TokenTree(this, index); }
  // The source text that source-form records refer to; null when none does.
  const SourceText* source() const { return source_; }

  // --- Building. Each call appends one tree (or copies of several) at the
  // innermost open group, or at the top level when none is open.

  // How a span is kept in this stream's records, for a caller that gives
  // many trees the same span (it is worked out once).
  struct SpanCode {
    uint8_t flags;
    uint32_t a;
    uint32_t b;
  };
  SpanCode span_code(const Span& span);
  void push_ident(std::string_view text, SpanCode span, bool raw = false);
  void push_punct(char ch, Spacing spacing, SpanCode span);
  void push_literal(std::string_view text, LiteralKind kind, SpanCode span);
  void open_group(Delimiter delimiter, SpanCode span);

  // An identifier; `raw` makes it `r#text`.
  void push_ident(std::string_view text, const Span& span, bool raw = false);
  // One ASCII punctuation character.
  void push_punct(char ch, Spacing spacing, const Span& span);
  // A literal kept as the source text `text`.
  void push_literal(std::string_view text, LiteralKind kind, const Span& span);
  // A string literal whose value is exactly `value` (escaped as needed).
  void push_string_literal(std::string_view value, const Span& span);
  // Opens a group; the trees appended until the matching close_group() are
  // its contents. `span` covers the group from delimiter to delimiter.
  void open_group(Delimiter delimiter, const Span& span);
  // Closes the innermost open group. Precondition: one is open.
  void close_group();
  // A group holding copies of `contents`.
  void push_group(Delimiter delimiter, TokenView contents, const Span& span);
  // A group whose contents stayed with the host; only the host can print it.
  void push_opaque_group(Delimiter delimiter, const Span& span, uint32_t origin);
  // A copy of `tree` (a group with its contents), keeping its spans and
  // origins.
  void push_back(TokenTree tree);
  // Copies of every tree of `trees`, in order, each keeping its spans.
  void append(TokenView trees);
  // Makes room for `n` records in all.
  void reserve(size_t n);
  // Whether a group is open.
  bool building_group() const { return open_ != kNone; }

  // Sets the origin of the tree at `index`, whose span must be a host or
  // table span.
  void set_origin(uint32_t index, uint32_t origin);
  // Gives the tree at `index` (only that record, not a group's contents)
  // the span `span`.
  void set_span(uint32_t index, const Span& span);

  // Structural equality (see TokenTree's).
  friend bool operator==(const TokenStream& a, const TokenStream& b) {
    return a.view() == b.view();
  }

  // --- For the lexer and the wire format, which fill buffers wholesale.

  // A stream whose source-form records refer to `source`.
  explicit TokenStream(const SourceText* source);
  // Appends a record as it is; its text or table entry must already be in
  // this stream (see store_text, add_span). Returns its index.
  uint32_t push_record(const TokenRecord& record);
  TokenRecord& mutable_record(uint32_t index) { return records_[index]; }
  // Adds `text` to the store; returns its offset.
  uint32_t store_text(std::string_view text);
  // Adds a span to the table (reusing the last entry when it is the same);
  // returns its index.
  uint32_t add_span(const Span& span);
  // The store's bytes and the span table.
  std::string_view store() const { return std::string_view(store_, store_size_); }
  const Span* span_table() const { return spans_; }
  uint32_t span_count() const { return span_count_; }
  // Takes over whole arrays (records, then the store's bytes), as the wire
  // format hands them over; the caller has checked them. The stream must be
  // empty. `top_level` is the number of top-level trees.
  void adopt(const void* records, uint32_t count, std::string_view store, uint32_t top_level);
  // Records the number of top-level trees after push_record calls made
  // them (the lexer's).
  void set_top_level(uint32_t n) { top_level_ = n; }

  // The record fields that say how `span` is kept in this stream.
  void encode_span(const Span& span, TokenRecord& record);

 private:
  friend class TokenTree;
  static constexpr uint32_t kNone = UINT32_MAX;

  // A record for a new leaf at the current position, with its span.
  TokenRecord& new_leaf(TokenTree::Kind kind, const Span& span);
  uint32_t next_index();
  void grow_records(size_t n);
  // Copies the records [begin, end) of `from` (which may be this stream),
  // texts and spans included.
  void copy_records(const TokenStream& from, uint32_t begin, uint32_t end);
  void release() noexcept;

  TokenRecord* records_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  char* store_ = nullptr;
  uint32_t store_size_ = 0;
  uint32_t store_capacity_ = 0;
  Span* spans_ = nullptr;
  uint32_t span_count_ = 0;
  uint32_t span_capacity_ = 0;
  const SourceText* source_ = nullptr;
  uint32_t top_level_ = 0;
  // The innermost open group; its record's aux holds the enclosing one's
  // until it is closed.
  uint32_t open_ = kNone;
};

[[gnu::always_inline]] inline const TokenRecord& TokenTree::record() const {
  return stream_->records_[index_];
}

// Inline: the grammar asks for words' texts at almost every step.
[[gnu::always_inline]] inline std::string_view TokenTree::text() const {
  const TokenRecord& r = record();
  if (r.kind != static_cast<uint8_t>(Kind::Ident) &&
      r.kind != static_cast<uint8_t>(Kind::Literal)) {
    return {};
  }
  if ((r.flags & TokenRecord::kTextInStore) != 0) {
    const char* p = stream_->store_ + r.aux;
    uint32_t size;
    std::memcpy(&size, p, 4);
    return std::string_view(p + 4, size);
  }
  return stream_->source_->text().substr(r.a + r.skip, r.b - r.a - r.skip);
}

[[gnu::always_inline]] inline uint32_t TokenStream::push_record(const TokenRecord& record) {
  if (size_ == capacity_) grow_records(size_t{size_} + 1);
  const uint32_t index = size_++;
  records_[index] = record;
  if (open_ == kNone) ++top_level_;
  return index;
}

[[gnu::always_inline]] inline TokenView::iterator& TokenView::iterator::operator++() {
  const TokenRecord& r = stream_->records()[index_];
  index_ = r.kind == static_cast<uint8_t>(TokenTree::Kind::Group) ? r.aux : index_ + 1;
  return *this;
}

inline TokenView::TokenView(const TokenStream& stream)
    : stream_(&stream), begin_(0), end_(stream.record_count()) {}

inline TokenView TokenTree::stream() const {
  return is_group() ? TokenView(stream_, index_ + 1, record().aux)
                    : TokenView(stream_, index_ + 1, index_ + 1);
}

}  // namespace tamblor
