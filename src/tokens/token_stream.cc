/*
 * Stores a tree of tokens as one flat array of fixed-size records, where a group is followed
 * directly by its contents and its `aux` gives the index just past them. Text that is not read
 * from the shared source sits in a byte store, and spans that fit in no record sit in a table;
 * records refer to both by offset or index. A span takes one of three forms: byte offsets into the
 * source, a host handle, or a table index. The push functions encode the span, store any text and
 * then add the record, while copying between streams rewrites whatever index or offset would mean
 * something else in the target. The three buffers share one allocation scheme, in which a block's
 * capacity decides how it is grown and freed.
 */
#include "tokens/token_stream.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "tokens/literal.h"
#include "tokens/source_text.h"

namespace tamblor {
namespace {

// Blocks of this size and more come from realloc, which moves large blocks
// by remapping their pages instead of copying them, so that a buffer of
// hundreds of megabytes grows without holding two copies at once.
constexpr size_t kLargeBlock = size_t{1} << 20;

// The same block, grown to `bytes` bytes by realloc (a large block).
[[gnu::noinline]] void* regrow_large(void* old, size_t bytes) {
  // On failure realloc leaves `old` allocated, so the caller's pointer and capacity still describe
  // a live block when this throws.
  void* grown = std::realloc(old, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

// A new block of `bytes` bytes holding the first `used` bytes of `old`, a
// small block (or null), which is released.
[[gnu::noinline]] void* regrow_small(void* old, size_t bytes, size_t used) {
  // The new size picks the allocator: a block that crosses kLargeBlock here must come from malloc,
  // because later growth hands it to realloc and release_block hands it to free.
  void* fresh = bytes >= kLargeBlock ? std::malloc(bytes) : ::operator new(bytes);
  if (fresh == nullptr) throw std::bad_alloc();
  // `old` is deleted only after the copy, so a failed allocation leaves it intact. A null `old`
  // comes with `used` 0, and deleting null does nothing.
  if (used > 0) std::memcpy(fresh, old, used);
  ::operator delete(old);
  return fresh;
}

// A block of `bytes` bytes that holds the first `used` bytes of `old`, a
// block of `old_bytes` (null when 0), which it replaces. Throws
// std::bad_alloc, leaving `old` as it was.
void* regrow(void* old, size_t old_bytes, size_t bytes, size_t used) {
  // The old size tells which allocator owns `old`. realloc carries the contents over itself, so
  // `used` matters only for small blocks.
  return old_bytes >= kLargeBlock ? regrow_large(old, bytes) : regrow_small(old, bytes, used);
}

// `bytes` must be the capacity the block was allocated with, not the part in use: it alone selects
// between free and operator delete.
void release_block(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes >= kLargeBlock) {
    std::free(block);
  } else {
    ::operator delete(block);
  }
}

// A new capacity for `need` elements, at least double `capacity`.
uint32_t grown_capacity(uint32_t capacity, size_t need, uint32_t least) {
  // With `least` 8, capacity 0 and need 1 give 8, capacity 8 and need 9 give 16, and capacity 8
  // and need 40 give 40. Doubling keeps repeated pushes cheap on average; near the top the result
  // is capped at UINT32_MAX - 1, so that it still fits the 32-bit counters.
  if (need > UINT32_MAX - 1) throw std::bad_alloc();
  size_t c = capacity < least ? least : size_t{capacity} * 2;
  if (c < need) c = need;
  if (c > UINT32_MAX - 1) c = UINT32_MAX - 1;
  return static_cast<uint32_t>(c);
}

// Identifiers and literals are the kinds whose `aux` may be an offset into the store; for a group
// the same field is a record index.
bool is_leaf_with_text(const TokenRecord& r) {
  return r.kind == static_cast<uint8_t>(TokenTree::Kind::Ident) ||
         r.kind == static_cast<uint8_t>(TokenTree::Kind::Literal);
}

// Zero means source form: `a` and `b` are then byte offsets into the source's text, and the line
// and column are worked out on demand.
uint8_t span_form(const TokenRecord& r) { return r.flags & TokenRecord::kSpanForm; }

// A span that only carries a host handle, which a host-form record keeps.
bool is_handle_only(const Span& s) {
  // `placeholder` is not tested here, because encode_span keeps it as a flag of the record. Any
  // other nonzero field needs a table entry, or it would be lost.
  return s.handle != Span::kNoHandle && s.file == 0 && s.lo == 0 && s.hi == 0 && s.line == 0 &&
         s.column == 0 && s.end_line == 0 && s.end_column == 0;
}

}  // namespace

// --- TokenTree

Span TokenTree::span() const {
  // The meaning of `a` depends on the form: the handle itself, an index into spans_, or the start
  // offset in the source. Only the source form has to search for lines and count columns.
  const TokenRecord& r = record();
  switch (span_form(r)) {
    case TokenRecord::kSpanHost:
      return Span::from_handle(r.a, (r.flags & TokenRecord::kPlaceholder) != 0);
    case TokenRecord::kSpanTable:
      return stream_->spans_[r.a];
    default:
      return stream_->source_->span(r.a, r.b);
  }
}

// Cheaper than span() for lexed tokens: it maps the two offsets back to the file as written but
// leaves line and column at their defaults. The other forms give their full span.
Span TokenTree::byte_span() const {
  const TokenRecord& r = record();
  if (span_form(r) != 0) return span();  // not a lexed token: no table to read
  Span s;
  s.file = stream_->source_->file();
  s.lo = stream_->source_->original_offset(r.a);
  s.hi = stream_->source_->original_offset(r.b);
  return s;
}

// Source-form records always have a position; for the other two forms the answer is whether the
// span is a placeholder, read from the flag or from the table entry.
bool TokenTree::has_source_position() const {
  const TokenRecord& r = record();
  switch (span_form(r)) {
    case TokenRecord::kSpanHost:
      return (r.flags & TokenRecord::kPlaceholder) == 0;
    case TokenRecord::kSpanTable:
      return !stream_->spans_[r.a].placeholder;
    default:
      return true;
  }
}

std::string TokenTree::ident_string() const {
  std::string s;
  if (is_raw()) s = "r#";
  s += text();
  return s;
}

// `b` has two uses: the end offset in source form, the origin in the others. A source-form record
// therefore has no origin to report.
uint32_t TokenTree::origin() const {
  const TokenRecord& r = record();
  return span_form(r) == 0 ? kNoOrigin : r.b;
}

namespace {

// Whether the records at `a` and `b` are the same tree apart from their
// contents, groups spanning the same number of records.
bool same_record(const TokenTree& a, const TokenTree& b) {
  // Cheap tests come first: kind, then what the kind carries, and the span last, since locating
  // one may mean counting characters along a line.
  const TokenRecord& x = a.record();
  const TokenRecord& y = b.record();
  if (x.kind != y.kind) return false;
  switch (a.kind()) {
    case TokenTree::Kind::Ident:
      if (a.is_raw() != b.is_raw() || a.text() != b.text()) return false;
      break;
    case TokenTree::Kind::Literal:
      if (a.text() != b.text()) return false;
      break;
    case TokenTree::Kind::Punct:
      if (x.detail != y.detail || a.spacing() != b.spacing()) return false;
      break;
    case TokenTree::Kind::Group:
      if (x.detail != y.detail || a.is_opaque() != b.is_opaque()) return false;
      if (a.is_opaque() && a.origin() != b.origin()) return false;
      // `aux` is an absolute index, so it is compared relative to the group's own position. A
      // group at 2 ending at 5 matches one at 10 ending at 13, as both cover three records.
      if (x.aux - a.index() != y.aux - b.index()) return false;
      break;
  }
  // Within one stream, equal flags, `a` and `b` mean the same span, whatever its form. A mismatch
  // proves nothing yet, since two table indexes may hold equal spans and `b` may be an origin.
  if (&a.owner() == &b.owner() && x.flags == y.flags && x.a == y.a && x.b == y.b) return true;
  // Two source spans of one source are equal exactly when their byte ranges
  // are: no need to locate them (which counts the characters of the line).
  if (span_form(x) == 0 && span_form(y) == 0 && a.owner().source() == b.owner().source()) {
    return x.a == y.a && x.b == y.b;
  }
  // Mixed forms or different sources: compare the spans in full.
  return a.span() == b.span();
}

// Compares record by record without recursion. That is enough for nested trees because same_record
// also checks how many records each group covers, so equal runs have equal nesting.
bool same_records(const TokenStream& sa, uint32_t a, const TokenStream& sb, uint32_t b,
                  uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!same_record(sa.tree(a + i), sb.tree(b + i))) return false;
  }
  return true;
}

}  // namespace

