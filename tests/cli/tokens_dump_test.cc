// Runs `tamblor-expand --tokens` as a process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// `status` is the exit code, or -1 when the shell did not exit normally.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `input`, when given, is a shell command whose output is piped in.
Outcome run(const std::string& args, const std::string& input = "") {
  fs::path dir = fs::temp_directory_path();
  // The process id keeps test processes running at the same time from sharing these files. Calls
  // within one process reuse the names, which works because each call removes them before
  // returning.
  fs::path out = dir / ("tokens_dump_test_out_" + std::to_string(::getpid()));
  fs::path err = dir / ("tokens_dump_test_err_" + std::to_string(::getpid()));
  // The redirections bind to the last command of the pipeline, so with `input` only the tool's
  // output and exit status are seen, not those of the feeding command. Nothing is quoted: the
  // shell splits `args` at spaces.
  std::string command = (input.empty() ? "" : input + " | ") + std::string(TAMBLOR_EXPAND_BIN) +
                        " " + args + " >" + out.string() + " 2>" + err.string();
  int raw = std::system(command.c_str());
  Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}

fs::path write_source(const std::string& name, const std::string& text) {
  fs::path p = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".rs");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // path is handed out. The caller removes the file.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

TEST(TokensDumpTest, DumpsTokenTrees) {
  fs::path src = write_source("ok", "/// d\nfn f() -> u8 { 'a' }\n");
  Outcome r = run("--tokens " + src.string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Positions are line:column counted from 1. The doc comment appears as `#` and a bracket group,
  // all at the comment's own start, and `-` is joint because `>` follows it directly.
  EXPECT_EQ(r.out,
            "punct # alone @1:1\n"
            "group [] @1:1\n"
            "  ident doc @1:1\n"
            "  punct = alone @1:1\n"
            "  literal \" d\" @1:1\n"
            "end\n"
            "ident fn @2:1\n"
            "ident f @2:4\n"
            "group () @2:5\n"
            "end\n"
            "punct - joint @2:8\n"
            "punct > alone @2:9\n"
            "ident u8 @2:11\n"
            "group {} @2:14\n"
            "  literal 'a' @2:16\n"
            "end\n");
  fs::remove(src);
}

// A file whose size is not known ahead, such as a pipe, is read to its end.
TEST(TokensDumpTest, ReadsAPipe) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "fn f" + std::to_string(i) + "() {}\n";
  fs::path src = write_source("pipe", text);
  Outcome direct = run("--tokens " + src.string());
  Outcome piped = run("--tokens -", "cat " + src.string());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, direct.out);
  EXPECT_NE(direct.out.find("ident f19999 @20000:4\n"), std::string::npos);
  fs::remove(src);
}

TEST(TokensDumpTest, RefusedAndMissingFiles) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no such file
    const char* args;  // after the program name; $FILE is replaced by the path
    int status;
    const char* err;  // $FILE is replaced by the path
  } cases[] = {
      {"unterminated", "fn f() {\n  \"abc\n}\n", "--tokens $FILE", 2,
       "$FILE:2:3: error: unterminated double quote string\n"},
      {"mismatched", "fn f() { (] }", "--tokens $FILE", 2,
       "$FILE:1:10: error: mismatched closing delimiter: `]`\n"},
      {"not_utf8", "a\n\xff", "--tokens $FILE", 2,
       "$FILE:2:1: error: stream did not contain valid UTF-8\n"},
      {"missing", nullptr, "--tokens $FILE", 2,
       "$FILE: error: cannot read file: No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    fs::path src = c.text ? write_source(c.name, c.text)
                          : fs::temp_directory_path() / "tokens_dump_test_missing.rs";
    auto fill = [&](std::string s) {
      for (size_t at; (at = s.find("$FILE")) != std::string::npos;) s.replace(at, 5, src.string());
      return s;
    };
    Outcome r = run(fill(c.args));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, fill(c.err)) << c.name;
    if (c.text) fs::remove(src);
  }
}

}  // namespace
