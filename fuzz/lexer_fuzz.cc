// Fuzz target: the lexer on arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/lexer_properties.h"

// Hands the bytes to the check unaltered, valid UTF-8 or not. A broken property is printed before
// the abort that the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tamblor::testing::Violation v = tamblor::testing::check_lex(text)) {
    std::fprintf(stderr, "lexer property broken: %s\n", v->c_str());
    std::abort();
  }
  return 0;
}
