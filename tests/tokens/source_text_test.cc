// The source text that lexed streams share: what the lexer reads, and the
// positions in the file as it was that its offsets map back to.
#include "tokens/source_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamblor {
namespace {

std::string where(const SourceText& s, uint32_t off) {
  const SourceText::Position p = s.locate(off);
  return std::to_string(p.line) + ":" + std::to_string(p.column);
}

TEST(SourceTextTest, ByteOrderMarkAndCrLfAreNotText) {
  const SourceRef s(
      SourceText::create("\xEF\xBB\xBF"
                         "a\r\nb\r\n\r\nc\rd",
                         4));
  EXPECT_EQ(s->text(), "a\nb\n\nc\rd");
  EXPECT_EQ(s->file(), 4u);
  struct Case {
    uint32_t off;
    uint32_t original;
    const char* at;
  };
  const Case cases[] = {
      {.off = 0, .original = 3, .at = "1:1"},   // a
      {.off = 1, .original = 4, .at = "1:2"},   // the line feed, at its carriage return
      {.off = 2, .original = 6, .at = "2:1"},   // b
      {.off = 4, .original = 9, .at = "3:1"},   // the empty line
      {.off = 5, .original = 11, .at = "4:1"},  // c
      {.off = 6, .original = 12, .at = "4:2"},  // a lone CR is a character of its line
      {.off = 7, .original = 13, .at = "4:3"},  // d
      {.off = 8, .original = 14, .at = "4:4"},  // the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s->original_offset(c.off), c.original) << c.off;
    EXPECT_EQ(where(*s.get(), c.off), c.at) << c.off;
  }
  // Back from the file's offsets: the last offset of the text at or before
  // each, past the end included.
  for (uint32_t original = 0; original <= 16; ++original) {
    uint32_t want = 0;
    for (uint32_t off = 0; off <= s->text().size(); ++off) {
      if (s->original_offset(off) <= original) want = off;
    }
    EXPECT_EQ(s->text_offset(original), want) << original;
  }
  const Span span = s->span(2, 6);
  EXPECT_EQ(span.file, 4u);
  EXPECT_EQ(span.lo, 6u);
  EXPECT_EQ(span.hi, 12u);
  EXPECT_EQ(span.line, 2u);
  EXPECT_EQ(span.column, 1u);
  EXPECT_EQ(span.end_line, 4u);
  EXPECT_EQ(span.end_column, 2u);
  EXPECT_EQ(span.handle, Span::kNoHandle);
  EXPECT_FALSE(span.placeholder);
}

// What the expander asks in the file's own offsets: the file as written,
// positions and line bounds of its bytes.
TEST(SourceTextTest, TheFileAsWrittenAndItsOriginalOffsets) {
  const std::string file =
      "\xEF\xBB\xBF"
      "ab\r\n\r\n\xC3\xA9x\rz";
  const SourceRef created(SourceText::create(file, 1));
  const SourceRef borrowed(SourceText::borrow(file, 1));
  EXPECT_EQ(borrowed->original().data(), file.data());
  for (const SourceRef* s : {&created, &borrowed}) {
    const SourceText& t = *s->get();
    EXPECT_EQ(t.original(), file);
    struct Case {
      uint32_t original;
      const char* at;
      uint32_t line_start;
      uint32_t line_end;
    };
    const Case cases[] = {
        {.original = 0, .at = "1:1", .line_start = 3, .line_end = 5},    // in the byte order mark
        {.original = 3, .at = "1:1", .line_start = 3, .line_end = 5},    // a
        {.original = 5, .at = "1:3", .line_start = 3, .line_end = 5},    // the CR, as its LF
        {.original = 6, .at = "1:3", .line_start = 3, .line_end = 6},    // the LF, where it ends
        {.original = 7, .at = "2:1", .line_start = 7, .line_end = 7},    // an empty line's CR
        {.original = 9, .at = "3:1", .line_start = 9, .line_end = 14},   // é
        {.original = 11, .at = "3:2", .line_start = 9, .line_end = 14},  // x
        {.original = 12, .at = "3:3", .line_start = 9, .line_end = 14},  // a lone CR
        {.original = 14, .at = "3:5", .line_start = 9, .line_end = 14},  // the end
        {.original = 99, .at = "3:5", .line_start = 9, .line_end = 14},  // past it
    };
    for (const Case& c : cases) {
      const SourceText::Position p = t.locate_original(c.original);
      EXPECT_EQ(std::to_string(p.line) + ":" + std::to_string(p.column), c.at) << c.original;
      EXPECT_EQ(t.line_start(c.original), c.line_start) << c.original;
      EXPECT_EQ(t.line_end(c.original), c.line_end) << c.original;
    }
    // A span keeps the offsets it is given, with their positions.
    const Span span = t.original_span(4, 11);
    const Span want{
        .file = 1, .lo = 4, .hi = 11, .line = 1, .column = 2, .end_line = 3, .end_column = 2};
    EXPECT_TRUE(span == want) << span.line << ":" << span.column << " to " << span.end_line << ":"
                              << span.end_column;
  }
}

TEST(SourceTextTest, LineStartsAndColumnsInCharacters) {
  const SourceRef s(SourceText::create("é€😀x\n\nab\n", 0));
  struct Case {
    uint32_t off;
    const char* at;
  };
  const Case cases[] = {
      {.off = 0, .at = "1:1"},  {.off = 2, .at = "1:2"},  {.off = 5, .at = "1:3"},
      {.off = 9, .at = "1:4"},  {.off = 10, .at = "1:5"},  // the line feed
      {.off = 11, .at = "2:1"}, {.off = 12, .at = "3:1"}, {.off = 13, .at = "3:2"},
      {.off = 15, .at = "4:1"},  // after the final line feed
      {.off = 99, .at = "4:1"},  // past the end: the end
  };
  for (const Case& c : cases) EXPECT_EQ(where(*s.get(), c.off), c.at) << c.off;
  const SourceRef empty(SourceText::create("", 0));
  EXPECT_EQ(where(*empty.get(), 0), "1:1");
}

// The position table is made when first asked for; threads that ask at once
// for the first time all get the same answers (and, under the sanitizers,
// leave nothing behind).
TEST(SourceTextTest, PositionsAskedFromManyThreadsAtOnceAgree) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "fn é" + std::to_string(i) + "() {}\n";
  for (int round = 0; round < 20; ++round) {
    const SourceRef s(SourceText::create(text, 0));
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
      threads.emplace_back([&, t] {
        for (uint32_t off = 0; off < text.size(); off += 997) seen[t] += where(*s.get(), off) + " ";
      });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& answers : seen) ASSERT_EQ(answers, seen[0]);
    EXPECT_EQ(where(*s.get(), static_cast<uint32_t>(text.size() - 1)), "2000:14");
  }
}

