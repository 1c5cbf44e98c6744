// The programs tamblor-expand runs (the compiler, for its configuration, and
// rustfmt): found on PATH; the compiler through the shell, rustfmt as a filter
// fed through a pipe.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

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

// `text` formatted by rustfmt (on PATH) for `edition`, or nothing (with a
// warning on `err`).
std::optional<std::string> rustfmt(const std::string& text, Edition edition, std::FILE* err);

}  // namespace tamblor::cli
