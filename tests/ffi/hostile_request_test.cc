// Deeply nested items through the extern "C" entry, numbered as the glue
// numbers them: decoding, expanding and encoding need no stack for nesting
// and end in a complete answer.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "support/boundary_properties.h"
#include "support/host_tokens.h"

namespace tamblor::testing {
namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Runs `body` on a thread with the stack the compiler gives a macro (8 MiB).
void on_compiler_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 << 20);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(HostileRequestTest, DeepItemsGetCompleteAnswers) {
  constexpr size_t kMillion = 1000000;
  struct Case {
    const char* name;
    std::string attr;
    std::string item;
    const char* first_word;
  };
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
      EXPECT_TRUE(first.is_ident(c.first_word) || first.is_punct(c.first_word[0])) << c.name;
      EXPECT_TRUE(*output == invocation_handler(request.attr, request.input, request.call_site))
          << c.name;
    });
  }
}

}  // namespace
}  // namespace tamblor::testing