// Columns are counted from a table of blocks: every offset of long lines
// mixing one- to four-byte characters, block boundaries included, gives what
// counting the characters one by one gives.
TEST(SourceTextTest, ColumnsOfLongMixedLinesMatchCountingCharacters) {
  const char* const pieces[] = {"a", "é", "€", "😀", "\n", "  "};
  std::mt19937 random(14);
  for (size_t length : {0, 1, 127, 128, 129, 255, 256, 257, 5000}) {
    for (int newlines : {0, 1}) {
      std::string text;
      while (text.size() < length) {
        size_t k = random() % (newlines ? 6 : 4);
        if (k == 4 && random() % 8 != 0) k = 0;
        text += pieces[k];
      }
      const SourceRef s(SourceText::create(text, 0));
      uint32_t line = 1;
      uint32_t column = 1;
      for (uint32_t off = 0; off <= text.size(); ++off) {
        const unsigned char b = off < text.size() ? static_cast<unsigned char>(text[off]) : 0;
        if ((b & 0xC0) != 0x80) {
          const SourceText::Position p = s->locate(off);
          ASSERT_EQ(p.line, line) << length << " bytes, offset " << off;
          ASSERT_EQ(p.column, column) << length << " bytes, offset " << off;
        }
        if (off == text.size()) break;
        if (b == '\n') {
          ++line;
          column = 1;
        } else if ((b & 0xC0) != 0x80) {
          ++column;
        }
      }
    }
  }
}

TEST(SourceTextTest, BorrowedTextIsNotCopiedUnlessItHasCrLf) {
  const std::string plain =
      "\xEF\xBB\xBF"
      "fn f() {}\n";
  const SourceRef borrowed(SourceText::borrow(plain, 2));
  EXPECT_EQ(borrowed->text().data(), plain.data() + 3);
  EXPECT_EQ(borrowed->text(), "fn f() {}\n");
  EXPECT_EQ(borrowed->span(3, 4).lo, 6u);

  const std::string crlf = "a\r\nb";
  const SourceRef normalized(SourceText::borrow(crlf, 2));
  EXPECT_EQ(normalized->text(), "a\nb");
  EXPECT_EQ(normalized->original_offset(2), 3u);
}

TEST(SourceTextTest, ReferencesShareOneSource) {
  SourceRef a(SourceText::create("x", 0));
  const SourceText* const source = a.get();
  SourceRef b = a;
  SourceRef c = std::move(b);
  EXPECT_FALSE(b);
  a = SourceRef();
  // `c` still holds it (the sanitizers and memcheck see a use after free
  // or a leak when a count is off).
  EXPECT_EQ(c.get(), source);
  EXPECT_EQ(c->text(), "x");
  const SourceRef& same = c;
  c = same;
  EXPECT_EQ(c->text(), "x");
}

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

TEST(SourceTextTest, PositionsOnLongLinesAreThoseCountedFromTheStart) {
  const std::vector<std::string> cases = {
      "fn f() {}\nlet x = 1;\n",
      repeat("a + b; ", 2000),
      "x\n" + repeat("é日😀 ", 1500) + "\nshort\n" + repeat("b", 4097),
      repeat("a", 4096) + "\n" + repeat("c", 8192),
      "\xEF\xBB\xBF" + repeat("let é = 1;\r\n", 3) + repeat("ü", 5000) + "\r\nend",
      repeat("x", 128 * 40),
      // Line feeds several to a word, beside bytes one bit from one (tab,
      // vertical tab, the continuation byte 0x8A of `Ê` and `ъ`).
      repeat("\n", 37),
      repeat("\n\x0b\t\n a", 60),
      repeat("Ê\nъ\n\n", 40) + "x",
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
