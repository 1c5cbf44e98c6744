// Where tamblor-expand writes: its output and its diagnostics pass here.
#pragma once

#include <cstdio>
#include <string_view>

namespace tamblor::cli {

// Writes `text` to `out`.
inline void write(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace tamblor::cli
