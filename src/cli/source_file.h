// A source file held in memory, with the positions of its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/span.h"
#include "front/lexer.h"
#include "tokens/edition.h"
#include "tokens/source_text.h"
#include "tokens/token_stream.h"

namespace tamblor::cli {

// A position as the compiler reports it, 1-based.
struct LineColumn {
  uint32_t line = 1;
  uint32_t column = 1;
};

// A source file: its name, its text as written, and the lexer's view of it
// (tokens/source_text.h), which every stream lexed from the file shares.
// Offsets here are those of the text as written (byte order mark and
// carriage returns included), as spans give them.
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
  // counts them: a byte order mark takes no column.
  LineColumn locate(uint32_t offset) const;
  // The span of the bytes [lo, hi).
  Span span(uint32_t lo, uint32_t hi) const;

  // Offsets of the start of the line holding `offset` and of its end (the
  // line feed, or the end of the text; a carriage return before the line
  // feed is excluded).
  uint32_t line_start(uint32_t offset) const;
  uint32_t line_end(uint32_t offset) const;

  // The edition the file is lexed as (2021 unless set).
  Edition edition() const { return edition_; }
  void set_edition(Edition edition) { edition_ = edition; }

  // The offset in the lexer's text (source()) of byte `offset` of the file.
  uint32_t source_offset(uint32_t offset) const;
  const SourceText& source() const { return *source_.get(); }

  // Lexes the bytes [lo, hi), which must start and end at token boundaries,
  // giving every token its span in this file, as the file's edition: the
  // file's start with its shebang line and frontmatter. `options` says how
  // (its edition and shebang setting are the file's; its keep_around
  // offsets are in the lexer's text).
  Result<TokenStream> lex_range(uint32_t lo, uint32_t hi, LexOptions options) const;
  Result<TokenStream> lex_range(uint32_t lo, uint32_t hi, bool opaque_braces = false) const;

 private:
  SourceFile(std::string name, std::string owned, std::string_view text);

  std::string name_;
  std::string owned_;
  std::string_view text_;
  SourceRef source_;
  // Length of the byte order mark.
  uint32_t bom_ = 0;
  Edition edition_ = Edition::k2021;
};

}  // namespace tamblor::cli
