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

// A lifetime reaches the macro as `'` and an identifier that both carry the
// lifetime's span; in a nested handler that the macro refuses, the lifetime
// once leaked out of the replaced item (`… } 'static str`).
TEST(ExpandFileRegressionsTest, LifetimesInANestedHandlerAreReplacedWithIt) {
  const std::string path = scratch_path(".rs");
  ASSERT_TRUE(write_file(path,
                         "#[invocation_handler]\n"
                         "fn g() -> String {\n"
                         "    #[invocation_handler]\n"
                         "    fn i(x: &'static str) -> String { x.into() }\n"
                         "    let s: &'static str = \"\";\n"
                         "    String::new()\n"
                         "}\n"));
  const ExpandRun run = run_expander(path);
  std::remove(path.c_str());
  EXPECT_EQ(run.status, cli::kExitRefused);
  EXPECT_EQ(run.out.substr(0, run.out.find("\n\n")),
            "fn g() -> String {\n"
            "    compile_error ! { \"Incorrect argument type - only Vec<u8> and String are "
            "supported\" }\n"
            "    let s: &'static str = \"\";\n"
            "    String::new()\n"
            "}");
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
