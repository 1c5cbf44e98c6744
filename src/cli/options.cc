#include "cli/options.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#ifndef TAMBLOR_VERSION
#define TAMBLOR_VERSION "unknown"
#endif

namespace tamblor::cli {
namespace {

constexpr const char* kUsage =
    "usage: tamblor-expand [OPTIONS] FILE\n"
    "       tamblor-expand --check [OPTIONS] FILE|DIR...\n"
    "       tamblor-expand --tokens FILE\n";

constexpr const char* kHelp =
    "tamblor-expand: shows what #[invocation_handler] turns a module's handlers into,\n"
    "and checks them, without building the crate.\n"
    "\n"
    "Usage: tamblor-expand [OPTIONS] FILE      (FILE `-` is standard input)\n"
    "       tamblor-expand --check [OPTIONS] FILE|DIR...\n"
    "       tamblor-expand --tokens FILE       (the token trees of FILE)\n"
    "\n"
    "Prints FILE with every item that carries #[invocation_handler] replaced by the\n"
    "macro's expansion; the rest of the file is printed as written. A handler the\n"
    "macro refuses becomes its compile_error! invocation and its diagnostic is printed\n"
    "on standard error, as the compiler prints it. The file is read as the compiler\n"
    "reads it for its edition, and `cfg` is judged on the compiler's configuration.\n"
    "\n"
    "Options:\n"
    "  --check               expand nothing; print only the diagnostics, of every\n"
    "                        FILE and of every .rs file under each DIR\n"
    "  --edition EDITION     2015, 2018, 2021 or 2024; by default the edition of the\n"
    "                        package in the nearest Cargo.toml (2015 when it names\n"
    "                        none), else 2021\n"
    "  --error-format=FMT    `human` (the default) or `json` (one object per line)\n"
    "  --fmt                 format the output with rustfmt if on PATH\n"
    "  --cfg SPEC            set a configuration option, as rustc's --cfg (`test`,\n"
    "                        'feature=\"x\"'), beside what `rustc --print cfg` prints\n"
    "                        for the toolchain on PATH\n"
    "  --target TRIPLE       judge `cfg` for this target instead of the host\n"
    "  --extern NAME         a crate that paths may start with, beside those the\n"
    "                        package's Cargo.toml names (rustc's NAME=PATH too)\n"
    "  --streams             print the two token streams each handler's macro call\n"
    "                        receives, instead of the expansion\n"
    "  --color WHEN          colour the diagnostics: `auto` (the default: on a\n"
    "                        terminal, unless NO_COLOR is set; CLICOLOR_FORCE\n"
    "                        forces it), `always` or `never`\n"
    "  --                    what follows is an input, even when it starts with `-`\n"
    "  -h, --help            print this help\n"
    "  -V, --version         print the version\n"
    "\n"
    "An input is a regular file (or `-`) smaller than 4 GiB; anything else is\n"
    "refused before it is read.\n"
    "\n"
    "Exit status: 0 when every handler expands, 1 when the macro refuses one, 2 when\n"
    "an input cannot be used (unreadable, not UTF-8, not lexable, not parsable as\n"
    "items); with several inputs, the highest.\n";

}  // namespace

CfgSource cfg_source(const ExpandOptions& options) {
  if (!options.ask_rustc) return CfgSource(options.cfg);
  return CfgSource::from_rustc(options.target, options.extra_cfg);
}

std::string_view help_text() { return kHelp; }

std::string version_text() { return std::string("tamblor-expand ") + TAMBLOR_VERSION + "\n"; }

std::string usage_error_text(const std::string& message) {
  return "error: " + message + "\n\n" + kUsage + "Try `tamblor-expand --help`.\n";
}

namespace {

// Fills `command` from the command line, up to its end or the first
// option that ends the reading.
void read_command_line(int argc, char** argv, CommandLine& command) {
  std::optional<std::string> tokens_path;
  auto usage_error = [&](const std::string& message) {
    command.action = CommandLine::Action::kUsageError;
    command.error = message;
  };
  // The value of an option written `--name VALUE` or `--name=VALUE`.
  auto value_of = [&](std::string_view arg, std::string_view option, int& i,
                      std::string_view& value) {
    if (arg == option) {
      if (i + 1 == argc) return false;
      value = argv[++i];
      return true;
    }
    value = arg.substr(option.size() + 1);
    return true;
  };
  auto is_option = [](std::string_view arg, std::string_view option) {
    return arg == option || (arg.size() > option.size() && arg.substr(0, option.size()) == option &&
                             arg[option.size()] == '=');
  };
  bool inputs_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    if (inputs_only) {
      command.inputs.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      inputs_only = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      command.action = CommandLine::Action::kHelp;
      return;
    }
    if (arg == "-V" || arg == "--version") {
      command.action = CommandLine::Action::kVersion;
      return;
    }
    if (arg == "--check") {
      command.options.check = true;
    } else if (arg == "--fmt") {
      command.options.fmt = true;
    } else if (arg == "--streams") {
      command.options.streams = true;
    } else if (is_option(arg, "--error-format")) {
      if (!value_of(arg, "--error-format", i, value)) {
        return usage_error("`--error-format` needs a value");
      }
      if (value == "json") {
        command.options.json = true;
      } else if (value == "human") {
        command.options.json = false;
      } else {
        return usage_error("unknown error format `" + std::string(value) +
                           "` (expected `human` or `json`)");
      }
    } else if (is_option(arg, "--color")) {
      if (!value_of(arg, "--color", i, value)) return usage_error("`--color` needs a value");
      if (value != "auto" && value != "always" && value != "never") {
        return usage_error("unknown `--color` value `" + std::string(value) +
                           "` (expected `auto`, `always` or `never`)");
      }
      command.color = std::string(value);
    } else if (is_option(arg, "--edition")) {
      if (!value_of(arg, "--edition", i, value)) return usage_error("`--edition` needs a value");
      Edition edition;
      if (!parse_edition(value, edition)) {
        return usage_error("unknown edition `" + std::string(value) +
                           "` (expected 2015, 2018, 2021 or 2024)");
      }
      command.options.edition = edition;
    } else if (is_option(arg, "--target")) {
      if (!value_of(arg, "--target", i, value) || value.empty()) {
        return usage_error("`--target` needs a value");
      }
      command.options.target = std::string(value);
    } else if (is_option(arg, "--cfg")) {
      if (!value_of(arg, "--cfg", i, value)) return usage_error("`--cfg` needs a value");
      if (!command.options.cfg.add_spec(value) || !command.options.extra_cfg.add_spec(value)) {
        return usage_error("invalid `--cfg` argument: `" + std::string(value) +
                           "` (expected `NAME` or `NAME=\"VALUE\"`)");
      }
    } else if (is_option(arg, "--extern")) {
      if (!value_of(arg, "--extern", i, value) || value.empty()) {
        return usage_error("`--extern` needs a value");
      }
      // `NAME` or rustc's `NAME=PATH`: a crate that paths may start with.
      command.options.crates.emplace_back(value.substr(0, value.find('=')));
    } else if (arg == "--tokens") {
      if (i + 1 == argc) return usage_error("`--tokens` needs a file");
      tokens_path = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option `" + std::string(arg) + "`");
    } else {
      command.inputs.emplace_back(arg);
    }
  }
  if (tokens_path) {
    if (!command.inputs.empty()) return usage_error("`--tokens` takes one file and no other input");
    command.action = CommandLine::Action::kTokens;
    command.tokens_path = std::move(*tokens_path);
    return;
  }
  if (command.inputs.empty()) return usage_error("no input file");
  if (command.options.check) {
    command.action = CommandLine::Action::kCheck;
    return;
  }
  if (command.inputs.size() > 1) {
    return usage_error("more than one input file (`--check` takes several)");
  }
  command.action = CommandLine::Action::kExpand;
  command.options.path = command.inputs[0];
}

}  // namespace

bool resolve_colour(std::string_view when, bool stderr_is_terminal) {
  if (when == "always") return true;
  if (when == "never") return false;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force != nullptr && *force != '\0' && std::string_view(force) != "0") return true;
  return stderr_is_terminal;
}

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine command;
  command.options.ask_rustc = true;
  read_command_line(argc, argv, command);
  return command;
}

}  // namespace tamblor::cli
