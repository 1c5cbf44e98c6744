// Deeply nested items through the extern "C" entry, numbered as the glue
// numbers them: decoding, expanding and encoding need no stack for nesting
// and end in a complete answer.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "support/boundary_properties.h"
#include "support/compiler_stack.h"
#include "support/host_tokens.h"
#include "support/wire_response.h"

namespace tamblor::testing {
namespace {

// The same encoded bytes go through the entry and back, and the decoded answer is compared with a
// direct call of invocation_handler on the same trees, so a cut or altered answer fails even with
// an ok status.
TEST(HostileRequestTest, DeepItemsGetCompleteAnswers) {
  constexpr size_t kMillion = 1000000;
  struct Case {
    const char* name;
    std::string attr;
    std::string item;
    const char* first_word;
  };
  // Nesting in the parameter type ends in a refusal, so the answer starts with `compile_error`;
  // nesting in an attribute leaves the handler acceptable, so the answer starts with the
  // attribute's `#`.
  const Case cases[] = {
      {.name = "a million groups as the parameter type",
       .attr = "",
       .item = "fn h(x: " + repeat("(", kMillion) + "u8" + repeat(")", kMillion) + ") -> String {}",
       .first_word = "compile_error"},
      {.name = "a million groups in an attribute of the handler",
       .attr = "init_fn = start",
       .item = "#[doc" + repeat("[", kMillion) + repeat("]", kMillion) + "] fn h() -> String {}",
       .first_word = "#"},
  };
  for (const Case& c : cases) {
    // A failing ASSERT returns from this lambda alone, so the loop still goes on to the next case.
    on_compiler_stack([&] {
      const wire::Request request = host_request(c.attr, c.item);
      Result<wire::ByteBuffer> bytes = wire::encode_request(request);
      ASSERT_TRUE(bytes) << c.name;
      const BoundaryAnswer answer = call_boundary(bytes->bytes());
      ASSERT_EQ(answer.status, kTamblorFfiOk) << c.name;
      Result<TokenStream> output = wire::decode_response(answer.bytes);
      ASSERT_TRUE(output) << c.name;
      ASSERT_FALSE(output->empty()) << c.name;
      const TokenTree& first = (*output)[0];
      // One field serves both shapes: the whole word for an identifier, its first character for
      // punctuation.
      EXPECT_TRUE(first.is_ident(c.first_word) || first.is_punct(c.first_word[0])) << c.name;
      EXPECT_TRUE(*output == invocation_handler(request.attr, request.input, request.call_site))
          << c.name;
    });
  }
}

}  // namespace
}  // namespace tamblor::testing
