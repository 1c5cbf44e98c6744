#include "tokens/token_stream.h"

#include <cstddef>
#include <new>
#include <utility>

namespace tamblor {
namespace {

// The capacity a growing stream starts with.
constexpr size_t kMinCapacity = 8;

// Drops one of the references counted by `refs`; true when it was the last,
// so that the caller now owns what they guarded. A count of one needs no
// atomic change: no other holder exists that could take a copy meanwhile.
[[gnu::always_inline]] inline bool drop_ref(size_t& refs) {
  return __atomic_load_n(&refs, __ATOMIC_ACQUIRE) == 1 ||
         __atomic_sub_fetch(&refs, 1, __ATOMIC_ACQ_REL) == 0;
}

[[gnu::always_inline]] inline bool only_holder(const size_t& refs) {
  return __atomic_load_n(&refs, __ATOMIC_ACQUIRE) == 1;
}

}  // namespace

TokenStream& TokenStream::operator=(const TokenStream& other) noexcept {
  // Referencing first keeps `other` alive even if it lives in our storage.
  Block* block = other.block_;
  if (block != nullptr) __atomic_add_fetch(&block->refs, 1, __ATOMIC_RELAXED);
  Block* old = block_;
  block_ = block;
  if (old != nullptr) release(old);
  return *this;
}

TokenStream& TokenStream::operator=(TokenStream&& other) noexcept {
  if (this == &other) return *this;
  Block* old = block_;
  block_ = other.block_;
  other.block_ = nullptr;
  if (old != nullptr) release(old);
  return *this;
}

// Ends a tree whose stream is already released: its text is released here,
// which leaves its destructor nothing to do, so the destructor is not run.
[[gnu::always_inline]] inline void TokenStream::drop(TokenTree& tree) noexcept {
  if (tree.text_ != nullptr) TokenTree::release(tree.text_);
}

void TokenStream::release(Block* block) noexcept {
  if (!drop_ref(block->refs)) return;
  // Releases the trees from the back, without recursion and without
  // allocating, so that neither deep nesting nor a shortage of memory can
  // break a destructor. On the way down into a nested stream that nobody
  // else holds, the stream we came from is parked in the slot the nested one
  // vacated (the last tree's), so the path back up needs no memory of its own.
  Block* current = block;
  Block* parent = nullptr;
  while (true) {
    if (current->size == 0) {
      ::operator delete(current);
      current = parent;
      if (current == nullptr) return;
      TokenTree& last = trees(current)[current->size - 1];
      parent = last.stream_.block_;
      last.stream_.block_ = nullptr;
      drop(last);
      --current->size;
      continue;
    }
    TokenTree& last = trees(current)[current->size - 1];
    Block* nested = last.stream_.block_;
    if (nested != nullptr && drop_ref(nested->refs)) {
      last.stream_.block_ = parent;
      parent = current;
      current = nested;
      continue;
    }
    // A leaf, or a stream that someone else still holds.
    last.stream_.block_ = nullptr;
    drop(last);
    --current->size;
  }
}

TokenStream::Block* TokenStream::allocate_for(size_t extra) const {
  static_assert(alignof(TokenTree) <= alignof(Block) && sizeof(Block) % alignof(TokenTree) == 0,
                "the trees follow the storage header directly");
  const size_t n = size();
  size_t capacity;
  if (block_ != nullptr && !only_holder(block_->refs)) {
    // The copy is made because the stream is about to change, most often to
    // grow: room for a few more trees saves moving them all again at once.
    capacity = n + kMinCapacity;
  } else {
    // Small streams start with room for several trees instead of growing
    // one by one, and full ones double.
    capacity = n < kMinCapacity ? kMinCapacity : 2 * n;
  }
  if (capacity < n + extra) capacity = n + extra;
  constexpr size_t kMaxCapacity = (SIZE_MAX - sizeof(Block)) / sizeof(TokenTree);
  if (n + extra < n || capacity > kMaxCapacity) throw std::bad_alloc();
  void* memory = ::operator new(sizeof(Block) + capacity * sizeof(TokenTree));
  return ::new (memory) Block{.refs = 1, .size = 0, .capacity = capacity};
}

void TokenStream::adopt(Block* fresh) noexcept {
  Block* old = block_;
  block_ = fresh;
  if (old == nullptr) return;
  const size_t n = old->size;
  TokenTree* from = trees(old);
  TokenTree* to = trees(fresh);
  if (only_holder(old->refs)) {
    // Moved-from trees hold nothing, so the old storage is freed without
    // destroying them.
    for (size_t i = 0; i < n; ++i)
      ::new (static_cast<void*>(to + i)) TokenTree(static_cast<TokenTree&&>(from[i]));
    fresh->size = n;
    ::operator delete(old);
  } else {
    for (size_t i = 0; i < n; ++i) ::new (static_cast<void*>(to + i)) TokenTree(from[i]);
    fresh->size = n;
    release(old);
  }
}

// The new tree is placed before the old ones are moved: `tree` may be one
// of them.
void TokenStream::push_back_slow(TokenTree&& tree) {
  Block* fresh = allocate_for(1);
  const size_t n = size();
  ::new (static_cast<void*>(trees(fresh) + n)) TokenTree(static_cast<TokenTree&&>(tree));
  adopt(fresh);
  fresh->size = n + 1;
}

void TokenStream::push_back_slow(const TokenTree& tree) {
  Block* fresh = allocate_for(1);
  const size_t n = size();
  ::new (static_cast<void*>(trees(fresh) + n)) TokenTree(tree);
  adopt(fresh);
  fresh->size = n + 1;
}

void TokenStream::append(const TokenStream& other) {
  const size_t m = other.size();
  if (m == 0) return;
  const size_t n = size();
  if (n == 0) {
    *this = other;
    return;
  }
  // `other` may be this stream or live inside it: its trees are copied
  // before ours move.
  const TokenTree* from = trees(other.block_);
  if (block_->capacity - n >= m && only_holder(block_->refs)) {
    TokenTree* to = trees(block_) + n;
    for (size_t i = 0; i < m; ++i) ::new (static_cast<void*>(to + i)) TokenTree(from[i]);
    block_->size = n + m;
    return;
  }
  Block* fresh = allocate_for(m);
  TokenTree* to = trees(fresh) + n;
  for (size_t i = 0; i < m; ++i) ::new (static_cast<void*>(to + i)) TokenTree(from[i]);
  adopt(fresh);
  fresh->size = n + m;
}

void TokenStream::reserve(size_t n) {
  if (block_ != nullptr && n <= block_->capacity && only_holder(block_->refs)) return;
  if (block_ == nullptr && n == 0) return;
  const size_t extra = n > size() ? n - size() : 0;
  Block* fresh = allocate_for(extra);
  adopt(fresh);
}

bool operator==(const TokenStream& a, const TokenStream& b) {
  if (a.block_ == b.block_) return true;
  if (a.size() != b.size()) return false;
  // Iterative comparison: an explicit stack of (left, right, index), which
  // doubles as it fills.
  struct Frame {
    const TokenStream* a;
    const TokenStream* b;
    size_t i;
  };
  struct Stack {
    Frame* frames = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    ~Stack() { ::operator delete(frames); }
    void push(const Frame& frame) {
      if (size == capacity) {
        const size_t grown = capacity == 0 ? 16 : 2 * capacity;
        Frame* bigger = static_cast<Frame*>(::operator new(grown * sizeof(Frame)));
        for (size_t i = 0; i < size; ++i) bigger[i] = frames[i];
        ::operator delete(frames);
        frames = bigger;
        capacity = grown;
      }
      frames[size++] = frame;
    }
  } stack;
  stack.push({&a, &b, 0});
  while (stack.size != 0) {
    Frame& f = stack.frames[stack.size - 1];
    if (f.i == f.a->size()) {
      --stack.size;
      continue;
    }
    const TokenTree& x = (*f.a)[f.i];
    const TokenTree& y = (*f.b)[f.i];
    ++f.i;
    if (!(x == y)) return false;
    if (x.is_group() && x.stream().block_ != y.stream().block_) {
      if (x.stream().size() != y.stream().size()) return false;
      stack.push({&x.stream(), &y.stream(), 0});
    }
  }
  return true;
}

TokenTree& TokenTree::operator=(const TokenTree& other) noexcept {
  // Copied first: `other` may live inside this tree's stream.
  TokenTree copy(other);
  return *this = std::move(copy);
}

TokenTree& TokenTree::operator=(TokenTree&& other) noexcept {
  if (this == &other) return *this;
  Text* old_text = text_;
  TokenStream::Block* old_block = stream_.block_;
  kind_ = other.kind_;
  ch_ = other.ch_;
  spacing_ = other.spacing_;
  literal_kind_ = other.literal_kind_;
  delimiter_ = other.delimiter_;
  raw_ = other.raw_;
  opaque_ = other.opaque_;
  origin_ = other.origin_;
  span_ = other.span_;
  text_ = other.text_;
  stream_.block_ = other.stream_.block_;
  other.text_ = nullptr;
  other.stream_.block_ = nullptr;
  if (old_text != nullptr) release(old_text);
  if (old_block != nullptr) TokenStream::release(old_block);
  return *this;
}

const std::string& TokenTree::empty_text() {
  static const std::string empty;
  return empty;
}

TokenTree::Text* TokenTree::make_text(std::string&& text) {
  if (text.empty()) return nullptr;
  return new Text{.refs = 1, .value = std::move(text)};
}

TokenTree::Text* TokenTree::make_text(std::string_view text) {
  if (text.empty()) return nullptr;
  return new Text{.refs = 1, .value = std::string(text)};
}

void TokenTree::release(Text* text) noexcept {
  if (drop_ref(text->refs)) delete text;
}

TokenTree TokenTree::text_leaf(Kind kind, Text* text, const Span& span) {
  TokenTree t;
  t.kind_ = kind;
  t.text_ = text;
  t.span_ = span;
  return t;
}

TokenTree TokenTree::ident(std::string text, Span span, bool raw) {
  TokenTree t = text_leaf(Kind::Ident, make_text(std::move(text)), span);
  t.raw_ = raw;
  return t;
}

TokenTree TokenTree::ident(std::string_view text, Span span, bool raw) {
  TokenTree t = text_leaf(Kind::Ident, make_text(text), span);
  t.raw_ = raw;
  return t;
}

TokenTree TokenTree::punct(char ch, Spacing spacing, Span span) {
  TokenTree t;
  t.kind_ = Kind::Punct;
  t.ch_ = ch;
  t.spacing_ = spacing;
  t.span_ = span;
  return t;
}

TokenTree TokenTree::literal(std::string text, LiteralKind kind, Span span) {
  TokenTree t = text_leaf(Kind::Literal, make_text(std::move(text)), span);
  t.literal_kind_ = kind;
  return t;
}

TokenTree TokenTree::literal(std::string_view text, LiteralKind kind, Span span) {
  TokenTree t = text_leaf(Kind::Literal, make_text(text), span);
  t.literal_kind_ = kind;
  return t;
}

TokenTree TokenTree::string_literal(std::string_view value, Span span) {
  std::string text;
  text.reserve(value.size() + 2);
  text += '"';
  text += escape_string_literal(value);
  text += '"';
  return literal(std::move(text), LiteralKind::Str, span);
}

TokenTree TokenTree::group(Delimiter delimiter, TokenStream stream, Span span) {
  TokenTree t;
  t.kind_ = Kind::Group;
  t.delimiter_ = delimiter;
  t.stream_.block_ = stream.block_;
  stream.block_ = nullptr;
  t.span_ = span;
  return t;
}

TokenTree TokenTree::opaque_group(Delimiter delimiter, Span span, uint32_t origin) {
  TokenTree t;
  t.kind_ = Kind::Group;
  t.delimiter_ = delimiter;
  t.span_ = span;
  t.opaque_ = true;
  t.origin_ = origin;
  return t;
}

// Compares one tree without descending into a group's contents.
bool operator==(const TokenTree& a, const TokenTree& b) {
  if (a.kind_ != b.kind_ || !(a.span_ == b.span_)) return false;
  switch (a.kind_) {
    case TokenTree::Kind::Ident:
      return a.raw_ == b.raw_ && (a.text_ == b.text_ || a.text() == b.text());
    case TokenTree::Kind::Punct:
      return a.ch_ == b.ch_ && a.spacing_ == b.spacing_;
    case TokenTree::Kind::Literal:
      return a.text_ == b.text_ || a.text() == b.text();
    case TokenTree::Kind::Group:
      return a.delimiter_ == b.delimiter_ && a.opaque_ == b.opaque_ &&
             (!a.opaque_ || a.origin_ == b.origin_);
  }
  return false;
}

std::string escape_string_literal(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          // Printable ASCII and UTF-8 bytes stand as they are.
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace tamblor
