// Fuzz target: the command-line expander on a file of arbitrary bytes (see
// tests/support/expand_file_properties.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/expand_file_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tamblor::testing::Violation v = tamblor::testing::check_expand_file(text)) {
    std::fprintf(stderr, "expander property broken: %s\n", v->c_str());
    std::abort();
  }
  return 0;
}
