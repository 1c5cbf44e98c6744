// The inputs tamblor-expand reads: a file (mapped into memory when it can
// be), standard input, and for `--check` every source file under a folder.
// Each input's package (its nearest Cargo.toml) gives the edition and the
// crates it is read with; the expander (cli/expander.h) does the rest.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"

namespace tamblor::cli {

// Expands the file `options.path` (standard input is `in`), writing the
// result to `out` and the diagnostics to `err`. Returns 0, 1 when the macro
// refused a handler (the output then holds its compile-error invocation), or
// 2 when the input is unusable (nothing is written to `out`).
int expand_file(const ExpandOptions& options, std::FILE* in, std::FILE* out, std::FILE* err);

// `--check` over `inputs`: each file, and every `.rs` file under each
// directory (hidden folders and `target` folders left out), in order; the
// diagnostics name each file. A file under a directory that is in a cargo
// package is left out, with a warning, when no crate of the package reads
// it as a module. Returns the highest exit status of them.
int check_inputs(const ExpandOptions& options, const std::vector<std::string>& inputs,
                 std::FILE* in, std::FILE* err);

}  // namespace tamblor::cli
