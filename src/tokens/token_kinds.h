// Rust's keywords, punctuation and literal forms, by edition, taken from the
// one table of them (tokens/token_kinds.def), with the lookups the lexer,
// the reader, the item grammar, the printer and the wire ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tokens/edition.h"
#include "tokens/token_stream.h"

namespace tamblor {

// The keywords, `_` and the weak keywords, in the table's order.
enum class Keyword : uint8_t {
#define TAMBLOR_KEYWORD(name, text, cls, from, before, flags) name,
#include "tokens/token_kinds.def"
};

// What a word is in a given edition.
enum class KeywordClass : uint8_t { Plain, Weak, Strict, Reserved, Underscore };

namespace token_kinds {

enum KeywordFlag : uint8_t { NotRaw = 1, Operand = 2, TraitObject = 4, BoundModifier = 8 };

struct KeywordFacts {
  std::string_view text;
  KeywordClass cls;
  Edition from;
  KeywordClass before;
  uint8_t flags;

  [[gnu::always_inline]] KeywordClass in(Edition edition) const {
    return edition >= from ? cls : before;
  }
};

constexpr Edition edition_of(int year) {
  return year >= 2024   ? Edition::k2024
         : year >= 2021 ? Edition::k2021
         : year >= 2018 ? Edition::k2018
                        : Edition::k2015;
}

inline constexpr KeywordFacts kKeywords[] = {
#define TAMBLOR_KEYWORD(name, text, cls, from, before, flags) \
  {text, KeywordClass::cls, edition_of(from), KeywordClass::before, flags},
#include "tokens/token_kinds.def"
};
inline constexpr size_t kKeywordCount = sizeof(kKeywords) / sizeof(kKeywords[0]);

// An open-addressed hash table of the keywords, built at compile time: the
// reader asks it of every identifier it takes, and the proc macro's build
// compiles this code unoptimised, so a lookup is a hash of three bytes, a
// slot or two and one comparison, with no call but memcmp's.
constexpr size_t kSlots = 256;

[[gnu::always_inline]] constexpr size_t keyword_hash(const char* p, size_t n) {
  return (static_cast<unsigned char>(p[0]) * 3u + static_cast<unsigned char>(p[n - 1]) * 17u +
          n * 41u) &
         (kSlots - 1);
}

struct KeywordSlot {
  const char* text = nullptr;
  uint8_t size = 0;  // 0: empty
  uint8_t index = 0;
};

struct KeywordSlots {
  KeywordSlot of[kSlots];
  size_t longest_probe = 0;
  size_t longest_word = 0;
  constexpr KeywordSlots() : of() {
    for (size_t k = 0; k < kKeywordCount; ++k) {
      const std::string_view t = kKeywords[k].text;
      size_t s = keyword_hash(t.data(), t.size());
      size_t probe = 1;
      while (of[s].size != 0) {
        s = (s + 1) & (kSlots - 1);
        ++probe;
      }
      of[s] = KeywordSlot{t.data(), static_cast<uint8_t>(t.size()), static_cast<uint8_t>(k)};
      if (probe > longest_probe) longest_probe = probe;
      if (t.size() > longest_word) longest_word = t.size();
    }
  }
};

inline constexpr KeywordSlots kKeywordSlots;
static_assert(kKeywordCount < kSlots / 2);
static_assert(kKeywordSlots.longest_probe <= 3, "choose another keyword_hash");

}  // namespace token_kinds

// The table's entry for `word`, or null when it is no keyword of any kind.
[[gnu::always_inline]] inline const token_kinds::KeywordFacts* find_keyword(std::string_view word) {
  using namespace token_kinds;
  const size_t n = word.size();
  // Also false for the empty word.
  if (n - 1 >= kKeywordSlots.longest_word) return nullptr;
  const char* const p = word.data();
  for (size_t s = keyword_hash(p, n);; s = (s + 1) & (kSlots - 1)) {
    const KeywordSlot& slot = kKeywordSlots.of[s];
    if (slot.size == 0) return nullptr;
    if (slot.size == n && std::memcmp(slot.text, p, n) == 0) return &kKeywords[slot.index];
  }
}

// What `word` is in `edition`: Plain for an identifier (a weak keyword
// included).
[[gnu::always_inline]] inline KeywordClass keyword_class(std::string_view word, Edition edition) {
  const token_kinds::KeywordFacts* k = find_keyword(word);
  return k == nullptr ? KeywordClass::Plain : k->in(edition);
}

// How the item grammar names a word: an identifier (a weak keyword
// included), a keyword, a reserved keyword, or `_`.
enum class WordClass : uint8_t { Plain, Keyword, Reserved, Underscore };

inline WordClass word_class(std::string_view word, Edition edition) {
  switch (keyword_class(word, edition)) {
    case KeywordClass::Strict:
      return WordClass::Keyword;
    case KeywordClass::Reserved:
      return WordClass::Reserved;
    case KeywordClass::Underscore:
      return WordClass::Underscore;
    case KeywordClass::Plain:
    case KeywordClass::Weak:
      break;
  }
  return WordClass::Plain;
}

// True for the names that cannot be written as raw identifiers or raw
// lifetimes (`r#crate`, `'r#self`): `_`, `crate`, `self`, `super`, `Self`.
inline bool is_reserved_raw_name(std::string_view name) {
  const token_kinds::KeywordFacts* k = find_keyword(name);
  return k != nullptr && (k->flags & token_kinds::NotRaw) != 0;
}

// True for the keywords of any edition after which an operand may follow
// (`return (x)`, `in -1`), as opposed to `true`, `self` and the like, which
// end one.
inline bool keyword_opens_operand(std::string_view word) {
  const token_kinds::KeywordFacts* k = find_keyword(word);
  return k != nullptr && (k->flags & token_kinds::Operand) != 0;
}

namespace token_kinds {

// The punctuation characters, and whether the lexer makes a token of each
// alone.
struct PunctFacts {
  char ch;
  bool alone;
};
inline constexpr PunctFacts kPunct[] = {
#define TAMBLOR_PUNCT(name, ch, alone) {ch, alone != 0},
#include "tokens/token_kinds.def"
};

// The punctuation the parser takes as one token, longest first.
inline constexpr std::string_view kGlued[] = {
#define TAMBLOR_GLUED(name, text) text,
#include "tokens/token_kinds.def"
};

struct LiteralFacts {
  std::string_view prefix;
  char quote;
  bool raw;
  Edition from;
};
inline constexpr LiteralFacts kLiterals[] = {
#define TAMBLOR_LITERAL(name, prefix, quote, raw, from) {prefix, quote, raw != 0, edition_of(from)},
#include "tokens/token_kinds.def"
};

}  // namespace token_kinds

// The first edition that lexes literals of `kind`.
constexpr Edition literal_edition(LiteralKind kind) {
  return token_kinds::kLiterals[static_cast<size_t>(kind)].from;
}

// The lexer's rules that start with an edition.
enum class LexicalRule : uint8_t {
#define TAMBLOR_LEXICAL_RULE(name, from) name,
#include "tokens/token_kinds.def"
};

constexpr Edition lexical_rule_edition(LexicalRule rule) {
  constexpr Edition kFrom[] = {
#define TAMBLOR_LEXICAL_RULE(name, from) token_kinds::edition_of(from),
#include "tokens/token_kinds.def"
  };
  return kFrom[static_cast<size_t>(rule)];
}

// Whether `edition` follows `rule`.
constexpr bool follows(Edition edition, LexicalRule rule) {
  return edition >= lexical_rule_edition(rule);
}

}  // namespace tamblor
