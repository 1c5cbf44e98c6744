#include "tokens/token_stream.h"

#include <utility>

namespace tamblor {
namespace {

// The capacity a growing stream starts with.
constexpr size_t kMinCapacity = 8;

}  // namespace

TokenStream::~TokenStream() {
  if (!trees_ || trees_.use_count() != 1) return;
  // Releases the trees from the back, without recursion and without
  // allocating, so that neither deep nesting nor a shortage of memory can
  // break a destructor. On the way down into a nested stream that only we
  // hold, the stream we came from is parked in the slot the nested one
  // vacated (the last tree's), so the path back up needs no memory of its own.
  std::shared_ptr<std::vector<TokenTree>> current = std::move(trees_);
  std::shared_ptr<std::vector<TokenTree>> parent;
  while (current) {
    if (current->empty()) {
      current = std::move(parent);
      if (!current) break;
      parent = std::move(current->back().stream_.trees_);
      current->pop_back();
      continue;
    }
    std::shared_ptr<std::vector<TokenTree>>& nested = current->back().stream_.trees_;
    if (!nested || nested.use_count() != 1) {
      // A leaf, or a stream that someone else still holds.
      current->pop_back();
      continue;
    }
    std::shared_ptr<std::vector<TokenTree>> child = std::move(nested);
    nested = std::move(parent);
    parent = std::move(current);
    current = std::move(child);
  }
}

std::vector<TokenTree>& TokenStream::mut() {
  if (!trees_) {
    trees_ = std::make_shared<std::vector<TokenTree>>();
  } else if (trees_.use_count() != 1) {
    // The copy is made because the stream is about to change, most often to
    // grow: room for a few more trees saves moving them all again at once.
    auto copy = std::make_shared<std::vector<TokenTree>>();
    copy->reserve(trees_->size() + kMinCapacity);
    copy->insert(copy->end(), trees_->begin(), trees_->end());
    trees_ = std::move(copy);
  }
  return *trees_;
}

void TokenStream::push_back(TokenTree tree) {
  std::vector<TokenTree>& trees = mut();
  // Small streams start with room for several trees instead of growing one
  // by one; every growth moves all the trees, which is costly unoptimised.
  if (trees.size() == trees.capacity()) {
    trees.reserve(trees.size() < kMinCapacity ? kMinCapacity : 2 * trees.size());
  }
  trees.push_back(std::move(tree));
}

void TokenStream::append(const TokenStream& other) {
  if (other.empty()) return;
  if (empty()) {
    trees_ = other.trees_;
    return;
  }
  std::vector<TokenTree>& trees = mut();
  trees.insert(trees.end(), other.begin(), other.end());
}

void TokenStream::reserve(size_t n) { mut().reserve(n); }

bool operator==(const TokenStream& a, const TokenStream& b) {
  if (a.trees_ == b.trees_) return true;
  if (a.size() != b.size()) return false;
  // Iterative comparison: explicit stack of (left, right, index).
  struct Frame {
    const TokenStream* a;
    const TokenStream* b;
    size_t i;
  };
  std::vector<Frame> stack{{&a, &b, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.i == f.a->size()) {
      stack.pop_back();
      continue;
    }
    const TokenTree& x = (*f.a)[f.i];
    const TokenTree& y = (*f.b)[f.i];
    ++f.i;
    if (!(x == y)) return false;
    if (x.is_group() && x.stream().trees_ != y.stream().trees_) {
      if (x.stream().size() != y.stream().size()) return false;
      stack.push_back({&x.stream(), &y.stream(), 0});
    }
  }
  return true;
}

TokenTree TokenTree::ident(std::string text, Span span, bool raw) {
  TokenTree t;
  t.kind_ = Kind::Ident;
  t.text_ = std::move(text);
  t.span_ = span;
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
  TokenTree t;
  t.kind_ = Kind::Literal;
  t.text_ = std::move(text);
  t.literal_kind_ = kind;
  t.span_ = span;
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
  t.stream_ = std::move(stream);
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
      return a.raw_ == b.raw_ && a.text_ == b.text_;
    case TokenTree::Kind::Punct:
      return a.ch_ == b.ch_ && a.spacing_ == b.spacing_;
    case TokenTree::Kind::Literal:
      return a.text_ == b.text_;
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
