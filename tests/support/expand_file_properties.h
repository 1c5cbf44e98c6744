// Test helper: the properties of the command-line expander on any file.
// Checked by fuzz/expand_file_fuzz.cc and by the test that replays what it
// found.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/expand.h"
#include "front/lexer.h"

namespace tamblor::testing {

// What a property check found wrong; empty when every property holds (the
// same as the lexer's properties use).
using Violation = std::optional<std::string>;

struct ExpandRun {
  int status = 0;
  std::string out;
  std::string err;

  friend bool operator==(const ExpandRun&, const ExpandRun&) = default;
};

// Runs the expander on the file at `path`, capturing what it writes.
inline ExpandRun run_expander(const std::string& path, bool check = false) {
  cli::ExpandOptions options;
  options.path = path;
  options.check = check;
  ExpandRun run;
  char* out_data = nullptr;
  size_t out_size = 0;
  char* err_data = nullptr;
  size_t err_size = 0;
  std::FILE* out = open_memstream(&out_data, &out_size);
  std::FILE* err = open_memstream(&err_data, &err_size);
  run.status = cli::expand_file(options, stdin, out, err);
  std::fclose(out);
  std::fclose(err);
  run.out.assign(out_data, out_size);
  run.err.assign(err_data, err_size);
  std::free(out_data);
  std::free(err_data);
  return run;
}

// expand_source on `text`, named f.rs, taken in pieces of `piece_bytes`
// (cli::InputContext; 0: whole), capturing what it writes.
inline ExpandRun run_on_text(std::string_view text, size_t piece_bytes) {
  const cli::ExpandOptions options;
  cli::InputContext context;
  context.piece_bytes = piece_bytes;
  cli::CfgSource cfg = cli::cfg_source(options);
  ExpandRun run;
  char* out_data = nullptr;
  size_t out_size = 0;
  char* err_data = nullptr;
  size_t err_size = 0;
  std::FILE* out = open_memstream(&out_data, &out_size);
  std::FILE* err = open_memstream(&err_data, &err_size);
  run.status = cli::expand_source(options, "f.rs", text, context, cfg, out, err);
  std::fclose(out);
  std::fclose(err);
  run.out.assign(out_data, out_size);
  run.err.assign(err_data, err_size);
  std::free(out_data);
  std::free(err_data);
  return run;
}

// A file of this process's own, for the text under test.
inline std::string scratch_path(const char* suffix) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/tamblor-expand-" +
         std::to_string(getpid()) + suffix;
}

inline bool write_file(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The expander on a file holding `text`: one of its three statuses, the
// same each time; nothing printed when the input is unusable; a diagnostic
// for every refusal; output that lexes; a file without the macro's name
// comes back as it was; expanding the output again changes nothing;
// `--check` reports as the full run does; and the text taken in pieces, as
// a large file is, gives what it gives whole.
inline Violation check_expand_file(std::string_view text) {
  const std::string path = scratch_path(".rs");
  if (!write_file(path, text)) return std::string("cannot write the scratch file");
  const ExpandRun first = run_expander(path);
  const ExpandRun second = run_expander(path);
  const ExpandRun checked = run_expander(path, /*check=*/true);
  std::remove(path.c_str());

  if (!(first == second)) return std::string("two runs on the same file differ");
  if (first.status != cli::kExitOk && first.status != cli::kExitRefused &&
      first.status != cli::kExitBadInput) {
    return "unknown exit status " + std::to_string(first.status);
  }
  if (checked.status != first.status || checked.err != first.err || !checked.out.empty()) {
    return std::string("--check reports otherwise than the full run");
  }
  const ExpandRun whole = run_on_text(text, 0);
  for (const size_t piece : {size_t{1}, size_t{16}}) {
    if (!(run_on_text(text, piece) == whole)) {
      return "in pieces of " + std::to_string(piece) + " bytes, the expansion differs";
    }
  }
  if (first.status == cli::kExitBadInput) {
    if (!first.out.empty()) return std::string("output for an unusable input");
    if (first.err.empty()) return std::string("an unusable input without a diagnostic");
    return std::nullopt;
  }
  if (first.status == cli::kExitRefused && first.err.empty()) {
    return std::string("a refusal without a diagnostic");
  }
  Result<TokenStream> lexed = lex(first.out);
  if (!lexed) return "the output does not lex: " + lexed.error().message;
  if (text.find("invocation_handler") == std::string_view::npos) {
    if (first.status != cli::kExitOk || first.out != text || !first.err.empty()) {
      return std::string("a file without the macro did not come back as it was");
    }
    return std::nullopt;
  }
  const std::string again_path = scratch_path(".out.rs");
  if (!write_file(again_path, first.out)) return std::string("cannot write the scratch file");
  const ExpandRun again = run_expander(again_path);
  std::remove(again_path.c_str());
  if (again.out != first.out) return std::string("expanding the output again changed it");
  if (again.status > first.status) return std::string("the expanded output is refused");
  return std::nullopt;
}

}  // namespace tamblor::testing