bool operator==(const TokenTree& a, const TokenTree& b) {
  // The record count covers the tree and all its contents; checking it first keeps the walk inside
  // both trees.
  const uint32_t n = a.end_index() - a.index();
  return b.end_index() - b.index() == n &&
         same_records(a.owner(), a.index(), b.owner(), b.index(), n);
}

// --- TokenView

size_t TokenView::size() const {
  // The count is not stored, so this walks the view each time. Callers that loop should use the
  // iterators rather than size() and operator[], which also walks from the start.
  size_t n = 0;
  for (iterator i = begin(); !(i == end()); ++i) ++n;
  return n;
}

TokenTree TokenView::operator[](size_t n) const {
  // `n` must be less than size(); nothing checks it.
  iterator i = begin();
  for (; n > 0; --n) ++i;
  return *i;
}

bool operator==(const TokenView& a, const TokenView& b) {
  const uint32_t n = a.end_index() - a.begin_index();
  if (b.end_index() - b.begin_index() != n) return false;
  // Must come before the owners are dereferenced, since an empty view may have none.
  if (n == 0) return true;
  return same_records(*a.owner(), a.begin_index(), *b.owner(), b.begin_index(), n);
}

// --- TokenStream

TokenStream::TokenStream(const SourceText* source) : source_(source) {
  // The stream takes a reference of its own; the caller keeps the one it had.
  if (source_ != nullptr) source_->retain();
}

