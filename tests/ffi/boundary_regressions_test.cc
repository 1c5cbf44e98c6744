// Replays the inputs on which the boundary's fuzz target once failed
// (fuzz/regressions/boundary; read as tests/support/boundary_properties.h
// says).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "support/boundary_properties.h"
#include "support/regression_corpus.h"

namespace tamblor::testing {
namespace {

TEST(BoundaryRegressionsTest, FormerFindingsKeepEveryProperty) {
  for (const auto& [name, bytes] : regression_inputs("boundary")) {
    const Violation v = check_boundary(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_FALSE(v) << name << ": " << v.value_or("");
  }
}

}  // namespace
}  // namespace tamblor::testing
