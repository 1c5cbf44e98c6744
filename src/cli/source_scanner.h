// A fast walk over the tokens of a whole Rust source file: the same token
// boundaries as the lexer (tokens/lexer.h), without building token trees, so
// that a large file costs one pass and no memory per token.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamblor::cli {

// What a scanned token is.
enum class ScanKind : uint8_t {
  Ident,     // identifier or keyword; `raw` for `r#name`
  Lifetime,  // `'name`
  Literal,   // number, character, byte, string of any kind
  Punct,     // one punctuation character
  Open,      // `(`, `[` or `{`
  Close,     // `)`, `]` or `}`
  OuterDoc,  // `///` or `/** */`
  InnerDoc,  // `//!` or `/*! */`
  End,       // end of the text
};

// One token found by the scanner: its kind, its byte range and its depth.
struct ScanToken {
  ScanKind kind = ScanKind::End;
  // Punct: the character; Open and Close: the delimiter character.
  char ch = 0;
  bool raw = false;
  // Number of groups around the token; a group's delimiters have the level
  // of the stream that holds the group.
  uint32_t level = 0;
  // Byte range in the text.
  uint32_t lo = 0;
  uint32_t hi = 0;
};

// Walks the tokens of a source file (a leading byte order mark and shebang
// line are skipped, as the compiler does), or of a part of one. The text must
// be valid UTF-8 and shorter than 4 GiB.
class SourceScanner {
 public:
  // What the scanner found wrong. The lexer gives the exact message: lexing
  // the text up to `lex_until` reports this fault.
  struct Fault {
    uint32_t offset = 0;
    // The text [lex_from, lex_until) lexed on its own fails with this fault
    // (lex_from is where a token starts).
    uint32_t lex_from = 0;
    uint32_t lex_until = 0;
    std::string message;
  };

  // Scans `text` from `begin`, which is 0 (the file's start) or a token
  // boundary; offsets are those in `text`.
  explicit SourceScanner(std::string_view text, size_t begin = 0);

  // The next token. Returns false at the end of the text (`tok.kind` is End)
  // or at a fault; whitespace and ordinary comments are skipped.
  // (The common ASCII tokens are read inline; the rest by `next_slow`.)
  bool next(ScanToken& tok);

  // The fault that stopped the scan, once next() returned false for one.
  const std::optional<Fault>& fault() const { return fault_; }

  // Does not check that delimiters pair up: for walking a piece of a file
  // that need not be balanced.
  void set_lenient_delimiters() { lenient_ = true; }
  std::string_view text() const { return text_; }

 private:
  enum class Mode : uint8_t;

  bool next_slow(ScanToken& tok);
  // A token of the fast path, at the current depth, made whole so that it is
  // stored in one assignment.
  ScanToken fast_token(ScanKind kind, char ch, size_t lo, size_t hi) const {
    return ScanToken{kind,
                     ch,
                     false,
                     static_cast<uint32_t>(stack_.size()),
                     static_cast<uint32_t>(lo),
                     static_cast<uint32_t>(hi)};
  }

  bool fail(size_t offset, size_t from, size_t until, std::string message);
  bool line_comment(ScanToken& tok, size_t start);
  bool block_comment(ScanToken& tok, size_t start);
  bool ident_or_prefix(ScanToken& tok, size_t start);
  bool raw_ident(ScanToken& tok, size_t start);
  void emoji_ident(size_t start);
  bool lifetime_or_char(ScanToken& tok, size_t start);
  bool single_quoted();
  bool double_quoted(ScanToken& tok, size_t start, Mode mode);
  bool raw_string(ScanToken& tok, size_t start, Mode mode);
  bool number(ScanToken& tok, size_t start);
  void eat_suffix();
  bool check_quoted(size_t start, size_t body_lo, size_t body_hi, Mode mode);
  bool check_raw(size_t start, size_t body_lo, size_t body_hi, Mode mode);
  bool check_single(size_t start, size_t body_lo, size_t body_hi, Mode mode);
  bool check_with_lexer(size_t start);
  size_t lookahead_end(size_t from) const;
  bool open(ScanToken& tok, size_t start, char ch);
  bool close(ScanToken& tok, size_t start, char ch);
  void finish(ScanToken& tok, ScanKind kind, size_t lo);

