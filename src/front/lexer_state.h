// The lexer's state and its hot inline steps, shared by the files that
// hold its parts (not an interface: front/lexer.h is). As the compiler's
// lexer, it has a raw lexer under the one that builds trees:
//   lexer_state.h    the one table of token starts (kStarts) and the raw
//                    lexer (raw_token): a token's kind and end where its
//                    extent is all there is to lex, which the main loop,
//                    lex_token and the skimmer all ask first;
//   lexer.cc         the entries, the main loop, errors, a file's start;
//   lexer_tokens.cc  lex_token: every other token (prefixes, escapes,
//                    numbers, doc comments, faults), in full;
//   lexer_trees.cc   the token trees: records, groups, doc comments;
//   lexer_skim.cc    the skimmer of opaque brace groups, and the threads
//                    that find brace groups ahead of the lexing.
// The literal grammar itself (checks, values) is tokens/literal.h's.
#pragma once

#include "front/lexer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/list.h"
#include "front/unicode.h"
#include "tokens/literal.h"
#include "tokens/token_kinds.h"

namespace tamblor::lexing {

using chars::kClasses;
using chars::kIdContinueByte;
using chars::kIdStartByte;
using chars::kPunctByte;
using chars::kSpaceByte;

// Eight bytes of text in one word, the first in the low byte: the high bit
// of each byte that is in [lo, hi]. Every byte of `w7` is below 0x80, so no
// sum carries into the next byte.
constexpr uint64_t kHighBits = 0x8080808080808080u;
constexpr uint64_t kEachByte = 0x0101010101010101u;
constexpr uint64_t bytes_in(uint64_t w7, uint8_t lo, uint8_t hi) {
  const uint64_t at_least_lo = w7 + kEachByte * (0x80u - lo);
  const uint64_t above_hi = w7 + kEachByte * (0x7Fu - hi);
  return at_least_lo & ~above_hi & kHighBits;
}

// The high bit of each byte of `w` that continues an ASCII identifier.
constexpr uint64_t identifier_bytes(uint64_t w) {
  const uint64_t w7 = w & ~kHighBits;
  const uint64_t letters = bytes_in(w7 | kEachByte * 0x20u, 'a', 'z');
  const uint64_t digits = bytes_in(w7, '0', '9');
  const uint64_t x = w7 ^ kEachByte * '_';
  const uint64_t underscores = ~((x + ~kHighBits) | x) & kHighBits;
  return (letters | digits | underscores) & ~w;
}

// Every byte value at every place of a word, against the byte table.
constexpr bool identifier_bytes_agree_with_table() {
  for (uint64_t b = 0; b < 256; ++b) {
    for (int k = 0; k < 8; ++k) {
      const uint64_t w = (kEachByte * 'a' & ~(uint64_t{0xFF} << (8 * k))) | b << (8 * k);
      const bool continues = (kClasses.of[b] & kIdContinueByte) != 0;
      const uint64_t want =
          (kHighBits & ~(uint64_t{0x80} << (8 * k))) | (continues ? uint64_t{0x80} << (8 * k) : 0);
      if (identifier_bytes(w) != want) return false;
    }
  }
  return true;
}
static_assert(identifier_bytes_agree_with_table());

// The end of the ASCII identifier characters from `q`, eight at a time.
[[gnu::always_inline]] inline size_t ident_end(const char* p, size_t q, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; q + 8 <= n; q += 8) {
      uint64_t w;
      std::memcpy(&w, p + q, 8);
      const uint64_t others = ~identifier_bytes(w) & kHighBits;
      if (others != 0) return q + static_cast<size_t>(std::countr_zero(others)) / 8;
    }
  }
  while (q < n && (kClasses.of[static_cast<unsigned char>(p[q])] & kIdContinueByte)) ++q;
  return q;
}

// Returned past the end of the text; beyond every Unicode code point.
constexpr char32_t kEof = 0x110000;

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

inline int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// What a token that starts with a byte is: the lexer's one dispatch on a
// token's first byte. The main loop takes the commonest starts inline,
// lex_token every start, and the skimmer steps over the plain tokens of
// each start without keeping them.
enum TokenStart : uint8_t {
  kStartOther,  // not ASCII, or no token's start: lex_token decides
  kStartSpace,
  kStartIdent,  // an identifier or keyword; `r`, `b`, `c` may start a literal
  kStartDigit,
  kStartQuote,
  kStartApostrophe,
  kStartSlash,  // `/`, or a comment
  kStartHash,   // `#`; from 2024 `##` and `#"` are reserved
  kStartOpen,
  kStartClose,
  kStartPunct,  // any other punctuation character, a token by itself
};

