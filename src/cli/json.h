// The little JSON the expander needs: strings written for diagnostics, and
// documents read back from the programs it runs (`cargo metadata`).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamblor::cli {

// Appends `value` as a JSON string (quotes included).
void append_json_string(std::string& out, std::string_view value);

// A JSON value. Numbers are kept as written.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  // A string's value, or a number's text.
  std::string text;
  // An array's items, or an object's values, whose keys are `keys`.
  std::vector<JsonValue> items;
  std::vector<std::string> keys;

  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }
  // The member `key` of an object; nullptr when there is none.
  const JsonValue* get(std::string_view key) const;
  // The member `key` as a string, or nothing.
  std::optional<std::string> string_at(std::string_view key) const;
};

// Reads one JSON document (surrounding whitespace allowed); nothing when it
// is not valid JSON or nests deeper than `max_depth`.
std::optional<JsonValue> parse_json(std::string_view text, size_t max_depth = 256);

}  // namespace tamblor::cli
