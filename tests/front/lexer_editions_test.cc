// The lexer's edition rules, a source file's frontmatter, and the brace
// groups it keeps around given offsets. The expected tokens, messages and
// positions were checked against the Rust compiler (1.95 and a 1.97
// nightly), with a macro that prints the tokens it is handed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/lexer.h"
#include "front/printer.h"

namespace tamblor {
namespace {

// The tokens of `text` lexed as `edition`, one `kind text` a tree joined by
// `|` (groups as their delimiters), or `L:C: message` of the error.
std::string lexed(std::string_view text, Edition edition, bool file = false) {
  LexOptions options;
  options.edition = edition;
  options.allow_shebang = file;
  Result<TokenStream> r = lex(text, options);
  if (!r) {
    return std::to_string(r.error().start.line) + ":" + std::to_string(r.error().start.column) +
           ": " + r.error().message;
  }
  std::string out;
  std::string dump = dump_tokens(*r);
  for (size_t i = 0; i < dump.size();) {
    size_t eol = dump.find('\n', i);
    std::string line = dump.substr(i, eol - i);
    i = eol + 1;
    if (line == "end") continue;
    line = line.substr(line.find_first_not_of(' '));
    line = line.substr(0, line.rfind(" @"));
    if (!out.empty()) out += "|";
    out += line;
  }
  return out;
}

TEST(LexerEditionsTest, ReservedSyntaxLexesAsTheEditionSays) {
  struct Case {
    const char* text;
    Edition edition;
    const char* tokens;
  };
  const Case cases[] = {
      // Reserved prefixes: tokens of their own before 2021.
      {"a#b", Edition::k2015, "ident a|punct # alone|ident b"},
      {"a#b", Edition::k2018, "ident a|punct # alone|ident b"},
      {"a#b", Edition::k2021, "1:1: prefix `a` is unknown"},
      {"a#b", Edition::k2024, "1:1: prefix `a` is unknown"},
      {"f\"x\"", Edition::k2015, "ident f|literal \"x\""},
      {"f\"x\"", Edition::k2021, "1:1: prefix `f` is unknown"},
      {"rb\"x\"", Edition::k2018, "ident rb|literal \"x\""},
      {"k#x", Edition::k2015, "ident k|punct # alone|ident x"},
      {"x'y'", Edition::k2015, "ident x|literal 'y'"},
      {"'ab#c", Edition::k2015, "punct ' joint|ident ab|punct # alone|ident c"},
      {"'ab#c", Edition::k2021, "1:1: prefix `'ab` is unknown"},
      // C strings from 2021.
      {"c\"x\"", Edition::k2015, "ident c|literal \"x\""},
      {"c\"x\"", Edition::k2021, "literal c\"x\""},
      {"cr\"y\"", Edition::k2018, "ident cr|literal \"y\""},
      {"cr\"y\"", Edition::k2024, "literal cr\"y\""},
      {"c\"\\0\"", Edition::k2015, "ident c|literal \"\\0\""},
      {"cr#\"y\"#", Edition::k2015, "ident cr|punct # alone|literal \"y\"|punct # alone"},
      // Raw lifetimes from 2021; raw identifiers in every edition.
      {"'r#a", Edition::k2015, "punct ' joint|ident r|punct # alone|ident a"},
      {"'r#fn", Edition::k2018, "punct ' joint|ident r|punct # alone|ident fn"},
      {"'r#a", Edition::k2021, "punct ' joint|ident r#a"},
      {"r#fn", Edition::k2015, "ident r#fn"},
      // Guarded strings and `##`: reserved from 2024.
      {"##", Edition::k2021, "punct # joint|punct # alone"},
      {"#\"x\"#", Edition::k2021, "punct # alone|literal \"x\"|punct # alone"},
      {"##", Edition::k2024, "1:1: reserved multi-hash token is forbidden"},
      {"a ###", Edition::k2024, "1:3: reserved multi-hash token is forbidden"},
      {"#\"x\"#", Edition::k2024, "1:1: invalid string literal"},
      {"###\"x\"###", Edition::k2024, "1:1: invalid string literal"},
      {"#\"x\"", Edition::k2024, "1:1: invalid string literal"},
      {"#\"x", Edition::k2024, "1:2: unterminated double quote string"},
      {"##\"x", Edition::k2024, "1:3: unterminated double quote string"},
      {"#![a] #[b] # \"x\"", Edition::k2024,
       "punct # joint|punct ! alone|group []|ident a|punct # alone|group []|ident b|punct # "
       "alone|literal \"x\""},
      // The same in every edition.
      {"b'x' br\"x\" r#\"x\"# 'a'b", Edition::k2015,
       "literal b'x'|literal br\"x\"|literal r#\"x\"#|literal 'a'b"},
      {"r#a#b", Edition::k2024, "ident r#a|punct # alone|ident b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lexed(c.text, c.edition), c.tokens) << c.text << " in " << edition_name(c.edition);
  }
}

TEST(LexerEditionsTest, AFileStartsWithFrontmatterAsTheCompilersFileLexerReadsIt) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  const Case cases[] = {
      {"---\n[package]\n---\nfn f() {}\n", "ident fn|ident f|group ()|group {}"},
      {"#!/usr/bin/env cargo\n---\nx\n---\nfn f() {}\n", "ident fn|ident f|group ()|group {}"},
      {"\n\n---\nx\n---\nfn", "ident fn"},
      {" \n---\nx\n---\nfn", "ident fn"},
      {"---cargo\nx\n---\nfn", "ident fn"},
      {"--- cargo \nx\n---\nfn", "ident fn"},
      {"---x.y-z\n---\nfn", "ident fn"},
      {"----\nx\n----\nfn", "ident fn"},
      {"---\n---\nfn", "ident fn"},
      {"---\nx\n---   \nfn", "ident fn"},
      {"---\nx ---\n---\nfn", "ident fn"},
      {"---\n--\n---\nfn", "ident fn"},
      {"---\nx\n---", ""},
      // Only the file's first token: a second block is code.
      {"---\nx\n---\n---\ny\n---\n",
       "punct - joint|punct - joint|punct - alone|ident y|punct - "
       "joint|punct - joint|punct - alone"},
      {"// c\n---\n", "punct - joint|punct - joint|punct - alone"},
      {"--\nx\n--\n", "punct - joint|punct - alone|ident x|punct - joint|punct - alone"},
      // The compiler's errors, in its order, where it points.
      {"  ---\n[package]\n---\n", "1:1: invalid preceding whitespace for frontmatter opening"},
      {"#!/bin/x\n  ---\nx\n---\n", "2:1: invalid preceding whitespace for frontmatter opening"},
      {"\v---\n---\n", "1:1: invalid preceding whitespace for frontmatter opening"},
      {"---cargo,x\n[package]\n---\n", "1:4: invalid infostring for frontmatter"},
      {"---  ,x\n---\n", "1:4: invalid infostring for frontmatter"},
      {"---\vx\n---\n", "1:4: invalid infostring for frontmatter"},
      {"----\nx\n---\nfn f() {}\n", "1:1: frontmatter close does not match the opening"},
      {"---\nx\n----\nfn f() {}\n", "1:1: frontmatter close does not match the opening"},
      {"---\nx\n", "1:1: unclosed frontmatter"},
      {"---\nx\n\v---\n", "1:1: unclosed frontmatter"},
      {"---\nx\n--- x\nfn f() {}\n",
       "3:1: extra characters after frontmatter close are not allowed"},
      {"---\nx\n---\v\n", "3:1: extra characters after frontmatter close are not allowed"},
      {"---\nx\n ---\nfn f() {}\n", "3:1: invalid preceding whitespace for frontmatter close"},
      {"---\nx\n\t---\n", "3:1: invalid preceding whitespace for frontmatter close"},
      {"  ---cargo,\nx\n----\n", "1:1: invalid preceding whitespace for frontmatter opening"},
      {"---,\nx\n ---- y\n", "1:4: invalid infostring for frontmatter"},
      {"----\nx\n---- y\n", "3:1: extra characters after frontmatter close are not allowed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lexed(c.text, Edition::k2024, true), c.tokens) << c.text;
  }
  const std::string dashes(300, '-');
  EXPECT_EQ(lexed(dashes + "\nx\n" + dashes + "\n", Edition::k2021, true),
            "1:1: too many `-` symbols: frontmatter openings may be delimited by up to 255 `-` "
            "symbols, but found 300");
  // Not a file's start: plain tokens.
  EXPECT_EQ(lexed("---\nx\n---\n", Edition::k2021, false),
            "punct - joint|punct - joint|punct - alone|ident x|punct - joint|punct - joint|punct "
            "- alone");
}

// The compiler marks both delimiters of a mismatched pair.
TEST(LexerEditionsTest, AMismatchedClosingDelimiterGivesBothDelimiters) {
  Result<TokenStream> r = lex("pub fn h(a: String] -> String { a }\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "mismatched closing delimiter: `]`");
  EXPECT_EQ(r.error().start.lo, 8u);
  EXPECT_EQ(r.error().end.lo, 18u);
  EXPECT_EQ(r.error().end.column, 19u);
}

struct Kept {
  std::string tokens;
  std::vector<uint32_t> inner;
};

// The offsets of every `@` in `text`, or of every `word` in it, as the
// expander finds the macro's name (inside longer words too).
std::vector<uint32_t> at_signs(const std::string& text, const std::string& word = "@") {
  std::vector<uint32_t> offsets;
  for (size_t i = text.find(word); i != std::string::npos; i = text.find(word, i + 1)) {
    offsets.push_back(static_cast<uint32_t>(i));
  }
  return offsets;
}

// Opaque braces, keeping the groups around `offsets`, listing in `inner`
// the skipped groups that start with inner attributes.
LexOptions kept_around_options(const std::vector<uint32_t>& offsets, List<uint32_t>& inner) {
  LexOptions options;
  options.opaque_braces = true;
  options.keep_around = offsets.data();
  options.keep_around_count = offsets.size();
  options.inner_attribute_groups = &inner;
  return options;
}

// The dump of `text` lexed with opaque braces, keeping the groups around
// the offsets of every `@` (or `word`) in it.
Kept kept_around(const std::string& text, const std::string& word = "@") {
  const std::vector<uint32_t> offsets = at_signs(text, word);
  List<uint32_t> inner;
  const LexOptions options = kept_around_options(offsets, inner);
  Result<TokenStream> r = lex(text, options);
  Kept k;
  if (!r) {
    k.tokens = "error: " + r.error().message;
    return k;
  }
  for (uint32_t i : inner) k.inner.push_back(r->tree(i).span().lo);
  const TokenStream& s = *r;
  for (uint32_t i = 0; i < s.record_count(); ++i) {
    const TokenTree t = s.tree(i);
    if (!k.tokens.empty()) k.tokens += " ";
    if (t.is_group()) {
      static constexpr const char* kOpen[] = {"(", "[", "{", "<"};
      k.tokens += kOpen[static_cast<int>(t.delimiter())];
      if (t.is_opaque()) k.tokens += "..}";
      k.tokens += std::to_string(t.stream().end_index() - i - 1);
    } else {
      k.tokens += t.is_punct() ? std::string(1, t.punct_char()) : std::string(t.text());
    }
  }
  return k;
}

TEST(LexerEditionsTest, BraceGroupsAroundTheGivenOffsetsAreKeptAndOthersSkipped) {
  struct Case {
    std::string text;
    std::string tokens;
  };
  const Case cases[] = {
      {"a { b } c", "a {..}0 c"},
      {"a { @ } c { d }", "a {1 @ c {..}0"},
      // Only the groups on the way to the offset: siblings stay skipped.
      {"{ { x } { y { @ } z } }", "{6 {..}0 {4 y {1 @ z"},
      {"{ x } { ( { @ } ) }", "{..}0 {3 (2 {1 @"},
      {"{ x } { [ ( @ ) { y } ] }", "{..}0 {4 [3 (1 @ {..}0"},
      // An offset in a comment or a string keeps no group.
      {"f { /* @ */ } { \"@\" } { @ }", "f {..}0 {..}0 {1 @"},
      // Two offsets in one group, and in groups one after the other.
      {"{ @ { @ } } { @ }", "{3 @ {1 @ {1 @"},
      // A fault before the offset is still reported.
      {"{ \"\\q\" @ }", "error: unknown character escape: `q`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kept_around(c.text).tokens, c.tokens) << c.text;
  }
}

// Where the macro's name stands in a group: in an identifier (raw, or a
// longer one) or a lifetime it keeps the group; in a comment of any kind or
// a literal it does not, with threads or without.
TEST(LexerEditionsTest, OnlyANameOutsideCommentsAndLiteralsKeepsItsGroup) {
  struct Case {
    std::string text;
    std::string tokens;
  };
  const Case cases[] = {
      {"f { // ih\n }", "f {..}0"},
      {"f { /* ih */ }", "f {..}0"},
      {"f { /* a /* ih */ */ }", "f {..}0"},
      {"f { /// ih\n }", "f {..}0"},
      {"f { //! ih\n }", "f {..}0"},
      {"f { /** ih */ }", "f {..}0"},
      {"f { /*! ih */ }", "f {..}0"},
      {"f { \"ih\" }", "f {..}0"},
      {"f { \"\\tih\" }", "f {..}0"},
      {"f { \"a\nih\" }", "f {..}0"},
      {"f { r\"ih\" }", "f {..}0"},
      {"f { r##\"ih\"## }", "f {..}0"},
      {"f { b\"ih\" br#\"ih\"# c\"ih\" cr\"ih\" }", "f {..}0"},
      {"f { \"x\"ih }", "f {..}0"},
      {"f { ih }", "f {1 ih"},
      {"f { r#ih }", "f {1 ih"},
      {"f { with_ih_inside }", "f {1 with_ih_inside"},
      {"f { éih }", "f {1 éih"},
      {"f { 'ih }", "f {2 ' ih"},
      // The groups on the way to a name, not those around a comment only.
      {"f { /* ih */ { \"ih\" } { ih } }", "f {3 {..}0 {1 ih"},
      {"f { { ih } /* ih */ }", "f {2 {1 ih"},
      {"f { /* ih */ } { ih /* ih */ }", "f {..}0 {1 ih"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kept_around(c.text, "ih").tokens, c.tokens) << c.text;
  }
  // Character literals, for a one-letter name.
  EXPECT_EQ(kept_around("f { 'h' b'h' } { h }", "h").tokens, "f {..}0 {1 h");
  // In a 2015 file `c"ih"` is `c` and a string.
  const std::string text = "f { c\"ih\" }";
  const std::vector<uint32_t> offsets = at_signs(text, "ih");
  List<uint32_t> inner;
  LexOptions options = kept_around_options(offsets, inner);
  options.edition = Edition::k2015;
  Result<TokenStream> r = lex(text, options);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->tree(1).is_opaque());
}

TEST(LexerEditionsTest, SkippedGroupsThatStartWithInnerAttributesAreListed) {
  const std::string text =
      "a { #![cfg(x)] b } c { /* x */ # ! [y] } d { //! doc\n } e { /*! doc */ } f { # [z] } g { "
      "} h { @ #![w] }";
  const Kept k = kept_around(text);
  std::vector<uint32_t> expected = {
      static_cast<uint32_t>(text.find("{ #!")), static_cast<uint32_t>(text.find("{ /* x")),
      static_cast<uint32_t>(text.find("{ //!")), static_cast<uint32_t>(text.find("{ /*!"))};
  EXPECT_EQ(k.inner, expected);
}

// Each byte is lexed at most twice: nesting a kept offset ever deeper does
// not lex the text again for each level.
TEST(LexerEditionsTest, KeepingGroupsAroundDeepOffsetsStaysLinear) {
  std::string text;
  const size_t depth = 20000;
  for (size_t i = 0; i < depth; ++i) text += "{ x ";
  text += "@";
  for (size_t i = 0; i < depth; ++i) text += " }";
  const Kept k = kept_around(text);
  const std::string root = "{" + std::to_string(2 * depth) + " x {" + std::to_string(2 * depth - 2);
  EXPECT_EQ(k.tokens.substr(0, root.size()), root);
  EXPECT_EQ(k.tokens.substr(k.tokens.size() - 6), "{2 x @");
}

}  // namespace
}  // namespace tamblor

namespace tamblor {
namespace {

// The stream (records, with their spans and opaque flags) and the listed
// groups of `text` lexed with opaque braces around every `@`, with
// `threads` threads; or the error.
std::string lexed_with_threads(const std::string& text, size_t threads) {
  const std::vector<uint32_t> offsets = at_signs(text);
  List<uint32_t> inner;
  const LexOptions options = kept_around_options(offsets, inner);
  LexOptions with_threads = options;
  with_threads.threads = threads;
  Result<TokenStream> r = lex(text, with_threads);
  if (!r) {
    return "error " + std::to_string(r.error().start.lo) + " " + std::to_string(r.error().end.lo) +
           ": " + r.error().message;
  }
  std::string out = dump_tokens(*r);
  for (uint32_t i = 0; i < r->record_count(); ++i) {
    const TokenRecord& rec = r->records()[i];
    out += std::to_string(rec.a) + "-" + std::to_string(rec.b) + (rec.flags & 2 ? "o " : " ");
  }
  for (uint32_t g : inner) out += " inner" + std::to_string(g);
  return out;
}

// Lexing the text's brace groups first in chunks at once changes nothing:
// not the stream, not the skipped groups, not the groups kept around an
// offset, not the first fault, also where a chunk starts inside a string, a
// comment or a raw string that spans lines.
TEST(LexerEditionsTest, ThreadsChangeNothingInTheStream) {
  const std::string pieces[] = {
      "fn f_N() { let x = \"a {\"; if x { y() } }\n",
      "/// doc {\nstruct S_N { a: u8 }\nimpl S_N {\n    fn m(&self) -> u8 { { 1 } }\n}\n",
      "const C_N: &str = \"multi\n{ line\n} string\";\n",
      "/* a block\n comment { with\n } braces */ mod m_N { fn g() { '{'; } }\n",
      "static R_N: &str = r#\"raw {\n\"# ;\nfn h_N() { #![allow(x)] @ }\n",
      "fn k_N<'a>(x: &'a [u8; 3]) { match x { _ => { (); } } }\n",
      "impl T_N {\n  // no @ here\n  const C: &str = \"@\";\n  fn f() { /* @ */ }\n}\n",
      "/// @ in a doc comment\nfn d_N() { { r#\"@\"# } @ }\n",
      "fn p_N() { (((\n[[((x))]]\n((\n))))) }\nfn q_N() { [[(\n@ )]] }\n",
      "fn b_N() { {{{\n{{x}}\n}}} {{\n{{{@}}}\n}} }\n",
  };
  std::string text;
  for (int i = 0; i < 400; ++i) {
    std::string p = pieces[i % std::size(pieces)];
    for (size_t at = p.find("_N"); at != std::string::npos; at = p.find("_N", at)) {
      p.replace(at, 2, "_" + std::to_string(i));
    }
    text += p;
  }
  const std::string sequential = lexed_with_threads(text, 1);
  for (size_t threads : {2, 3, 7, 16}) {
    const std::string got = lexed_with_threads(text, threads);
    size_t d = 0;
    while (d < got.size() && d < sequential.size() && got[d] == sequential[d]) ++d;
    EXPECT_TRUE(got == sequential) << threads << " threads, from " << d << ": "
                                   << got.substr(d > 100 ? d - 100 : 0, 200) << "\n----\n"
                                   << sequential.substr(d > 100 ? d - 100 : 0, 200);
  }
  // A fault in a group, a closing delimiter too many, an unclosed one.
  for (const std::string& bad : {text + "fn z() { \"\\q\" }\n", "}\n" + text, text + "fn z() {\n",
                                 text + ")\n" + text, text + "fn y() { ( }\n" + text}) {
    const std::string expected = lexed_with_threads(bad, 1);
    EXPECT_EQ(expected.substr(0, 6), "error ");
    EXPECT_EQ(lexed_with_threads(bad, 5), expected);
  }
}

}  // namespace
}  // namespace tamblor
