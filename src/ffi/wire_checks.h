// The checks of records read from the wire, shared by the readers of
// requests and lexed names (wire_decode.cc) and of responses (the tests'
// support/wire_response.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ffi/wire_format.h"

namespace tamblor::wire::checks {

// One stream's arrays, as they lie in the input.
struct RawStream {
  // Not necessarily aligned: read with memcpy.
  const uint8_t* records = nullptr;
  uint32_t count = 0;
  std::string_view store;
};

// The stream that starts at `*pos`; moves `*pos` past it.
Result<RawStream> read_raw(Bytes bytes, size_t* pos);

// " at record I", for the descriptions of faults.
std::string at_record(uint32_t i);

// Checks record `r` (number `i`, the innermost open group's contents ending
// at `end`) against `store`; Text records are allowed with `allow_text`. On
// success `*text` is its text (for an identifier, a literal or a Text
// record).
Result<bool> check_record(const TokenRecord& r, uint32_t i, uint32_t end, std::string_view store,
                          bool allow_text, std::string_view* text);

}  // namespace tamblor::wire::checks
