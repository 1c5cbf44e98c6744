// Package mode: `tamblor-expand` in a cargo package with no FILE expands one
// of its targets as cargo would build it, the crate's module files read from
// its root as the compiler finds them and printed as one text, each module
// inlined where it is declared.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "cli/options.h"
#include "cli/package.h"

namespace tamblor::cli {

// Expands (or with options.check, checks) the crate `request` selects,
// writing it to `out` and the diagnostics to `err`; exit statuses as
// expand_file's.
int expand_crate(const ExpandOptions& options, const CrateRequest& request, std::FILE* out,
                 std::FILE* err);

// The module files that cargo has the compiler read for `package` (a member
// of `workspace`): from the root of each of its targets, built as `cargo
// build` and `cargo test` build them with the default features, every file
// that a `mod` the configuration keeps names. Canonical paths.
std::set<std::filesystem::path> crate_module_files(const ExpandOptions& options,
                                                   const Workspace& workspace,
                                                   const Package& package);

}  // namespace tamblor::cli
