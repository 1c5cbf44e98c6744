// What the nearest Cargo.toml says of the package a source file belongs to:
// its edition, and the crates it depends on (names a path may start with).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tokens/edition.h"

namespace tamblor::cli {

struct PackageManifest {
  // The manifest read; empty when no package manifest was found.
  std::filesystem::path path;
  // The package's edition: as written, inherited from the workspace, or
  // 2015 when it names none, as cargo reads it.
  Edition edition = Edition::k2015;
  // The names of its dependencies, as code names them (`-` as `_`).
  std::vector<std::string> dependencies;
};

// The manifest of the package holding `file`: the first Cargo.toml with a
// `[package]` table in the file's folder or a folder above it. A Cargo.toml
// that is not a regular file (a FIFO, a link to a device) or cannot be read
// is passed over, with a line saying why on `skipped`.
std::optional<PackageManifest> find_package_manifest(const std::filesystem::path& file,
                                                     std::vector<std::string>* skipped = nullptr);

}  // namespace tamblor::cli
