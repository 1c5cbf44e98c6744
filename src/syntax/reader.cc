/*
 * Supplies the cursor that parse functions move over a flat array of token records, and the stack
 * that their coroutines run on. A group's record is followed directly by those of its contents, so
 * a position and an end describe a stream, a group or a slice. Peeks leave the position alone,
 * while takes and expects advance it on a match. Readers of one parse share a context holding the
 * node tree, the first unread token and the descent stack. A fork must be given to advance_to
 * before it is destroyed, or its recordings are rolled back.
 */
#include "syntax/reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tokens/token_kinds.h"

namespace tamblor::syntax {

// Frees only the memory, running no frame's destructor, so the coroutines must be gone by then.
DescentStack::~DescentStack() {
  for (const Block& b : blocks_) ::operator delete(b.data);
}

// Bump allocation from the current block. Blocks after the current one are always empty, which
// lets them be reused or dropped freely.
void* DescentStack::allocate(size_t n) {
  constexpr size_t kAlign = alignof(std::max_align_t);
  // Rounds up to the strictest ordinary alignment: where that is 16, a request of 40 takes 48.
  // deallocate must round the same way.
  n = (n + kAlign - 1) / kAlign * kAlign;
  if (blocks_.empty() || blocks_[current_].size - blocks_[current_].used < n) {
    // On to the next block: a spare when it is large enough, else a new
    // one. Blocks double, so that a deep parse takes few of them.
    const size_t next = blocks_.empty() ? 0 : current_ + 1;
    if (next < blocks_.size() && blocks_[next].size < n) {
      // A spare that is too small goes along with all later ones, so the new block lands directly
      // after the current one.
      while (blocks_.size() > next) {
        ::operator delete(blocks_.back().data);
        blocks_.pop_back();
      }
    }
    if (next == blocks_.size()) {
      // The first block has 4096 bytes and the second 8192, unless a single request is larger:
      // 10000 bytes after the first block get a block of exactly 10000 (rounded).
      const size_t size = std::max(n, blocks_.empty() ? size_t{4} << 10 : 2 * blocks_.back().size);
      // Room in the list first: a failure there must not lose the block.
      blocks_.reserve(blocks_.size() + 1);
      blocks_.push_back(Block{static_cast<std::byte*>(::operator new(size)), size, 0});
    }
    current_ = next;
  }
  Block& b = blocks_[current_];
  void* p = b.data + b.used;
  b.used += n;
  return p;
}

// The pointer is ignored: the bytes come off the top of the current block. This holds only if
// frames are released in strict reverse order and with the size they were allocated with.
void DescentStack::deallocate(void*, size_t n) {
  constexpr size_t kAlign = alignof(std::max_align_t);
  n = (n + kAlign - 1) / kAlign * kAlign;
  blocks_[current_].used -= n;
  // Frames go in the reverse order they came: an emptied block is left for
  // the one before it.
  while (current_ > 0 && blocks_[current_].used == 0) --current_;
}

// Runs a coroutine to its end without growing the native stack for each level. A coroutine that
// awaits another leaves it on top of active_, so the child is resumed next, and its parent again
// once the child is popped.
void DescentStack::drive(std::coroutine_handle<> h) {
  // Only what lies above this mark is run, so a drive started inside another one stops before the
  // outer one's coroutines.
  const size_t base = active_.size();
  active_.push_back(h);
  while (active_.size() > base) {
    // Copied out, because resuming may push to active_ and move its storage.
    const std::coroutine_handle<> top = active_.back();
    top.resume();
    if (top.done()) active_.pop_back();
  }
}

void DescentStack::push(std::coroutine_handle<> h) { active_.push_back(h); }

void DescentStack::fail(Error error) { error_ = std::move(error); }

void DescentStack::fail_by_exception() noexcept {
  // The first exception is the one to report; a parse that goes on after a
  // failure may meet another.
  if (!exception_) exception_ = std::current_exception();
}

// An exception takes precedence over a stored error and is cleared as it is rethrown. Without one,
// fail must have been called before, since error_ is read unchecked.
Error DescentStack::take_error() {
  if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
  return std::move(*error_);
}

// Keeps the stack's address in a header before the frame, because releasing a frame gets only its
// pointer and size.
void* DescentPromise::allocate_frame(DescentStack& s, size_t n) {
  auto* p = static_cast<std::byte*>(s.allocate(n + kHeader));
  *reinterpret_cast<DescentStack**>(p) = &s;
  return p + kHeader;
}

void DescentPromise::deallocate_frame(void* frame, size_t n) {
  std::byte* p = static_cast<std::byte*>(frame) - kHeader;
  (*reinterpret_cast<DescentStack**>(p))->deallocate(p, n + kHeader);
}

DescentStack& descent_stack_of(Reader& reader) { return reader.context().descent; }

Reader::Reader(const TokenStream& stream, Span scope, ParseContext& context)
    : stream_(&stream), pos_(0), end_(stream.record_count()), scope_(scope), context_(&context) {}

Reader::Reader(TokenView trees, Span scope, ParseContext& context)
    : stream_(trees.owner()),
      pos_(trees.begin_index()),
      end_(trees.end_index()),
      scope_(scope),
      context_(&context) {}

Reader::Reader(Reader&& other) noexcept
    : stream_(other.stream_),
      pos_(other.pos_),
      end_(other.end_),
      group_(other.group_),
      scope_(other.scope_),
      context_(other.context_),
      records_unread_(other.records_unread_),
      speculative_(other.speculative_),
      had_unread_(other.had_unread_),
      tree_size_(other.tree_size_) {
  // The moved-from reader must do nothing when destroyed, or a rollback or an unread token would
  // be recorded twice.
  other.records_unread_ = false;
  other.speculative_ = false;
}

Reader::~Reader() {
  if (speculative_) {
    // Undo what the abandoned reading recorded.
    if (!had_unread_) context_->unread.reset();
    // Nodes are only appended, so cutting the list back to its length at the fork drops just the
    // fork's. Nested forks must therefore end innermost first.
    List<Node>& nodes = context_->tree->nodes;
    while (nodes.size() > tree_size_) nodes.pop_back();
    return;
  }
  // Only the first leftover token is kept; later ones do not replace it.
  if (records_unread_ && !at_end() && !context_->unread) {
    context_->unread = pos_;
  }
}

// Counts whole trees, not records: in `(a, b) c` with the group at 0, one tree ahead is `c` at 4.
Tok Reader::ahead_far(size_t n) const {
  Tok t = pos_;
  for (; n > 0 && t < end_; --n) t = stream_->tree(t).end_index();
  return t < end_ ? t : kNoToken;
}

// Each character is one punctuation record, and all but the last must be joined to the next. What
// follows the last is not looked at, so `..` also matches the start of `..=` and callers test the
// longer one first.
bool Reader::peek_chars(const char* text, size_t size, size_t n) const {
  Tok t = ahead(n);
  if (t == kNoToken) return false;
  const TokenRecord* records = stream_->records();
  for (size_t i = 0; i < size; ++i, ++t) {
    if (t >= end_) return false;
    const TokenRecord& r = records[t];
    if (r.kind != static_cast<uint8_t>(TokenTree::Kind::Punct) ||
        r.detail != static_cast<uint8_t>(text[i])) {
      return false;
    }
    if (i + 1 < size && (r.flags & TokenRecord::kJointOrRaw) == 0) return false;
  }
  return true;
}

bool Reader::peek_colon(size_t n) const { return peek_punct(":", n) && !peek_punct("::", n); }

// A raw identifier never matches, so `r#mut` is not taken for the keyword.
bool Reader::peek_word(const char* word, size_t size, size_t n) const {
  const Tok t = ahead(n);
  if (t == kNoToken) return false;
  const TokenRecord& r = stream_->records()[t];
  if (r.kind != static_cast<uint8_t>(TokenTree::Kind::Ident) ||
      (r.flags & TokenRecord::kJointOrRaw) != 0) {
    return false;
  }
  // A lexed identifier's length is its span's: most words differ in it.
  if ((r.flags & (TokenRecord::kTextInStore | TokenRecord::kSpanForm)) == 0 &&
      r.b - r.a - r.skip != size) {
    return false;
  }
  const std::string_view text = stream_->tree(t).text();
  if (text.size() != size) return false;
  // Keywords are short: a loop beats a call of memcmp.
  for (size_t i = 0; i < size; ++i) {
    if (text[i] != word[i]) return false;
  }
  return true;
}

bool Reader::peek_lifetime(size_t n) const {
  const Tok t = ahead(n);
  if (t == kNoToken) return false;
  const TokenTree tree = stream_->tree(t);
  // An end at t + 3 means the group's own record and exactly two more.
  if (tree.is_group(Delimiter::None) && !tree.is_opaque()) {
    // A macro_rules `$l:lifetime` fragment: an invisible group holding `'a`.
    return tree.end_index() == t + 3 && stream_->tree(t + 1).is_punct('\'') &&
           stream_->tree(t + 2).is_ident();
  }
  return tree.is_punct('\'') && t + 1 < end_ && stream_->tree(t + 1).is_ident();
}

bool Reader::peek_block(size_t n) const {
  Tok t = ahead(n);
  if (t == kNoToken) return false;
  TokenTree tree = stream_->tree(t);
  // Looks through one invisible group, provided it is not empty and its first tree reaches the
  // group's end, that is, it holds a single tree.
  if (tree.is_group(Delimiter::None) && !tree.is_opaque() && tree.end_index() > t + 1 &&
      stream_->tree(t + 1).end_index() == tree.end_index()) {
    tree = stream_->tree(t + 1);
  }
  return tree.is_group(Delimiter::Brace);
}

Span Reader::scope() const { return group_ == kNoToken ? scope_ : stream_->tree(group_).span(); }

Error Reader::error(std::string_view message) const {
  if (at_end()) {
    std::string m = "unexpected end of input, ";
    m += message;
    return Error::at(scope(), std::move(m));
  }
  return Error::at(stream_->tree(pos_).span(), std::string(message));
}

Error Reader::expected_punct(std::string_view text) const {
  std::string m = "expected `";
  m += text;
  m += '`';
  // Unlike error, this points at the call site when the input has run out, and adds no note about
  // the end.
  return Error::at(at_end() ? context_->call_site : stream_->tree(pos_).span(), std::move(m));
}

Error Reader::expected_keyword(std::string_view word) const {
  std::string m = "expected `";
  m += word;
  m += '`';
  return error(m);
}

Tok Reader::take_chars(const char* text, size_t size) {
  if (!peek_chars(text, size, 0)) return kNoToken;
  const Tok first = pos_;
  pos_ += static_cast<Tok>(size);
  return first;
}

Result<Tok> Reader::expect_chars(const char* text, size_t size) {
  const Tok t = take_chars(text, size);
  if (t != kNoToken) return t;
  return expected_punct(std::string_view(text, size));
}

Tok Reader::take_word(const char* word, size_t size) {
  if (!peek_word(word, size, 0)) return kNoToken;
  return next();
}

Result<Tok> Reader::expect_word(const char* word, size_t size) {
  if (peek_word(word, size, 0)) return next();
  return expected_keyword(std::string_view(word, size));
}

Result<Reader> Reader::enter(Delimiter delimiter, std::string_view what) {
  if (!peek_group(delimiter)) {
    std::string m = "expected ";
    m += what;
    return error(m);
  }
  return enter_next_group();
}

Result<Reader> Reader::enter_next_group() {
  if (at_end() || !stream_->tree(pos_).is_group()) return error("expected a delimited group");
  if (stream_->tree(pos_).is_opaque()) return error("the contents of this group are not available");
  // next() moves this reader past the group before its contents are read, so the outer parse goes
  // on behind it whatever the inner one does. Destroying the inner reader early records the first
  // token left over.
  Reader inner = enter_group_at(next());
  inner.records_unread_ = true;
  return inner;
}

Reader Reader::enter_group_at(Tok group) const {
  Reader inner;
  inner.stream_ = stream_;
  inner.pos_ = group + 1;
  inner.end_ = stream_->tree(group).end_index();
  inner.group_ = group;
  inner.context_ = context_;
  return inner;
}

Reader Reader::fork() const {
  Reader f;
  f.stream_ = stream_;
  f.pos_ = pos_;
  f.end_ = end_;
  f.group_ = group_;
  f.scope_ = scope_;
  f.context_ = context_;
  f.speculative_ = true;
  f.had_unread_ = context_->unread.has_value();
  f.tree_size_ = static_cast<uint32_t>(context_->tree->nodes.size());
  return f;
}

// Accepts the fork's reading: its position is taken over, and its nodes and any unread token stay.
void Reader::advance_to(Reader& fork) {
  pos_ = fork.pos_;
  fork.speculative_ = false;
}

// Nodes lie parent first, so a parent found late has to be inserted before its child. It takes
// over the id `first`, and the child and everything after it move up by one; ids held for those
// are stale afterwards. With five nodes and `first` at 3, nodes 4 and 3 move to 5 and 4, and the
// new one goes to 3. The caller still has to close it.
NodeId Reader::wrap(NodeId first, NodeKind kind, uint8_t sub) {
  List<Node>& nodes = context_->tree->nodes;
  nodes.push_back(Node{});
  const uint32_t at = index_of(first);
  // Goes from the back so that no node is overwritten before it is moved. Each `next` shifts too,
  // as it refers to nodes that moved.
  for (uint32_t i = static_cast<uint32_t>(nodes.size()) - 1; i > at; --i) {
    nodes[i] = nodes[i - 1];
    nodes[i].next = after(nodes[i].next);
  }
  nodes[at] = Node{kind, sub, 0, 0, nodes[at + 1].begin, pos_, after(first), 0};
  return first;
}

WordInType word_in_type(std::string_view text) {
  const token_kinds::KeywordFacts* k = find_keyword(text);
  if (k == nullptr) return WordInType::Plain;
  if (k->flags & token_kinds::TraitObject) return WordInType::TraitObject;
  if (k->flags & token_kinds::BoundModifier) return WordInType::ModifierBeforeBound;
  return WordInType::Plain;
}

Result<Tok> parse_ident(Reader& reader) {
  if (!reader.peek_ident()) return reader.error("expected identifier");
  const TokenTree t = reader.peek();
  // A raw identifier passes even when its text is a reserved word.
  if (!t.is_raw() && is_reserved_word(t.text())) {
    if (t.text() == "_") return reader.error("expected identifier, found `_`");
    return reader.error("expected identifier, found keyword `" + std::string(t.text()) + "`");
  }
  return reader.next();
}

Result<Tok> parse_any_ident(Reader& reader) {
  if (!reader.peek_ident()) return reader.error("expected identifier");
  return reader.next();
}

}  // namespace tamblor::syntax
