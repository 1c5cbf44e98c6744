// Diagnostics drawn as the Rust compiler draws them; every expected text
// here is what rustc printed for the same source and span.
#include "cli/diagnostic_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamblor::cli {
namespace {

struct Case {
  const char* name;
  std::string source;
  // The span: from the first occurrence of `from` (at its `skip`th byte) to
  // the end of the first occurrence of `to` after it.
  std::string from;
  std::string to;
  std::string rendered;
};

std::string render(const Case& c) {
  const SourceRef source(SourceText::create(c.source, 0));
  const SourceText& file = *source.get();
  size_t lo = c.source.find(c.from);
  size_t hi = c.source.find(c.to, lo) + c.to.size();
  Diagnostic d;
  d.message = "message";
  d.span = file.original_span(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
  return render_human(d, "f.rs", file);
}

TEST(DiagnosticRender, DrawsSpansAsTheCompiler) {
  const std::vector<Case> cases = {
      {"one line", "fn h(a: String) -> i32 { 1 }\n", "i32", "i32",
       "error: message\n --> f.rs:1:20\n  |\n1 | fn h(a: String) -> i32 { 1 }\n  |                 "
       "   "
       "^^^\n\n"},
      {"a tab shows as four spaces", "fn h(a: String,\tb: String) -> String { a }\n", "b:", "b",
       "error: message\n --> f.rs:1:17\n  |\n1 | fn h(a: String,    b: String) -> String { a }\n  "
       "|                    ^\n\n"},
      {"wide characters take two columns", "fn h(a: String) -> /* 日本 */ u8 { 1 }\n", "u8", "u8",
       "error: message\n --> f.rs:1:29\n  |\n1 | fn h(a: String) -> /* 日本 */ u8 { 1 }\n  |      "
       "                         ^^\n\n"},
      {"several lines, starting after the indentation",
       "use x;\n#[a]\nfn h(a: (\n    String\n)) -> String { a }\n", "(\n", ")",
       "error: message\n --> f.rs:3:9\n  |\n3 |   fn h(a: (\n  |  _________^\n4 | |     String\n5 "
       "| "
       "| )) -> String { a }\n  | |_^\n\n"},
      {"several lines, starting at the indentation",
       "use x;\n#[a]\nfn h(a:\n(\n    String\n  )) -> String { a }\n", "(\n", ")",
       "error: message\n --> f.rs:4:1\n  |\n4 | / (\n5 | |     String\n6 | |   )) -> String { "
       "a }\n  | |___^\n\n"},
      {"many lines: the middle ones are left out",
       "use x;\n#[a]\nfn h(a: (\n    String,\n    String,\n    String,\n    String,\n    "
       "String,\n    String\n)) -> String { a }\n",
       "(\n", ")",
       "error: message\n  --> f.rs:3:9\n   |\n 3 |   fn h(a: (\n   |  _________^\n 4 | |     "
       "String,\n 5 | |     String,\n 6 | |     String,\n...  |\n 9 | |     String\n10 | | )) -> "
       "String { a }\n   | |_^\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(c), c.rendered) << c.name;
  }
}

TEST(DiagnosticRender, NotesAndFileFaults) {
  const SourceRef source(SourceText::create("#[invocation_handler]\nfn h() {}\n", 0));
  const SourceText& file = *source.get();
  Diagnostic d;
  d.message = "The invocation handler should have the return value";
  d.span = file.original_span(0, 21);
  d.notes.push_back("this error originates in the attribute macro `invocation_handler`");
  EXPECT_EQ(render_human(d, "f.rs", file),
            "error: The invocation handler should have the return value\n --> f.rs:1:1\n  |\n1 | "
            "#[invocation_handler]\n  | ^^^^^^^^^^^^^^^^^^^^^\n  |\n  = note: this error "
            "originates in the attribute macro `invocation_handler`\n\n");
  Diagnostic unreadable;
  unreadable.message = "couldn't read `f.rs`: Is a directory (os error 21)";
  EXPECT_EQ(render_human(unreadable, "f.rs", file),
            "error: couldn't read `f.rs`: Is a directory (os error 21)\n\n");
}

}  // namespace
}  // namespace tamblor::cli
