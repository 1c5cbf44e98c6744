// What a run of the expander printed to its two streams, and its status.
#pragma once

#include <cstdio>
#include <string>

namespace tamblor {

struct CapturedRun {
  int status = 0;
  std::string out;
  std::string err;
  bool operator==(const CapturedRun&) const = default;
};

// The whole of `f`, a temporary file written so far, which is then closed.
inline std::string read_back(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

}  // namespace tamblor