TokenStream::TokenStream(const TokenStream& other)
    : source_(other.source_), top_level_(other.top_level_), open_(other.open_) {
  // Each buffer below is allocated to the exact size in use, and its capacity is set right after
  // the allocation, so that release() in the handler frees it the right way. The destructor does
  // not run when a constructor throws, hence the explicit call.
  if (source_ != nullptr) source_->retain();
  try {
    if (other.size_ > 0) {
      records_ = static_cast<TokenRecord*>(
          regrow(nullptr, 0, size_t{other.size_} * sizeof(TokenRecord), 0));
      capacity_ = other.size_;
      std::memcpy(records_, other.records_, size_t{other.size_} * sizeof(TokenRecord));
      size_ = other.size_;
    }
    if (other.store_size_ > 0) {
      store_ = static_cast<char*>(regrow(nullptr, 0, other.store_size_, 0));
      store_capacity_ = other.store_size_;
      std::memcpy(store_, other.store_, other.store_size_);
      store_size_ = other.store_size_;
    }
    if (other.span_count_ > 0) {
      spans_ = static_cast<Span*>(regrow(nullptr, 0, size_t{other.span_count_} * sizeof(Span), 0));
      span_capacity_ = other.span_count_;
      std::memcpy(static_cast<void*>(spans_), other.spans_,
                  size_t{other.span_count_} * sizeof(Span));
      span_count_ = other.span_count_;
    }
  } catch (...) {
    release();
    throw;
  }
}

TokenStream::TokenStream(TokenStream&& other) noexcept
    : records_(other.records_),
      size_(other.size_),
      capacity_(other.capacity_),
      store_(other.store_),
      store_size_(other.store_size_),
      store_capacity_(other.store_capacity_),
      spans_(other.spans_),
      span_count_(other.span_count_),
      span_capacity_(other.span_capacity_),
      source_(other.source_),
      top_level_(other.top_level_),
      open_(other.open_) {
  // Leaves `other` as an empty stream that owns nothing, so its destructor frees nothing and it
  // can be filled again.
  other.records_ = nullptr;
  other.store_ = nullptr;
  other.spans_ = nullptr;
  other.source_ = nullptr;
  other.size_ = other.capacity_ = other.store_size_ = other.store_capacity_ = 0;
  other.span_count_ = other.span_capacity_ = other.top_level_ = 0;
  other.open_ = kNone;
}

TokenStream& TokenStream::operator=(const TokenStream& other) {
  if (this != &other) {
    // The copy is complete before anything here is released, so a failed allocation leaves this
    // stream unchanged.
    TokenStream copy(other);
    *this = static_cast<TokenStream&&>(copy);
  }
  return *this;
}

TokenStream& TokenStream::operator=(TokenStream&& other) noexcept {
  if (this != &other) {
    release();
    // release() has freed everything this object owned, and the move constructor cannot throw, so
    // the members can be built anew in place.
    new (this) TokenStream(static_cast<TokenStream&&>(other));
  }
  return *this;
}

TokenStream::~TokenStream() { release(); }

