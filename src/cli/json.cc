/*
 * Writes strings as quoted JSON and parses JSON text into a tree of JsonValue nodes. Parsing is
 * recursive descent over a single cursor, which each reader method moves forward; a false return
 * from any of them travels straight up and ends the parse. Strings are decoded on the way in,
 * while numbers stay as text. Lookups on the finished tree scan an object's parallel key and item
 * lists.
 */
#include "cli/json.h"

#include <cstdint>

#include "tokens/chars.h"

namespace tamblor::cli {

// Appends to out without clearing it, so a caller can build a larger document piece by piece.
void append_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : value) {
    // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative and pass
    // the test for control characters below.
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace tamblor::cli

namespace tamblor::cli {
namespace {

class JsonReader {
 public:
  JsonReader(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {}

  bool document(JsonValue& out) {
    if (!value(out, 0)) return false;
    space();
    // Anything but whitespace after the top value fails the parse.
    return at_ == text_.size();
  }

 private:
  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool literal(std::string_view word) {
    // substr clamps at the end of the text, so a cut-off word compares unequal. The cursor moves
    // only on a match, which lets value() try one word after another.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool hex4(uint32_t& c) {
    if (at_ + 4 > text_.size()) return false;
    c = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      // Each digit shifts the earlier ones up: 00e9 goes 0, 0, 0xE, 0xE9.
      c <<= 4;
      if (h >= '0' && h <= '9') {
        c |= static_cast<uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        c |= static_cast<uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        c |= static_cast<uint32_t>(h - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  // Expects the cursor on the opening quote and leaves it after the closing one. Text that ends
  // before that quote fails.
  bool string(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ == text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t c1;
          if (!hex4(c1)) return false;
          if (c1 >= 0xD800 && c1 < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            uint32_t c2;
            if (!hex4(c2) || c2 < 0xDC00 || c2 >= 0xE000) return false;
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          } else if (c1 >= 0xD800 && c1 < 0xE000) {
            return false;
          }
          append_utf8(out, static_cast<char32_t>(c1));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool number(std::string& out) {
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    size_t digits = 0;
    while (at_ < text_.size() &&
           ((text_[at_] >= '0' && text_[at_] <= '9') || text_[at_] == '.' || text_[at_] == 'e' ||
            text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-')) {
      ++at_;
      ++digits;
    }
    out = std::string(text_.substr(start, at_ - start));
    // A lone minus sign fails, and so does a character that starts no value, since value() sends
    // whatever it does not recognise here.
    return digits > 0;
  }
  bool value(JsonValue& out, size_t depth) {
    // The top value has depth 0, so with a limit of 1, [1] parses and [[1]] fails. The limit also
    // bounds the recursion, and so the stack used.
    if (depth > max_depth_) return false;
    space();
    if (at_ == text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') {
      out.kind = JsonValue::Kind::Object;
      ++at_;
      space();
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return true;
      }
      while (true) {
        space();
        std::string key;
        if (at_ == text_.size() || text_[at_] != '"' || !string(key)) return false;
        space();
        if (at_ == text_.size() || text_[at_] != ':') return false;
        ++at_;
        // Key and item are pushed together, so keys[i] names items[i]. Duplicate keys are both
        // kept.
        out.keys.push_back(std::move(key));
        out.items.emplace_back();
        if (!value(out.items.back(), depth + 1)) return false;
        space();
        if (at_ < text_.size() && text_[at_] == ',') {
          ++at_;
          continue;
        }
        if (at_ < text_.size() && text_[at_] == '}') {
          ++at_;
          return true;
        }
        return false;
      }
    }
    if (c == '[') {
      out.kind = JsonValue::Kind::Array;
      ++at_;
      space();
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return true;
      }
      while (true) {
        out.items.emplace_back();
        if (!value(out.items.back(), depth + 1)) return false;
        space();
        if (at_ < text_.size() && text_[at_] == ',') {
          ++at_;
          continue;
        }
        if (at_ < text_.size() && text_[at_] == ']') {
          ++at_;
          return true;
        }
        return false;
      }
    }
    if (c == '"') {
      out.kind = JsonValue::Kind::String;
      return string(out.text);
    }
    if (literal("true") || literal("false")) {
      out.kind = JsonValue::Kind::Bool;
      // Both words end in e; the letter before it is u in true and s in false.
      out.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
      return true;
    }
    // Leaves kind as the fresh JsonValue had it.
    if (literal("null")) return true;
    out.kind = JsonValue::Kind::Number;
    return number(out.text);
  }

  std::string_view text_;
  size_t max_depth_;
  size_t at_ = 0;
};

}  // namespace

// The first of duplicate keys wins. The pointer goes into items, so it lasts only as long as that
// list is unchanged.
const JsonValue* JsonValue::get(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (size_t i = 0; i < keys.size() && i < items.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

// A missing key and a value that is not a string both give nullopt.
std::optional<std::string> JsonValue::string_at(std::string_view key) const {
  const JsonValue* v = get(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->text;
}

std::optional<JsonValue> parse_json(std::string_view text, size_t max_depth) {
  JsonValue out;
  JsonReader reader(text, max_depth);
  // On failure the partly filled tree is dropped, so callers never see it.
  if (!reader.document(out)) return std::nullopt;
  return out;
}

}  // namespace tamblor::cli
