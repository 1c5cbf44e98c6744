// The little JSON the diagnostics need.
#pragma once

#include <string>
#include <string_view>

namespace tamblor::cli {

// Appends `value` as a JSON string (quotes included).
void append_json_string(std::string& out, std::string_view value);

}  // namespace tamblor::cli