void TokenStream::release() noexcept {
  // The capacities are read here and zeroed only below, because they select the deallocator.
  // Afterwards the stream is empty, and a second call does nothing.
  release_block(records_, size_t{capacity_} * sizeof(TokenRecord));
  release_block(store_, store_capacity_);
  release_block(spans_, size_t{span_capacity_} * sizeof(Span));
  if (source_ != nullptr) source_->release();
  records_ = nullptr;
  store_ = nullptr;
  spans_ = nullptr;
  source_ = nullptr;
  size_ = capacity_ = store_size_ = store_capacity_ = span_count_ = span_capacity_ = 0;
  top_level_ = 0;
  open_ = kNone;
}

void TokenStream::grow_records(size_t n) {
  // `n` is the total number of records wanted, not the number to add.
  if (n <= capacity_) return;
  const uint32_t capacity = grown_capacity(capacity_, n, 8);
  records_ = static_cast<TokenRecord*>(regrow(records_, size_t{capacity_} * sizeof(TokenRecord),
                                              size_t{capacity} * sizeof(TokenRecord),
                                              size_t{size_} * sizeof(TokenRecord)));
  capacity_ = capacity;
}

void TokenStream::reserve(size_t n) { grow_records(n); }

// Appends a 4-byte length and then the bytes, and returns the offset of the length. In an empty
// store "foo" goes to offset 0 and the next text to offset 7; such offsets need not be aligned,
// hence memcpy for the length. `text` must not point into this stream's own store, which may move
// before the bytes are copied.
uint32_t TokenStream::store_text(std::string_view text) {
  const size_t need = size_t{store_size_} + 4 + text.size();
  if (need > UINT32_MAX - 1) throw std::bad_alloc();
  if (need > store_capacity_) {
    const uint32_t capacity = grown_capacity(store_capacity_, need, 64);
    store_ = static_cast<char*>(regrow(store_, store_capacity_, capacity, store_size_));
    store_capacity_ = capacity;
  }
  const uint32_t offset = store_size_;
  const uint32_t length = static_cast<uint32_t>(text.size());
  std::memcpy(store_ + offset, &length, 4);
  if (!text.empty()) std::memcpy(store_ + offset + 4, text.data(), text.size());
  store_size_ = static_cast<uint32_t>(need);
  return offset;
}

uint32_t TokenStream::add_span(const Span& span) {
  // Only the last entry is compared, which is enough for a run of tokens sharing one span to use a
  // single entry. Equal spans further back are stored again.
  if (span_count_ > 0 && spans_[span_count_ - 1] == span) return span_count_ - 1;
  if (span_count_ == span_capacity_) {
    const uint32_t capacity = grown_capacity(span_capacity_, size_t{span_count_} + 1, 4);
    spans_ = static_cast<Span*>(regrow(spans_, size_t{span_capacity_} * sizeof(Span),
                                       size_t{capacity} * sizeof(Span),
                                       size_t{span_count_} * sizeof(Span)));
    span_capacity_ = capacity;
  }
  spans_[span_count_] = span;
  return span_count_++;
}

void TokenStream::encode_span(const Span& span, TokenRecord& record) {
  // Clears only the bits that describe the span, so the raw, joint and text flags of an existing
  // record survive. `b` is reset as well, so a caller that wants an origin must set it afterwards.
  record.flags &= static_cast<uint8_t>(~(TokenRecord::kSpanForm | TokenRecord::kPlaceholder));
  record.b = TokenTree::kNoOrigin;
  if (is_handle_only(span)) {
    record.flags |= TokenRecord::kSpanHost;
    if (span.placeholder) record.flags |= TokenRecord::kPlaceholder;
    record.a = span.handle;
  } else {
    record.flags |= TokenRecord::kSpanTable;
    record.a = add_span(span);
  }
}

// Encodes a span once for use in many pushes. The code may hold an index into this stream's table,
// so it must not be passed to another stream.
TokenStream::SpanCode TokenStream::span_code(const Span& span) {
  TokenRecord r{};
  encode_span(span, r);
  return SpanCode{r.flags, r.a, r.b};
}

void TokenStream::push_ident(std::string_view text, SpanCode span, bool raw) {
  // The text is stored before the record is added: if adding the record fails, the stored bytes
  // are merely unreachable.
  const uint32_t offset = store_text(text);
  push_record(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Ident),
                          static_cast<uint8_t>(span.flags | TokenRecord::kTextInStore |
                                               (raw ? TokenRecord::kJointOrRaw : 0)),
                          0, 0, span.a, span.b, offset});
}

