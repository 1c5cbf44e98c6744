// A large file is lexed, walked and expanded a piece at a time
// (InputContext::piece_bytes): what the expander prints, reports and returns
// is the same as for the file taken whole. Small pieces stand for large
// ones here, so that every place where a file may be cut is tried.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/expander.h"
#include "cli/options.h"
#include "support/captured_run.h"
#include "support/rust_corpus.h"

namespace tamblor::cli {
namespace {

using Outcome = CapturedRun;

// Expands one text with the given piece size and collects status, output and diagnostics. The
// callers pass 0 to have the file taken whole. Context and configuration are built anew on each
// call, so nothing learnt in one run can reach the run it is compared with.
Outcome run(const std::string& text, size_t piece_bytes, const ExpandOptions& options) {
  // Separate files keep the two streams apart, so a difference can be traced to one of them.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  InputContext context;
  context.piece_bytes = piece_bytes;
  CfgSource cfg = cfg_source(options);
  Outcome r;
  r.status = expand_source(options, "f.rs", text, context, cfg, out, err);
  // Read only after the expander has returned, when both streams are complete.
  r.out = read_back(out);
  r.err = read_back(err);
  return r;
}

// The ways of running the expander whose output differs.
std::vector<ExpandOptions> option_sets() {
  // Three sets: the defaults, checking with JSON diagnostics, and `streams`. An option that
  // changes what is written needs a set here to be covered.
  ExpandOptions plain;
  ExpandOptions check;
  check.check = true;
  check.json = true;
  ExpandOptions streams;
  streams.streams = true;
  return {plain, check, streams};
}

// For each option set the whole-file run is the reference, made once and compared with a run for
// each piece size. This proves agreement, not correctness; the exact texts are pinned in the tests
// of whole files. The default sizes are chosen around kHandler's 54 bytes: 1 and 24 are less than
// one handler, 100 is less than two.
void expect_same_in_pieces(const std::string& text, const std::string& what,
                           const std::vector<size_t>& sizes = {1, 24, 100}) {
  for (const ExpandOptions& options : option_sets()) {
    const Outcome whole = run(text, 0, options);
    for (size_t piece : sizes) {
      const Outcome pieces = run(text, piece, options);
      // Status, output and diagnostics are compared one by one, so a failure tells which of them
      // depends on the cutting.
      EXPECT_EQ(pieces.status, whole.status) << what << ", pieces of " << piece;
      EXPECT_EQ(pieces.out, whole.out) << what << ", pieces of " << piece;
      EXPECT_EQ(pieces.err, whole.err) << what << ", pieces of " << piece;
    }
  }
}

// Ends in a line feed, as kHandler does, so that the cases can join them with other items without
// gluing two lines together.
const std::string kUse = "use tamblor_sdk_macro::invocation_handler;\n";
// Repeated several times in one text, so `h` is defined more than once there; the test asks only
// that both ways of reading give the same result.
const std::string kHandler = "#[invocation_handler]\nfn h(x: String) -> String { x }\n";

// Each text puts something awkward where a cut may fall: literals and comments that imitate the
// end of an item, names declared only after their use, inner attributes that govern the whole
// file, and faults near the end.
TEST(ExpandInPieces, GivesWhatTheWholeFileGives) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Where a declaration follows its use, an early piece depends on text that comes later. Where a
  // fault comes last, what is reported and printed for the handlers before it must still match the
  // whole-file run.
  const std::vector<Case> cases = {
      {"handlers among other items",
       kUse + "struct A;\n" + kHandler + "/// doc\n#[inline]\nfn g() {}\n" + kHandler +
           "impl A { fn f(&self) {} }\n#[invocation_handler] fn k(x: Vec<u8>) -> Vec<u8> { x } "
           "#[invocation_handler] fn l(x: String) -> String { x }\n// end\n"},
      {"what looks like a place to cut inside a literal and a comment",
       kUse + kHandler + "const S: &str = r#\"x };\n#[invocation_handler]\nfn z() {}\"#;\n/* };\n" +
           kHandler + "*/\n" + kHandler + "static T: &str = \"};\n#[invocation_handler]\";\n" +
           kHandler},
      {"an item that goes on after a brace group",
       kUse + kHandler + "const X: u32 = {1}\nas u32;\n" + kHandler +
           "impl<#[cfg(all())] T> Tr for W<{ 1 }>\nwhere T: Copy {}\n" + kHandler},
      {"an alias of the macro declared after a handler that uses it",
       "#[ih]\nfn a(x: String) -> String { x }\nstruct S;\n" + kHandler +
           "use tamblor_sdk_macro::invocation_handler as ih;\n#[ih] fn b(x: String) -> String "
           "{ x }\n"},
      {"a module that a path starts with, declared after the path",
       kUse + "#[m::invocation_handler]\nfn a(x: String) -> String { x }\n" + kHandler +
           "mod m { pub use tamblor_sdk_macro::invocation_handler; }\n" + kHandler},
      {"a path that leads nowhere, and a handler in a macro's tokens",
       kUse + kHandler + "#[nowhere::invocation_handler]\nfn a(x: String) -> String { x }\n" +
           "m! { #[invocation_handler] fn b() {} }\n" + kHandler},
      {"handlers in a module and in a function's body",
       kUse + kHandler + "mod m {\n    use super::*;\n" + kHandler + "}\nfn f() {\n" + kHandler +
           "}\n" + kHandler},
      {"refused handlers, stacked attributes and a handler inside a handler",
       kUse + "#[invocation_handler]\nfn a(x: String, y: String) -> String { x }\n" + kHandler +
           "#[invocation_handler]\n#[invocation_handler]\nfn b(x: String) -> String { x }\n" +
           "#[invocation_handler]\nfn c(x: String) -> String {\n" + kHandler + "    x\n}\n"},
      {"a configuration that removes handlers", kUse + "#[cfg(any())]\n" + kHandler + kHandler +
                                                    "#[cfg_attr(all(), invocation_handler)]\n" +
                                                    "fn d(x: String) -> String { x }\n" + kHandler},
      {"inner attributes that remove the whole file",
       "#![cfg(any())]\n" + kUse + kHandler + "struct S;\n" + kHandler},
      {"inner attributes that keep it",
       "#![allow(unused)]\n" + kUse + kHandler + "struct S;\n" + kHandler},
      {"attributes that nothing follows at the end",
       kUse + kHandler + "struct S;\n" + kHandler + "#[invocation_handler]\n"},
      {"an inner doc comment where only items may be",
       kUse + kHandler + "struct S;\n//! inner\n" + kHandler},
      {"an inner attribute where only items may be",
       kUse + kHandler + "struct S;\n#![allow(unused)]\n" + kHandler},
      {"a fault of the item grammar near the end",
       kUse + kHandler + "struct S;\n" + kHandler + "struct ;\n" + kHandler},
      {"a fault of the lexer near the end",
       kUse + kHandler + "struct S;\n" + kHandler + "fn z() { \"open }\n"},
      {"an unclosed delimiter at the end",
       kUse + kHandler + "struct S;\n" + kHandler + "mod m {\n"},
      {"CR LF line ends and a byte order mark",
       "\xEF\xBB\xBFuse tamblor_sdk_macro::invocation_handler;\r\n#[invocation_handler]\r\nfn "
       "h(x: String) -> String {\r\n    x\r\n}\r\nstruct S;\r\n#[invocation_handler]\r\nfn "
       "g(x: String) -> String { x }\r\n"},
      {"a shebang line", "#!/usr/bin/env run\n" + kUse + kHandler + "struct S;\n" + kHandler},
      {"configuration names that stable refuses, in a body and in parameters",
       kUse + kHandler + "fn f() {\n    if cfg!(ub_checks) {}\n}\nstruct S;\n" + kHandler +
           "fn g(#[cfg(overflow_checks)] a: u8) {}\n" + kHandler},
      {"no handler at all", "struct A;\nfn f() {}\nimpl A {}\nstruct B;\n"},
      {"no handler and a fault of the lexer", "struct A;\nfn f() {}\nimpl A {}\nfn g() { 'ab }\n"},
  };
  // Twelve runs for each case: three option sets, each with one whole run and three piece sizes.
  for (const Case& c : cases) expect_same_in_pieces(c.text, c.name);
}

// The fixtures of handlers that compile and of those the compiler refuses.
TEST(ExpandInPieces, GivesWhatTheWholeFileGivesForTheFixtures) {
  // Counts over both folders, so that a wrong path or empty folders cannot let the test pass with
  // nothing compared.
  size_t files = 0;
  for (const char* folder : {"pass", "fail"}) {
    testing::for_each_rust_file(
        (std::string(TAMBLOR_SOURCE_DIR) + "/tests/fixtures/" + folder).c_str(),
        [&](const std::filesystem::path& path, const std::string& text) {
          ++files;
          // Two sizes instead of the default three; the path names the fixture in a failure.
          expect_same_in_pieces(text, path.string(), {1, 64});
        });
  }
  EXPECT_GT(files, 0u);
}

// Files of real code, each with a handler after its items, cut wherever
// they may be (the directory named by TAMBLOR_RUST_CORPUS; skipped when it
// is not set).
TEST(ExpandInPieces, GivesWhatTheWholeFileGivesForACorpus) {
  const char* dir = testing::rust_corpus_dir();
  if (dir == nullptr) GTEST_SKIP() << "TAMBLOR_RUST_CORPUS is not a directory";
  // Only the default options are tried here, unlike in the tests above.
  const ExpandOptions options;
  size_t files = 0;
  testing::for_each_rust_file(dir, [&](const std::filesystem::path& path, const std::string& text) {
    // The added line feed ends a last line that has none, so a closing `//` comment cannot swallow
    // the handler.
    const std::string with_handler = text + "\n" + kHandler;
    ++files;
    const Outcome whole = run(with_handler, 0, options);
    const Outcome pieces = run(with_handler, 512, options);
    // A plain truth check prints the path on failure and not two whole outputs.
    EXPECT_TRUE(pieces == whole) << path;
  });
  // A directory that is set but yields no Rust file is a failure, not a skip.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace tamblor::cli
