#include "cli/source_file.h"

#include <cstring>
#include <utility>
#include <vector>

#include "tokens/lexer.h"

namespace tamblor::cli {

SourceFile::SourceFile(std::string name, std::string text)
    : SourceFile(std::move(name), std::move(text), std::string_view()) {}

SourceFile SourceFile::borrowing(std::string name, std::string_view text) {
  return SourceFile(std::move(name), std::string(), text);
}

SourceFile::SourceFile(std::string name, std::string owned, std::string_view text)
    : name_(std::move(name)), owned_(std::move(owned)), text_(text) {
  if (text_.data() == nullptr) text_ = owned_;
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") bom_ = 3;
  cursor_line_start_ = bom_;
  cursor_offset_ = bom_;
}

LineColumn SourceFile::locate(uint32_t offset) const {
  if (offset > size()) offset = size();
  if (offset < cursor_line_start_) {
    cursor_offset_ = bom_;
    cursor_line_ = 1;
    cursor_line_start_ = bom_;
  }
  if (offset < bom_) return {1, 1};
  if (offset > cursor_offset_) {
    const char* p = text_.data();
    uint32_t i = cursor_offset_;
    uint32_t lines = 0;
    // Line feeds counted eight bytes at a time.
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    for (; i + 8 <= offset; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      const uint64_t x = word ^ (kOnes * '\n');
      const uint64_t zero = ~(((x & (kOnes * 0x7F)) + (kOnes * 0x7F)) | x) & (kOnes * 0x80);
      // One per line feed in each byte's low bit; the product sums them.
      lines += static_cast<uint32_t>(((zero >> 7) * kOnes) >> 56);
    }
    for (; i < offset; ++i) lines += p[i] == '\n';
    if (lines > 0) {
      cursor_line_ += lines;
      uint32_t k = offset;
      while (p[k - 1] != '\n') --k;
      cursor_line_start_ = k;
    }
    cursor_offset_ = offset;
  }
  uint32_t column = 1;
  for (uint32_t i = cursor_line_start_; i < offset; ++i) {
    if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
  }
  return {cursor_line_, column};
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
  return i < bom_ ? bom_ : i;
}

uint32_t SourceFile::line_end(uint32_t offset) const {
  if (offset > size()) offset = size();
  const void* nl = std::memchr(text_.data() + offset, '\n', size() - offset);
  uint32_t end = nl ? static_cast<uint32_t>(static_cast<const char*>(nl) - text_.data()) : size();
  if (end > offset && text_[end - 1] == '\r') --end;
  return end;
}

Span shift_span(Span span, uint32_t base, LineColumn at) {
  span.lo += base;
  span.hi += base;
  if (span.line == 1) span.column += at.column - 1;
  if (span.end_line == 1) span.end_column += at.column - 1;
  span.line += at.line - 1;
  span.end_line += at.line - 1;
  return span;
}

void shift_spans(TokenStream& stream, uint32_t base, LineColumn at) {
  if (base == 0 && at.line == 1 && at.column == 1) return;
  // The stream comes fresh from the lexer: none of its storage is shared
  // with another stream, so its trees are changed where they are (copying
  // the tree would cost as much as lexing it). An explicit stack: nesting
  // depth costs no native stack.
  std::vector<TokenStream*> pending{&stream};
  while (!pending.empty()) {
    TokenStream* s = pending.back();
    pending.pop_back();
    for (size_t i = 0; i < s->size(); ++i) {
      auto& tree = const_cast<TokenTree&>((*s)[i]);
      tree.set_span(shift_span(tree.span(), base, at));
      if (tree.is_group()) pending.push_back(&tree.mutable_stream());
    }
  }
}

Result<TokenStream> SourceFile::lex_range(uint32_t lo, uint32_t hi) const {
  LexOptions options;
  options.allow_shebang = lo == 0;
  std::string_view part = text_.substr(lo, hi - lo);
  Result<TokenStream> tokens = lex(part, options);
  LineColumn at = locate(lo);
  // From the start of the file the lexer counts positions itself.
  if (lo == 0) return tokens;
  if (!tokens.ok()) {
    MacroError e = std::move(tokens).error();
    e.start = shift_span(e.start, lo, at);
    e.end = shift_span(e.end, lo, at);
    return e;
  }
  TokenStream stream = std::move(*tokens);
  shift_spans(stream, lo, at);
  return stream;
}

}  // namespace tamblor::cli
