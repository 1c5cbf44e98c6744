// `tamblor-expand FILE`: the file with every `#[invocation_handler]` item
// replaced by the macro's expansion, and the compiler's diagnostics for the
// handlers the macro refuses; `tamblor-expand --check FILE|DIR...`: the
// diagnostics of many files.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cfg.h"
#include "cli/item_walker.h"
#include "cli/source_file.h"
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

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitBadInput = 2;

// Expands the file `options.path` (standard input is `in`), writing the
// result to `out` and the diagnostics to `err`. Returns 0, 1 when the macro
// refused a handler (the output then holds its compile-error invocation), or
// 2 when the input is unusable (nothing is written to `out`).
int expand_file(const ExpandOptions& options, std::FILE* in, std::FILE* out, std::FILE* err);

// The same for the text of a file named `name` (in diagnostics).
int expand_text(const ExpandOptions& options, const std::string& name, std::string text,
                std::FILE* out, std::FILE* err);

// `--check` over `inputs`: each file, and every `.rs` file under each
// directory (hidden folders and `target` folders left out), in order; the
// diagnostics name each file. Returns the highest exit status of them.
int check_inputs(const ExpandOptions& options, const std::vector<std::string>& inputs,
                 std::FILE* in, std::FILE* err);

// A module file of a crate being expanded (cli/crate_expand.h): its output
// goes to `sink`, and `load` gives the text that stands for each of its
// `mod x;` declarations (the module's expansion, inlined), having reported
// what it found there.
struct ModuleHooks {
  std::string* sink = nullptr;
  std::function<std::string(const ModuleDecl&, const SourceFile&)> load;
  // The file's module in the crate (`a::b`), the crate's resolver of
  // attribute paths (none on the pass that gathers its facts), and the
  // names the crate's imports give the macro.
  std::string module;
  const ScopeResolver* resolver = nullptr;
  std::set<std::string, std::less<>> aliases;
  // Called with what the file's modules declare.
  std::function<void(const std::vector<ScopeEvent>&)> facts;
  // The crate's count of expansions, each an exported symbol `invoke`, and
  // the error of the second one, which the compiler reports when the crate
  // has no other error.
  int* invokes = nullptr;
  std::string* symbol_error = nullptr;
};

// Expands one module file of a crate, read as `edition`, its paths
// starting with `crates` too. Returns what expand_text returns.
int expand_module(const ExpandOptions& options, SourceFile& file, Edition edition,
                  std::vector<std::string> crates, CfgSource& cfg, ModuleHooks& hooks,
                  std::FILE* err);

// `text` formatted by rustfmt when it is on PATH (else as it is, with a
// warning on `err`).
std::string format_with_rustfmt(const std::string& text, Edition edition, std::FILE* err);

// Reads the command line (`argv[0]` is the program) and runs the expander;
// returns the exit status.
int run_expand(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace tamblor::cli
