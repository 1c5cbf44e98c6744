// Faults inside the library while it serves a call: whatever fails, the
// extern "C" entry returns a status and a description, never an exception,
// and a call that reports success has produced the complete answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ffi/boundary.h"
#include "ffi/wire_format.h"
#include "support/failing_new.h"
#include "support/host_tokens.h"
#include "support/own_host.h"

namespace tamblor {
namespace {

using testing::FailAfter;
using testing::Failure;

struct Answer {
  uint32_t status = 0;
  std::string bytes;
};

// Calls the entry; with `fail_after`, allocations fail inside the call as
// FailAfter(fail_after, how) makes them.
Answer call(const std::vector<uint8_t>& request, long fail_after = -1,
            Failure how = Failure::BadAlloc) {
  uint8_t* data = nullptr;
  size_t len = 0;
  Answer a;
  {
    FailAfter fail(fail_after, how);
    a.status = tamblor_ffi_expand(tamblor::testing::OwnHost().get(), request.data(), request.size(),
                                  &data, &len);
  }
  if (data != nullptr) a.bytes.assign(reinterpret_cast<const char*>(data), len);
  tamblor_ffi_free(data, len);
  return a;
}

std::vector<uint8_t> request_bytes(const char* attr, const char* item) {
  Result<wire::ByteBuffer> encoded = wire::encode_request(testing::host_request(attr, item));
  EXPECT_TRUE(encoded);
  return std::vector<uint8_t>(encoded->bytes().begin(), encoded->bytes().end());
}

struct Case {
  const char* name;
  const char* attr;
  const char* item;
};
const Case kCases[] = {
    {.name = "handler with init",
     .attr = "init_fn = start",
     .item = "#[inline] pub fn greet(name: String) -> String { name }"},
    {.name = "refused item", .attr = "", .item = "struct S;"},
    {.name = "refused type", .attr = "", .item = "fn h(x: &[(u8, Vec<u8>)]) -> i32 {}"},
    {.name = "bad attribute", .attr = "init_fn = 1", .item = "fn h() -> Vec<u8> {}"},
};

// Out of memory at each allocation in turn: the call reports it, or succeeds
// with exactly the answer it gives when memory is plentiful.
TEST(BoundaryFailureTest, OutOfMemoryAtAnyPointIsReported) {
  if (!testing::allocation_failures_work()) GTEST_SKIP() << "operator new is not replaceable here";
  for (const Case& c : kCases) {
    const std::vector<uint8_t> request = request_bytes(c.attr, c.item);
    const Answer expected = call(request);
    ASSERT_EQ(expected.status, kTamblorFfiOk) << c.name << ": " << expected.bytes;
    long failures = 0;
    for (long n = 0;; ++n) {
      const Answer got = call(request, n);
      if (got.status == kTamblorFfiOk) {
        EXPECT_EQ(got.bytes, expected.bytes) << c.name << " failing after " << n;
        break;
      }
      ++failures;
      ASSERT_EQ(got.status, kTamblorFfiInternalError) << c.name << " failing after " << n;
      EXPECT_EQ(got.bytes, "out of memory") << c.name << " failing after " << n;
    }
    EXPECT_GT(failures, 0) << c.name;
  }
}

// A fault of another kind, at each point in turn, is reported with what it
// says of itself.
TEST(BoundaryFailureTest, AnyExceptionIsReported) {
  if (!testing::allocation_failures_work()) GTEST_SKIP() << "operator new is not replaceable here";
  struct Kind {
    Failure failure;
    const char* detail;
  };
  const Kind kinds[] = {
      {Failure::StdException, "uncaught exception: injected fault"},
      {Failure::NotAnException, "uncaught exception of unknown type"},
  };
  const Case& c = kCases[0];
  const std::vector<uint8_t> request = request_bytes(c.attr, c.item);
  const Answer expected = call(request);
  for (const Kind& kind : kinds) {
    for (long n = 0;; ++n) {
      const Answer got = call(request, n, kind.failure);
      if (got.status == kTamblorFfiOk) {
        EXPECT_EQ(got.bytes, expected.bytes) << kind.detail << " after " << n;
        EXPECT_GT(n, 0);
        break;
      }
      ASSERT_EQ(got.status, kTamblorFfiInternalError) << kind.detail << " after " << n;
      EXPECT_EQ(got.bytes, kind.detail) << " after " << n;
    }
  }
}

}  // namespace
}  // namespace tamblor
