// What tamblor-expand knows of a cargo package: its targets (each a crate
// with a root file and an edition), its features and its dependencies as
// code names them. The facts come from `cargo metadata` when cargo is on
// PATH, else from the manifests read as TOML, with cargo's defaults.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tokens/edition.h"

namespace tamblor::cli {

// One crate that cargo builds of a package.
struct CrateTarget {
  // The target's name, as `--bin NAME` names it.
  std::string name;
  // As cargo names them: `lib`, `rlib`, `cdylib`, `proc-macro`..., `bin`,
  // `test`, `example`, `bench`, `custom-build`.
  std::vector<std::string> kinds;
  std::filesystem::path root;
  Edition edition = Edition::k2015;
  std::vector<std::string> required_features;

  // A library of any crate type (a proc macro included).
  bool is_lib() const;
  bool is(const std::string& kind) const;
};

struct PackageDependency {
  // The package depended on, and the name code gives it: its rename, or the
  // package's name, `-` as `_`.
  std::string package;
  std::string name;
  // `normal`, `dev` or `build`.
  std::string kind = "normal";
  bool optional = false;
};

struct Package {
  std::string name;
  std::filesystem::path manifest;
  Edition edition = Edition::k2015;
  std::vector<CrateTarget> targets;
  // `[features]`, with the implicit feature of each optional dependency
  // that no feature names as `dep:NAME`.
  std::map<std::string, std::vector<std::string>> features;
  std::vector<PackageDependency> dependencies;

  std::filesystem::path dir() const { return manifest.parent_path(); }
};

struct Workspace {
  // The folder that cargo runs the compiler in: paths in diagnostics are
  // relative to it.
  std::filesystem::path root;
  std::vector<Package> members;
  // Where the facts came from: `cargo metadata` or the manifests.
  bool from_cargo = false;
};

// The manifest cargo would use when run in `dir`: the first Cargo.toml in
// it or a folder above.
std::optional<std::filesystem::path> find_manifest(const std::filesystem::path& dir);

// The workspace that the manifest `manifest` belongs to, with its members.
// Asks cargo when it is on PATH (and `ask_cargo`), else reads the manifests;
// false with the reason in `error` when neither works.
bool load_workspace(const std::filesystem::path& manifest, bool ask_cargo, Workspace& out,
                    std::string& error);

// The manifests read as TOML only.
bool read_workspace_manifests(const std::filesystem::path& manifest, Workspace& out,
                              std::string& error);

// Which features to enable, as cargo's options say.
struct FeatureRequest {
  // `--features`: names separated by commas or spaces; `DEP/FEATURE` too.
  std::vector<std::string> features;
  bool all = false;
  bool no_default = false;
};

// The features cargo enables for `package` on `request` (each set as
// `feature = "NAME"`); false with cargo's error when a requested feature
// does not exist.
bool resolve_features(const Package& package, const FeatureRequest& request,
                      std::set<std::string>& enabled, std::string& error);

}  // namespace tamblor::cli
