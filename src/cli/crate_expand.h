// Package mode: `tamblor-expand` in a cargo package with no FILE expands one
// of its targets as cargo would build it, the crate's module files read from
// its root as the compiler finds them and printed as one text, each module
// inlined where it is declared.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/expand.h"
#include "cli/package.h"

namespace tamblor::cli {

// Which package and target, as cargo's options say.
struct CrateRequest {
  // `--manifest-path`; without it, the Cargo.toml of the current folder or
  // the nearest one above.
  std::optional<std::filesystem::path> manifest_path;
  // `-p NAME`.
  std::string package;
  // `--lib`, `--bin NAME`, `--test NAME`, `--example NAME`, `--bench NAME`:
  // the kind (`lib`, `bin`, `test`, `example`, `bench`) and name; empty for
  // the default (the library, else the only binary).
  std::string kind;
  std::string name;
  // `--tests`: the crate built as a test (`cfg(test)` holds, tests stay).
  bool tests = false;
  FeatureRequest features;
  // The item to print (`handlers::greeting`); empty for the whole crate.
  std::string item;
  // Whether to ask cargo for the package's facts (else its manifests are
  // read).
  bool ask_cargo = true;
};

// Expands (or with options.check, checks) the crate `request` selects,
// writing it to `out` and the diagnostics to `err`; exit statuses as
// expand_file's.
int expand_crate(const ExpandOptions& options, const CrateRequest& request, std::FILE* out,
                 std::FILE* err);

}  // namespace tamblor::cli
