// Token streams when an allocation fails: growing throws what operator new
// threw and leaves every stream as it was, whichever allocation fails;
// moving streams, copying trees and views, and appending where there is
// room and nothing new to store, need no memory at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "front/lexer.h"
#include "front/printer.h"
#include "support/failing_new.h"
#include "tokens/token_stream.h"

namespace tamblor {
namespace {

using testing::FailAfter;
using testing::Failure;

Span at(uint32_t line, uint32_t column) {
  Span s;
  s.line = line;
  s.column = column;
  return s;
}

// A group and then identifiers x1, x2, ... up to `n` trees.
TokenStream built(size_t n) {
  TokenStream s;
  s.push_group(Delimiter::Parenthesis, TokenView(), at(1, 1));
  while (s.size() < n) s.push_ident("x" + std::to_string(s.size()), at(2, s.size()));
  return s;
}

// The same lexed from text, so that its tokens refer to a source.
TokenStream lexed(size_t n) {
  std::string text = "()";
  for (size_t i = 1; i < n; ++i) text += " x" + std::to_string(i);
  Result<TokenStream> r = lex(text);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(*r) : TokenStream();
}

// Everything a stream shows: its trees with their spans, its size, its
// records, whether it refers to a source.
std::string state(const TokenStream& s) {
  return dump_tokens(s) + print(s) + " / " + std::to_string(s.size()) + " trees, " +
         std::to_string(s.record_count()) + " records" +
         (s.source() != nullptr ? ", with a source" : "");
}

TEST(TokenStreamAllocationTest, FailedGrowthLeavesStreamsUnchanged) {
  if (!testing::allocation_failures_work()) GTEST_SKIP() << "operator new is not replaceable here";
  const TokenStream more_built = built(3);
  const TokenStream more_lexed = lexed(3);
  Result<TokenStream> nfc = lex("e\u0301 'a r#b");
  ASSERT_TRUE(nfc.ok());
  struct Case {
    const char* name;
    std::function<void(TokenStream&)> grow;
  };
  const Case cases[] = {
      {.name = "push_ident", .grow = [](TokenStream& s) { s.push_ident("y", at(5, 5)); }},
      {.name = "push_literal",
       .grow = [](TokenStream& s) { s.push_string_literal("a \"long\" value", at(5, 5)); }},
      {.name = "push_punct",
       .grow = [](TokenStream& s) { s.push_punct('+', Spacing::Joint, at(5, 5)); }},
      {.name = "push_back of a built tree",
       .grow = [&](TokenStream& s) { s.push_back(more_built[2]); }},
      {.name = "push_back of a lexed tree",
       .grow = [&](TokenStream& s) { s.push_back(more_lexed[2]); }},
      {.name = "append built", .grow = [&](TokenStream& s) { s.append(more_built); }},
      {.name = "append lexed", .grow = [&](TokenStream& s) { s.append(more_lexed); }},
      {.name = "append normalized", .grow = [&](TokenStream& s) { s.append(*nfc); }},
      {.name = "append itself", .grow = [](TokenStream& s) { s.append(s); }},
      {.name = "push_group",
       .grow = [&](TokenStream& s) { s.push_group(Delimiter::Brace, more_lexed, at(6, 6)); }},
      {.name = "push_group of itself",
       .grow = [](TokenStream& s) { s.push_group(Delimiter::Brace, s, at(6, 6)); }},
      {.name = "open_group",
       .grow =
           [](TokenStream& s) {
             s.open_group(Delimiter::Bracket, at(6, 6));
             s.close_group();
           }},
      {.name = "push_opaque_group",
       .grow = [](TokenStream& s) { s.push_opaque_group(Delimiter::Brace, at(6, 6), 4); }},
      {.name = "reserve", .grow = [](TokenStream& s) { s.reserve(1000); }},
      {.name = "set_span", .grow = [](TokenStream& s) { s.set_span(1, at(7, 7)); }},
      {.name = "copy assignment", .grow = [&](TokenStream& s) { s = more_lexed; }},
  };
  for (const Case& c : cases) {
    for (bool from_source : {false, true}) {
      for (size_t n : {1, 7, 8, 9, 30}) {
        if (c.name == std::string("set_span") && n < 2) continue;
        const TokenStream fresh = from_source ? lexed(n) : built(n);
        TokenStream grown = fresh;
        c.grow(grown);
        const std::string want = state(grown);
        const std::string name =
            std::string(c.name) + (from_source ? ", lexed, " : ", built, ") + std::to_string(n);
        // Every allocation the change makes fails in turn.
        for (long ok = 0;; ++ok) {
          bool threw = false;
          for (Failure how : {Failure::BadAlloc, Failure::StdException}) {
            TokenStream s = fresh;
            const std::string before = state(s);
            try {
              FailAfter no_memory(ok, how);
              c.grow(s);
            } catch (const std::bad_alloc&) {
              threw = true;
              EXPECT_EQ(how, Failure::BadAlloc) << name;
            } catch (const std::logic_error&) {
              threw = true;
              EXPECT_EQ(how, Failure::StdException) << name;
            }
            if (threw) {
              ASSERT_EQ(state(s), before) << name << ", allocation " << ok << " failing";
              // The stream is whole: the change now gives what it gives.
              c.grow(s);
              ASSERT_EQ(state(s), want) << name << ", allocation " << ok << " failed before";
            } else {
              ASSERT_EQ(state(s), want) << name;
            }
          }
          if (!threw) break;
          ASSERT_LT(ok, 100) << name;
        }
      }
    }
  }
}

TEST(TokenStreamAllocationTest, MovesViewsAndRoomyAppendsNeedNoMemory) {
  if (!testing::allocation_failures_work()) GTEST_SKIP() << "operator new is not replaceable here";
  Result<TokenStream> r = lex("a (b c) d");
  ASSERT_TRUE(r.ok());
  TokenStream s = std::move(*r);
  s.reserve(64);
  // The same source, and spans that are host handles: nothing to store.
  const TokenStream same_source = s;
  TokenStream host;
  host.push_punct('#', Spacing::Alone, Span::from_handle(1, false));
  host.push_opaque_group(Delimiter::Brace, Span::from_handle(2, false), 7);
  const std::string before = print(s);
  {
    FailAfter no_memory(0);
    TokenStream moved = std::move(s);
    s = std::move(moved);
    const TokenTree tree = s[1];
    TokenTree copy = tree;
    const TokenView contents = copy.stream();
    TokenView view_copy = contents;
    s.append(s);
    s.push_back(s[1]);
    s.append(view_copy);
    s.append(same_source);
    s.append(host);
    s.push_back(host[1]);
    s.set_origin(s.record_count() - 1, 8);
    EXPECT_TRUE(s[1] == tree);
    EXPECT_TRUE(TokenView(&s, 0, 5) == same_source);
    { TokenStream released = std::move(moved); }
  }
  EXPECT_EQ(print(s),
            before + " " + before + " (b c) b c " + before + " # {/* opaque */} {/* opaque */}");
  EXPECT_EQ(s[s.size() - 1].origin(), 8u);
}

}  // namespace
}  // namespace tamblor
