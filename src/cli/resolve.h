// Attribute paths resolved as the compiler resolves them in a crate: per
// module, through its `use` items (groups, renames, `self as`, globs),
// `extern crate ... as`, `crate::`, `self::`, `super::`, the crate's
// re-exports and the extern prelude of the package's dependencies (2018 and
// later), with crate-relative imports and `#[macro_use]` in 2015.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/item_attrs.h"
#include "cli/scope.h"
#include "tokens/edition.h"

namespace tamblor::cli {

class CrateScopes final : public ScopeResolver {
 public:
  // `crates`: the crates of the extern prelude; `macro_crates`: those of
  // them that are the macro's crate (its name, or its rename).
  CrateScopes(Edition edition, std::set<std::string> crates, std::set<std::string> macro_crates);

  // Adds the facts of a file whose module is `module` (`a::b`, empty for the
  // crate root).
  void add(const std::string& module, const std::vector<ScopeEvent>& events);

  // Every name some import binds to the macro: the names to look for.
  std::set<std::string, std::less<>> macro_names() const;

  Answer resolve(std::string_view module, const std::vector<std::string_view>& segments,
                 bool rooted) const override;
  Answer resolve_import(std::string_view module, const Import& import) const override;

 private:
  struct Module {
    std::vector<Import> imports;
    std::set<std::string> modules;
    std::set<std::string> items;
    bool opaque = false;
  };
  // What a name or a path leads to.
  struct Target {
    enum class Kind { None, Maybe, Module, MacroCrate, Macro, Other };
    Kind kind = Kind::None;
    // For a module, its path.
    std::string module;
  };

  const Module* find(const std::string& key) const;
  Target in_module(const std::string& key, std::string_view name, int depth) const;
  Target first_segment(const std::string& key, std::string_view name, bool in_import,
                       int depth) const;
  Target follow(const std::string& key, const std::vector<std::string_view>& segments, bool rooted,
                bool in_import, int depth, std::string* error, size_t* failed) const;
  Target import_target(const std::string& key, const Import& import, int depth) const;

  Edition edition_;
  std::set<std::string> crates_;
  std::set<std::string> macro_crates_;
  std::map<std::string, Module> modules_;
  // `#[macro_use] extern crate` of the macro's crate at the crate root.
  bool macro_use_ = false;
};

}  // namespace tamblor::cli