void TokenStream::push_punct(char ch, Spacing spacing, SpanCode span) {
  push_record(TokenRecord{
      static_cast<uint8_t>(TokenTree::Kind::Punct),
      static_cast<uint8_t>(span.flags | (spacing == Spacing::Joint ? TokenRecord::kJointOrRaw : 0)),
      static_cast<uint8_t>(ch), 0, span.a, span.b, 0});
}

void TokenStream::push_literal(std::string_view text, LiteralKind kind, SpanCode span) {
  const uint32_t offset = store_text(text);
  push_record(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Literal),
                          static_cast<uint8_t>(span.flags | TokenRecord::kTextInStore),
                          static_cast<uint8_t>(kind), 0, span.a, span.b, offset});
}

void TokenStream::push_ident(std::string_view text, const Span& span, bool raw) {
  push_ident(text, span_code(span), raw);
}

void TokenStream::push_punct(char ch, Spacing spacing, const Span& span) {
  push_punct(ch, spacing, span_code(span));
}

void TokenStream::push_literal(std::string_view text, LiteralKind kind, const Span& span) {
  push_literal(text, kind, span_code(span));
}

void TokenStream::push_string_literal(std::string_view value, const Span& span) {
  // `value` is the content of the string; the record holds it as source text, escaped and with its
  // quotes.
  std::string text = "\"";
  text += escape_string_literal(value);
  text += '"';
  push_literal(text, LiteralKind::Str, span);
}

void TokenStream::open_group(Delimiter delimiter, SpanCode span) {
  // While a group is open its `aux` holds the index of the enclosing open group, so the open
  // groups form a stack inside the records. With an outer group at 0 and an inner one at 1, open_
  // is 1, record 1 holds 0 and record 0 holds kNone.
  open_ = push_record(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Group), span.flags,
                                  static_cast<uint8_t>(delimiter), 0, span.a, span.b, open_});
}

void TokenStream::open_group(Delimiter delimiter, const Span& span) {
  open_group(delimiter, span_code(span));
}

// Needs an open group. The saved index must be read before `aux` is overwritten with the end:
// closing a group at 1 when size_ is 3 sets its `aux` to 3 and makes the outer group current
// again.
void TokenStream::close_group() {
  const uint32_t index = open_;
  open_ = records_[index].aux;
  records_[index].aux = size_;
}

void TokenStream::push_group(Delimiter delimiter, TokenView contents, const Span& span) {
  open_group(delimiter, span);
  try {
    append(contents);
  } catch (...) {
    // Drop the half-made group.
    const uint32_t index = open_;
    // The group is still open, so its `aux` names the enclosing group. Cutting size_ back to the
    // group's index drops the group and everything after it, and the top-level count goes down
    // only if the group was not nested.
    open_ = records_[index].aux;
    size_ = index;
    if (open_ == kNone) --top_level_;
    throw;
  }
  close_group();
}

void TokenStream::push_opaque_group(Delimiter delimiter, const Span& span, uint32_t origin) {
  TokenRecord r{static_cast<uint8_t>(TokenTree::Kind::Group),
                TokenRecord::kOpaque,
                static_cast<uint8_t>(delimiter),
                0,
                0,
                0,
                0};
  encode_span(span, r);
  // Set after encode_span, which resets `b`. The group has no contents here, so it ends right
  // after its own record and is never opened or closed.
  r.b = origin;
  r.aux = size_ + 1;
  push_record(r);
}

void TokenStream::push_back(TokenTree tree) {
  // The range runs to the tree's end, so a group brings its contents along.
  copy_records(tree.owner(), tree.index(), tree.end_index());
}

void TokenStream::append(TokenView trees) {
  if (trees.owner() == nullptr || trees.empty()) return;
  copy_records(*trees.owner(), trees.begin_index(), trees.end_index());
}

