// Replays the inputs on which the macro entry's fuzz target once failed
// (fuzz/regressions/entry; read as tests/support/fuzz_input.h says).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "support/expansion_properties.h"
#include "support/fuzz_input.h"
#include "support/regression_corpus.h"

namespace tamblor::testing {
namespace {

TEST(EntryRegressionsTest, FormerFindingsKeepEveryProperty) {
  for (const auto& [name, bytes] : regression_inputs("entry")) {
    std::optional<EntryCase> c = entry_case_from_bytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!c) continue;
    const Violation v = check_entry(*c);
    EXPECT_FALSE(v) << name << ": " << v.value_or("");
  }
}

}  // namespace
}  // namespace tamblor::testing
