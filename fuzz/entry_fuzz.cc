// Fuzz target: the macro entry on an attribute stream and an item stream
// built from arbitrary bytes (see tests/support/fuzz_input.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "support/expansion_properties.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<tamblor::testing::EntryCase> c =
      tamblor::testing::entry_case_from_bytes(std::span<const uint8_t>(data, size));
  if (!c) return -1;  // not an input the compiler can hand over
  if (tamblor::testing::Violation v = tamblor::testing::check_entry(*c)) {
    std::fprintf(stderr, "macro entry property broken: %s\n", v->c_str());
    std::abort();
  }
  return 0;
}
