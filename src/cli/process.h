// The programs tamblor-expand runs (the compiler, for its configuration,
// cargo, for a package's facts, and rustfmt): found on PATH, and run either
// through the shell or, with an argument vector, directly; rustfmt as a
// filter fed through a pipe, which ends with the expander.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tokens/edition.h"

namespace tamblor::cli {

// The first executable file named `program` in a folder of PATH.
std::optional<std::string> find_on_path(std::string_view program);

// `s` as one word of a shell command line, whatever characters it holds.
std::string shell_quoted(std::string_view s);

// What the shell command `command` wrote on standard output, and whether it
// exited with status 0; nothing when it could not be started.
struct CommandOutput {
  std::string text;
  bool succeeded = false;
};
std::optional<CommandOutput> run_command(const std::string& command);

// Runs `argv[0]` (found on PATH when it holds no `/`) with the arguments
// `argv`, no shell involved, standard input empty. Its standard output, its
// standard error in `errors` when given, and whether it exited with status
// 0; nothing when it could not be started.
std::optional<CommandOutput> run_program(const std::vector<std::string>& argv,
                                         std::string* errors = nullptr);

// `text` formatted by rustfmt (on PATH) for `edition`, or nothing (with a
// warning on `err`).
std::optional<std::string> rustfmt(const std::string& text, Edition edition, std::FILE* err);

}  // namespace tamblor::cli
