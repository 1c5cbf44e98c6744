/*
 * Turns the argument vector into a CommandLine that names one action and carries the settings for
 * it, and supplies the help, version and usage-error texts. Parsing runs in two stages: a loop
 * over the arguments records options and inputs, then the checks after it choose the mode from
 * what was gathered, since a mode can depend on arguments in any position. Nothing is printed here
 * and no process is ended: a bad command line comes back as an action with its message. Two
 * helpers settle later what the options leave open, where the configuration comes from and whether
 * diagnostics are coloured.
 */
#include "cli/options.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#ifndef TAMBLOR_VERSION
// Fallback for a build that passes no version. A definition from the build must expand to a
// string, quotes included, because version_text appends it to a std::string.
#define TAMBLOR_VERSION "unknown"
#endif

namespace tamblor::cli {
namespace {

// Ends with a newline so that the closing hint of usage_error_text starts on its own line.
constexpr const char* kUsage =
    "usage: tamblor-expand [OPTIONS] FILE\n"
    "       tamblor-expand [OPTIONS] [PACKAGE OPTIONS] [ITEM]\n"
    "       tamblor-expand --check [OPTIONS] FILE|DIR...\n"
    "       tamblor-expand --tokens FILE\n";

// Written by hand, apart from the parser: an option added to or changed in read_command_line has
// to be changed here too.
constexpr const char* kHelp =
    "tamblor-expand: shows what #[invocation_handler] turns a module's handlers into,\n"
    "and checks them, without building the crate.\n"
    "\n"
    "Usage: tamblor-expand [OPTIONS] FILE      (FILE `-` is standard input)\n"
    "       tamblor-expand [OPTIONS] [PACKAGE OPTIONS] [ITEM]   (in a cargo package)\n"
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
    "Package mode: with no FILE, in a cargo package (or with --manifest-path), the\n"
    "crate of one of its targets is expanded as cargo builds it: its modules are\n"
    "read from the target's root file as the compiler finds them, and printed\n"
    "inlined in one text (with --check, checked, each file named). ITEM (a path\n"
    "such as `handlers::greeting`) prints only that item or module.\n"
    "  --manifest-path PATH  the package's Cargo.toml\n"
    "  -p, --package NAME    the package of the workspace to expand\n"
    "  --lib                 the library (the default, else the only binary)\n"
    "  --bin NAME, --example NAME, --test NAME, --bench NAME\n"
    "                        that target\n"
    "  --tests               the crate built as a test: `cfg(test)` holds, tests stay\n"
    "  -F, --features LIST   enable these features (commas or spaces between them)\n"
    "  --all-features        enable every feature\n"
    "  --no-default-features do not enable the `default` feature\n"
    "\n"
    "An input is a regular file (or `-`) smaller than 4 GiB; anything else is\n"
    "refused before it is read.\n"
    "\n"
    "Exit status: 0 when every handler expands, 1 when the macro refuses one, 2 when\n"
    "an input cannot be used (unreadable, not UTF-8, not lexable, not parsable as\n"
    "items); with several inputs, the highest.\n";

}  // namespace

// With `ask_rustc` unset, `options.cfg` is the whole configuration, and neither `target` nor
// `extra_cfg` has a say. parse_command_line sets the flag, so a real command line takes the second
// path.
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
  // Held back until every argument is read, so that an input on either side is noticed: `--tokens
  // a.rs b.rs` and `b.rs --tokens a.rs` are both refused.
  std::optional<std::string> tokens_path;
  // Set by each option that only has meaning for a cargo package, and by an ITEM. It rules out
  // input files and makes an empty input list acceptable without looking for a manifest.
  bool package_options = false;
  CrateRequest& crate = command.crate;
  // Returns void, so `return usage_error(...)` both records the message and stops the reading.
  // Options stored before that point stay in `command`.
  auto usage_error = [&](const std::string& message) {
    command.action = CommandLine::Action::kUsageError;
    command.error = message;
  };
  // The value of an option written `--name VALUE` or `--name=VALUE`.
  auto value_of = [&](std::string_view arg, std::string_view option, int& i,
                      std::string_view& value) {
    // `i` is the loop's own index, taken by reference: consuming the next argument moves the loop
    // past it. That argument is taken whatever it looks like, so `--cfg --check` makes `--check`
    // the value. The only failure is an option standing last.
    if (arg == option) {
      if (i + 1 == argc) return false;
      value = argv[++i];
      return true;
    }
    // Relies on is_option having matched, which puts an `=` right after the name: `--edition=2021`
    // skips 9 + 1 characters and leaves `2021`. `--target=` yields an empty value and still
    // succeeds, so callers that cannot use one test for it.
    value = arg.substr(option.size() + 1);
    return true;
  };
  auto is_option = [](std::string_view arg, std::string_view option) {
    // Requiring `=` after the prefix keeps longer names apart: `--tests` begins with `--test`, but
    // its next character is `s`, so it does not match.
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
    // Ends the reading at once, so order matters: `--help --bogus` gives the help, while `--bogus
    // --help` is a usage error.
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
      // Checked here because resolve_colour treats a word it does not know like `auto`.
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
      // Both sets get the spec because cfg_source uses one or the other, depending on `ask_rustc`.
      if (!command.options.cfg.add_spec(value) || !command.options.extra_cfg.add_spec(value)) {
        return usage_error("invalid `--cfg` argument: `" + std::string(value) +
                           "` (expected `NAME` or `NAME=\"VALUE\"`)");
      }
    } else if (is_option(arg, "--extern")) {
      // The value starts after the first `=`, so `--extern=serde=lib.rlib` gives `serde=lib.rlib`,
      // of which the name `serde` is kept.
      if (!value_of(arg, "--extern", i, value) || value.empty()) {
        return usage_error("`--extern` needs a value");
      }
      // `NAME` or rustc's `NAME=PATH`: a crate that paths may start with.
      command.options.crates.emplace_back(value.substr(0, value.find('=')));
    } else if (is_option(arg, "--manifest-path")) {
      if (!value_of(arg, "--manifest-path", i, value) || value.empty()) {
        return usage_error("`--manifest-path` needs a value");
      }
      crate.manifest_path = std::string(value);
      package_options = true;
    } else if (arg == "-p" || is_option(arg, "--package")) {
      // The short form takes its value only from the next argument; `-p=NAME` matches nothing here
      // and ends as an unknown option.
      if (arg == "-p") {
        if (i + 1 == argc) return usage_error("`-p` needs a value");
        value = argv[++i];
      } else if (!value_of(arg, "--package", i, value)) {
        return usage_error("`--package` needs a value");
      }
      crate.package = std::string(value);
      package_options = true;
    } else if (arg == "--lib") {
      crate.kind = "lib";
      package_options = true;
    } else if (arg == "--tests") {
      crate.tests = true;
      package_options = true;
    } else if (is_option(arg, "--bin") || is_option(arg, "--test") || is_option(arg, "--example") ||
               is_option(arg, "--bench")) {
      // One branch serves four options: `--bin=demo` is cut to `--bin`, then gives the kind `bin`
      // and the name `demo`.
      const std::string_view option = arg.substr(0, arg.find('='));
      if (!value_of(arg, option, i, value) || value.empty()) {
        return usage_error("`" + std::string(option) + "` needs a target name");
      }
      crate.kind = std::string(option.substr(2));
      crate.name = std::string(value);
      package_options = true;
    } else if (arg == "-F" || is_option(arg, "--features")) {
      if (arg == "-F") {
        if (i + 1 == argc) return usage_error("`-F` needs a value");
        value = argv[++i];
      } else if (!value_of(arg, "--features", i, value)) {
        return usage_error("`--features` needs a value");
      }
      // Stored as written, one entry for each use of the option: `a,b` is not split here.
      crate.features.features.emplace_back(value);
      package_options = true;
    } else if (arg == "--all-features") {
      crate.features.all = true;
      package_options = true;
    } else if (arg == "--no-default-features") {
      crate.features.no_default = true;
      package_options = true;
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
  // In package mode, an argument that names no file and reads as a path is
  // the item to print.
  if (command.inputs.size() == 1) {
    // A reference into `inputs`: the text must be copied to `crate.item` before the list is
    // cleared.
    const std::string& item = command.inputs[0];
    // A `.` or `/` marks a file name, so a mistyped `src/man.rs` stays an input instead of being
    // looked up as an item.
    bool path_like =
        !item.empty() && item.find('.') == std::string::npos && item.find('/') == std::string::npos;
    // A colon passes only beside another one: `handlers::greeting` is accepted, `a:b` is not. The
    // cast is needed because std::isalnum is undefined for negative char values.
    for (size_t k = 0; k < item.size() && path_like; ++k) {
      const char c = item[k];
      path_like = std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
                  (c == ':' && k + 1 < item.size() && item[k + 1] == ':') ||
                  (c == ':' && k > 0 && item[k - 1] == ':');
    }
    std::error_code ec;
    // An existing file or folder wins over an item of the same name. The overload with `ec` does
    // not throw; a failed lookup counts as absent.
    if (path_like && !std::filesystem::exists(item, ec)) {
      crate.item = item;
      command.inputs.clear();
      package_options = true;
    }
  }
  if (package_options && !command.inputs.empty()) {
    return usage_error("package options and input files cannot be given together");
  }
  if (command.inputs.empty()) {
    std::error_code ec;
    // Only a command line with neither inputs nor package options searches for a manifest,
    // starting from the current folder.
    if (!package_options && !find_manifest(std::filesystem::current_path(ec))) {
      // Neither a file nor a package to expand.
      return usage_error("no input file");
    }
    // Also reached by `--check nosuch`, since a name that matches no file was taken as an item
    // above.
    if (!crate.item.empty() && command.options.check) {
      return usage_error("`--check` prints no item (leave out ITEM)");
    }
    command.action = CommandLine::Action::kCrate;
    return;
  }
  if (command.options.check) {
    command.action = CommandLine::Action::kCheck;
    return;
  }
  // At least one input is left here, the empty list having returned above.
  if (command.inputs.size() > 1) {
    return usage_error("more than one input file (`--check` takes several)");
  }
  command.action = CommandLine::Action::kExpand;
  command.options.path = command.inputs[0];
}

}  // namespace

// Precedence, highest first: an explicit `always` or `never`, NO_COLOR, CLICOLOR_FORCE, then the
// terminal. An empty variable counts as unset, and CLICOLOR_FORCE set to `0` forces nothing.
bool resolve_colour(std::string_view when, bool stderr_is_terminal) {
  if (when == "always") return true;
  if (when == "never") return false;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force != nullptr && *force != '\0' && std::string_view(force) != "0") return true;
  return stderr_is_terminal;
}

// Failures are reported through `action` and `error`, so the caller must look at `action` before
// using the rest.
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine command;
  command.options.ask_rustc = true;
  read_command_line(argc, argv, command);
  return command;
}

}  // namespace tamblor::cli
