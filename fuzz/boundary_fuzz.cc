// Fuzz target: the extern "C" entry, on raw request bytes and on calls made
// as the glue makes them (see tests/support/boundary_properties.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "support/boundary_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (tamblor::testing::Violation v =
          tamblor::testing::check_boundary(std::span<const uint8_t>(data, size))) {
    std::fprintf(stderr, "boundary property broken: %s\n", v->c_str());
    std::abort();
  }
  return 0;
}
