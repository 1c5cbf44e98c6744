// Releasing token streams when memory has run out: a destructor that needed
// memory would end the process (std::terminate) instead of letting the
// caller report the shortage.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "front/lexer.h"
#include "front/printer.h"
#include "support/compiler_stack.h"
#include "support/failing_new.h"
#include "tokens/token_stream.h"

namespace tamblor {
namespace {

using testing::run_on_small_stack;

using testing::FailAfter;

// `depth` groups nested in each other around `x`, alternating delimiters,
// each with `-` before and `y` after it.
TokenStream nested(size_t depth) {
  TokenStream s;
  for (size_t i = 0; i < depth; ++i) {
    s.push_punct('-', Spacing::Alone, Span{});
    s.open_group(static_cast<Delimiter>((depth - 1 - i) % 3), Span{});
  }
  s.push_ident("x", Span{});
  for (size_t i = 0; i < depth; ++i) {
    s.close_group();
    s.push_ident("y", Span{});
  }
  return s;
}

TEST(AllocationFailureTest, ReleasingNeedsNeitherMemoryNorStack) {
  if (!testing::allocation_failures_work()) GTEST_SKIP() << "operator new is not replaceable here";
  run_on_small_stack([] {
    struct Case {
      const char* name;
      size_t depth;
      size_t width;
      bool lexed;
    };
    const Case cases[] = {
        {.name = "a million nested groups", .depth = 1000000, .width = 1, .lexed = false},
        {.name = "wide and nested", .depth = 1000, .width = 1000, .lexed = false},
        {.name = "a million nested groups, lexed", .depth = 1000000, .width = 1, .lexed = true},
        {.name = "empty", .depth = 0, .width = 0, .lexed = false},
    };
    for (const Case& c : cases) {
      TokenStream* stream = new TokenStream;
      if (c.lexed) {
        Result<TokenStream> r = lex(print(nested(c.depth)));
        ASSERT_TRUE(r.ok()) << c.name;
        *stream = std::move(*r);
      }
      for (size_t i = 0; i < c.width; ++i) stream->append(nested(c.depth));
      FailAfter no_memory(0);
      delete stream;
    }
  });
}

// The source that lexed streams share survives the release of each stream
// that refers to it, in any order, and goes with the last one.
TEST(AllocationFailureTest, SharedSourceOutlivesEachHolder) {
  if (!testing::allocation_failures_work()) GTEST_SKIP() << "operator new is not replaceable here";
  for (bool original_first : {false, true}) {
    Result<TokenStream> r = lex("fn f(x: u8) {\n  x + 1\n}");
    ASSERT_TRUE(r.ok());
    TokenStream* original = new TokenStream(std::move(*r));
    const std::string text = print(*original);
    const std::string dump = dump_tokens(*original);
    std::vector<TokenStream*> holders;
    holders.push_back(new TokenStream(*original));
    TokenStream* part = new TokenStream;
    part->push_back((*original)[3]);
    part->append((*original)[2].stream());
    holders.push_back(part);
    TokenStream* wrapper = new TokenStream;
    wrapper->push_group(Delimiter::Bracket, *original, Span{});
    holders.push_back(wrapper);
    const std::string part_dump = dump_tokens(*part);
    if (original_first) {
      FailAfter no_memory(0);
      delete original;
      original = nullptr;
    }
    for (TokenStream*& holder : holders) {
      {
        FailAfter no_memory(0);
        delete holder;
        holder = nullptr;
      }
      if (original != nullptr) {
        EXPECT_EQ(print(*original), text);
        EXPECT_EQ(dump_tokens(*original), dump);
      }
      if (holders[1] != nullptr) {
        EXPECT_EQ(dump_tokens(*holders[1]), part_dump);
      }
      if (holders[2] != nullptr) {
        EXPECT_EQ(print((*holders[2])[0].stream()), text);
      }
    }
    FailAfter no_memory(0);
    delete original;
  }
}

}  // namespace
}  // namespace tamblor
