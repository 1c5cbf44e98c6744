/*
 * Answers character-class questions by binary search in sorted tables, escapes characters for
 * output, and checks, decodes and normalizes UTF-8. Normalization goes through a UTF-32 buffer in
 * three passes: full decomposition, ordering of combining marks, then recomposition. Decoding does
 * no validation of its own, so text has to pass the well-formedness check before it is decoded or
 * normalized.
 */
#include "front/unicode.h"

#include <cstdint>
#include <cstring>

namespace tamblor {
namespace {

// Both ends are inclusive. A table of ranges must be sorted and free of overlaps, since the lookup
// examines a single range. The included tables use this type, so it has to be declared before
// them.
struct CodeRange {
  uint32_t lo;
  uint32_t hi;
};

#include "front/unicode_tables.inc"

struct CombiningClass {
  uint32_t cp;
  uint8_t ccc;
};
// The decomposed characters are the `length` entries of kDecompositionData that start at `offset`.
struct Decomposition {
  uint32_t cp;
  uint16_t offset;
  uint8_t length;
};
// Entries are sorted by `first` and then `second`, the order in which the search in compose()
// compares them.
struct Composition {
  uint32_t first;
  uint32_t second;
  uint32_t composite;
};

#include "front/unicode_nfc.inc"

// Hangul syllables decompose and compose algorithmically.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

// The number of entries of the sorted table `table` that `below` is true
// for: the index of the first entry not below the key.
template <class Entry, size_t N, class Below>
size_t lower_bound_index(const Entry (&table)[N], Below below) {
  // `below` must hold for a leading part of the table and for nothing after it. The result is N
  // when it holds for every entry, so callers check the index before they use it.
  size_t lo = 0;
  size_t hi = N;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (below(table[mid])) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

uint8_t combining_class(char32_t c) {
  if (c < 0x300) return 0;
  size_t i = lower_bound_index(kCombiningClass, [c](const CombiningClass& e) { return e.cp < c; });
  // A character without an entry has class 0, which makes it a starter.
  return i < std::size(kCombiningClass) && kCombiningClass[i].cp == c ? kCombiningClass[i].ccc : 0;
}

// For U+D55C, s is 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0 gives U+1161,
// and 10588 % 28 = 4 gives U+11AB. Other characters get one table lookup whose result is not
// decomposed again, so the table must hold full decompositions.
void decompose(char32_t c, std::u32string& out) {
  if (c >= kSBase && c < kSBase + kSCount) {
    char32_t s = c - kSBase;
    out += kLBase + s / kNCount;
    out += kVBase + (s % kNCount) / kTCount;
    if (s % kTCount != 0) out += kTBase + s % kTCount;
    return;
  }
  size_t i = lower_bound_index(kDecomposition, [c](const Decomposition& e) { return e.cp < c; });
  if (i < std::size(kDecomposition) && kDecomposition[i].cp == c) {
    out.append(kDecompositionData + kDecomposition[i].offset, kDecomposition[i].length);
  } else {
    out += c;
  }
}

// The primary composite of `a` and `b`, or 0.
char32_t compose(char32_t a, char32_t b) {
  // A leading consonant and a vowel: U+1112 and U+1161 give (18 * 21 + 0) * 28 = 10584, which is
  // U+D558.
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount) {
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  }
  // Only a syllable without a trailing consonant, a multiple of 28 from the base, can take one:
  // U+D558 and U+11AB give U+D55C.
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
      b < kTBase + kTCount) {
    return a + (b - kTBase);
  }
  size_t i = lower_bound_index(kComposition, [a, b](const Composition& e) {
    return e.first < a || (e.first == a && e.second < b);
  });
  if (i < std::size(kComposition) && kComposition[i].first == a && kComposition[i].second == b) {
    return kComposition[i].composite;
  }
  return 0;
}

// Needs `i` inside the text and well-formed input. The bytes C3 A9 give 0x03 << 6 | 0x29 = 0xE9.
// The loop stops at the end of the text, but `i` still advances by the full length the first byte
// announces.
char32_t decode(std::string_view s, size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  char32_t c;
  size_t len;
  if (b < 0x80) {
    c = b, len = 1;
  } else if ((b & 0xE0) == 0xC0) {
    c = b & 0x1F, len = 2;
  } else if ((b & 0xF0) == 0xE0) {
    c = b & 0x0F, len = 3;
  } else {
    c = b & 0x07, len = 4;
  }
  for (size_t k = 1; k < len && i + k < s.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += len;
  return c;
}

template <size_t N>
bool in_table(const CodeRange (&table)[N], char32_t c) {
  // The ranges that start at or before `c`; only the last of them can hold it.
  size_t i = lower_bound_index(table, [c](const CodeRange& r) { return r.lo <= c; });
  // An index of 0 means that `c` lies before the first range.
  return i > 0 && uint32_t{c} <= table[i - 1].hi;
}

// Sorts chars[begin, end) by combining class, keeping the order of equal
// classes: a counting sort, linear however long the run is.
void sort_by_combining_class(std::u32string& chars, size_t begin, size_t end) {
  if (end - begin < 2) return;
  // Counts are stored one slot up, so after the running sum starts[cls] is the first position for
  // that class; class 255 needs slot 256. For a run with classes 230, 220 the sums give
  // starts[220] = 0 and starts[230] = 1, which swaps the two.
  size_t starts[257] = {};
  for (size_t k = begin; k < end; ++k) ++starts[combining_class(chars[k]) + 1];
  for (size_t cls = 1; cls < 257; ++cls) starts[cls] += starts[cls - 1];
  std::u32string sorted(end - begin, U'\0');
  for (size_t k = begin; k < end; ++k) sorted[starts[combining_class(chars[k])]++] = chars[k];
  chars.replace(begin, end - begin, sorted);
}

void append_unicode_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && ((c >> shift) & 15) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
  out += '}';
}

}  // namespace

