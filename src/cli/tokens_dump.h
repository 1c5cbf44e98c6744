// `tamblor-expand --tokens FILE`: the token trees of a Rust source file; and
// `--streams`: the streams a handler's macro call receives.
#pragma once

#include <cstdio>
#include <string>

#include "base/span.h"
#include "tokens/edition.h"
#include "tokens/token_stream.h"

namespace tamblor::cli {

// Lexes the file at `path` (`-`: standard input) as `edition` and writes its token dump to `out`.
// A file that cannot be read or lexed gives `FILE:L:C: error: DESCRIPTION`
// on `err`. Returns the process exit status: 0, or 2 on failure.
int run_tokens_dump(const std::string& path, std::FILE* out, std::FILE* err,
                    Edition edition = Edition::k2021);

// Appends to `out` the streams of one macro call as the probe macro in
// tools/stream_probe prints them: `call_site LO..HI`, `attr`, a line per tree
// of `attr`, `item`, a line per tree of `item`, `end`.
void dump_macro_call(std::string& out, const Span& call_site, TokenView attr, TokenView item);

}  // namespace tamblor::cli
