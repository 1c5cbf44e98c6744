// Helpers shared by the syntax reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/lexer.h"
#include "front/printer.h"
#include "syntax/grammar.h"
#include "syntax/item.h"
#include "syntax/parse.h"
#include "syntax/reader.h"
#include "syntax/tree.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax::testing {

// A call-site span that no lexed token has: file 99.
inline Span call_site() {
  Span s;
  s.file = 99;
  s.line = 1;
  s.column = 1;
  return s;
}

inline TokenStream lex_or_die(std::string_view source) {
  Result<TokenStream> r = lex(source);
  EXPECT_TRUE(r.ok()) << source << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(*r) : TokenStream();
}

// "L:C" of a span, or "call-site" for the test's call-site span.
inline std::string where(const Span& s) {
  if (s == call_site()) return "call-site";
  return std::to_string(s.line) + ":" + std::to_string(s.column);
}

// A function item read whole, with the stream it refers to.
struct ParsedItem {
  std::unique_ptr<TokenStream> tokens;
  Result<FnItem> item;

  bool ok() const { return item.ok(); }
  const FnItem* operator->() const { return &*item; }
  const FnItem& operator*() const { return *item; }
  const Error& error() const { return item.error(); }
};

inline ParsedItem parse_item(TokenStream tokens) {
  auto owned = std::make_unique<TokenStream>(std::move(tokens));
  Result<FnItem> item = FnItem::parse_whole(*owned, call_site());
  return ParsedItem{std::move(owned), std::move(item)};
}

// The whole-input parse of `source` as a function item.
inline ParsedItem read_item(std::string_view source) { return parse_item(lex_or_die(source)); }

// Whether the records [begin, end) of `s` are whole sibling trees.
inline bool is_sibling_range(const TokenStream& s, Tok begin, Tok end) {
  Tok t = begin;
  while (t < end) t = s.tree(t).end_index();
  return t == end;
}

// Whether the nodes of `tree` are well formed: in preorder, each node's
// subtree inside its parent's, each node's tokens a range of whole sibling
// trees inside its parent's tokens and after its previous sibling's.
inline ::testing::AssertionResult well_formed(const SyntaxTree& tree) {
  const List<Node>& nodes = tree.nodes;
  const TokenStream& s = *tree.tokens;
  // The open ancestors, innermost last.
  std::vector<uint32_t> open;
  std::vector<Tok> last_end{0};
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    while (!open.empty() && index_of(nodes[open.back()].next) <= i) {
      open.pop_back();
      last_end.pop_back();
    }
    const Node& n = nodes[i];
    const uint32_t next = index_of(n.next);
    auto fail = [&](const char* what) {
      return ::testing::AssertionFailure()
             << "node " << i << " (kind " << static_cast<int>(n.kind) << ", tokens [" << n.begin
             << ", " << n.end << "), next " << next << "): " << what;
    };
    if (next <= i || next > nodes.size()) return fail("its subtree ends outside the tree");
    if (n.begin > n.end || n.end > s.record_count()) return fail("its tokens are no range");
    if (!is_sibling_range(s, n.begin, n.end)) return fail("its tokens are no sibling range");
    if (!open.empty()) {
      const Node& parent = nodes[open.back()];
      if (n.next > parent.next) return fail("its subtree leaves its parent's");
      if (n.begin < parent.begin || n.end > parent.end)
        return fail("its tokens leave its parent's");
    }
    if (n.begin < last_end.back()) return fail("its tokens come before its previous sibling's");
    last_end.back() = n.end;
    open.push_back(i);
    last_end.push_back(n.begin);
  }
  return ::testing::AssertionSuccess();
}

// The text of a node's tokens.
inline std::string text_of(NodeRef node) { return node ? print(node.tokens()) : "(none)"; }

}  // namespace tamblor::syntax::testing
