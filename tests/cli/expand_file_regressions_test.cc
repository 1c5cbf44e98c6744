// Replays the files on which the command-line expander's fuzz target once
// failed (fuzz/regressions/expand_file), and hostile files written here.
#include <gtest/gtest.h>

#include <string>

#include "support/expand_file_properties.h"
#include "support/regression_corpus.h"

namespace tamblor::testing {
namespace {

TEST(ExpandFileRegressionsTest, FormerFindingsKeepEveryProperty) {
  for (const auto& [name, text] : regression_inputs("expand_file")) {
    const Violation v = check_expand_file(text);
    EXPECT_FALSE(v) << name << ": " << v.value_or("");
  }
}

TEST(ExpandFileRegressionsTest, HostileFilesKeepEveryProperty) {
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string cases[] = {
      "#[invocation_handler]\nfn h(x: " + repeat("Vec<", 10000) + "u8" + repeat(">", 10000) +
          ") -> String { x }\n",
      "#[invocation_handler]\nfn h(" + repeat("a: u8, ", 10000) + ") -> String {}\n",
      repeat("#[a]\n", 10000) + "#[invocation_handler]\nfn h() -> String { String::new() }\n",
      "#[invocation_handler(" + repeat("(", 10000) + repeat(")", 10000) + ")]\nfn h() -> String {}",
      "#[invocation_handler]\n" + repeat("(", 100000),
      "#[invocation_handler]",
      "fn f() { #[invocation_handler] }",
      "mod m { #[invocation_handler] fn h(x: String) -> String { x } #[invocation_handler] }",
  };
  for (const std::string& text : cases) {
    const Violation v = check_expand_file(text);
    EXPECT_FALSE(v) << text.substr(0, 60) << ": " << v.value_or("");
  }
}

}  // namespace
}  // namespace tamblor::testing
