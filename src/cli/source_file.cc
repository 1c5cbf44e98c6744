/*
 * Maps byte offsets of the file as written to the lexer's offsets and to lines and columns, and
 * lexes ranges of it. The constructor fixes the text view first, because the SourceText borrows
 * those bytes and later lookups go through it. Line starts and ends are found in the written text
 * directly.
 */
#include "cli/source_file.h"

#include <cstring>
#include <utility>

namespace tamblor::cli {

SourceFile::SourceFile(std::string name, std::string text)
    : SourceFile(std::move(name), std::move(text), std::string_view()) {}

SourceFile SourceFile::borrowing(std::string name, std::string_view text) {
  return SourceFile(std::move(name), std::string(), text);
}

SourceFile::SourceFile(std::string name, std::string owned, std::string_view text)
    : name_(std::move(name)), owned_(std::move(owned)), text_(text) {
  // A null view means the text is in owned_. The view must be taken from the member, after the
  // move, since a short string keeps its bytes inside the object.
  if (text_.data() == nullptr) text_ = owned_;
  // The lexer's text refers to this one unless carriage returns are dropped.
  source_ = SourceRef(SourceText::borrow(text_, 0));
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") bom_ = 3;
}

uint32_t SourceFile::source_offset(uint32_t offset) const { return source_->text_offset(offset); }

LineColumn SourceFile::locate(uint32_t offset) const {
  const SourceText::Position p = source_->locate(source_offset(offset));
  return {p.line, p.column};
}

Span SourceFile::span(uint32_t lo, uint32_t hi) const {
  Span s;
  s.lo = lo;
  s.hi = hi;
  LineColumn a = locate(lo);
  s.line = a.line;
  s.column = a.column;
  LineColumn b = locate(hi);
  s.end_line = b.line;
  s.end_column = b.column;
  return s;
}

uint32_t SourceFile::line_start(uint32_t offset) const {
  if (offset > size()) offset = size();
  uint32_t i = offset;
  while (i > 0 && text_[i - 1] != '\n') --i;
  // On the first line the result can exceed `offset`: with a byte order mark, offset 1 gives 3.
  return i < bom_ ? bom_ : i;
}

uint32_t SourceFile::line_end(uint32_t offset) const {
  if (offset > size()) offset = size();
  const void* nl = std::memchr(text_.data() + offset, '\n', size() - offset);
  uint32_t end = nl ? static_cast<uint32_t>(static_cast<const char*>(nl) - text_.data()) : size();
  // The result is never below `offset`: in `ab\r\n`, offset 0 gives 2 but offset 3, the line feed,
  // gives 3.
  if (end > offset && text_[end - 1] == '\r') --end;
  return end;
}

Result<TokenStream> SourceFile::lex_range(uint32_t lo, uint32_t hi, LexOptions options) const {
  // Elsewhere than at byte 0 a `#!` cannot be a shebang line.
  options.allow_shebang = lo == 0;
  options.edition = edition_;
  return lex(*source_.get(), source_offset(lo), source_offset(hi), options);
}

Result<TokenStream> SourceFile::lex_range(uint32_t lo, uint32_t hi, bool opaque_braces) const {
  LexOptions options;
  options.opaque_braces = opaque_braces;
  return lex_range(lo, hi, options);
}

}  // namespace tamblor::cli