bool is_id_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return in_table(kIdStart, c);
}

bool is_id_continue(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return in_table(kIdContinue, c);
}

bool is_emoji(char32_t c) { return c >= 0x80 && in_table(kEmoji, c); }

bool is_rust_whitespace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

void append_escape_debug(std::string& out, char32_t c) {
  switch (c) {
    case '\0':
      out += "\\0";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\'':
      out += "\\'";
      return;
    default:
      break;
  }
  if (c < 0x80) {
    if (c < 0x20 || c == 0x7f) {
      append_unicode_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
    return;
  }
  if (in_table(kEscapeDebug, c)) {
    append_unicode_escape(out, c);
  } else {
    append_utf8(out, c);
  }
}

void append_escaped_char(std::string& out, char32_t c) {
  if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
    return;
  }
  switch (c) {
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    default:
      append_unicode_escape(out, c);
  }
}

std::string nfc(std::string_view text) {
  std::u32string chars;
  for (size_t i = 0; i < text.size();) decompose(decode(text, i), chars);
  // Canonical order: each run of non-starters sorted by combining class.
  for (size_t i = 0; i < chars.size();) {
    if (combining_class(chars[i]) == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < chars.size() && combining_class(chars[j]) != 0) ++j;
    sort_by_combining_class(chars, i, j);
    i = j;
  }
  // Canonical composition: a character joins the last starter unless a
  // character in between has a class of 0 or one not lower than its own.
  std::u32string composed;
  // Marks that come before the first starter have nothing to join and are kept as they are.
  size_t starter = std::u32string::npos;
  int last_class = -1;
  for (char32_t c : chars) {
    int cls = combining_class(c);
    // A last class of 0 means that the starter is the character just before `c`, which also lets
    // two starters join, as Hangul letters do. With `e` and U+0301 the pair becomes U+00E9.
    if (starter != std::u32string::npos && (last_class < cls || last_class == 0)) {
      if (char32_t x = compose(composed[starter], c)) {
        composed[starter] = x;
        // last_class stays unchanged because the joined character leaves nothing between the
        // starter and the next one.
        continue;
      }
    }
    if (cls == 0) starter = composed.size();
    last_class = cls;
    composed += c;
  }
  std::string out;
  out.reserve(text.size());
  for (char32_t c : composed) append_utf8(out, c);
  return out;
}

size_t find_invalid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII 32 bytes at a time, then eight.
    while (i + 32 <= n) {
      uint64_t w[4];
      std::memcpy(w, p + i, 32);
      // A set high bit in any byte marks non-ASCII. The block is then left to the narrower steps
      // below, which find the exact byte.
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) != 0) break;
      i += 32;
    }
    // The block loop may have consumed the whole text, and p[i] below would then read past its
    // end.
    if (i == n) break;
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    // The smallest character that needs this many bytes. Anything lower is an overlong form: C0 80
    // decodes to 0, below 0x80.
    char32_t min;
    char32_t c;
    if ((b & 0xE0) == 0xC0) {
      len = 2, min = 0x80, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, min = 0x800, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, c = b & 0x07;
    } else {
      // A continuation byte in first position, or a byte from F8 up, starts no sequence.
      return i;
    }
    // A sequence cut short by the end of the text is reported at its first byte, as are the other
    // malformed ones.
    if (i + len > n) return i;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Surrogates are refused too: ED A0 80 decodes to 0xD800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
    i += len;
  }
  return std::string_view::npos;
}

char32_t decode_utf8(std::string_view text, size_t& i) { return decode(text, i); }

}  // namespace tamblor
