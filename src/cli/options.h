// tamblor-expand's command line: what it can ask for, its help text, and
// reading it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cfg.h"
#include "cli/package.h"
#include "tokens/edition.h"

namespace tamblor::cli {

// What the command line asked for.
struct ExpandOptions {
  // The source file; "-" for standard input.
  std::string path;
  // Print only the diagnostics.
  bool check = false;
  // Diagnostics as JSON lines, as `rustc --error-format=json`.
  bool json = false;
  // Diagnostics in the compiler's colours: `--color`, or on a terminal
  // (resolved by resolve_colour).
  bool color = false;
  // Format the output with rustfmt when it is on PATH.
  bool fmt = false;
  // Print the streams the macro is handed instead of the expansion.
  bool streams = false;
  // The edition to read the file as; without one, the edition of the
  // package the file belongs to (its nearest Cargo.toml), else 2021.
  std::optional<Edition> edition;
  // The configuration `cfg` is judged on, unless `ask_rustc`: then what
  // `rustc --print cfg` prints for `target` (the host when empty), with
  // `extra_cfg` added.
  CfgSet cfg = CfgSet::host_defaults();
  bool ask_rustc = false;
  std::string target;
  CfgSet extra_cfg;
  // Crates that attribute paths may start with, beside those of the
  // package's manifest (`--extern`).
  std::vector<std::string> crates;
};

// Package mode: which package and target, as cargo's options say.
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

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitBadInput = 2;

// The configuration `cfg` is judged on, as `options` ask.
CfgSource cfg_source(const ExpandOptions& options);

// What a command line asks for.
struct CommandLine {
  enum class Action {
    // Expand `options.path`.
    kExpand,
    // Check every input of `inputs` (`--check`).
    kCheck,
    // Print the token trees of `tokens_path` (`--tokens`).
    kTokens,
    // Expand (or check) the crate of a package: `crate`.
    kCrate,
    // Print the help text or the version.
    kHelp,
    kVersion,
    // Say what is wrong (`error`) and how the tool is used.
    kUsageError,
  };
  Action action = Action::kExpand;
  ExpandOptions options;
  std::vector<std::string> inputs;
  std::string tokens_path;
  CrateRequest crate;
  std::string error;
  // `--color`: "auto" (the default), "always" or "never".
  std::string color = "auto";
};

// Whether diagnostics are coloured, for `--color WHEN`: `always` and `never`
// say; `auto` colours when `NO_COLOR` is unset or empty and either
// `CLICOLOR_FORCE` is set (and not `0`) or `stderr_is_terminal`.
bool resolve_colour(std::string_view when, bool stderr_is_terminal);

// Reads the command line (`argv[0]` is the program). An option that asks for
// help or the version, or the first fault, ends the reading.
CommandLine parse_command_line(int argc, char** argv);

// The help text (`--help`), the version line (`--version`), and the text of a
// usage error that says `message`.
std::string_view help_text();
std::string version_text();
std::string usage_error_text(const std::string& message);

}  // namespace tamblor::cli