struct TokenStarts {
  uint8_t of[256];
  constexpr TokenStarts() : of() {
    for (int c = 0; c < 128; ++c) {
      const uint8_t cls = chars::ascii_class(static_cast<unsigned char>(c));
      uint8_t a = kStartOther;
      if (cls & kSpaceByte) a = kStartSpace;
      if (cls & kIdStartByte) a = kStartIdent;
      if (c >= '0' && c <= '9') a = kStartDigit;
      if (cls & kPunctByte) a = kStartPunct;
      if (c == '"') a = kStartQuote;
      if (c == '\'') a = kStartApostrophe;
      if (c == '/') a = kStartSlash;
      if (c == '#') a = kStartHash;
      if (c == '(' || c == '[' || c == '{') a = kStartOpen;
      if (c == ')' || c == ']' || c == '}') a = kStartClose;
      of[c] = a;
    }
  }
};

inline constexpr TokenStarts kStarts;

// The delimiter that the byte `b` (one of `()[]{}`) opens or closes.
inline Delimiter delimiter_of(unsigned char b) {
  return b == '(' || b == ')'   ? Delimiter::Parenthesis
         : b == '[' || b == ']' ? Delimiter::Bracket
                                : Delimiter::Brace;
}

// The raw lexer's answer at a token's start: a plain token, one whose
// extent is all there is to lex (no escapes to check, no prefix, no fault
// possible), its kind and its end; or kRawOther, for lex_token to lex in
// full.
enum RawKind : uint8_t {
  kRawOther,
  kRawIdent,        // an ASCII identifier or keyword
  kRawInteger,      // decimal digits and an ASCII suffix
  kRawString,       // `"…"` with neither a backslash nor a CR, no suffix
  kRawLifetime,     // `'a`, ASCII
  kRawChar,         // `'x'` of one ASCII identifier character
  kRawLineComment,  // a plain `//` comment, up to its line feed
  kRawPunct,        // a punctuation character (`/` and `#` included)
  kRawOpen,
  kRawClose,
};

struct RawToken {
  RawKind kind;
  size_t end;
};

class Lexer {
 public:
  Lexer(const SourceText& source, size_t lo, size_t hi, const LexOptions& options)
      : source_(source),
        src_(source.text().substr(0, hi)),
        options_(options),
        pos_(lo),
        out_(&source) {}

  Result<TokenStream> run();

  // An open group: its delimiter, the offset of its opening delimiter and
  // its record (kNoRecord inside an opaque brace group, whose contents are
  // not kept).
  struct Frame {
    Delimiter delimiter;
    uint32_t open;
    uint32_t record;
    // In the structure scan, a brace group's place in its chunk's pairs.
    uint32_t slot = 0;
    // For a group whose contents are not kept: how many more groups of its
    // delimiter open on the bytes right after its own (`((((`), which this
    // one frame stands for, so that a deep nesting skipped costs no frame
    // per level. (Only the outermost brace group open in a chunk of the
    // structure scan has a slot: those after it have none.)
    uint32_t more = 0;
    // The offset of the innermost opening delimiter the frame stands for.
    uint32_t innermost() const { return open + more; }
  };
  static constexpr uint32_t kNoRecord = UINT32_MAX;

  // A brace group's opening and closing offsets.
  struct BracePair {
    uint32_t open;
    uint32_t close;
  };
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  static constexpr size_t kMaxChunkPairs = size_t{1} << 15;

  // What the structure scan of one chunk of the text found (scan_chunk).
  struct ChunkScan {
    // Where the scan started, and where it stopped: the first token
    // boundary at or after the chunk's end.
    size_t begin = 0;
    size_t end = 0;
    // False when the chunk holds a fault, which the text's lexing without
    // the scan then reports.
    bool usable = true;
    // The brace groups opened in the chunk outside its other brace groups,
    // in order, with their closing offsets where the chunk closes them
    // (else 0, for the merge). Only those can be outside every brace
    // group, where the lexing meets them.
    std::vector<BracePair> pairs;
    // The offsets to keep around in [begin, end) that are in no comment
    // and no literal, in order.
    std::vector<uint32_t> kept;
    // The delimiters still open at its end, outermost first, and the
    // closing ones that it opened not, in order.
    std::vector<Frame> open;
    std::vector<Frame> closed;
  };

