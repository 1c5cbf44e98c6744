// The expander proper: the text of one source file in; the text with every
// handler replaced by the macro's expansion out, and the diagnostics of the
// handlers the macro refuses and of what the compiler would refuse first.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cfg.h"
#include "cli/item_walker.h"
#include "cli/options.h"
#include "tokens/edition.h"
#include "tokens/source_text.h"

namespace tamblor::cli {

// A module file of a crate being expanded (cli/crate_expand.h): its output
// goes to `sink`, and `load` gives the text that stands for each of its
// `mod x;` declarations (the module's expansion, inlined), having reported
// what it found there.
struct ModuleHooks {
  std::string* sink = nullptr;
  std::function<std::string(const ModuleDecl&, const std::string& name, const SourceText& file)>
      load;
  // The file's module in the crate (`a::b`), the crate's resolver of
  // attribute paths (none on the pass that gathers its facts), and the
  // names the crate's imports give the macro.
  std::string module;
  const ScopeResolver* resolver = nullptr;
  std::set<std::string, std::less<>> aliases;
  // The crate's root enables unstable features.
  bool unstable = false;
  // Called with what the file's modules declare.
  std::function<void(const std::vector<ScopeEvent>&)> facts;
  // The crate's count of expansions, each an exported symbol `invoke`, and
  // the error of the second one, which the compiler reports when the crate
  // has no other error.
  int* invokes = nullptr;
  std::string* symbol_error = nullptr;
};

// The package facts an input is read with: its edition and the crates its
// manifest names; in package mode, how its modules are loaded.
struct InputContext {
  Edition edition = Edition::k2021;
  std::vector<std::string> crates;
  ModuleHooks* hooks = nullptr;
  // A file of at least twice this many bytes (outside package mode) is
  // lexed, walked and expanded in pieces of about this size, whole items
  // each, so that the tokens of only one piece or item are held at a time;
  // 0: always whole. The output is the same either way.
  size_t piece_bytes = size_t{1} << 18;
};

// Expands `text`, the content of the input `name` (as diagnostics name it),
// read with `context` and judging `cfg` on `cfg` (shared by the inputs of
// one run): the result goes to `out` (nothing in check mode, or when null),
// the diagnostics to `err`. Returns kExitOk, kExitRefused when the macro
// refused a handler (the output then holds its compile-error invocation), or
// kExitBadInput when the text is unusable (nothing is written to `out`).
int expand_source(const ExpandOptions& options, const std::string& name, std::string_view text,
                  const InputContext& context, CfgSource& cfg, std::FILE* out, std::FILE* err);

// expand_source for the text of a file named `name`, read with the edition
// of `options` (2021 when it names none) and no manifest.
int expand_text(const ExpandOptions& options, const std::string& name, std::string text,
                std::FILE* out, std::FILE* err);

// Reports that the input `name` cannot be used, for `failure`; returns
// kExitBadInput.
int report_unreadable(const ExpandOptions& options, const std::string& name,
                      const std::string& failure, std::FILE* err);

}  // namespace tamblor::cli
