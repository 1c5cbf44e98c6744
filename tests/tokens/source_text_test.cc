// Positions from a SourceText's tables agree with counting from the start of
// the text, on short lines and on lines long enough to be counted by blocks.
#include "tokens/source_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamblor {
namespace {

// Line and column of every offset of `text` (as the lexer reads it),
// counted from the start.
std::vector<SourceText::Position> counted(std::string_view text) {
  std::vector<SourceText::Position> out;
  SourceText::Position p{1, 1};
  for (size_t i = 0; i <= text.size(); ++i) {
    out.push_back(p);
    if (i == text.size()) break;
    if (text[i] == '\n') {
      p = {p.line + 1, 1};
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  return out;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SourceText, PositionsOnLongLinesAreThoseCountedFromTheStart) {
  const std::vector<std::string> cases = {
      "fn f() {}\nlet x = 1;\n",
      repeat("a + b; ", 2000),
      "x\n" + repeat("é日😀 ", 1500) + "\nshort\n" + repeat("b", 4097),
      repeat("a", 4096) + "\n" + repeat("c", 8192),
      "\xEF\xBB\xBF" + repeat("let é = 1;\r\n", 3) + repeat("ü", 5000) + "\r\nend",
      repeat("x", 128 * 40),
  };
  for (const std::string& text : cases) {
    const SourceRef source(SourceText::borrow(text, 0));
    const std::vector<SourceText::Position> want = counted(source->text());
    for (uint32_t off = 0; off < want.size(); ++off) {
      const SourceText::Position got = source->locate(off);
      ASSERT_EQ(got.line, want[off].line)
          << "offset " << off << " of a " << text.size() << "-byte text";
      ASSERT_EQ(got.column, want[off].column)
          << "offset " << off << " of a " << text.size() << "-byte text";
    }
  }
}

}  // namespace
}  // namespace tamblor