  // Lexes [pos_, chunk_end) (and the token that crosses chunk_end) keeping
  // nothing, as if it were inside a skipped group whose start it does not
  // know.
  ChunkScan scan_chunk(size_t chunk_end);
  // Steps over the brace groups that `ends` (sorted by opening) lists
  // instead of lexing them, unless they hold one of `kept`: the offsets to
  // keep around, less those that the scan found in comments and literals.
  void use_brace_ends(const std::vector<BracePair>* ends, const std::vector<uint32_t>* kept) {
    ends_ = ends;
    keep_around_ = kept->data();
    keep_around_size_ = kept->size();
  }
  // Where the text's first token may start: after a shebang line and a
  // frontmatter block; false for a faulty frontmatter.
  bool skip_file_start();
  size_t position() const { return pos_; }

 private:
  // --- characters ---
  size_t size() const { return src_.size(); }
  unsigned char byte(size_t i) const { return static_cast<unsigned char>(src_[i]); }
  // The character at byte offset `i` (kEof at or past the end).
  char32_t at(size_t i) const {
    if (i >= src_.size()) return kEof;
    unsigned char b = byte(i);
    if (b < 0x80) return b;
    if ((b & 0xE0) == 0xC0) return ((b & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    if ((b & 0xF0) == 0xE0) {
      return ((b & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    }
    return ((b & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
           (byte(i + 3) & 0x3F);
  }
  // Offset of the character after the one at `i`.
  size_t next(size_t i) const {
    if (i >= src_.size()) return i;
    unsigned char b = byte(i);
    if (b < 0x80) return i + 1;
    if ((b & 0xE0) == 0xC0) return i + 2;
    if ((b & 0xF0) == 0xE0) return i + 3;
    return i + 4;
  }
  char32_t first() const { return at(pos_); }
  char32_t second() const { return at(next(pos_)); }
  char32_t third() const { return at(next(next(pos_))); }
  void bump() { pos_ = next(pos_); }
  bool at_end() const { return pos_ >= src_.size(); }
  // Takes identifier characters; true when one of them was not ASCII.
  bool eat_id_continue() {
    const char* const p = src_.data();
    const size_t n = src_.size();
    bool unicode = false;
    while (pos_ < n) {
      const unsigned char b = static_cast<unsigned char>(p[pos_]);
      if (kClasses.of[b] & kIdContinueByte) {
        ++pos_;
      } else if (b >= 0x80 && is_id_continue(at(pos_))) {
        unicode = true;
        bump();
      } else {
        break;
      }
    }
    return unicode;
  }

  // --- errors ---
  Span span(size_t lo, size_t hi) const;
  bool fail(size_t off, std::string message);
  // An error spanning [lo, hi).
  bool fail_range(size_t lo, size_t hi, std::string message);
  // An error at the end of the text, positioned as the compiler does: a final
  // line feed still belongs to the last line.
  void fail_at_end(std::string message);
  // An error from `lo` to the end of the text (a token that never ends),
  // its end positioned as fail_at_end's.
  bool fail_to_end(size_t lo, std::string message);
  void end_on_last_line(Span& s) const;
  // The error once the lexing fails, handing over the trees lexed before it
  // when the options ask for them.
  Result<TokenStream> failure();

  // --- tokens ---
  // Appends a leaf of [lo, hi) whose text is [lo + skip, hi). With `nfc`
  // (an identifier that is not all ASCII) the text is normalized to NFC, as
  // the compiler interns identifiers.
  void leaf(TokenTree::Kind kind, uint8_t flags, uint8_t detail, size_t lo, size_t hi,
            size_t skip = 0, bool nfc = false);
  void leaf_slow(TokenTree::Kind kind, uint8_t flags, uint8_t detail, size_t lo, size_t hi,
                 size_t skip, bool nfc);
  // Appends a leaf of [lo, hi) with the text `text`, kept in the store.
  void leaf_with_text(TokenTree::Kind kind, uint8_t flags, uint8_t detail, size_t lo, size_t hi,
                      std::string_view text);
  void push(TokenRecord record);
  void push_punct(size_t off);
  // The plain token at `i` (not whitespace), or kRawOther.
  RawToken raw_token(size_t i) const;
  // Makes the records of the plain token `t` at pos_ and steps past it;
  // false for kRawOther, and for a delimiter that fails.
  bool take_plain(const RawToken& t);
  bool lex_token();
  bool prefixed_ident(size_t start);
  bool prefixed_string(size_t start, char32_t c1, LiteralKind kind, LiteralKind raw_kind);
  // Inside a skipped group: steps over whitespace and the raw lexer's plain
  // tokens at once, keeping nothing, leaving any other token to lex_token,
  // and stops after a token that passes `limit`. Returns where the last
  // step started (a token, or whitespace before one).
  size_t skip_plain(size_t limit);
  // Keeps the skipped group when the last token, lexed from `from` (which
  // may be whitespace before it), passed an offset to keep around that is
  // not in a comment or a literal; true when it did.
  bool passed_kept_offset(size_t from);
  // Whether the token lexed from `from` up to pos_ is a comment (a doc
  // comment too) or a string, character or byte literal, raw or not.
  bool comment_or_literal(size_t from) const;
  // The structure scan's entry for the brace group opening at `off`.
  uint32_t brace_slot(size_t off) {
    // A chunk lists a bounded number: the lexing steps over the groups
    // listed and lexes the others, which only a chunk deep inside one
    // large group holds many of.
    if (scan_open_braces_++ > 0 || scan_->pairs.size() >= kMaxChunkPairs) return kNoSlot;
    scan_->pairs.push_back(BracePair{static_cast<uint32_t>(off), 0});
    return static_cast<uint32_t>(scan_->pairs.size() - 1);
  }
  void brace_closed(const Frame& frame, size_t off) {
    --scan_open_braces_;
    if (frame.slot != kNoSlot) scan_->pairs[frame.slot].close = static_cast<uint32_t>(off);
  }
  bool skip_line_comment(size_t start);
  bool block_comment(size_t start);
  bool push_doc(size_t lo, size_t hi, bool inner, std::string_view content, const char* cr_message);
  bool ident_or_prefix(size_t start);
  bool raw_ident(size_t start);
  bool invalid_ident(size_t start);
  bool lifetime_or_char(size_t start);
  bool single_quoted(size_t start);
  bool double_quoted(size_t start, LiteralMode mode, LiteralKind kind);
  bool raw_string(size_t start, LiteralMode mode, LiteralKind kind);
  bool number(size_t start);
  void eat_suffix();
  bool check_contents(LiteralMode mode, size_t body_lo, size_t body_hi, size_t lit_lo);
  bool open_group(size_t off, Delimiter d);
  bool close_group(size_t off, Delimiter d, char ch);
  size_t shebang_length() const;
  bool frontmatter();
  bool guarded_string(size_t start);
  // The offset of the first character from `i` on that is neither
  // whitespace nor part of a comment other than a doc comment.
  size_t skip_trivia(size_t i) const;
  bool starts_with_inner_attribute(size_t i) const;
  // Whether the edition follows `rule`, and lexes literals of `kind`.
  bool follows(LexicalRule rule) const { return tamblor::follows(options_.edition, rule); }
  bool lexes(LiteralKind kind) const { return options_.edition >= literal_edition(kind); }
  // Lexes the skipped brace group around pos_ again from its opening,
  // keeping it and the brace groups inside it that hold pos_.
  void keep_skipped_group();

  const SourceText& source_;
  std::string_view src_;
  const LexOptions& options_;
  size_t pos_ = 0;
  TokenStream out_;
  List<Frame> stack_;
  // Trees at the top level so far.
  uint32_t top_level_ = 0;
  // Inside an opaque brace group: nothing is kept until it closes. The
  // group is stack_[skip_root_].
  bool skipping_ = false;
  size_t skip_root_ = 0;
  // The next of options_.keep_around not yet passed, and the opening offsets
  // of the brace groups to keep when they are lexed again (ascending) with
  // the next one to meet.
  size_t keep_around_next_ = 0;
  size_t keep_count_ = 0;
  // The offsets to keep around: options_'s, or those that the structure
  // scan left.
  const uint32_t* keep_around_ = options_.keep_around;
  size_t keep_around_size_ = options_.keep_around_count;
  List<uint32_t> keep_;
  // A worker of the structure scan, and what it finds.
  bool scanning_ = false;
  ChunkScan* scan_ = nullptr;
  uint32_t scan_open_braces_ = 0;
  // The brace groups to step over, and the next one to meet.
  const std::vector<BracePair>* ends_ = nullptr;
  size_t ends_next_ = 0;
  size_t keep_next_ = 0;
  // The store's `doc` text, once a doc comment needed it, and the buffer in
  // which doc comments are escaped.
  uint32_t doc_ident_ = kNoRecord;
  std::string doc_text_;
  // How options_.fixed_span is kept in the records, when it is set.
  TokenStream::SpanCode fixed_span_ = {};
  // The error to report, once `failed_`.
  bool failed_ = false;
  Error error_;
  // The compiler reports an identifier holding emoji only after every other
  // lexical error, so it is kept until the end of the text.
  bool deferred_ = false;
  Error deferred_error_;
};

[[gnu::always_inline]] inline void Lexer::push(TokenRecord r) {
  if (skipping_) return;
  if (options_.fixed_span != nullptr) [[unlikely]] {
    r.flags = static_cast<uint8_t>(r.flags | fixed_span_.flags);
    r.a = fixed_span_.a;
    r.b = fixed_span_.b;
  }
  out_.push_record(r);
  if (stack_.size() == 1) ++top_level_;
}

[[gnu::always_inline]] inline void Lexer::leaf(TokenTree::Kind kind, uint8_t flags, uint8_t detail,
                                               size_t lo, size_t hi, size_t skip, bool nfc) {
  if (skipping_) return;
  if (nfc || options_.fixed_span != nullptr)
    return leaf_slow(kind, flags, detail, lo, hi, skip, nfc);
  push(TokenRecord{static_cast<uint8_t>(kind), flags, detail, static_cast<uint8_t>(skip),
                   static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), 0});
}

// An ASCII identifier or keyword at pos_ (which starts one), the most
// common token, taken whole when nothing after it makes it a prefix or a raw
// form; false, with nothing consumed, otherwise.
[[gnu::always_inline]] inline void Lexer::push_punct(size_t off) {
  // Joint when the next character starts another punctuation token; a comment
  // counts as whitespace and a doc comment is not punctuation.
  uint8_t flags = 0;
  if (off + 1 < src_.size()) {
    char n = src_[off + 1];
    if (kClasses.of[static_cast<unsigned char>(n)] & kPunctByte) {
      flags = TokenRecord::kJointOrRaw;
      if (n == '/' && off + 2 < src_.size() && (src_[off + 2] == '/' || src_[off + 2] == '*')) {
        flags = 0;
      }
    }
  }
  leaf(TokenTree::Kind::Punct, flags, static_cast<uint8_t>(src_[off]), off, off + 1);
}

[[gnu::always_inline]] inline RawToken Lexer::raw_token(size_t i) const {
  const char* const p = src_.data();
  const size_t n = src_.size();
  auto ident = [p, n](size_t q) { return ident_end(p, q, n); };
  auto starts_suffix = [p, n](size_t q) {
    return q < n && ((kClasses.of[static_cast<unsigned char>(p[q])] & kIdStartByte) ||
                     static_cast<unsigned char>(p[q]) >= 0x80);
  };
  const unsigned char b = static_cast<unsigned char>(p[i]);
  switch (kStarts.of[b]) {
    case kStartIdent: {
      const size_t q = ident(i + 1);
      const unsigned char after = q < n ? static_cast<unsigned char>(p[q]) : ' ';
      // A prefix, a raw form or a literal, or a non-ASCII character next.
      if (after >= 0x80 || after == '#' || after == '"' || after == '\'') break;
      return {kRawIdent, q};
    }
    case kStartDigit: {
      size_t q = i + 1;
      if (b == '0' && q < n && (p[q] == 'x' || p[q] == 'b' || p[q] == 'o')) break;
      while (q < n && ((p[q] >= '0' && p[q] <= '9') || p[q] == '_')) ++q;
      if (q < n && (p[q] == '.' || p[q] == 'e' || p[q] == 'E')) break;
      q = ident(q);
      if (q < n && static_cast<unsigned char>(p[q]) >= 0x80) break;
      return {kRawInteger, q};
    }
    case kStartQuote: {
      const void* close = std::memchr(p + i + 1, '"', n - i - 1);
      if (close == nullptr) break;
      const size_t q = static_cast<size_t>(static_cast<const char*>(close) - p);
      for (size_t k = i + 1; k < q; ++k) {
        if (p[k] == '\\' || p[k] == '\r') return {kRawOther, i};
      }
      if (starts_suffix(q + 1)) break;
      return {kRawString, q + 1};
    }
    case kStartApostrophe: {
      // `'a` (not `'ab'`, `'a#`, `'r#a`), and `'x'`.
      if (i + 1 >= n || (kClasses.of[static_cast<unsigned char>(p[i + 1])] & kIdStartByte) == 0) {
        break;
      }
      const size_t q = ident(i + 2);
      if (q < n && (p[q] == '\'' || p[q] == '#' || static_cast<unsigned char>(p[q]) >= 0x80)) {
        if (q != i + 2 || p[q] != '\'' || starts_suffix(q + 1)) break;
        return {kRawChar, q + 1};
      }
      return {kRawLifetime, q};
    }
    case kStartSlash:
      // A doc comment, whose text is checked, is lex_token's.
      if (i + 1 < n && p[i + 1] == '/' &&
          comment_kind(std::string_view(p + i, n - i < 4 ? n - i : 4)) == CommentKind::Plain) {
        const void* nl = std::memchr(p + i, '\n', n - i);
        return {kRawLineComment,
                nl == nullptr ? n : static_cast<size_t>(static_cast<const char*>(nl) - p)};
      }
      if (i + 1 < n && (p[i + 1] == '/' || p[i + 1] == '*')) break;
      return {kRawPunct, i + 1};
    case kStartHash:
      if (follows(LexicalRule::GuardedString) && i + 1 < n &&
          (p[i + 1] == '#' || p[i + 1] == '"')) {
        break;
      }
      return {kRawPunct, i + 1};
    case kStartOpen:
      return {kRawOpen, i + 1};
    case kStartClose:
      return {kRawClose, i + 1};
    case kStartPunct:
      return {kRawPunct, i + 1};
    default:
      break;
  }
  return {kRawOther, i};
}

[[gnu::always_inline]] inline bool Lexer::take_plain(const RawToken& t) {
  const size_t i = pos_;
  switch (t.kind) {
    case kRawIdent:
      leaf(TokenTree::Kind::Ident, 0, 0, i, t.end);
      break;
    case kRawPunct:
      push_punct(i);
      break;
    case kRawInteger:
      leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Integer), i, t.end);
      break;
    case kRawString:
      leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Str), i, t.end);
      break;
    case kRawChar:
      leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Char), i, t.end);
      break;
    case kRawLifetime:
      // A lifetime reaches a procedural macro as a joint `'` and an
      // identifier, both spanning the whole lifetime.
      leaf(TokenTree::Kind::Punct, TokenRecord::kJointOrRaw, '\'', i, t.end);
      leaf(TokenTree::Kind::Ident, 0, 0, i, t.end, 1);
      break;
    case kRawLineComment:
      break;
    case kRawOpen:
      return open_group(i, delimiter_of(static_cast<unsigned char>(src_[i])));
    case kRawClose:
      return close_group(i, delimiter_of(static_cast<unsigned char>(src_[i])), src_[i]);
    case kRawOther:
      return false;
  }
  pos_ = t.end;
  return true;
}

inline bool Lexer::passed_kept_offset(size_t from) {
  if (keep_around_next_ < keep_count_ && keep_around_[keep_around_next_] < pos_) [[unlikely]] {
    // Only the last token holds the offsets passed: those before it were
    // passed already.
    if (skipping_ && !comment_or_literal(from)) {
      keep_skipped_group();
      return true;
    }
    while (keep_around_next_ < keep_count_ && keep_around_[keep_around_next_] < pos_) {
      ++keep_around_next_;
    }
  }
  return false;
}

// The brace groups of [lo, hi) of `source`, found by `threads` skimmers at
// once (lexer_skim.cc); false when they could not be paired.
// With them, in `kept`, the offsets to keep around that lie in no comment
// and no literal.
bool scan_braces(const SourceText& source, size_t lo, size_t hi, const LexOptions& options,
                 size_t threads, std::vector<Lexer::BracePair>& pairs, std::vector<uint32_t>& kept);

}  // namespace tamblor::lexing
