#include "syntax/reader.h"

#include <cstring>
#include <utility>

#include "tokens/token_kinds.h"

namespace tamblor::syntax {

Reader::Reader(const TokenStream& stream, Span scope, ParseContext& context)
    : stream_(&stream), pos_(0), end_(stream.record_count()), scope_(scope), context_(&context) {}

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
  other.records_unread_ = false;
  other.speculative_ = false;
}

Reader::~Reader() {
  if (speculative_) {
    // Undo what the abandoned reading recorded.
    if (!had_unread_) context_->unread.reset();
    List<Node>& nodes = context_->tree->nodes;
    while (nodes.size() > tree_size_) nodes.pop_back();
    return;
  }
  if (records_unread_ && !at_end() && !context_->unread) {
    context_->unread = stream_->tree(pos_).span();
  }
}

Tok Reader::ahead_far(size_t n) const {
  Tok t = pos_;
  for (; n > 0 && t < end_; --n) t = stream_->tree(t).end_index();
  return t < end_ ? t : kNoToken;
}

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

bool Reader::peek_ident(size_t n) const {
  const Tok t = ahead(n);
  return t != kNoToken && stream_->tree(t).is_ident();
}

bool Reader::peek_literal(size_t n) const {
  const Tok t = ahead(n);
  return t != kNoToken && stream_->tree(t).is_literal();
}

bool Reader::peek_lifetime(size_t n) const {
  const Tok t = ahead(n);
  if (t == kNoToken) return false;
  const TokenTree tree = stream_->tree(t);
  if (tree.is_group(Delimiter::None) && !tree.is_opaque()) {
    // A macro_rules `$l:lifetime` fragment: an invisible group holding `'a`.
    return tree.end_index() == t + 3 && stream_->tree(t + 1).is_punct('\'') &&
           stream_->tree(t + 2).is_ident();
  }
  return tree.is_punct('\'') && t + 1 < end_ && stream_->tree(t + 1).is_ident();
}

bool Reader::peek_group(Delimiter delimiter, size_t n) const {
  const Tok t = ahead(n);
  return t != kNoToken && stream_->tree(t).is_group(delimiter);
}

bool Reader::peek_block(size_t n) const {
  Tok t = ahead(n);
  if (t == kNoToken) return false;
  TokenTree tree = stream_->tree(t);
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

void Reader::advance_to(Reader& fork) {
  pos_ = fork.pos_;
  fork.speculative_ = false;
}

NodeId Reader::open(NodeKind kind, uint8_t sub) {
  SyntaxTree* tree = context_->tree;
  const NodeId id = static_cast<NodeId>(tree->nodes.size());
  tree->nodes.push_back(Node{kind, sub, 0, 0, pos_, pos_, id + 1, 0});
  return id;
}

void Reader::close(NodeId id) {
  Node& n = context_->tree->nodes[id];
  n.end = pos_;
  n.next = static_cast<NodeId>(context_->tree->nodes.size());
}

NodeId Reader::wrap(NodeId first, NodeKind kind, uint8_t sub) {
  List<Node>& nodes = context_->tree->nodes;
  nodes.push_back(Node{});
  for (NodeId i = static_cast<NodeId>(nodes.size()) - 1; i > first; --i) {
    nodes[i] = nodes[i - 1];
    ++nodes[i].next;
  }
  nodes[first] = Node{kind, sub, 0, 0, nodes[first + 1].begin, pos_, first + 1, 0};
  return first;
}

Error nesting_error(const Reader& reader) {
  return reader.error("too deeply nested: types and patterns nest at most " +
                      std::to_string(kMaxNesting) + " levels deep");
}

bool is_reserved_word(std::string_view text) {
  // The reader is given no edition: the words of every edition's first one.
  return keyword_class(text, Edition::k2015) >= KeywordClass::Strict;
}

Result<Tok> parse_ident(Reader& reader) {
  if (!reader.peek_ident()) return reader.error("expected identifier");
  const TokenTree t = reader.peek();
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