  char32_t at(size_t i) const;
  size_t next_char(size_t i) const;
  void eat_id_continue();

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<char> stack_;
  std::vector<uint32_t> open_offsets_;
  std::optional<Fault> fault_;
  // The lexer reports an identifier holding emoji only when the text has no
  // other fault.
  std::optional<Fault> deferred_;
  bool done_ = false;
  bool lenient_ = false;
};

namespace scanner_detail {

// Byte classes of the fast path.
enum : uint8_t {
  kOther = 0,
  kSpace = 1,
  kIdent = 2,   // starts and continues an identifier (not r, b, c)
  kPrefix = 3,  // r, b, c: an identifier or a literal's prefix
  kDigit = 4,
  kPunct = 5,  // punctuation other than `/`
  kOpen = 6,
  kClose = 7,
};

// The class of every byte; bytes of 0x80 and above are kOther.
constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kIdent;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kIdent;
  t['_'] = kIdent;
  t['r'] = t['b'] = t['c'] = kPrefix;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (char c : std::string_view("=<>!~+-*%^&|@.,;:#$?")) t[static_cast<unsigned char>(c)] = kPunct;
  t['('] = t['['] = t['{'] = kOpen;
  t[')'] = t[']'] = t['}'] = kClose;
  t[' '] = t['\n'] = t['\t'] = t['\r'] = kSpace;
  return t;
}

// The byte classes, by byte value.
inline constexpr std::array<uint8_t, 256> kClasses = make_classes();

// Whether an ASCII byte may continue an identifier.
inline bool continues_ident(unsigned char b) {
  return kClasses[b] == kIdent || kClasses[b] == kPrefix || kClasses[b] == kDigit;
}

}  // namespace scanner_detail

[[gnu::always_inline]] inline bool SourceScanner::next(ScanToken& tok) {
  using namespace scanner_detail;
  const char* p = text_.data();
  const size_t n = text_.size();
  if (fault_ || done_) return next_slow(tok);
  size_t i = pos_;
  while (true) {
    // Indentation eight spaces at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word != 0x2020202020202020ULL) break;
      i += 8;
    }
    if (i < n && kClasses[static_cast<unsigned char>(p[i])] == kSpace) {
      ++i;
      continue;
    }
    break;
  }
  pos_ = i;
  if (i >= n) return next_slow(tok);
  const unsigned char b = static_cast<unsigned char>(p[i]);
  const uint8_t cls = kClasses[b];
  if (cls == kIdent || cls == kPrefix) {
    if (cls == kPrefix && i + 1 < n) {
      // `r"`, `r#`, `b'`, `b"`, `br`, `c"`, `cr` may start literals.
      const char c1 = p[i + 1];
      if (c1 == '"' || c1 == '#' || c1 == '\'' || (c1 == 'r' && b != 'r')) return next_slow(tok);
    }
    size_t j = i + 1;
    while (j < n && continues_ident(static_cast<unsigned char>(p[j]))) ++j;
    if (j < n) {
      const unsigned char after = static_cast<unsigned char>(p[j]);
      if (after >= 0x80 || after == '#' || after == '"' || after == '\'') return next_slow(tok);
    }
    pos_ = j;
    tok = fast_token(ScanKind::Ident, 0, i, j);
    return true;
  }
  if (cls == kPunct) {
    pos_ = i + 1;
    tok = fast_token(ScanKind::Punct, static_cast<char>(b), i, i + 1);
    return true;
  }
  if (cls == kOpen) {
    pos_ = i + 1;
    tok = fast_token(ScanKind::Open, static_cast<char>(b), i, i + 1);
    stack_.push_back(static_cast<char>(b));
    open_offsets_.push_back(static_cast<uint32_t>(i));
    return true;
  }
  if (cls == kClose && !lenient_ && !stack_.empty()) {
    const char open = stack_.back();
    if ((open == '(' && b == ')') || (open == '[' && b == ']') || (open == '{' && b == '}')) {
      stack_.pop_back();
      open_offsets_.pop_back();
      pos_ = i + 1;
      tok = fast_token(ScanKind::Close, static_cast<char>(b), i, i + 1);
      return true;
    }
  }
  return next_slow(tok);
}

}  // namespace tamblor::cli
