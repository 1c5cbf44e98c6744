// The token table's lookups: every word finds its own entry and nothing
// else does; the classes by edition, the names that cannot be raw, and the
// punctuation characters. tests/scripts/editions_vs_rustc.sh checks the
// table itself against the compiler.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tokens/chars.h"
#include "tokens/token_kinds.h"

namespace tamblor {
namespace {

// Checks the token table's lookups by running over the table itself and comparing what the
// functions answer with its entries or with literal expectations. Keyword lookup is tested both
// ways, with the words themselves and with texts made from them by cutting, extending or changing
// case. The later tests build whole sets or strings of accepted inputs and compare them at once,
// so a missing member fails as surely as an extra one. Classes, literal forms and lexical rules
// are sampled at chosen editions.
TEST(TokenKindsTest, EveryWordFindsItsOwnEntryAndNoOtherTextFindsOne) {
  std::set<std::string> words;
  for (const token_kinds::KeywordFacts& k : token_kinds::kKeywords) {
    // Compares addresses, not texts: the lookup must return a pointer to this very element of the
    // table, so an equal copy elsewhere would fail.
    EXPECT_EQ(find_keyword(k.text), &k) << k.text;
    EXPECT_TRUE(words.insert(std::string(k.text)).second) << "twice: " << k.text;
  }
  // Every prefix, every extension and every case change of a word.
  for (const std::string& w : words) {
    for (size_t n = 0; n < w.size(); ++n) {
      const std::string prefix = w.substr(0, n);
      // A prefix can be a word in its own right, as "as" is of "async"; such texts are skipped
      // because a null result would be wrong for them. The empty prefix, at n = 0, is tried too.
      if (!words.count(prefix)) {
        EXPECT_EQ(find_keyword(prefix), nullptr) << prefix;
      }
    }
    for (const std::string& other : {w + "s", "_" + w, "r#" + w, w + w}) {
      if (!words.count(other)) {
        EXPECT_EQ(find_keyword(other), nullptr) << other;
      }
    }
    std::string upper = w;
    // Flipping bit 0x20 switches the case of an ASCII letter either way: "fn" gives "Fn", but
    // "Self" gives "self", a word itself, hence the check before the lookup.
    upper[0] = static_cast<char>(upper[0] ^ 0x20);
    if (!words.count(upper)) {
      EXPECT_EQ(find_keyword(upper), nullptr) << upper;
    }
  }
  EXPECT_EQ(find_keyword("contract_requiresx"), nullptr);
  // The explicit length keeps the NUL in the view. Built from the pointer alone, the view would
  // end at "fn" and find the keyword.
  EXPECT_EQ(find_keyword(std::string_view("fn\0", 3)), nullptr);
}

TEST(TokenKindsTest, WordsAreOfTheClassTheirEditionGivesThem) {
  struct Case {
    const char* word;
    Edition edition;
    KeywordClass cls;
  };
  // Words whose class changes appear on both sides of the change: "async" is Plain in 2015 and
  // Strict in 2018, "gen" Plain in 2021 and Reserved in 2024.
  const Case cases[] = {
      {"fn", Edition::k2015, KeywordClass::Strict},
      {"Self", Edition::k2024, KeywordClass::Strict},
      {"async", Edition::k2015, KeywordClass::Plain},
      {"async", Edition::k2018, KeywordClass::Strict},
      {"await", Edition::k2021, KeywordClass::Strict},
      {"dyn", Edition::k2015, KeywordClass::Weak},
      {"dyn", Edition::k2018, KeywordClass::Strict},
      {"try", Edition::k2015, KeywordClass::Plain},
      {"try", Edition::k2018, KeywordClass::Reserved},
      {"gen", Edition::k2021, KeywordClass::Plain},
      {"gen", Edition::k2024, KeywordClass::Reserved},
      {"yield", Edition::k2015, KeywordClass::Reserved},
      {"union", Edition::k2024, KeywordClass::Weak},
      {"macro_rules", Edition::k2015, KeywordClass::Weak},
      {"safe", Edition::k2021, KeywordClass::Weak},
      {"_", Edition::k2015, KeywordClass::Underscore},
      {"main", Edition::k2024, KeywordClass::Plain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyword_class(c.word, c.edition), c.cls) << c.word << " " << edition_name(c.edition);
  }
}

TEST(TokenKindsTest, TheNamesThatCannotBeRawAndTheKeywordsAnOperandFollows) {
  std::set<std::string> not_raw;
  std::set<std::string> operand;
  for (const token_kinds::KeywordFacts& k : token_kinds::kKeywords) {
    if (is_reserved_raw_name(k.text)) not_raw.insert(std::string(k.text));
    if (keyword_opens_operand(k.text)) operand.insert(std::string(k.text));
  }
  EXPECT_EQ(not_raw, (std::set<std::string>{"_", "crate", "self", "super", "Self"}));
  EXPECT_EQ(operand, (std::set<std::string>{
                         "as",   "async",  "await", "break",  "const",  "continue", "crate",
                         "dyn",  "else",   "enum",  "extern", "fn",     "for",      "if",
                         "impl", "in",     "let",   "loop",   "match",  "mod",      "move",
                         "mut",  "pub",    "ref",   "return", "static", "struct",   "trait",
                         "type", "unsafe", "use",   "where",  "while",  "yield"}));
  // The loop asks only about the table's own words; these two calls ask about a text directly,
  // whether or not it has an entry.
  EXPECT_FALSE(is_reserved_raw_name("r"));
  EXPECT_FALSE(keyword_opens_operand("x"));
}

TEST(TokenKindsTest, PunctuationIsTheTablesCharacters) {
  std::string lone;
  // The counter is an int because a char could never reach 256 and the loop would not end.
  // Counting upwards also puts the accepted characters in byte order, the order the expected
  // string must follow.
  for (int c = 0; c < 256; ++c) {
    if (is_punct_char(static_cast<char>(c))) lone += static_cast<char>(c);
  }
  EXPECT_EQ(lone, "!#$%&*+,-./:;<=>?@^|~");
  std::string all;
  for (const token_kinds::PunctFacts& p : token_kinds::kPunct) all += p.ch;
  // The table holds one character more than the 21 accepted above: the single quote, which has an
  // entry though is_punct_char refuses it. A repeated entry would also upset this count.
  EXPECT_EQ(all.size(), lone.size() + 1);
  EXPECT_NE(all.find('\''), std::string::npos);
}

TEST(TokenKindsTest, LiteralFormsAndLexicalRulesStartWithTheirEditions) {
  EXPECT_EQ(literal_edition(LiteralKind::Str), Edition::k2015);
  EXPECT_EQ(literal_edition(LiteralKind::ByteStrRaw), Edition::k2015);
  EXPECT_EQ(literal_edition(LiteralKind::CStr), Edition::k2021);
  EXPECT_EQ(literal_edition(LiteralKind::CStrRaw), Edition::k2021);
  EXPECT_FALSE(follows(Edition::k2018, LexicalRule::ReservedPrefix));
  EXPECT_TRUE(follows(Edition::k2021, LexicalRule::RawLifetime));
  // Together with the 2024 check below, this pins the rule's start between two neighbouring
  // editions.
  EXPECT_FALSE(follows(Edition::k2021, LexicalRule::GuardedString));
  EXPECT_TRUE(follows(Edition::k2024, LexicalRule::GuardedString));
}

}  // namespace
}  // namespace tamblor
