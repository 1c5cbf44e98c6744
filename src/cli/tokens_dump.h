// `tamblor-expand --tokens FILE`: the token trees of a Rust source file.
#pragma once

#include <cstdio>
#include <string>

#include "tokens/edition.h"

namespace tamblor::cli {

// Lexes the file at `path` as `edition` and writes its token dump to `out`.
// A file that cannot be read or lexed gives `FILE:L:C: error: DESCRIPTION`
// on `err`. Returns the process exit status: 0, or 2 on failure.
int run_tokens_dump(const std::string& path, std::FILE* out, std::FILE* err,
                    Edition edition = Edition::k2021);

}  // namespace tamblor::cli
