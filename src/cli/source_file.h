// A source file held in memory, with the positions of its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/macro_error.h"
#include "tokens/span.h"
#include "tokens/token_stream.h"

namespace tamblor::cli {

// A position as the compiler reports it, 1-based.
struct LineColumn {
  uint32_t line = 1;
  uint32_t column = 1;
};

// A source file: its name, its text, and positions in it.
class SourceFile {
 public:
  // `name` is how diagnostics name the file; `text` is its content.
  SourceFile(std::string name, std::string text);
  // A file whose content `text` is kept elsewhere (mapped memory), alive as
  // long as this.
  static SourceFile borrowing(std::string name, std::string_view text);
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // The name, the text and its length in bytes.
  const std::string& name() const { return name_; }
  std::string_view text() const { return text_; }
  uint32_t size() const { return static_cast<uint32_t>(text_.size()); }

  // 1-based line and column (in characters) of byte `offset`, as the lexer
  // counts them: a byte order mark takes no column. Cheap for offsets asked
  // in increasing order.
  LineColumn locate(uint32_t offset) const;
  // The span of the bytes [lo, hi).
  Span span(uint32_t lo, uint32_t hi) const;

  // Offsets of the start of the line holding `offset` and of its end (the
  // line feed, or the end of the text; a carriage return before the line
  // feed is excluded).
  uint32_t line_start(uint32_t offset) const;
  uint32_t line_end(uint32_t offset) const;

  // Lexes the bytes [lo, hi), which must start and end at token boundaries,
  // giving every token its span in this file.
  Result<TokenStream> lex_range(uint32_t lo, uint32_t hi) const;

 private:
  SourceFile(std::string name, std::string owned, std::string_view text);

  std::string name_;
  std::string owned_;
  std::string_view text_;
  uint32_t bom_ = 0;
  // Monotonic cursor for `locate`.
  mutable uint32_t cursor_offset_ = 0;
  mutable uint32_t cursor_line_ = 1;
  mutable uint32_t cursor_line_start_ = 0;
};

// Moves every span of `stream` (lexed from a text that starts at byte `base`
// of a file, where that byte is at `at`) to its place in the file. The
// stream must be the lexer's own, shared with no other stream: its trees are
// changed in place.
void shift_spans(TokenStream& stream, uint32_t base, LineColumn at);
// The same for one span.
Span shift_span(Span span, uint32_t base, LineColumn at);

}  // namespace tamblor::cli
