// The expander on whole files: what it prints, where, and its exit status.
#include "cli/expand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front/lexer.h"
#include "support/captured_run.h"
#include "support/rust_corpus.h"

namespace tamblor::cli {
namespace {

using Outcome = CapturedRun;

// Expands one text through expand_text and returns its exit status and both streams. `f.rs` is
// only the name shown in diagnostics, which is why the expected texts below carry it. Without
// options, the defaults apply.
Outcome run(const std::string& text, ExpandOptions options = {}) {
  // One temporary file for each stream, so that the tests can demand an empty standard output or
  // an empty standard error.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome r;
  r.status = expand_text(options, "f.rs", text, out, err);
  r.out = read_back(out);
  r.err = read_back(err);
  return r;
}

// The doc attribute of the generated `invoke`, as printed.
const std::string kInvokeDocLine =
    "#[doc = \"The module's entry point: calls the handler on the `len` bytes at `ptr`; returns "
    "where its answer was written.\"]";

// The generated code after a handler `NAME` that takes text and returns text.
std::string text_invoke(const std::string& name, const std::string& indent = "") {
  // Put before every generated line, for a handler that is itself indented.
  const std::string i = indent;
  // The text has no line feed after its closing brace, so each case adds the breaks that follow.
  // Lines are joined with LF only, which is why the CR LF case spells its expected text out.
  return i + kInvokeDocLine + "\n" + i + "#[no_mangle]\n" + i +
         "pub unsafe fn invoke(ptr: *mut u8, len: usize) -> std::ptr::NonNull<u8> {\n" + i +
         "    let arg = memory::read_request_from_mem(ptr, len);\n" + i +
         "    let arg = String::from_utf8(arg).unwrap();\n" + i + "    let result = " + name +
         "(arg);\n" + i +
         "    memory::write_response_to_mem(result.as_bytes()).expect(\"Putting result string "
         "to memory has failed\")\n" +
         i + "}";
}

// These inputs are all accepted: the exit status is 0 and nothing is reported, also where no
// handler is expanded.
TEST(Expand, PrintsTheFileWithEachHandlerExpanded) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // Generated code goes between the handler's closing brace and whatever followed it in the
  // source. After `greet` that means one empty line, the generated `invoke`, and then the original
  // empty line and `fn after`. A `cfg` that holds disappears from an expanded handler, while an
  // item under a false `cfg` is printed with its attributes untouched.
  const std::vector<Case> cases = {
      {"a file without handlers is printed as it is",
       "\xEF\xBB\xBF// comment\r\nfn main() {\t/* x */ }\r\n#[inline] fn f() {}",
       "\xEF\xBB\xBF// comment\r\nfn main() {\t/* x */ }\r\n#[inline] fn f() {}"},
      {"an empty file", "", ""},
      {"the handler is copied as written, comments and layout included",
       "use tamblor_sdk_macro::invocation_handler;\n\n#[invocation_handler]\nfn greet(name: "
       "String) -> String {\n    // a comment\n    format!(\"Hi {}\",   name)\n}\n\nfn after() "
       "{}\n",
       "use tamblor_sdk_macro::invocation_handler;\n\nfn greet(name: String) -> String {\n    "
       "// a comment\n    format!(\"Hi {}\",   name)\n}\n\n" +
           text_invoke("greet") + "\n\nfn after() {}\n"},
      {"the blocks of a body, and the doc comments and lifetimes in them, are copied as written",
       "#[invocation_handler]\nfn g(s: String) -> String {\n    /// doc\n    fn f<'a>(x: &'a "
       "str) -> &'a str { { x } }\n    if true { /* c */ s } else { s }\n}\n",
       "fn g(s: String) -> String {\n    /// doc\n    fn f<'a>(x: &'a str) -> &'a str { { x } "
       "}\n    if true { /* c */ s } else { s }\n}\n\n" +
           text_invoke("g") + "\n"},
      {"the attribute's line goes; other attributes and doc comments stay",
       "/// Doc.\n#[inline]\n#[invocation_handler]\n/// More.\n#[must_use]\nfn g(s: String) -> "
       "String { s }\n",
       "/// Doc.\n#[inline]\n/// More.\n#[must_use]\nfn g(s: String) -> String { s }\n\n" +
           text_invoke("g") + "\n"},
      {"an attribute on the item's line is cut out of it",
       "#[inline] #[invocation_handler()] fn g(s: String) -> String { s }\n",
       "#[inline] fn g(s: String) -> String { s }\n\n" + text_invoke("g") + "\n"},
      {"cfg_attr is resolved and cfg removed, as the macro receives them",
       "#[cfg_attr(all(), allow(unused), must_use)]\n#[cfg(all())]\n#[invocation_handler]\n#["
       "cfg_attr(any(), deprecated)]\nfn g(s: String) -> String { s }\n",
       "#[allow(unused)]\n#[must_use]\nfn g(s: String) -> String { s }\n\n" + text_invoke("g") +
           "\n"},
      {"a handler in a module: generated code takes the handler's indentation",
       "mod m {\n    #[invocation_handler]\n    pub fn g(s: String) -> String {\n        s\n    "
       "}\n}\n",
       "mod m {\n    pub fn g(s: String) -> String {\n        s\n    }\n\n" +
           text_invoke("g", "    ") + "\n}\n"},
      {"a handler in a handler's body is expanded there",
       "#[invocation_handler]\nfn outer(s: String) -> String {\n    #[invocation_handler]\n    "
       "fn inner(s: String) -> String { s }\n    inner(s)\n}\n",
       "fn outer(s: String) -> String {\n    fn inner(s: String) -> String { s }\n\n" +
           text_invoke("inner", "    ") + "\n    inner(s)\n}\n\n" + text_invoke("outer") + "\n"},
      {"an init function: the flag, then the guard in invoke",
       "#[invocation_handler(init_fn = start)]\nfn g() -> Vec<u8> { Vec::new() }\n",
       "fn g() -> Vec<u8> { Vec::new() }\n\n"
       "static mut __TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93: bool = false;\n\n" +
           kInvokeDocLine +
           "\n#[no_mangle]\n"
           "pub unsafe fn invoke(ptr: *mut u8, len: usize) -> std::ptr::NonNull<u8> {\n"
           "    if !__TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93 {\n"
           "        start();\n"
           "        unsafe {\n"
           "            __TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93 = true;\n"
           "        }\n"
           "    }\n"
           "    let arg = memory::read_request_from_mem(ptr, len);\n"
           "    let result = g();\n"
           "    memory::write_response_to_mem(&result[..]).expect(\"Putting result vector to "
           "memory has failed\")\n"
           "}\n"},
      {"generated lines keep the file's CR LF line breaks",
       "#[invocation_handler]\r\nfn g(s: String) -> String { s }\r\n",
       "fn g(s: String) -> String { s }\r\n\r\n" + kInvokeDocLine +
           "\r\n#[no_mangle]\r\npub unsafe fn invoke(ptr: *mut "
           "u8, len: usize) -> std::ptr::NonNull<u8> {\r\n    let arg = "
           "memory::read_request_from_mem(ptr, len);\r\n    let arg = "
           "String::from_utf8(arg).unwrap();\r\n    let result = g(arg);\r\n    "
           "memory::write_response_to_mem(result.as_bytes()).expect(\"Putting result string to "
           "memory has failed\")\r\n}\r\n"},
      {"not expanded: items a false cfg removes",
       "#[cfg(any())]\n#[invocation_handler]\nfn a() -> String { String::new() }\n"
       "#[cfg(any())]\nmod m {\n    #[invocation_handler]\n    fn b() -> String { String::new() "
       "}\n}\n",
       "#[cfg(any())]\n#[invocation_handler]\nfn a() -> String { String::new() }\n"
       "#[cfg(any())]\nmod m {\n    #[invocation_handler]\n    fn b() -> String { String::new() "
       "}\n}\n"},
      {"not expanded: an attribute of ours on a field",
       "struct S {\n    #[invocation_handler]\n    pub a: u8,\n}\n",
       "struct S {\n    #[invocation_handler]\n    pub a: u8,\n}\n"},
      {"the macro's name in comments, doc comments and strings: their groups are printed as "
       "written, and a handler beside them is expanded",
       "impl S {\n    // not an invocation_handler\n    /// nor invocation_handler\n    const N: "
       "&str = \"invocation_handler\";\n    fn f() { /* invocation_handler */ }\n}\nmod m {\n   "
       " /* the invocation_handler below */\n    #[invocation_handler]\n    pub fn g(s: String) "
       "-> String { s }\n}\n",
       "impl S {\n    // not an invocation_handler\n    /// nor invocation_handler\n    const N: "
       "&str = \"invocation_handler\";\n    fn f() { /* invocation_handler */ }\n}\nmod m {\n   "
       " /* the invocation_handler below */\n    pub fn g(s: String) -> String { s }\n\n" +
           text_invoke("g", "    ") + "\n}\n"},
      {"a --cfg option is seen by cfg",
       "#[cfg(not(feature = \"off\"))]\n#[invocation_handler]\nfn g(s: String) -> String { s "
       "}\n",
       "fn g(s: String) -> String { s }\n\n" + text_invoke("g") + "\n"},
  };
  // The case's name is attached to each check, since one loop runs them all.
  for (const Case& c : cases) {
    Outcome r = run(c.input);
    EXPECT_EQ(r.out, c.output) << c.name;
    EXPECT_EQ(r.status, kExitOk) << c.name;
    // An expansion that succeeds is silent, so even a stray warning fails the case.
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// The tokens of a macro invocation or definition are not items yet: they
// are printed as written, with a warning, and the exit status stays 0.
// Where the compiler refuses the attribute, or two attributes of ours on
// one item define `invoke` twice: the compiler's error (the package tests
// compare them with cargo's), the file printed unexpanded there.
TEST(Expand, RefusedPositionsGiveTheCompilersError) {
  // `first_line` holds the message line and the position line below it; the drawing of the source
  // is not compared here.
  struct Case {
    std::string input;
    std::string first_line;
  };
  // The column tells which part is blamed. For a statement it is the `#` of the attribute, 2:5.
  // For a parameter or an inner attribute it is the macro's name: `fn f(#[` takes seven columns,
  // hence 1:8.
  const std::vector<Case> cases = {
      {"fn f() {\n    #[invocation_handler]\n    let x = 1;\n}\n",
       "error[E0658]: custom attributes cannot be applied to statements\n --> f.rs:2:5\n"},
      {"fn f(#[invocation_handler] x: u8) {}\n",
       "error: expected non-macro attribute, found attribute macro `invocation_handler`\n --> "
       "f.rs:1:8\n"},
      {"mod m {\n    #![invocation_handler]\n}\n",
       "error[E0658]: inner macro attributes are unstable\n --> f.rs:2:8\n"},
      {"#![invocation_handler]\n",
       "error[E0658]: inner macro attributes are unstable\n --> f.rs:1:4\n"},
      {"#[invocation_handler]\n#[invocation_handler]\nfn g(s: String) -> String { s }\n",
       "error[E0428]: the name `invoke` is defined multiple times\n --> f.rs:2:1\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.input);
    EXPECT_EQ(r.status, kExitRefused) << c.input;
    // Comparing the start of the stream also requires that this error is the first thing reported.
    // On a mismatch the full diagnostics are printed.
    EXPECT_EQ(r.err.substr(0, c.first_line.size()), c.first_line) << r.err;
  }
}

// Stacked attributes of ours: the compiler expands each on the output of the
// one before; the file shows the last expansion, the attributes that the
// compiler leaves on the handler, one E0428 per extra `invoke`, and stops
// at 64 attributes; a refusal at any of them replaces the whole item.
TEST(Expand, StackedAttributesShowTheLastExpansion) {
  // Output and diagnostics are both given in full, because a stack can produce code and still be
  // refused.
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    std::string diagnostic;
  };
  // Stops after `f.rs:`, so that each use goes on with its own line, column and excerpt.
  const std::string e0428 = "error[E0428]: the name `invoke` is defined multiple times\n --> f.rs:";
  const std::string note =
      "  |\n  = note: `invoke` must be defined only once in the value namespace of this "
      "module\n\n";
  // The flag that guards the init function. It appears three times in the expected code: declared,
  // tested and set.
  const std::string guard = "__TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93";
  const std::vector<Case> cases = {
      {"attributes of other kinds between them, a cfg_attr, an init function, a nested handler",
       "/// one\n#[invocation_handler]\n#[inline]\n#[cfg_attr(all(), invocation_handler, "
       "cold)]\n/// two\n#[invocation_handler(init_fn = setup)]\npub fn h(x: String) -> String "
       "{\n    #[invocation_handler]\n    fn inner(y: String) -> String { y }\n    x\n}\n",
       "/// one\n#[inline]\n#[cold]\n/// two\npub fn h(x: String) -> String {\n    fn inner(y: "
       "String) -> String { y }\n\n" +
           text_invoke("inner", "    ") + "\n    x\n}\n\nstatic mut " + guard +
           ": bool = false;\n\n" + kInvokeDocLine +
           "\n#[no_mangle]\npub unsafe fn invoke(ptr: *mut u8, len: usize) -> "
           "std::ptr::NonNull<u8> {\n    if !" +
           guard + " {\n        setup();\n        unsafe {\n            " + guard +
           " = true;\n        }\n    }\n    let arg = memory::read_request_from_mem(ptr, "
           "len);\n    let arg = String::from_utf8(arg).unwrap();\n    let result = h(arg);\n    "
           "memory::write_response_to_mem(result.as_bytes()).expect(\"Putting result string to "
           "memory has failed\")\n}\n",
       e0428 +
           "4:19\n  |\n4 | #[cfg_attr(all(), invocation_handler, cold)]\n  |              "
           "     ^^^^^^^^^^^^^^^^^^\n" +
           note + e0428 +
           "6:1\n  |\n6 | #[invocation_handler(init_fn = setup)]\n  | "
           "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n" +
           note},
      {"a refusal at the second",
       "#[invocation_handler]\n#[invocation_handler = \"x\"]\n#[invocation_handler]\nfn h() -> "
       "String { String::new() }\n",
       "compile_error ! { \"Expected a valid ident\" }\n",
       "error: key-value macro attributes are not supported\n --> f.rs:2:1\n  |\n2 | "
       "#[invocation_handler = \"x\"]\n  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^\n\nerror: Expected a valid "
       "ident\n --> f.rs:2:24\n  |\n2 | #[invocation_handler = \"x\"]\n  |                       "
       " ^^^\n\n"},
      {"a handler that the first refuses",
       "#[invocation_handler]\n#[invocation_handler]\nfn h(a: String, b: String) -> String { a "
       "}\n",
       "compile_error ! { \"The invocation handler shouldn't have more than one argument\" }\n",
       "error: The invocation handler shouldn't have more than one argument\n --> f.rs:3:6\n  "
       "|\n3 | fn h(a: String, b: String) -> String { a }\n  |      ^\n\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.input);
    EXPECT_EQ(r.out, c.output) << c.name;
    EXPECT_EQ(r.err, c.diagnostic) << c.name;
    // Refused in each case, even in the first, where a full expansion is printed.
    EXPECT_EQ(r.status, kExitRefused) << c.name;
  }
  std::string stacked;
  // One attribute to a line, so an attribute's place in the stack is also its line number.
  for (int i = 0; i < 66; ++i) stacked += "#[invocation_handler]\n";
  Outcome r = run(stacked + "fn h(x: String) -> String { x }\n");
  EXPECT_EQ(r.status, kExitRefused);
  // One of the 66 attributes is still printed above the handler, and there is a single `invoke`,
  // not one for each attribute expanded.
  EXPECT_EQ(r.out,
            "#[invocation_handler]\nfn h(x: String) -> String { x }\n\n" + text_invoke("h") + "\n");
  size_t e0428s = 0;
  // Counts the matches in the diagnostics; going on from one byte after a match keeps the loop
  // from finding the same one again.
  for (size_t at = r.err.find("error[E0428]"); at != std::string::npos;
       at = r.err.find("error[E0428]", at + 1)) {
    ++e0428s;
  }
  // The first definition is no duplicate, so 64 errors stand for the second to the 65th.
  EXPECT_EQ(e0428s, 64u);
  const std::string last =
      "error: more than 64 `invocation_handler` attributes on one item are not expanded\n  --> "
      "f.rs:65:1\n";
  // Searched for instead of compared, as the 64 other errors are in the same stream; a failure
  // shows only its tail.
  EXPECT_NE(r.err.find(last), std::string::npos) << r.err.substr(r.err.size() - 300);
}

// Covers both places where such tokens occur, the definition of a macro and a call of one. Neither
// is changed, and each gets its own warning.
TEST(Expand, WarnsOfHandlersInMacrosTokens) {
  // The two lines are needed as separate excerpts below, so each construct stays on one line.
  const std::string input =
      "macro_rules! m { () => { #[invocation_handler] fn c() -> String { String::new() } } }\n"
      "m! { #[invocation_handler] fn d() -> String { String::new() } }\n";
  Outcome r = run(input);
  EXPECT_EQ(r.status, kExitOk);
  EXPECT_EQ(r.out, input);
  const std::string warning =
      "warning: `invocation_handler` in a macro's tokens is not expanded: the compiler expands it "
      "once the macro has made its items\n";
  // Both warnings point at the macro's name and not at the `#`: column 28 in the definition,
  // column 8 in the call. The second excerpt is cut out of the input by leaving off the first line
  // with its line feed and the last line feed, hence the 2 that is subtracted.
  EXPECT_EQ(r.err, warning + " --> f.rs:1:28\n  |\n1 | " + input.substr(0, input.find('\n')) +
                       "\n  |                            ^^^^^^^^^^^^^^^^^^\n\n" + warning +
                       " --> f.rs:2:8\n  |\n2 | " +
                       input.substr(input.find('\n') + 1, input.size() - input.find('\n') - 2) +
                       "\n  |        ^^^^^^^^^^^^^^^^^^\n\n");
}

// Parentheses and brackets in a signature or a value are walked where they
// may hold something: a macro call naming the macro (by an alias too), and
// a block the lexer kept, around a handler, however deep in them.
TEST(Expand, FindsWhatGroupsInSignaturesAndValuesHold) {
  const std::string input =
      "use tamblor_sdk_macro::invocation_handler as ih;\n"
      "const A: [u8; 1] = [m!(ih)];\n"
      "static B: (u8, [u8; 1]) = (0, [n!(invocation_handler)]);\n"
      "fn k(y: ([u8; 2], (u8, [u8; { #[ih] fn h() -> String { String::new() } 2 }]))) {}\n";
  Outcome r = run(input);
  EXPECT_EQ(r.status, kExitOk);
  EXPECT_NE(r.out.find("    let result = h();"), std::string::npos) << r.out;
  const std::string warning =
      "warning: `invocation_handler` in a macro's tokens is not expanded: the compiler expands it "
      "once the macro has made its items\n";
  // The warning's text has the macro's real name even where the source says `ih`, but the carets
  // cover what is written: two for `ih`, 18 for the full name. The run of 24 spaces is the one
  // after the bar and the 23 columns before column 24.
  EXPECT_EQ(r.err, warning + " --> f.rs:2:24\n  |\n2 | const A: [u8; 1] = [m!(ih)];\n  |" +
                       std::string(24, ' ') + "^^\n\n" + warning +
                       " --> f.rs:3:35\n  |\n3 | static B: (u8, [u8; 1]) = (0, "
                       "[n!(invocation_handler)]);\n  |" +
                       std::string(35, ' ') + std::string(18, '^') + "\n\n");
}

// A path the file gives no start for is not the macro (the compiler reports
// its own error there): the warning points at the attribute, also where a
// `cfg_attr` writes it.
TEST(Expand, WarnsAtAnAttributeWhosePathLeadsNowhere) {
  // `h` takes two parameters, which the macro would refuse. Getting only a warning and status 0
  // shows that the macro was not applied to it.
  const std::string input =
      "use tamblor_sdk_macro::invocation_handler as ih;\n"
      "#[nowhere::invocation_handler]\nfn h(a: String, b: String) -> String { a }\n"
      "#[cfg_attr(all(), elsewhere::invocation_handler)]\nfn k() -> String { String::new() }\n";
  Outcome r = run(input);
  EXPECT_EQ(r.status, kExitOk);
  // The `cfg_attr` stays as written too; it is not resolved when nothing is expanded.
  EXPECT_EQ(r.out, input);
  const std::string warning =
      "warning: `nowhere::invocation_handler` is not expanded: the file "
      "names no crate, module or import that its path starts with\n";
  const std::string second =
      "warning: `elsewhere::invocation_handler` is not expanded: the file "
      "names no crate, module or import that its path starts with\n";
  // The first warning covers the whole attribute from its `#`, 30 characters. The second covers
  // only the path inside the `cfg_attr`, starting at column 19 and 29 characters long.
  EXPECT_EQ(r.err, warning +
                       " --> f.rs:2:1\n  |\n2 | #[nowhere::invocation_handler]\n  | "
                       "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n\n" +
                       second +
                       " --> f.rs:4:19\n  |\n4 | #[cfg_attr(all(), "
                       "elsewhere::invocation_handler)]\n  |                   "
                       "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n\n");
}

// The same text is run twice, and only the options differ.
TEST(Expand, ConfigurationOptionsDecideWhatIsExpanded) {
  const std::string input =
      "#[cfg(feature = \"handlers\")]\n#[invocation_handler]\nfn g(s: String) -> String { s }\n";
  // Without the option the feature is unset, the `cfg` is false, and the text comes back whole.
  EXPECT_EQ(run(input).out, input);
  ExpandOptions options;
  // Takes the form `feature="handlers"`, quotes included. An assertion, because the comparison
  // after it means nothing if the option was not accepted.
  ASSERT_TRUE(options.cfg.add_spec("feature=\"handlers\""));
  // The `cfg` line goes together with the handler's attribute once its condition holds.
  EXPECT_EQ(run(input, options).out,
            "fn g(s: String) -> String { s }\n\n" + text_invoke("g") + "\n");
}

// The error takes the place of the attribute and the item, and the rest of the file stays as it
// was. The same inputs are then run with `check`, which must change nothing except that no code is
// printed.
TEST(Expand, ARefusedHandlerBecomesItsCompileError) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    std::string diagnostic;
  };
  // An error at a token points at that token and has no note, while one at the call site points at
  // the attribute and has it. An attribute with no item after it leaves nothing to replace, so the
  // file is printed unchanged though the run is refused. The key-value case reports twice, at the
  // attribute in column 1 and at the value in column 24, yet puts one error in the output.
  const std::vector<Case> cases = {
      {"an error at a token of the handler",
       "pub struct S;\n#[invocation_handler]\nconst fn h() -> String { String::new() }\nfn "
       "after() {}\n",
       "pub struct S;\ncompile_error ! { \"The invocation handler shouldn't be constant\" }\nfn "
       "after() {}\n",
       "error: The invocation handler shouldn't be constant\n --> f.rs:3:1\n  |\n3 | const fn h() "
       "-> String { String::new() }\n  | ^^^^^\n\n"},
      {"an error at the call site carries the compiler's note",
       "#[invocation_handler]\nfn h(a: String) {}\n",
       "compile_error ! { \"The invocation handler should have the return value\" }\n",
       "error: The invocation handler should have the return value\n --> f.rs:1:1\n  |\n1 | "
       "#[invocation_handler]\n  | ^^^^^^^^^^^^^^^^^^^^^\n  |\n  = note: this error originates "
       "in the attribute macro `invocation_handler` (in Nightly builds, run with -Z "
       "macro-backtrace for more info)\n\n"},
      {"an item that is not a function", "#[invocation_handler]\nstruct S;\n",
       "compile_error ! { \"expected `fn`\" }\n",
       "error: expected `fn`\n --> f.rs:2:1\n  |\n2 | struct S;\n  | ^^^^^^\n\n"},
      {"an attribute with nothing after it", "mod m {\n    #[invocation_handler]\n}\n",
       "mod m {\n    #[invocation_handler]\n}\n",
       "error: expected item after attributes\n --> f.rs:2:5\n  |\n2 |     "
       "#[invocation_handler]\n  |     ^^^^^^^^^^^^^^^^^^^^^\n\n"},
      {"a key-value attribute: the compiler's error, then the macro's on the value",
       "#[invocation_handler = \"x\"]\nfn h() -> String { String::new() }\n",
       "compile_error ! { \"Expected a valid ident\" }\n",
       "error: key-value macro attributes are not supported\n --> f.rs:1:1\n  |\n1 | "
       "#[invocation_handler = \"x\"]\n  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^\n\n"
       "error: Expected a valid ident\n --> f.rs:1:24\n  |\n1 | #[invocation_handler = "
       "\"x\"]\n  |                        ^^^\n\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.input);
    EXPECT_EQ(r.out, c.output) << c.name;
    EXPECT_EQ(r.err, c.diagnostic) << c.name;
    EXPECT_EQ(r.status, kExitRefused) << c.name;
    // Made anew for each case and differing from the defaults in this one field.
    ExpandOptions check;
    check.check = true;
    Outcome checked = run(c.input, check);
    // Checking writes no code at all, not even the replacement that the first run printed.
    EXPECT_EQ(checked.out, "") << c.name;
    EXPECT_EQ(checked.err, c.diagnostic) << c.name;
    EXPECT_EQ(checked.status, kExitRefused) << c.name;
  }
}

// A refused handler inside another is replaced whole by its error, also
// where the output prints one of its tokens otherwise than as written (a
// literal's CR LF, which the lexer reads as LF).
TEST(Expand, ARefusedNestedHandlerIsReplacedWhole) {
  // Builds the same source with either line break inside the string literal of the inner
  // attribute. Every other line ends in LF both times, so the literal is the only difference
  // between the two inputs.
  auto input = [](const std::string& line_break) {
    return "#[invocation_handler]\nfn g() -> String {\n    #[invocation_handler \"x" + line_break +
           " y\"]\n    fn k(a: Vec<u4>) {}\n    String::new()\n}\n";
  };
  // The LF run is the reference for the other one.
  const Outcome lf = run(input("\n"));
  const Outcome crlf = run(input("\r\n"));
  EXPECT_EQ(crlf.status, kExitRefused);
  // Equal outputs mean that nothing of the literal, whose printed form differs from its source in
  // the CR LF input, is left behind in `g`.
  EXPECT_EQ(crlf.out, lf.out);
  // Cut at the first empty line, which parts `g` from the code generated for it. What remains
  // shows the inner attribute and `k` gone and the last statement of the body kept.
  EXPECT_EQ(lf.out.substr(0, lf.out.find("\n\n")),
            "fn g() -> String {\n    compile_error ! { \"Unsuitable type in Vec brackets - only "
            "Vec<u8> is supported\" }\n    String::new()\n}");
}

// Input that cannot be read as Rust ends with kExitBadInput and prints no code. That is unlike a
// refused handler, where the file is printed with the error in the handler's place.
TEST(Expand, UnusableInputIsRefusedWithNothingOnStandardOutput) {
  struct Case {
    const char* name;
    std::string input;
    std::string diagnostic;
  };
  // The two bytes that are not UTF-8 are drawn as one replacement character with one caret. The
  // unterminated string is marked from its quote to the end of the file. For the unclosed brace
  // the header names 1:10, just past the line feed in column 9, while the label hangs at the brace
  // itself. The escape is blamed on the `q` in column 12, not on the backslash before it.
  const std::vector<Case> cases = {
      {"not UTF-8", "fn f() {}\n// \xE2\x82\n",
       "error: couldn't read `f.rs`: stream did not contain valid UTF-8\n --> f.rs:2:4\n  |\n"
       "2 | // \xEF\xBF\xBD\n  |    ^ bytes `[226, 130]` are not valid utf-8\n\n"},
      {"an unterminated string", "#[invocation_handler]\nfn f() -> String {\n  \"abc\n}\n",
       "error[E0765]: unterminated double quote string\n --> f.rs:3:3\n  |\n3 | /   \"abc\n4 | "
       "| }\n  | |__^\n\n"},
      {"a closing brace too many", "fn f() }\n",
       "error: unexpected closing delimiter: `}`\n --> f.rs:1:8\n  |\n1 | fn f() }\n  |        "
       "^ unexpected closing delimiter\n\n"},
      {"an unclosed brace", "fn f() {\n",
       "error: this file contains an unclosed delimiter\n --> f.rs:1:10\n  |\n1 | fn f() {\n  | "
       "       -^\n  |        |\n  |        unclosed delimiter\n\n"},
      // The compiler parses a handler's body before it calls the macro.
      {"a syntax error in a handler's body",
       "#[invocation_handler]\nfn f() -> String {\n    mod m { p invocation_handler }\n}\n",
       "error: expected one of `!` or `::`, found `invocation_handler`\n --> f.rs:3:15\n  |\n3 |  "
       "   mod m { p invocation_handler }\n  |               ^^^^^^^^^^^^^^^^^^\n\n"},
      {"an escape the lexer refuses, in a handler", "#[invocation_handler]\nfn f() { \"\\q\" }",
       "error: unknown character escape: `q`\n --> f.rs:2:12\n  |\n2 | fn f() { \"\\q\" }\n  |   "
       "         ^\n\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.input);
    EXPECT_EQ(r.status, kExitBadInput) << c.name;
    // Handlers earlier in the text do not count: one fault of this kind holds back the whole file.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.diagnostic) << c.name;
  }
}

// Items, statements and groups nested deeper than the walk can follow on
// the stack (the compiler's own parser crashes on them) end the walk with a
// warning: the file comes back as it is.
TEST(Expand, NestingTooDeepToWalkIsAWarning) {
  // Far above the limit of 2048 that the warning names.
  const size_t n = 100000;
  std::string modules;
  for (size_t i = 0; i < n; ++i) modules += "mod a { ";
  modules += "use x::invocation_handler; " + std::string(n, '}') + "\n";
  // As many closing as opening delimiters, like the modules above, so the depth and not an
  // unclosed delimiter is what stops the walk. In both texts the macro is named at or behind the
  // deep part.
  const std::string parens = "fn f() { let x = " + std::string(n, '(') + "1" + std::string(n, ')') +
                             "; use x::invocation_handler; }\n";
  for (const std::string& input : {modules, parens}) {
    Outcome r = run(input);
    // A warning only, so the status is that of a file in which nothing had to be expanded.
    EXPECT_EQ(r.status, kExitOk);
    EXPECT_EQ(r.out, input);
    // Only the message line is compared. What follows it is left out, the source here being a
    // single line of hundreds of thousands of characters.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "warning: the file's items cannot be read past here (items, statements and "
              "groups are nested more than 2048 deep): nothing is expanded");
  }
}

// Pins the field names, their order and their values as one line of JSON that ends in a line feed.
TEST(Expand, JsonDiagnosticsHaveTheCompilersFields) {
  ExpandOptions options;
  options.json = true;
  // With `check` set no code is printed, so the diagnostic is all this run produces.
  options.check = true;
  Outcome r = run("#[invocation_handler]\nfn h(a: String, b: String) -> String { a }\n", options);
  EXPECT_EQ(r.status, kExitRefused);
  // Byte offsets count from 0 over the whole file, lines and columns from 1. The attribute's line
  // takes 22 bytes and `fn h(` five more, so `a` is at byte 27 and in column 6; both ends are
  // exclusive. `rendered` holds the same text that the human form prints, with its line feeds
  // escaped.
  EXPECT_EQ(
      r.err,
      "{\"$message_type\":\"diagnostic\",\"message\":\"The invocation handler shouldn't have more "
      "than one argument\",\"code\":null,\"level\":\"error\",\"spans\":[{\"file_name\":\"f.rs\","
      "\"byte_start\":27,\"byte_end\":28,\"line_start\":2,\"line_end\":2,\"column_start\":6,"
      "\"column_end\":7,\"is_primary\":true,\"text\":[{\"text\":\"fn h(a: String, b: String) -> "
      "String { a }\",\"highlight_start\":6,\"highlight_end\":7}],\"label\":null,\"suggested_"
      "replacement\":null,\"suggestion_applicability\":null,\"expansion\":null}],\"children\":[],"
      "\"rendered\":\"error: The invocation handler shouldn't have more than one argument\\n --> "
      "f.rs:2:6\\n  |\\n2 | fn h(a: String, b: String) -> String { a }\\n  |      ^\\n\\n\"}\n");
}

// Files of real code without handlers come back byte for byte, and a file
// is refused exactly when the lexer refuses it (the directory named by
// TAMBLOR_RUST_CORPUS; skipped when it is not set).
TEST(Expand, PrintsACorpusUnchanged) {
  const char* dir = testing::rust_corpus_dir();
  if (dir == nullptr) GTEST_SKIP() << "TAMBLOR_RUST_CORPUS is not a directory";
  size_t files = 0;
  testing::for_each_rust_file(dir, [&](const std::filesystem::path& path, const std::string& text) {
    // A plain text search, so a file is passed over even if it names the macro only in a comment
    // or a string.
    if (text.find("invocation_handler") != std::string::npos) return;
    // Counted after that filter, so the check at the end is about files really compared.
    ++files;
    Outcome r = run(text);
    // The lexer run on its own decides which outcome is expected. Files it accepts must succeed
    // even if the walk over their items ends early, as that gives a warning and not a failure.
    if (lex(text).ok()) {
      EXPECT_EQ(r.status, kExitOk) << path << "\n" << r.err;
      // Compared as a truth value, so that a failure prints the path instead of two copies of the
      // file.
      EXPECT_TRUE(r.out == text) << path;
    } else {
      EXPECT_EQ(r.status, kExitBadInput) << path;
      // A file the lexer refuses must not be echoed, not even in part.
      EXPECT_EQ(r.out, "") << path;
    }
  });
  // Fails when the directory holds no file that passes the filter, since nothing would have been
  // tested.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace tamblor::cli
