#include "front/printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front/lexer.h"
#include "tokens/builder.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;

TokenStream opaque_group(Delimiter delimiter) {
  TokenStream s;
  s.push_opaque_group(delimiter, Span{}, 3);
  return s;
}

// The token dump without positions: kinds, texts, spacing and delimiters.
std::string shape(TokenView stream) {
  std::string dump = dump_tokens(stream);
  std::string out;
  out.reserve(dump.size());
  size_t line_start = 0;
  while (line_start < dump.size()) {
    size_t end = dump.find('\n', line_start);
    std::string_view line(dump.data() + line_start, end - line_start);
    size_t at = line.rfind(" @");
    out += at == std::string_view::npos ? line : line.substr(0, at);
    out += '\n';
    line_start = end + 1;
  }
  return out;
}

TEST(PrinterTest, PrintsTokensSoThatTheyLexBack) {
  struct Case {
    const char* input;
    const char* printed;
  } cases[] = {
      {"a::b->c", "a :: b -> c"},
      {"fn f<'a>(x: &'a str) {}", "fn f < 'a > (x : & 'a str) {}"},
      {"x += -1; a = = b", "x += - 1 ; a = = b"},
      {"/// doc\n//! inner", "# [doc = \" doc\"] # ! [doc = \" inner\"]"},
      {"r#try r#\"raw\"# b'x' 1.0e3f32", "r#try r#\"raw\"# b'x' 1.0e3f32"},
      {"(()) [] {{}}", "(()) [] {{}}"},
      {"#![a] $x", "#! [a] $ x"},
  };
  for (const Case& c : cases) {
    Result<TokenStream> r = lex(c.input);
    ASSERT_TRUE(r.ok()) << c.input;
    EXPECT_EQ(print(*r), c.printed) << c.input;
    Result<TokenStream> again = lex(print(*r));
    ASSERT_TRUE(again.ok()) << c.input;
    EXPECT_EQ(shape(*again), shape(*r)) << c.input;
  }
}

TEST(PrinterTest, BuiltStreamsThatNoTextCanHold) {
  Span s;
  TokenStream inner = TokenBuilder(s).ident("x").take();
  struct Case {
    const char* name;
    TokenStream stream;
    const char* printed;
  } cases[] = {
      // A joint `/` before `/` or `*` would open a comment.
      {"slash", TokenBuilder(s).punct('/', Spacing::Joint).punct('/').take(), "/ /"},
      {"star", TokenBuilder(s).punct('/', Spacing::Joint).punct('*').take(), "/ *"},
      // Invisible delimiters print as their contents.
      {"none", TokenBuilder(s).ident("a").group(Delimiter::None, inner).ident("b").take(), "a x b"},
      {"opaque", opaque_group(Delimiter::Parenthesis), "(/* opaque */)"},
      {"opaque none", opaque_group(Delimiter::None), "/* opaque */"},
  };
  for (const Case& c : cases) EXPECT_EQ(print(c.stream), c.printed) << c.name;
}

// A view prints its own trees only: a group's contents, or a range of
// siblings, however the groups around them end.
TEST(PrinterTest, ViewsPrintTheirOwnTrees) {
  Result<TokenStream> r = lex("a (b [c] (d)) e");
  ASSERT_TRUE(r.ok());
  const TokenView group = (*r)[1].stream();
  EXPECT_EQ(print(group), "b [c] (d)");
  EXPECT_EQ(print(group[1].stream()), "c");
  EXPECT_EQ(print(TokenView(&*r, group[1].index(), group.end_index())), "[c] (d)");
  EXPECT_EQ(print(TokenView(&*r, 0, 1)), "a");
  EXPECT_EQ(print(TokenView()), "");
  EXPECT_EQ(dump_tokens(group[2].stream()), "ident d @1:11\n");
  EXPECT_EQ(dump_tokens(TokenView()), "");
}

TEST(PrinterTest, DumpFormat) {
  Result<TokenStream> r = lex("x(r#y, 'a)\n  \"s\"");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(dump_tokens(*r),
            "ident x @1:1\n"
            "group () @1:2\n"
            "  ident r#y @1:3\n"
            "  punct , alone @1:6\n"
            "  punct ' joint @1:8\n"
            "  ident a @1:8\n"
            "end\n"
            "literal \"s\" @2:3\n");
  TokenStream none = TokenBuilder(Span{}).group(Delimiter::None, TokenStream()).take();
  EXPECT_EQ(dump_tokens(none), "group none @0:0\nend\n");
}

// Past 100 levels a line keeps the indentation of the 100th and names its
// depth, so that the dump of deep nesting grows linearly: each of the 2n
// lines of n nested groups is at most 1 + the line at depth 100 long.
TEST(PrinterTest, DeepNestingDumpsLinearly) {
  const size_t n = 20000;
  Result<TokenStream> r = lex(std::string(n, '(') + "x" + std::string(n, ')'));
  ASSERT_TRUE(r.ok());
  const std::string dump = dump_tokens(*r);
  EXPECT_LT(dump.size(), n * 2 * 230);
  std::istringstream lines(dump);
  std::string line;
  for (size_t i = 0; i <= 101 && std::getline(lines, line); ++i) {
    if (i == 100) {
      EXPECT_EQ(line, std::string(200, ' ') + "group () @1:101");
    } else if (i == 101) {
      EXPECT_EQ(line, std::string(200, ' ') + "[101] group () @1:102");
    }
  }
  std::string last;
  while (std::getline(lines, line)) last = line;
  EXPECT_EQ(last, "end");
}

// Every .rs file of this repository and of the crate sources Debian installs
// (when present) lexes, prints and lexes back to the same token trees.
TEST(PrinterTest, RoundTripsTheCorpus) {
  std::vector<fs::path> roots = {fs::path(TAMBLOR_SOURCE_DIR),
                                 fs::path("/usr/share/cargo/registry")};
  size_t files = 0;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      std::string name = p.filename().string();
      if (it->is_directory() && (name == "build" || name == "target" || name == ".git")) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || p.extension() != ".rs") continue;
      std::ifstream in(p, std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      Result<TokenStream> first = lex(buffer.str());
      if (!first) continue;  // refused files are the lexer tests' business
      std::string printed = print(*first);
      Result<TokenStream> second = lex(printed);
      ASSERT_TRUE(second.ok()) << p << ": " << second.error().message;
      ASSERT_EQ(shape(*second), shape(*first)) << p;
      ++files;
    }
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace tamblor
