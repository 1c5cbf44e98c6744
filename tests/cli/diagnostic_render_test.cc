// Diagnostics drawn as the Rust compiler draws them; every expected text
// here is what rustc printed for the same source and span.
#include "cli/diagnostic_render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamblor::cli {
namespace {

// Rows below are brace-initialised by position, so the order of these fields must match the order
// in the table.
struct Case {
  const char* name;
  std::string source;
  // The span: from the first occurrence of `from` (at its `skip`th byte) to
  // the end of the first occurrence of `to` after it.
  std::string from;
  std::string to;
  std::string rendered;
};

// Turns the two texts into byte offsets, lets the file map them to lines and columns, and draws a
// diagnostic that has a span but no labels. In the first case `i32` starts at byte 19 and ends
// before byte 22, which gives the header 1:20 and three carets.
std::string render(const Case& c) {
  const SourceRef source(SourceText::create(c.source, 0));
  const SourceText& file = *source.get();
  // `from` has to occur in the source, because the result is used as an offset without a check for
  // npos.
  size_t lo = c.source.find(c.from);
  // The end is exclusive. The search starts at `lo` itself, so `to` may lie inside `from`: "b:"
  // with "b" marks the single byte of the parameter's name.
  size_t hi = c.source.find(c.to, lo) + c.to.size();
  Diagnostic d;
  d.message = "message";
  d.span = file.original_span(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
  return render_human(d, "f.rs", file);
}

TEST(DiagnosticRender, DrawsSpansAsTheCompiler) {
  // The header counts characters while the carets follow display columns. In the tab case `b` is
  // character 17, but the tab takes four columns, so 19 columns precede the caret. In the wide
  // case the header says 29 and 30 columns precede the carets. Once the last line number has two
  // digits, the whole gutter grows by one column.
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
      // The compiler leaves out a `//` line but not a `///` one (`////`
      // included: its rule is the text's, not the doc-comment rule).
      {"many lines: a plain comment line counts as empty",
       "use x;\n#[a]\nfn h(a: (\n    String,\n    String,\n    // four\n    String,\n    "
       "String,\n    String,\n    String\n)) -> String { a }\n",
       "(\n", ")",
       "error: message\n  --> f.rs:3:9\n   |\n 3 |   fn h(a: (\n   |  _________^\n 4 | |     "
       "String,\n 5 | |     String,\n...  |\n10 | |     String\n11 | | )) -> String { a }\n   | "
       "|_^\n\n"},
      {"many lines: a //// line does not",
       "use x;\n#[a]\nfn h(a: (\n    String,\n    String,\n    //// four\n    String,\n    "
       "String,\n    String,\n    String\n)) -> String { a }\n",
       "(\n", ")",
       "error: message\n  --> f.rs:3:9\n   |\n 3 |   fn h(a: (\n   |  _________^\n 4 | |     "
       "String,\n 5 | |     String,\n 6 | |     //// four\n...  |\n10 | |     String\n11 | | )) "
       "-> String { a }\n   | |_^\n\n"},
  };
  for (const Case& c : cases) {
    // The whole text is compared, so blanks in the gutter and the final empty line count too.
    EXPECT_EQ(render(c), c.rendered) << c.name;
  }
}

// Several labelled spans, as the lexer's faults mark them: labels that hang
// below each other on one line, and labels on the line where a span over
// several lines starts.
TEST(DiagnosticRender, DrawsEveryLabelAsTheCompiler) {
  // Byte offsets into the case's source, `hi` exclusive. A null `label` marks a span that is drawn
  // without text of its own.
  struct Label {
    uint32_t lo, hi;
    bool primary;
    const char* label;
  };
  // Hides the outer Case inside this test, since these rows give offsets and several labels
  // instead of search texts.
  struct Case {
    const char* name;
    std::string source;
    std::vector<Label> labels;
    // The span the ` --> ` line names.
    uint32_t header;
    std::string rendered;
  };
  // Labels are listed in the order they are handed over, not by position: in the first case the
  // label at byte 19 precedes the one at byte 14, yet the header names the latter, 2:6.
  const std::vector<Case> cases = {
      {"two primary spans on one line",
       "fn f() {\n    g(1, 2];\n}\n",
       {{19, 20, true, "mismatched closing delimiter"}, {14, 15, true, "unclosed delimiter"}},
       1,
       "error: message\n --> f.rs:2:6\n  |\n2 |     g(1, 2];\n  |      ^    ^ mismatched closing "
       "delimiter\n  |      |\n  |      unclosed delimiter\n\n"},
      {"labels on the line a span over lines starts",
       "/* a /* b */\nfn f() {}\n",
       {{0, 2, false, "unterminated block comment"},
        {5, 7, false,
         "...as last nested comment starts here, maybe you want to close this instead?"},
        {10, 12, false, "...and last nested comment terminates here."},
        {0, 23, true, nullptr}},
       3,
       "error: message\n --> f.rs:1:1\n  |\n1 |   /* a /* b */\n  |   ^-   --   -- ...and last "
       "nested comment terminates here.\n  |   |    |\n  |   |    ...as last nested comment "
       "starts here, maybe you want to close this instead?\n  |  _unterminated block "
       "comment\n  | |\n2 | | fn f() {}\n  | |__________^\n\n"},
  };
  for (const Case& c : cases) {
    const SourceRef source(SourceText::create(c.source, 0));
    const SourceText& file = *source.get();
    Diagnostic d;
    d.message = "message";
    for (const Label& l : c.labels) {
      Span s = file.original_span(l.lo, l.hi);
      // Only the second case gets here: its source has 23 bytes and its last label ends at 23.
      if (l.hi == c.source.size()) {
        // The end of the file after its last line feed, as the lexer places
        // it: still on the last line.
        s.end_line -= 1;
        // Fits that source alone: `fn f() {}` fills columns 1 to 9, its line feed is column 10,
        // and 11 is just past it. Another case that ends at its file's end needs its own column.
        s.end_column = 11;
      }
      // A null pointer becomes an absent label, which is not the same as an empty one.
      d.labels.push_back(Diagnostic::SpanLabel{
          s, l.primary, l.label ? std::optional<std::string>(l.label) : std::nullopt});
    }
    // `header` is an index into the labels, valid because they were pushed in the case's order.
    d.span = d.labels[c.header].span;
    EXPECT_EQ(render_human(d, "f.rs", file), c.rendered) << c.name;
  }
}

// Notes come after an empty gutter line that sets them off from the carets. The span of 21 bytes
// covers the attribute exactly.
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
  // With neither span nor labels, only the message and an empty line are drawn, although a file
  // name and a text are passed as well.
  Diagnostic unreadable;
  unreadable.message = "couldn't read `f.rs`: Is a directory (os error 21)";
  EXPECT_EQ(render_human(unreadable, "f.rs", file),
            "error: couldn't read `f.rs`: Is a directory (os error 21)\n\n");
}

}  // namespace
}  // namespace tamblor::cli
