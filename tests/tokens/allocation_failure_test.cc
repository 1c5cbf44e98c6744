// Releasing token streams when memory has run out: a destructor that needed
// memory would end the process (std::terminate) instead of letting the
// caller report the shortage.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "support/compiler_stack.h"
#include "support/failing_new.h"
#include "tokens/printer.h"
#include "tokens/token_stream.h"

namespace tamblor {
namespace {

using testing::run_on_small_stack;

using testing::FailAfter;

// `depth` groups nested in each other around `x`, alternating delimiters.
TokenStream nested(size_t depth) {
  TokenStream inner;
  inner.push_back(TokenTree::ident("x", Span{}));
  for (size_t i = 0; i < depth; ++i) {
    TokenStream outer;
    outer.push_back(TokenTree::punct('-', Spacing::Alone, Span{}));
    outer.push_back(TokenTree::group(static_cast<Delimiter>(i % 3), std::move(inner), Span{}));
    outer.push_back(TokenTree::ident("y", Span{}));
    inner = std::move(outer);
  }
  return inner;
}

TEST(AllocationFailureTest, ReleasingNeedsNeitherMemoryNorStack) {
  if (!testing::allocation_failures_work()) GTEST_SKIP() << "operator new is not replaceable here";
  run_on_small_stack([] {
    struct Case {
      const char* name;
      size_t depth;
      size_t width;
    };
    const Case cases[] = {
        {.name = "a million nested groups", .depth = 1000000, .width = 1},
        {.name = "wide and nested", .depth = 1000, .width = 1000},
        {.name = "empty", .depth = 0, .width = 0},
    };
    for (const Case& c : cases) {
      TokenStream* stream = new TokenStream;
      for (size_t i = 0; i < c.width; ++i) stream->append(nested(c.depth));
      FailAfter no_memory(0);
      delete stream;
    }
  });
}

// Storage that another stream still holds survives the release, at any
// depth, and is released with its last holder.
TEST(AllocationFailureTest, SharedStorageOutlivesEachHolder) {
  if (!testing::allocation_failures_work()) GTEST_SKIP() << "operator new is not replaceable here";
  const TokenStream original = nested(5);
  const std::string text = print(original);
  const TokenTree inner_group = original[1];
  std::vector<TokenStream*> holders;
  holders.push_back(new TokenStream(original));
  TokenStream* wrapper = new TokenStream;
  wrapper->push_back(TokenTree::group(Delimiter::Bracket, original, Span{}));
  wrapper->push_back(inner_group);
  wrapper->push_back(inner_group);
  holders.push_back(wrapper);
  for (TokenStream* holder : holders) {
    {
      FailAfter no_memory(0);
      delete holder;
    }
    EXPECT_EQ(print(original), text);
    EXPECT_EQ(print(inner_group.stream()), print(original[1].stream()));
  }
}

}  // namespace
}  // namespace tamblor
