// Configuration predicates (`cfg(...)`) as the compiler evaluates them before
// it calls an attribute macro, and the configuration they are judged on.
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
  // What plain `rustc --print cfg` prints on the platform this program was
  // built for (a table of the common hosts, kept from the compiler's own
  // output): `debug_assertions`, `unix`, `target_os`, `target_feature`...
  static CfgSet host_defaults();
  // The same for the target `triple`, when the table has it.
  static std::optional<CfgSet> builtin(std::string_view triple);
  // The options of `rustc --print cfg` output: one `NAME` or `NAME="VALUE"`
  // a line. Nothing when a line is neither.
  static std::optional<CfgSet> from_print_cfg(std::string_view text);

  // Adds an option written as on rustc's command line: `NAME` or
  // `NAME="VALUE"`. False when `spec` is neither.
  bool add_spec(std::string_view spec);
  // Adds `name`, or the pair `name = "value"`.
  void add(std::string name, std::optional<std::string> value = std::nullopt);
  // Adds every option of `other`.
  void add_all(const CfgSet& other);

  // Whether the option `name`, or the pair `name = "value"`, is set.
  bool has(std::string_view name) const;
  bool has(std::string_view name, std::string_view value) const;

 private:
  std::set<std::string, std::less<>> names_;
  std::set<std::pair<std::string, std::string>, std::less<>> pairs_;
};

// The configuration to judge `cfg` on, worked out the first time it is
// asked for: either a given set, or what the compiler on PATH prints for
// the host or a target (`rustc --print cfg [--target TRIPLE]`) with more
// options added, falling back to the built-in table when rustc cannot be
// run.
class CfgSource {
 public:
  explicit CfgSource(CfgSet set);
  static CfgSource from_rustc(std::string target, CfgSet extra);

  const CfgSet& get();
  // After get(): why the compiler's configuration could not be used (empty
  // when it was, or when a set was given), and whether nothing could be
  // (an unknown target with no compiler to ask).
  const std::string& note() const { return note_; }
  bool failed() const { return failed_; }

 private:
  CfgSource() = default;

  std::optional<CfgSet> set_;
  bool ask_rustc_ = false;
  std::string target_;
  CfgSet extra_;
  std::string note_;
  bool failed_ = false;
};

// Evaluates the predicate held by `stream` (the contents of `cfg(...)`, or
// of the first argument of `cfg_attr(...)`): `NAME`, `NAME = "VALUE"` (the
// value in any string literal form), `true`, `false`, `all(...)`,
// `any(...)`, `not(...)`. Nothing when the predicate is malformed.
std::optional<bool> eval_cfg(TokenView predicate, const CfgSet& set);

// The configuration names that stable rustc refuses in a predicate
// (`cfg(version(...))`: "`cfg(version)` is experimental and subject to
// change"), and the first of them that `predicate` uses, when one does.
bool is_gated_cfg(std::string_view name);
std::optional<TokenTree> gated_cfg_in(TokenView predicate);
// Where a configuration name that stable refuses may stand in `text`: the
// byte offset of each such word in the parentheses after a `cfg`,
// `cfg_attr` or `cfg!` (comments and literals not told apart: the lexer
// keeps nothing for those).
std::vector<size_t> gated_cfg_mentions(std::string_view text);

// The trees of `view`, for reading attributes and predicates by position.
std::vector<TokenTree> trees_of(TokenView view);

}  // namespace tamblor::cli
