// `tamblor-expand FILE`: the file with every `#[invocation_handler]` item
// replaced by the macro's expansion, and the compiler's diagnostics for the
// handlers the macro refuses; `tamblor-expand --check FILE|DIR...`: the
// diagnostics of many files. Its parts: the command line (cli/options.h),
// the inputs it names (cli/inputs.h) and the expander of one file's text
// (cli/expander.h).
#pragma once

#include <cstdio>

#include "cli/expander.h"
#include "cli/inputs.h"
#include "cli/options.h"

namespace tamblor::cli {

// Reads the command line (`argv[0]` is the program) and runs what it asks
// for; returns the exit status.
int run_expand(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace tamblor::cli
