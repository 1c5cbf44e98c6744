// The expander proper: the text of one source file in; the text with every
// handler replaced by the macro's expansion out, and the diagnostics of the
// handlers the macro refuses and of what the compiler would refuse first.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cfg.h"
#include "cli/options.h"
#include "tokens/edition.h"

namespace tamblor::cli {

// The package facts an input is read with: its edition and the crates its
// manifest names.
struct InputContext {
  Edition edition = Edition::k2021;
  std::vector<std::string> crates;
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