void TokenStream::copy_records(const TokenStream& from, uint32_t begin, uint32_t end) {
  // Returning here also keeps an empty copy from taking on the other stream's source.
  if (begin >= end) return;
  const uint32_t count = end - begin;
  if (size_t{size_} + count > UINT32_MAX - 1) throw std::bad_alloc();
  // All the room is made up front, before the source is adopted, so a failure here needs no
  // undoing and the loop writes records without further checks.
  grow_records(size_t{size_} + count);
  const uint32_t base = size_;
  const bool self = &from == this;
  // Source-form records stay so when both streams refer to the same source.
  const bool adopted = !self && source_ == nullptr && from.source_ != nullptr;
  if (adopted) {
    source_ = from.source_;
    source_->retain();
  }
  // Within one stream, store offsets and table indexes stay valid as they are; between streams
  // that share a source, only the source offsets do.
  const bool same_source = self || from.source_ == source_;
  // On a failure the records copied so far are dropped; the entries added to
  // the store and the table are then reachable from no record, so that the
  // stream is as it was.
  struct Rollback {
    TokenStream& s;
    const uint32_t base;
    const bool adopted;
    bool done = false;
    ~Rollback() {
      if (done) return;
      s.size_ = base;
      if (adopted) {
        s.source_->release();
        s.source_ = nullptr;
      }
    }
  } rollback{*this, base, adopted};
  uint32_t top_level = 0;
  uint32_t next_sibling = begin;
  for (uint32_t i = begin; i < end; ++i) {
    TokenRecord r = from.records_[i];
    // Counts the siblings at the outermost level of the range. It must read a group's `aux` before
    // the line below rewrites it, since next_sibling is an index in `from`.
    if (i == next_sibling) {
      ++top_level;
      next_sibling = r.kind == static_cast<uint8_t>(TokenTree::Kind::Group) ? r.aux : i + 1;
    }
    if (r.kind == static_cast<uint8_t>(TokenTree::Kind::Group)) {
      // Moves the end index along with the group: for begin 3 and base 10, a group ending at 6 now
      // ends at 13.
      r.aux = r.aux - begin + base;
    } else if (!self && is_leaf_with_text(r) && (r.flags & TokenRecord::kTextInStore) != 0) {
      r.aux = store_text(from.tree(i).text());
    }
    switch (span_form(r)) {
      case TokenRecord::kSpanHost:
        break;
      case TokenRecord::kSpanTable:
        if (!self) r.a = add_span(from.spans_[r.a]);
        break;
      default:
        if (!same_source) {
          // The text of this token is still read from the other source, which this stream does not
          // hold, so it goes into the store. Text already in a store was copied above.
          if (is_leaf_with_text(r) && (r.flags & TokenRecord::kTextInStore) == 0) {
            r.aux = store_text(from.tree(i).text());
            r.flags |= TokenRecord::kTextInStore;
            r.skip = 0;
          }
          const uint32_t lo = r.a;
          const uint32_t hi = r.b;
          // The form bits are zero here, so setting one is enough. The span is located now because
          // its offsets mean nothing in this stream's source, and `b` stops being an end offset.
          r.flags |= TokenRecord::kSpanTable;
          r.a = add_span(from.source_->span(lo, hi));
          r.b = TokenTree::kNoOrigin;
        }
        break;
    }
    records_[size_++] = r;
  }
  rollback.done = true;
  // Inside an open group the copied trees are its contents, not top-level trees.
  if (open_ == kNone) top_level_ += top_level;
}

// For host-form and table-form records only: in source form `b` is the end offset of the token.
void TokenStream::set_origin(uint32_t index, uint32_t origin) { records_[index].b = origin; }

void TokenStream::set_span(uint32_t index, const Span& span) {
  // Works on a copy that is written back last, so a failure while storing the text or the span
  // leaves the record as it was.
  TokenRecord r = records_[index];
  const uint8_t form = span_form(r);
  // A lexed token finds its text through the source offsets that encode_span is about to replace,
  // so the text must be saved first.
  if (form == 0 && is_leaf_with_text(r) && (r.flags & TokenRecord::kTextInStore) == 0) {
    r.aux = store_text(tree(index).text());
    r.flags |= TokenRecord::kTextInStore;
    r.skip = 0;
  }
  // encode_span resets `b`, so an existing origin is carried across. In source form `b` was an
  // offset and must not be taken for one.
  const uint32_t origin = form == 0 ? TokenTree::kNoOrigin : r.b;
  encode_span(span, r);
  r.b = origin;
  records_[index] = r;
}

void TokenStream::adopt(const void* records, uint32_t count, std::string_view store,
                        uint32_t top_level) {
  // Replaces the records with a ready-made array, copied as it stands: group ends, store offsets
  // and `top_level` must already agree with `count` and `store`. The span table, the source and
  // open_ are left alone.
  grow_records(count);
  if (!store.empty()) {
    store_ = static_cast<char*>(regrow(store_, store_capacity_, store.size(), 0));
    store_capacity_ = static_cast<uint32_t>(store.size());
    std::memcpy(store_, store.data(), store.size());
    store_size_ = static_cast<uint32_t>(store.size());
  }
  if (count > 0) std::memcpy(records_, records, size_t{count} * sizeof(TokenRecord));
  size_ = count;
  top_level_ = top_level;
}

}  // namespace tamblor
