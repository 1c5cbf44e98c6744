#include "cli/cfg.h"

#include <vector>

namespace tamblor::cli {
namespace {

// Predicates nest through groups; deeper ones are refused as malformed
// rather than risking the native stack.
constexpr int kMaxDepth = 128;

// The value of a string literal token without escapes, or nothing.
std::optional<std::string> plain_string(TokenTree t) {
  if (!t.is_literal() || t.literal_kind() != LiteralKind::Str) return std::nullopt;
  const std::string_view text = t.text();
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string value(text.substr(1, text.size() - 2));
  if (value.find('\\') != std::string::npos) return std::nullopt;
  return value;
}

std::optional<bool> eval_range(const std::vector<TokenTree>& s, size_t lo, size_t hi,
                               const CfgSet& set, int depth);

// `all(...)` / `any(...)` / `not(...)` contents: comma-separated predicates.
std::optional<bool> eval_list(TokenView contents, std::string_view op, const CfgSet& set,
                              int depth) {
  const std::vector<TokenTree> list = trees_of(contents);
  std::vector<bool> values;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && !list[i].is_punct(',')) continue;
    if (i == start) {
      // Only the last entry may be empty (a trailing comma, or no entry).
      if (i == list.size()) break;
      return std::nullopt;
    }
    std::optional<bool> v = eval_range(list, start, i, set, depth + 1);
    if (!v) return std::nullopt;
    values.push_back(*v);
    start = i + 1;
  }
  if (op == "not") {
    if (values.size() != 1) return std::nullopt;
    return !values[0];
  }
  bool all = op == "all";
  for (bool v : values) {
    if (all && !v) return false;
    if (!all && v) return true;
  }
  return all;
}

std::optional<bool> eval_range(const std::vector<TokenTree>& s, size_t lo, size_t hi,
                               const CfgSet& set, int depth) {
  if (depth > kMaxDepth || hi <= lo || !s[lo].is_ident()) return std::nullopt;
  const TokenTree name = s[lo];
  if (hi - lo == 1) {
    if (!name.is_raw() && name.text() == "true") return true;
    if (!name.is_raw() && name.text() == "false") return false;
    return set.has(name.text());
  }
  if (hi - lo == 2 && s[lo + 1].is_group(Delimiter::Parenthesis) && !name.is_raw() &&
      (name.text() == "all" || name.text() == "any" || name.text() == "not")) {
    return eval_list(s[lo + 1].stream(), name.text(), set, depth);
  }
  if (hi - lo == 3 && s[lo + 1].is_punct('=')) {
    std::optional<std::string> value = plain_string(s[lo + 2]);
    if (!value) return std::nullopt;
    return set.has(name.text(), *value);
  }
  return std::nullopt;
}

}  // namespace

CfgSet CfgSet::host_defaults() {
  CfgSet set;
  set.add("debug_assertions");
  set.add("panic", "unwind");
#if defined(__unix__) || defined(__APPLE__)
  set.add("unix");
  set.add("target_family", "unix");
#endif
#if defined(_WIN32)
  set.add("windows");
  set.add("target_family", "windows");
  set.add("target_os", "windows");
#elif defined(__linux__)
  set.add("target_os", "linux");
  set.add("target_env", "gnu");
  set.add("target_vendor", "unknown");
#elif defined(__APPLE__)
  set.add("target_os", "macos");
  set.add("target_vendor", "apple");
#elif defined(__FreeBSD__)
  set.add("target_os", "freebsd");
#endif
#if defined(__x86_64__) || defined(_M_X64)
  set.add("target_arch", "x86_64");
#elif defined(__aarch64__) || defined(_M_ARM64)
  set.add("target_arch", "aarch64");
#elif defined(__i386__)
  set.add("target_arch", "x86");
#elif defined(__arm__)
  set.add("target_arch", "arm");
#elif defined(__riscv)
  set.add("target_arch", "riscv64");
#endif
  set.add("target_pointer_width", sizeof(void*) == 8 ? "64" : "32");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  set.add("target_endian", "big");
#else
  set.add("target_endian", "little");
#endif
  return set;
}

void CfgSet::add(std::string name, std::optional<std::string> value) {
  if (value) {
    pairs_.emplace(std::move(name), std::move(*value));
  } else {
    names_.insert(std::move(name));
  }
}

bool CfgSet::add_spec(std::string_view spec) {
  auto is_name = [](std::string_view n) {
    if (n.empty() || !((n[0] >= 'a' && n[0] <= 'z') || (n[0] >= 'A' && n[0] <= 'Z') || n[0] == '_'))
      return false;
    for (char c : n) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
        return false;
    }
    return true;
  };
  size_t eq = spec.find('=');
  if (eq == std::string_view::npos) {
    if (!is_name(spec)) return false;
    add(std::string(spec));
    return true;
  }
  std::string_view name = spec.substr(0, eq);
  std::string_view value = spec.substr(eq + 1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (!is_name(name) || value.size() < 2 || value.front() != '"' || value.back() != '"') {
    return false;
  }
  add(std::string(name), std::string(value.substr(1, value.size() - 2)));
  return true;
}

bool CfgSet::has(std::string_view name) const { return names_.find(name) != names_.end(); }

bool CfgSet::has(std::string_view name, std::string_view value) const {
  return pairs_.find(std::pair<std::string, std::string>(name, value)) != pairs_.end();
}

std::vector<TokenTree> trees_of(TokenView view) {
  std::vector<TokenTree> out;
  for (TokenTree t : view) out.push_back(t);
  return out;
}

std::optional<bool> eval_cfg(TokenView trees, const CfgSet& set) {
  const std::vector<TokenTree> predicate = trees_of(trees);
  if (!predicate.empty() && predicate.back().is_punct(',')) {
    // `cfg(x,)` is allowed.
    return eval_range(predicate, 0, predicate.size() - 1, set, 0);
  }
  return eval_range(predicate, 0, predicate.size(), set, 0);
}

}  // namespace tamblor::cli
