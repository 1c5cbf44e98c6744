// The Rust editions, in order: what lexes as a token and what is a keyword
// depend on the edition of the code being read.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamblor {

enum class Edition : uint8_t { k2015, k2018, k2021, k2024 };

// The edition named `name` ("2015", "2018", "2021" or "2024"); false for
// any other text.
inline bool parse_edition(std::string_view name, Edition& edition) {
  if (name == "2015") {
    edition = Edition::k2015;
  } else if (name == "2018") {
    edition = Edition::k2018;
  } else if (name == "2021") {
    edition = Edition::k2021;
  } else if (name == "2024") {
    edition = Edition::k2024;
  } else {
    return false;
  }
  return true;
}

// The edition's name, "2015" to "2024".
inline const char* edition_name(Edition edition) {
  switch (edition) {
    case Edition::k2015:
      return "2015";
    case Edition::k2018:
      return "2018";
    case Edition::k2021:
      return "2021";
    case Edition::k2024:
      break;
  }
  return "2024";
}

}  // namespace tamblor
