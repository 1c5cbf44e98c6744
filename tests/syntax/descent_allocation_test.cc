// Running out of memory while nested parses are suspended: the parse ends
// with the exception that was thrown, whichever frame it was thrown in, and
// gives back every frame (the sanitizer build checks for leaks); unwinding,
// like reading, keeps to a small stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "support/compiler_stack.h"
#include "support/failing_new.h"
#include "syntax_test_support.h"

namespace tamblor::syntax {
namespace {

using tamblor::testing::FailAfter;
using tamblor::testing::Failure;
using tamblor::testing::repeat;
using tamblor::testing::run_on_small_stack;

TEST(DescentAllocationTest, AFailedAllocationEndsTheParseWithItsException) {
  if (!tamblor::testing::allocation_failures_work()) {
    GTEST_SKIP() << "operator new is not replaceable here";
  }
  const size_t n = 3000;
  const std::string sources[] = {
      // Frames in the first block.
      "fn f(x: Vec<Option<(u8, &[String])>>, (a, [b, ..]): T) -> Result<u8, E> {}",
      // Frames over several blocks: types, patterns, bounds.
      "fn f(x: " + repeat("Vec<", n) + "u8" + repeat(">", n) + ") {}",
      "fn f(" + repeat("&(", n) + "x" + repeat(")", n) + ": u8) {}",
      "fn f<T: " + repeat("A<Item: ", n) + "B" + repeat(">", n) + ">() {}",
  };
  run_on_small_stack([&] {
    for (const std::string& source : sources) {
      const std::string name = source.substr(0, 30);
      const TokenStream tokens = testing::lex_or_die(source);
      const long before = tamblor::testing::allocations_made;
      ASSERT_TRUE(FnItem::parse_whole(tokens, testing::call_site()).ok()) << name;
      const long total = tamblor::testing::allocations_made - before;
      auto fail_at = [&](long k) {
        for (const Failure how :
             {Failure::BadAlloc, Failure::StdException, Failure::NotAnException}) {
          Failure thrown = Failure::BadAlloc;
          bool threw = true;
          try {
            FailAfter fail(k, how);
            Result<FnItem> item = FnItem::parse_whole(tokens, testing::call_site());
            threw = false;
          } catch (const std::bad_alloc&) {
            thrown = Failure::BadAlloc;
          } catch (const std::logic_error&) {
            thrown = Failure::StdException;
          } catch (int) {
            thrown = Failure::NotAnException;
          }
          ASSERT_TRUE(threw) << name << ", allocation " << k << " of " << total;
          EXPECT_EQ(thrown, how) << name << ", allocation " << k;
        }
      };
      // Each allocation of the parse fails in turn (a sample of them when
      // there are many, and the last).
      const long step = std::max(1L, total / 64);
      for (long k = 0; k < total; k += step) fail_at(k);
      fail_at(total - 1);
      // Nothing of the failed parses is left to disturb the next one.
      EXPECT_TRUE(FnItem::parse_whole(tokens, testing::call_site()).ok()) << name;
    }
  });
}

}  // namespace
}  // namespace tamblor::syntax
