// Test helper: the inputs on which a fuzz target once failed, kept in
// fuzz/regressions/TARGET/ so that the unit tests replay them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tamblor::testing {

// (file name, contents) of every file in fuzz/regressions/`target` but the
// hidden ones, sorted.
inline std::vector<std::pair<std::string, std::string>> regression_inputs(const char* target) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::filesystem::path dir =
      std::filesystem::path(TAMBLOR_SOURCE_DIR) / "fuzz" / "regressions" / target;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with('.')) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    out.push_back({entry.path().filename().string(), std::move(bytes).str()});
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tamblor::testing
