// Token streams when an allocation fails: growing throws what operator new
// threw and leaves every stream as it was; copying and moving trees and
// streams, and appending where there is room, need no memory at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/failing_new.h"
#include "tokens/printer.h"
#include "tokens/token_stream.h"

namespace tamblor {
namespace {

using testing::FailAfter;
using testing::Failure;

TokenStream sample(size_t n) {
  TokenStream s;
  s.push_back(TokenTree::group(Delimiter::Parenthesis, TokenStream(), Span{}));
  while (s.size() < n) s.push_back(TokenTree::ident("x" + std::to_string(s.size()), Span{}));
  return s;
}

TEST(TokenStreamAllocationTest, FailedGrowthLeavesStreamsUnchanged) {
  if (!testing::allocation_failures_work()) GTEST_SKIP() << "operator new is not replaceable here";
  const TokenTree tree = TokenTree::ident("y", Span{});
  const TokenStream more = sample(3);
  struct Case {
    const char* name;
    std::function<void(TokenStream&)> grow;
  };
  const Case cases[] = {
      {.name = "push_back moved", .grow = [&](TokenStream& s) { s.push_back(TokenTree(tree)); }},
      {.name = "push_back copied", .grow = [&](TokenStream& s) { s.push_back(tree); }},
      {.name = "append", .grow = [&](TokenStream& s) { s.append(more); }},
      {.name = "reserve", .grow = [](TokenStream& s) { s.reserve(1000); }},
  };
  for (const Case& c : cases) {
    // 8 trees fill the first storage; a shared stream must be copied.
    for (bool shared : {false, true}) {
      for (Failure how : {Failure::BadAlloc, Failure::StdException}) {
        TokenStream s = sample(8);
        const std::string before = print(s);
        TokenStream sharer;
        if (shared) sharer = s;
        bool threw = false;
        try {
          FailAfter no_memory(0, how);
          c.grow(s);
        } catch (const std::bad_alloc&) {
          threw = how == Failure::BadAlloc;
        } catch (const std::logic_error&) {
          threw = how == Failure::StdException;
        }
        EXPECT_TRUE(threw) << c.name << (shared ? ", shared" : "");
        EXPECT_EQ(print(s), before) << c.name << (shared ? ", shared" : "");
        if (shared) {
          EXPECT_EQ(print(sharer), before) << c.name;
        }
        c.grow(s);
        EXPECT_EQ(print(sharer), shared ? before : "") << c.name;
      }
    }
  }
}

TEST(TokenStreamAllocationTest, CopiesMovesAndRoomyAppendsNeedNoMemory) {
  if (!testing::allocation_failures_work()) GTEST_SKIP() << "operator new is not replaceable here";
  TokenStream s = sample(4);
  s.reserve(16);
  const TokenTree group = TokenTree::group(Delimiter::Brace, sample(20), Span{});
  const TokenStream other = sample(3);
  FailAfter no_memory(0);
  TokenTree copy = group;
  TokenTree moved = std::move(copy);
  copy = moved;
  TokenStream stream_copy = s;
  TokenStream stream_moved = std::move(stream_copy);
  stream_copy = stream_moved;
  stream_copy = TokenStream();
  stream_moved = TokenStream();
  s.push_back(moved);
  s.push_back(std::move(copy));
  s.append(other);
  EXPECT_EQ(s.size(), 9u);
  EXPECT_TRUE(s[5] == group);
}

}  // namespace
}  // namespace tamblor
