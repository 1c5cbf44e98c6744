// A fast walk over the tokens of a whole Rust source file: the same token
// boundaries as the lexer (tokens/lexer.h), without building token trees, so
// that a large file costs one pass and no memory per token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamblor::cli {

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

// Offset of the first byte of `text` that is not well-formed UTF-8, or npos.
size_t find_invalid_utf8(std::string_view text);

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
  bool next(ScanToken& tok);

  const std::optional<Fault>& fault() const { return fault_; }

  // Does not check that delimiters pair up: for walking a piece of a file
  // that need not be balanced.
  void set_lenient_delimiters() { lenient_ = true; }
  std::string_view text() const { return text_; }

 private:
  enum class Mode : uint8_t;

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

}  // namespace tamblor::cli
