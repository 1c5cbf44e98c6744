// Configuration predicates (`cfg(...)`) as the compiler evaluates them before
// it calls an attribute macro.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokens/token_stream.h"

namespace tamblor::cli {

// The set of configuration options that are set: names (`test`, `unix`) and
// name-value pairs (`feature = "std"`, `target_os = "linux"`).
class CfgSet {
 public:
  // The options plain `rustc` sets for the platform this program was built
  // for, without optimisation: `debug_assertions`, `unix`, `target_os`, ...
  static CfgSet host_defaults();

  // Adds an option written as on rustc's command line: `NAME` or
  // `NAME="VALUE"`. False when `spec` is neither.
  bool add_spec(std::string_view spec);
  // Adds `name`, or the pair `name = "value"`.
  void add(std::string name, std::optional<std::string> value = std::nullopt);

  // Whether the option `name`, or the pair `name = "value"`, is set.
  bool has(std::string_view name) const;
  bool has(std::string_view name, std::string_view value) const;

 private:
  std::set<std::string, std::less<>> names_;
  std::set<std::pair<std::string, std::string>, std::less<>> pairs_;
};

// Evaluates the predicate held by `stream` (the contents of `cfg(...)`, or
// of the first argument of `cfg_attr(...)`): `NAME`, `NAME = "VALUE"`,
// `true`, `false`, `all(...)`, `any(...)`, `not(...)`. Nothing when the
// predicate is malformed.
std::optional<bool> eval_cfg(TokenView predicate, const CfgSet& set);

// The trees of `view`, for reading attributes and predicates by position.
std::vector<TokenTree> trees_of(TokenView view);

}  // namespace tamblor::cli
