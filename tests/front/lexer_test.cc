#include "front/lexer.h"
#include "support/compiler_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>

#include "front/printer.h"

// The expected token trees, messages and positions below were checked
// against the Rust compiler (1.95, edition 2021).

namespace tamblor {
namespace {

using testing::run_on_small_stack;

std::string dump(std::string_view text) {
  Result<TokenStream> r = lex(text);
  if (!r) return "error: " + r.error().message;
  return dump_tokens(*r);
}

// "L:C: message" of the error that lexing `text` gives, or "ok".
std::string error_of(std::string_view text) {
  Result<TokenStream> r = lex(text);
  if (r) return "ok";
  return std::to_string(r.error().start.line) + ":" + std::to_string(r.error().start.column) +
         ": " + r.error().message;
}

const char* kind_name(LiteralKind k) {
  switch (k) {
    case LiteralKind::Integer:
      return "Integer";
    case LiteralKind::Float:
      return "Float";
    case LiteralKind::Char:
      return "Char";
    case LiteralKind::Byte:
      return "Byte";
    case LiteralKind::Str:
      return "Str";
    case LiteralKind::StrRaw:
      return "StrRaw";
    case LiteralKind::ByteStr:
      return "ByteStr";
    case LiteralKind::ByteStrRaw:
      return "ByteStrRaw";
    case LiteralKind::CStr:
      return "CStr";
    case LiteralKind::CStrRaw:
      return "CStrRaw";
  }
  return "?";
}

TEST(LexerTest, EachLiteralFormIsOneLiteralKeptVerbatim) {
  struct Case {
    const char* input;
    LiteralKind kind;
  } cases[] = {
      {"0", LiteralKind::Integer},
      {"123_456", LiteralKind::Integer},
      {"0b1010_1010", LiteralKind::Integer},
      {"0o777", LiteralKind::Integer},
      {"0xDEAD_beef", LiteralKind::Integer},
      {"0x_1f", LiteralKind::Integer},
      {"1_000u64", LiteralKind::Integer},
      {"0xffu32", LiteralKind::Integer},
      {"1f32", LiteralKind::Integer},
      {"09", LiteralKind::Integer},
      {"1__", LiteralKind::Integer},
      {"1.", LiteralKind::Float},
      {"1.5", LiteralKind::Float},
      {"1e10", LiteralKind::Float},
      {"1E-5", LiteralKind::Float},
      {"2.5e+3f32", LiteralKind::Float},
      {"1.0e-7_f64", LiteralKind::Float},
      {"1.0foo", LiteralKind::Float},
      {"1e0__1", LiteralKind::Float},
      {"'a'", LiteralKind::Char},
      {"'\\n'", LiteralKind::Char},
      {"'\\''", LiteralKind::Char},
      {"'\"'", LiteralKind::Char},
      {"'\\x7f'", LiteralKind::Char},
      {"'\\u{1F600}'", LiteralKind::Char},
      {"'\\u{10_FFFF}'", LiteralKind::Char},
      {"'é'", LiteralKind::Char},
      {"'a'suffix", LiteralKind::Char},
      {"b'a'", LiteralKind::Byte},
      {"b'\\xff'", LiteralKind::Byte},
      {"b'\\''", LiteralKind::Byte},
      {"\"\"", LiteralKind::Str},
      {"\"esc \\\" \\\\ \\n \\r \\t \\0 \\x41 \\u{e9}\"", LiteralKind::Str},
      {"\"multi\nline\"", LiteralKind::Str},
      {"\"line \\\n    continuation\"", LiteralKind::Str},
      {"\"/* not a comment */\"", LiteralKind::Str},
      {"\"a\"suffix", LiteralKind::Str},
      {"r\"raw \\n\"", LiteralKind::StrRaw},
      {"r#\"has \"quotes\"\"#", LiteralKind::StrRaw},
      {"r##\"has \"# inside\"##", LiteralKind::StrRaw},
      {"r\"\"z", LiteralKind::StrRaw},
      {"b\"bytes \\x00 \\xff\"", LiteralKind::ByteStr},
      {"br\"raw bytes\"", LiteralKind::ByteStrRaw},
      {"br#\"raw \"bytes\"\"#", LiteralKind::ByteStrRaw},
      {"c\"c \\u{e9} \\xff\"", LiteralKind::CStr},
      {"cr\"raw c\"", LiteralKind::CStrRaw},
      {"cr#\"raw \"c\"\"#", LiteralKind::CStrRaw},
  };
  for (const Case& c : cases) {
    Result<TokenStream> r = lex(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message;
    ASSERT_EQ(r->size(), 1u) << c.input;
    const TokenTree& t = (*r)[0];
    ASSERT_TRUE(t.is_literal()) << c.input;
    EXPECT_EQ(t.text(), c.input);
    EXPECT_STREQ(kind_name(t.literal_kind()), kind_name(c.kind)) << c.input;
  }
}

TEST(LexerTest, TokenTrees) {
  struct Case {
    const char* input;
    const char* dump;
  } cases[] = {
      // Identifiers, raw identifiers, non-ASCII (columns count characters).
      {"foo _ _x r#try é x",
       "ident foo @1:1\nident _ @1:5\nident _x @1:7\nident r#try @1:10\n"
       "ident é @1:16\nident x @1:18\n"},
      // Identifiers and lifetimes are normalized to NFC: composed, singletons
      // replaced, marks reordered, Hangul jamo joined.
      {"e\u0301 \u212B 'e\u0301 r#e\u0301",
       "ident \u00E9 @1:1\nident \u00C5 @1:4\n"
       "punct ' joint @1:6\nident \u00E9 @1:6\n"
       "ident r#\u00E9 @1:10\n"},
      {"q\u0307\u0323 \u1100\u1161\u11A8", "ident q\u0323\u0307 @1:1\nident \uAC01 @1:5\n"},
      // Marks of one class keep their order while the classes are sorted.
      {"q\u0307\u0301\u0323 a\u0316\u0301\u0328\u0300\u0323",
       "ident q\u0323\u0307\u0301 @1:1\nident \u0105\u0316\u0323\u0301\u0300 @1:6\n"},
      // A multi-character operator is joint up to its last character.
      {"a::b->c",
       "ident a @1:1\npunct : joint @1:2\npunct : alone @1:3\nident b @1:4\n"
       "punct - joint @1:5\npunct > alone @1:6\nident c @1:7\n"},
      // Joint whenever the next character is punctuation, operator or not.
      {"+-=.",
       "punct + joint @1:1\npunct - joint @1:2\npunct = joint @1:3\n"
       "punct . alone @1:4\n"},
      {"+ =", "punct + alone @1:1\npunct = alone @1:3\n"},
      // Punctuation before an identifier, literal, group or lifetime is alone.
      {"!x #[a] -1 &'a",
       "punct ! alone @1:1\nident x @1:2\npunct # alone @1:4\n"
       "group [] @1:5\n  ident a @1:6\nend\npunct - alone @1:9\n"
       "literal 1 @1:10\npunct & alone @1:12\npunct ' joint @1:13\n"
       "ident a @1:13\n"},
      // A comment separates like whitespace; a doc comment is not punctuation.
      {"+// c\n=", "punct + alone @1:1\npunct = alone @2:1\n"},
      {"+/* c */=", "punct + alone @1:1\npunct = alone @1:9\n"},
      {"/=", "punct / joint @1:1\npunct = alone @1:2\n"},
      // Lifetimes and labels: a joint quote and an identifier, both spanning
      // the whole lifetime.
      {"'a 'static '_ 'r#fn",
       "punct ' joint @1:1\nident a @1:1\npunct ' joint @1:4\n"
       "ident static @1:4\npunct ' joint @1:12\nident _ @1:12\n"
       "punct ' joint @1:15\nident r#fn @1:15\n"},
      {"'l: loop", "punct ' joint @1:1\nident l @1:1\npunct : alone @1:3\nident loop @1:5\n"},
      // A number followed by a dot and an identifier is not a float.
      {"1.max x.0.1 1..2",
       "literal 1 @1:1\npunct . alone @1:2\nident max @1:3\n"
       "ident x @1:7\npunct . alone @1:8\nliteral 0.1 @1:9\n"
       "literal 1 @1:13\npunct . joint @1:14\npunct . alone @1:15\n"
       "literal 2 @1:16\n"},
      // Groups; a group's position is its opening delimiter.
      {"(a)[b]{c}",
       "group () @1:1\n  ident a @1:2\nend\ngroup [] @1:4\n  ident b @1:5\nend\n"
       "group {} @1:7\n  ident c @1:8\nend\n"},
      // Unicode whitespace separates tokens.
      {"a\u0085b\u2028c\u200Ed", "ident a @1:1\nident b @1:3\nident c @1:5\nident d @1:7\n"},
      // CR LF counts as one line break; a byte order mark is not text.
      {"a\r\n b", "ident a @1:1\nident b @2:2\n"},
      {"\xEF\xBB\xBF"
       "a",
       "ident a @1:1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.input), c.dump) << c.input;
}

TEST(LexerTest, Comments) {
  struct Case {
    const char* input;
    const char* dump;
  } cases[] = {
      {"// plain\nx", "ident x @2:1\n"},
      {"//// four slashes are plain\nx", "ident x @2:1\n"},
      {"/* plain /* nested */ still */ x", "ident x @1:32\n"},
      {"/**/ /***/ /*** x */ x", "ident x @1:22\n"},
      {"/// it's \"x\" \\ \t\x07",
       "punct # alone @1:1\ngroup [] @1:1\n  ident doc @1:1\n  punct = alone @1:1\n"
       "  literal \" it\\'s \\\"x\\\" \\\\ \\t\\u{7}\" @1:1\nend\n"},
      {"//! inner",
       "punct # alone @1:1\npunct ! alone @1:1\ngroup [] @1:1\n  ident doc @1:1\n"
       "  punct = alone @1:1\n  literal \" inner\" @1:1\nend\n"},
      {" /** block\n * doc */",
       "punct # alone @1:2\ngroup [] @1:2\n  ident doc @1:2\n  punct = alone @1:2\n"
       "  literal \" block\\n * doc \" @1:2\nend\n"},
      {"/*! inner */",
       "punct # alone @1:1\npunct ! alone @1:1\ngroup [] @1:1\n  ident doc @1:1\n"
       "  punct = alone @1:1\n  literal \" inner \" @1:1\nend\n"},
      {"/*!*/",
       "punct # alone @1:1\npunct ! alone @1:1\ngroup [] @1:1\n  ident doc @1:1\n"
       "  punct = alone @1:1\n  literal \"\" @1:1\nend\n"},
      // escape_debug: non-printable and grapheme-extending characters.
      {"///é \u00AD\u0301\uFEFF",
       "punct # alone @1:1\ngroup [] @1:1\n  ident doc @1:1\n  punct = alone @1:1\n"
       "  literal \"é \\u{ad}\\u{301}\\u{feff}\" @1:1\nend\n"},
      // A doc comment on a CR LF line does not keep the CR.
      {"/// a\r\nx",
       "punct # alone @1:1\ngroup [] @1:1\n  ident doc @1:1\n  punct = alone @1:1\n"
       "  literal \" a\" @1:1\nend\nident x @2:1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.input), c.dump) << c.input;
}

TEST(LexerTest, Shebang) {
  struct Case {
    const char* input;
    const char* dump;
  } cases[] = {
      {"#!/usr/bin/env run\nx", "ident x @2:1\n"},
      {"#!/bin/x [\nx", "ident x @2:1\n"},
      // `#!` followed by `[` (after whitespace and comments) is an attribute.
      {"#![a]", "punct # joint @1:1\npunct ! alone @1:2\ngroup [] @1:3\n  ident a @1:4\nend\n"},
      {"#! // c\n [a]",
       "punct # joint @1:1\npunct ! alone @1:2\ngroup [] @2:2\n"
       "  ident a @2:3\nend\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.input), c.dump) << c.input;
  LexOptions no_shebang;
  no_shebang.allow_shebang = false;
  Result<TokenStream> r = lex("#!x", no_shebang);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 3u);
}

TEST(LexerTest, BadInput) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      // Unterminated literals and comments.
      {"\"abc", "1:1: unterminated double quote string"},
      {"\"\\", "1:1: unterminated double quote string"},
      {"b\"abc", "1:2: unterminated double quote byte string"},
      {"c\"abc", "1:2: unterminated C string"},
      {"'", "1:1: unterminated character literal"},
      {"b'a", "1:2: unterminated byte constant"},
      {"r\"abc", "1:1: unterminated raw string"},
      {"br#\"abc\"", "1:1: unterminated raw string"},
      {"cr#\"a", "1:1: unterminated raw string"},
      {"x /* a", "1:3: unterminated block comment"},
      {"/* /* */", "1:1: unterminated block comment"},
      {"x /** a", "1:3: unterminated block doc-comment"},
      {"x /*! a", "1:3: unterminated block doc-comment"},
      // Raw string delimiters.
      {"r##x", "1:1: found invalid character; only `#` is allowed in raw string delimitation: x"},
      {"r#",
       "1:1: found invalid character; only `#` is allowed in raw string delimitation: \\u{0}"},
      {"br#x", "1:1: found invalid character; only `#` is allowed in raw string delimitation: x"},
      // Delimiters. An unclosed one is reported at the end of the text, where
      // a final line feed still belongs to the last line.
      {"( ]", "1:1: mismatched closing delimiter: `]`"},
      {"{ ( }", "1:3: mismatched closing delimiter: `}`"},
      {")", "1:1: unexpected closing delimiter: `)`"},
      {"a }", "1:3: unexpected closing delimiter: `}`"},
      {"{ (", "1:4: this file contains an unclosed delimiter"},
      {"fn f() {\n  (a\n", "2:6: this file contains an unclosed delimiter"},
      // Stray characters.
      {"a €", "1:3: unknown start of token: \\u{20ac}"},
      {"a \\", "1:3: unknown start of token: \\"},
      {"a \x01", "1:3: unknown start of token: \\u{1}"},
      {"a \u0301", "1:3: unknown start of token: \\u{301}"},
      // Emoji in identifiers, reported after every other lexical error.
      {"x a\U0001F980b", "1:3: identifiers cannot contain emoji: `a\U0001F980b`"},
      {"x \u00A9", "1:3: identifiers cannot contain emoji: `\u00A9`"},
      {"a\U0001F980 \u20AC", "1:4: unknown start of token: \\u{20ac}"},
      // Reserved prefixes and raw names.
      {"foo#", "1:1: prefix `foo` is unknown"},
      {"foo\"x\"", "1:1: prefix `foo` is unknown"},
      {"foo'x'", "1:1: prefix `foo` is unknown"},
      {"rb\"x\"", "1:1: prefix `rb` is unknown"},
      {"'a#", "1:1: prefix `'a` is unknown"},
      {"'1a", "1:1: lifetimes cannot start with a number"},
      {"r#self", "1:1: `self` cannot be a raw identifier"},
      {"r#_", "1:1: `_` cannot be a raw identifier"},
      {"r#crate", "1:1: `crate` cannot be a raw identifier"},
      {"r#Self", "1:1: `Self` cannot be a raw identifier"},
      {"'r#_", "1:1: `_` cannot be a raw lifetime"},
      {"'r#super", "1:1: `super` cannot be a raw lifetime"},
      // Character and byte literals.
      {"''", "1:2: empty character literal"},
      {"b''", "1:3: empty character literal"},
      {"'ab'", "1:1: character literal may only contain one codepoint"},
      {"b'ab'", "1:1: character literal may only contain one codepoint"},
      {"'\n'", "1:2: character constant must be escaped: `\\n`"},
      {"'\t'", "1:2: character constant must be escaped: `\\t`"},
      {"'''", "1:2: character constant must be escaped: `'`"},
      {"b'\n'", "1:3: byte constant must be escaped: `\\n`"},
      {"b'é'", "1:3: non-ASCII character in byte literal"},
      // Escapes.
      {"'\\q'", "1:3: unknown character escape: `q`"},
      {"\"\\q\"", "1:3: unknown character escape: `q`"},
      {"b'\\q'", "1:4: unknown byte escape: `q`"},
      {"'\\x80'", "1:2: out of range hex escape"},
      {"\"a\\x80\"", "1:3: out of range hex escape"},
      {"'\\x1'", "1:2: numeric character escape is too short"},
      {"'\\xz1'", "1:4: invalid character in numeric character escape: `z`"},
      {"'\\u{110000}'", "1:2: invalid unicode character escape"},
      {"'\\u{d800}'", "1:2: invalid unicode character escape"},
      {"'\\u{1234567}'", "1:2: overlong unicode escape"},
      {"'\\u{_1}'", "1:5: invalid start of unicode escape: `_`"},
      {"'\\u{}'", "1:2: empty unicode escape"},
      {"'\\u1234'", "1:2: incorrect unicode escape sequence"},
      {"'\\u{12'", "1:2: unterminated unicode escape"},
      {"\"\\u{1g}\"", "1:6: invalid character in unicode escape: `g`"},
      {"b\"\\u{41}\"", "1:3: unicode escape in byte string"},
      {"b\"é\"", "1:3: non-ASCII character in byte string literal"},
      {"br\"é\"", "1:4: non-ASCII character in raw byte string literal"},
      {"\"a\rb\"", "1:3: bare CR not allowed in string, use `\\r` instead"},
      {"r\"a\rb\"", "1:4: bare CR not allowed in raw string"},
      {"c\"\\0\"", "1:3: null characters in C string literals are not supported"},
      {"c\"a\\x00\"", "1:4: null characters in C string literals are not supported"},
      {"c\"\\u{0}\"", "1:3: null characters in C string literals are not supported"},
      // Numbers.
      {"0b", "1:1: no valid digits found for number"},
      {"0x", "1:1: no valid digits found for number"},
      {"0xg", "1:1: no valid digits found for number"},
      {"0b_", "1:1: no valid digits found for number"},
      {"0b12", "1:4: invalid digit for a base 2 literal"},
      {"0o8", "1:3: invalid digit for a base 8 literal"},
      {"0b1e5", "1:1: binary float literal is not supported"},
      {"0x1.5", "1:1: hexadecimal float literal is not supported"},
      {"0o1.5", "1:1: octal float literal is not supported"},
      {"1e", "1:1: expected at least one digit in exponent"},
      {"1.0E-", "1:1: expected at least one digit in exponent"},
      // Doc comments.
      {"/// a\rb", "1:6: bare CR not allowed in doc-comment"},
      {"/** a\rb */", "1:6: bare CR not allowed in block doc-comment"},
      // Text that is not UTF-8.
      {"\xff", "1:1: stream did not contain valid UTF-8"},
      {"ok\n\xc3\x28", "2:1: stream did not contain valid UTF-8"},
      {"a\n  \xe2\x82", "2:3: stream did not contain valid UTF-8"},
      {"ab\xc0\x80", "1:3: stream did not contain valid UTF-8"},
      {"\xed\xa0\x80", "1:1: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
  // A NUL character, which a C string cannot hold.
  EXPECT_EQ(error_of(std::string_view("a \0", 3)), "1:3: unknown start of token: \\u{0}");
}

// The byte that is not UTF-8 is pointed at in the file as written: after a
// byte order mark and carriage returns, one column wide even when it is a
// stray continuation byte.
TEST(LexerTest, TextThatIsNotUtf8IsPointedAtInTheFileAsWritten) {
  const Result<TokenStream> r = lex("\xEF\xBB\xBF\xC3\xA9\r\n\r\nab\x80", LexOptions{.file = 3});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "stream did not contain valid UTF-8");
  const Span& s = r.error().start;
  const Span want{
      .file = 3, .lo = 11, .hi = 12, .line = 3, .column = 3, .end_line = 3, .end_column = 4};
  EXPECT_TRUE(s == want) << s.lo << ".." << s.hi << " at " << s.line << ":" << s.column;
}

// Texts of every length up to a few words, each in a buffer of exactly its
// size (a std::string has a NUL after its end to read): the word-at-a-time
// scans stay within the text, as the sanitizers check.
TEST(LexerTest, TextsOfEveryLengthAreReadWithinTheirBytes) {
  for (size_t n = 0; n <= 80; ++n) {
    for (const char* tail : {"", "\xC3\xA9", "\xC3"}) {
      std::string text;
      while (text.size() < n) text += text.size() % 9 == 8 ? ' ' : 'a';
      text += tail;
      const std::unique_ptr<char[]> exact(new char[text.size()]);
      std::memcpy(exact.get(), text.data(), text.size());
      const Result<TokenStream> r = lex(std::string_view(exact.get(), text.size()));
      EXPECT_EQ(r.ok(), std::string_view(tail) != "\xC3") << n << " " << tail;
      if (r.ok()) {
        EXPECT_EQ(print(*r).empty(), text.empty()) << n;
      }
    }
  }
}

TEST(LexerTest, ErrorsOnlyReportTheFirstFault) {
  EXPECT_EQ(error_of("\"\\q\" \"\\z\" )"), "1:3: unknown character escape: `q`");
}

TEST(LexerTest, SpansCarryFileOffsetsAndEnds) {
  LexOptions options;
  options.file = 7;
  Result<TokenStream> r = lex("ab\r\n  (é)", options);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  const Span& ident = (*r)[0].span();
  EXPECT_EQ(ident.file, 7u);
  EXPECT_EQ(ident.lo, 0u);
  EXPECT_EQ(ident.hi, 2u);
  const Span& group = (*r)[1].span();
  // Offsets are those of the original text, CR included.
  EXPECT_EQ(group.lo, 6u);
  EXPECT_EQ(group.hi, 10u);
  EXPECT_EQ(group.line, 2u);
  EXPECT_EQ(group.column, 3u);
  EXPECT_EQ(group.end_line, 2u);
  EXPECT_EQ(group.end_column, 6u);
}

TEST(LexerTest, FixedSpanReplacesEveryPosition) {
  Span call_site;
  call_site.line = 42;
  call_site.column = 9;
  LexOptions options;
  options.fixed_span = &call_site;
  Result<TokenStream> r = lex("a (b 'c) /// d", options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(dump_tokens(*r),
            "ident a @42:9\ngroup () @42:9\n  ident b @42:9\n  punct ' joint @42:9\n"
            "  ident c @42:9\nend\npunct # alone @42:9\ngroup [] @42:9\n  ident doc @42:9\n"
            "  punct = alone @42:9\n  literal \" d\" @42:9\nend\n");
  Result<TokenStream> bad = lex("x \"abc", options);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().start, call_site);
}

// A byte range of a shared source lexes as the compiler lexes that part of
// the file: the positions are those of the whole file, and the stream refers
// to the source it was given.
TEST(LexerTest, RangesOfASharedSourceHaveWholeFilePositions) {
  const std::string file =
      "\xEF\xBB\xBF"
      "fn a() {}\r\n  fn b(x: \u00E9) { y }\n#!x\na+=b (c";
  const SourceRef source(SourceText::create(file, 5));
  const std::string_view text = source->text();
  auto range = [&](std::string_view from, std::string_view to, const LexOptions& options = {}) {
    const size_t lo = text.find(from);
    const size_t hi = to.empty() ? text.size() : text.find(to, lo) + to.size();
    return lex(*source.get(), static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), options);
  };
  LexOptions other_file;
  other_file.file = 9;
  Result<TokenStream> b = range("fn b", "}", other_file);
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(b->source(), source.get());
  EXPECT_EQ(dump_tokens(*b),
            "ident fn @2:3\nident b @2:6\ngroup () @2:7\n  ident x @2:8\n  punct : alone @2:9\n"
            "  ident \u00E9 @2:11\nend\ngroup {} @2:14\n  ident y @2:16\nend\n");
  // Byte offsets of the file as it was: the byte order mark and the CR
  // count.
  const Span fn = (*b)[0].span();
  EXPECT_EQ(fn.file, 5u);
  EXPECT_EQ(fn.lo, file.find("fn b"));
  EXPECT_EQ(fn.hi, file.find("fn b") + 2);
  EXPECT_EQ(fn.end_column, 5u);
  const Span body = (*b)[3].span();
  EXPECT_EQ(body.hi, file.find("}\n") + 1);
  EXPECT_EQ(body.end_line, 2u);
  EXPECT_EQ(body.end_column, 19u);

  // The range ends where it ends: a punctuation character before its end is
  // alone whatever follows in the file.
  Result<TokenStream> plus = range("a+", "a+");
  ASSERT_TRUE(plus.ok());
  EXPECT_EQ(dump_tokens(*plus), "ident a @4:1\npunct + alone @4:2\n");
  // A shebang line is one only at the start of a file.
  Result<TokenStream> shebang = range("#!x", "#!x");
  ASSERT_TRUE(shebang.ok());
  EXPECT_EQ(dump_tokens(*shebang), "punct # joint @3:1\npunct ! alone @3:2\nident x @3:3\n");
  // Errors point into the whole file; an unclosed delimiter at the range's
  // end.
  Result<TokenStream> unclosed = range("b (c", "");
  ASSERT_FALSE(unclosed.ok());
  EXPECT_EQ(unclosed.error().message, "this file contains an unclosed delimiter");
  EXPECT_EQ(unclosed.error().start.line, 4u);
  EXPECT_EQ(unclosed.error().start.column, 8u);
  EXPECT_EQ(unclosed.error().start.lo, file.size());
  Result<TokenStream> cut = range("{}\n", "(x");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message, "this file contains an unclosed delimiter");
  EXPECT_EQ(cut.error().start.line, 2u);
  EXPECT_EQ(cut.error().start.column, 9u);
  Result<TokenStream> empty = range("a+=b", "a+=b");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(print(*empty), "a += b");
  EXPECT_TRUE(lex(*source.get(), 4, 4)->empty());
}

// With opaque braces, a brace group keeps its span and its place but not its
// contents, which are still lexed: their faults are the same.
TEST(LexerTest, OpaqueBracesAreLexedButNotKept) {
  LexOptions options;
  options.opaque_braces = true;
  Result<TokenStream> r = lex("fn f() { let x = (1); { inner } }\n[a {b\n}] c", options);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(dump_tokens(*r),
            "ident fn @1:1\nident f @1:4\ngroup () @1:5\nend\ngroup {} @1:8\nend\n"
            "group [] @2:1\n  ident a @2:2\n  group {} @2:4\n  end\nend\nident c @3:4\n");
  EXPECT_EQ(r->size(), 6u);
  EXPECT_EQ(r->record_count(), 8u);
  const TokenTree body = (*r)[3];
  EXPECT_TRUE(body.is_opaque());
  EXPECT_TRUE(body.stream().empty());
  EXPECT_EQ(body.origin(), TokenTree::kNoOrigin);
  EXPECT_EQ(body.span().lo, 7u);
  EXPECT_EQ(body.span().hi, 33u);
  EXPECT_EQ(body.span().end_column, 34u);
  const TokenTree inner = (*r)[4].stream()[1];
  EXPECT_EQ(inner.span().end_line, 3u);
  EXPECT_EQ(inner.span().end_column, 2u);
  EXPECT_EQ(print(*r), "fn f () {/* opaque */} [a {/* opaque */}] c");

  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"{ \"\\q\" }", "1:5: unknown character escape: `q`"},
      {"{ ( }", "1:3: mismatched closing delimiter: `}`"},
      {"{ {", "1:4: this file contains an unclosed delimiter"},
      {"{ a \u20AC }", "1:5: unknown start of token: \\u{20ac}"},
      {"{ x\U0001F980 } \u20AC", "1:8: unknown start of token: \\u{20ac}"},
      {"{ x\U0001F980 } y", "1:3: identifiers cannot contain emoji: `x\U0001F980`"},
      {"{ /// a\rb\n }", "1:8: bare CR not allowed in doc-comment"},
      {"{ 0b12 }", "1:6: invalid digit for a base 2 literal"},
      // A nesting on adjacent bytes is skipped as one frame: a mismatch
      // still points at the innermost group left open.
      {"{ (((] }", "1:5: mismatched closing delimiter: `]`"},
      {"{ ((()) ] }", "1:3: mismatched closing delimiter: `]`"},
      {"{ (( (x] }", "1:6: mismatched closing delimiter: `]`"},
      {"{ ((\"\\n\") ] }", "1:3: mismatched closing delimiter: `]`"},
      {"{ ((/* c */) ] }", "1:3: mismatched closing delimiter: `]`"},
      {"{ [[[ ]]] ((( ))) ) }", "1:1: mismatched closing delimiter: `)`"},
      {"{ ([([ ]) ) }", "1:4: mismatched closing delimiter: `)`"},
      {"{ {{{] }", "1:5: mismatched closing delimiter: `]`"},
      {"{ {{{}} ] }", "1:3: mismatched closing delimiter: `]`"},
      {"{ {{{ \"\\n\" }}", "1:14: this file contains an unclosed delimiter"},
  };
  for (const Case& c : cases) {
    Result<TokenStream> opaque = lex(c.input, options);
    ASSERT_FALSE(opaque.ok()) << c.input;
    EXPECT_EQ(std::to_string(opaque.error().start.line) + ":" +
                  std::to_string(opaque.error().start.column) + ": " + opaque.error().message,
              c.error)
        << c.input;
    EXPECT_EQ(error_of(c.input), c.error) << c.input;
  }
  // Kept around an offset in a literal, the group stays skipped and the
  // delimiter after the literal is closed one group at a time.
  const uint32_t in_literal[] = {5};
  LexOptions around = options;
  around.keep_around = in_literal;
  around.keep_around_count = 1;
  const char* mismatched = "{ ((\"@\") ] }";
  Result<TokenStream> stopped = lex(mismatched, around);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message, "mismatched closing delimiter: `]`");
  EXPECT_EQ(stopped.error().start.column, 3u);
  EXPECT_EQ(error_of(mismatched), "1:3: mismatched closing delimiter: `]`");
}

// A fixed span that is a host handle is kept as tokens built with it keep
// it: as the handle, so that the tokens can go back to the host; only
// identifiers and literals have a text in the store.
TEST(LexerTest, FixedHostSpanIsKeptAsTheHandle) {
  for (bool placeholder : {false, true}) {
    const Span call_site = Span::from_handle(7, placeholder);
    LexOptions options;
    options.fixed_span = &call_site;
    Result<TokenStream> r = lex("r#init + (x 'a \"s\") /// d", options);
    ASSERT_TRUE(r.ok());
    TokenStream built;
    built.push_ident("x", call_site);
    for (uint32_t i = 0; i < r->record_count(); ++i) {
      const TokenTree t = r->tree(i);
      const TokenRecord& rec = t.record();
      EXPECT_EQ(rec.flags & TokenRecord::kSpanForm, TokenRecord::kSpanHost) << i;
      EXPECT_EQ(rec.flags & TokenRecord::kSpanForm,
                built.records()[0].flags & TokenRecord::kSpanForm);
      EXPECT_EQ(rec.a, 7u) << i;
      EXPECT_EQ(t.origin(), TokenTree::kNoOrigin) << i;
      EXPECT_EQ(t.span(), call_site) << i;
      EXPECT_EQ(t.has_source_position(), !placeholder) << i;
      EXPECT_EQ((rec.flags & TokenRecord::kTextInStore) != 0, t.is_ident() || t.is_literal()) << i;
    }
    EXPECT_EQ(print(*r), "r#init + (x 'a \"s\") # [doc = \" d\"]");
  }
}

TEST(LexerTest, MillionNestedParensLexAndPrint) {
  run_on_small_stack([] {
    constexpr size_t kDepth = 1000000;
    std::string text(kDepth, '(');
    text.append(kDepth, ')');
    Result<TokenStream> r = lex(text);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(print(*r), text);
    Result<TokenStream> again = lex(print(*r));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(*again == *r);
    std::string unclosed(kDepth, '{');
    EXPECT_EQ(error_of(unclosed), "1:1000001: this file contains an unclosed delimiter");
  });
}

TEST(LexerTest, DeepNestingDumpsIteratively) {
  // The dump's indentation grows with depth, so its size is quadratic; this
  // depth is far beyond what a recursive dump survives on a 256 KiB stack.
  run_on_small_stack([] {
    constexpr size_t kDepth = 20000;
    std::string text(kDepth, '[');
    text.append(kDepth, ']');
    Result<TokenStream> r = lex(text);
    ASSERT_TRUE(r.ok());
    std::string d = dump_tokens(*r);
    EXPECT_EQ(d.substr(0, 14), "group [] @1:1\n");
    EXPECT_EQ(d.substr(d.size() - 4), "end\n");
  });
}

}  // namespace
}  // namespace tamblor

namespace tamblor {
namespace {

// The trivia between tokens, as the lexer and the expansion printer skip it.
TEST(LexerTriviaTest, SkipsWhitespaceAndPlainCommentsUpToATokenOrDocComment) {
  struct Case {
    const char* text;
    size_t end;
  };
  const Case cases[] = {
      {"  x", 2},
      {"// c\n x", 6},
      {"/// d", 0},
      {"//// c\nx", 7},
      {"//! i", 0},
      {"/* a /* b */ */x", 15},
      {"/**/x", 4},
      {"/***/x", 5},
      {"/** d */", 0},
      {"/*! i */", 0},
      {"/* open", 7},
      {"\xE2\x80\xA8x", 3},
      {"\xC2\x85 \v\fx", 5},
      {"\xC2\xA0x", 0},
      {"", 0},
      {"/x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(skip_trivia(c.text, 0), c.end) << c.text;
  EXPECT_EQ(skip_trivia("x // c\ny", 1), 7u);
}

}  // namespace
}  // namespace tamblor
