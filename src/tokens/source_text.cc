#include "tokens/source_text.h"

#include <cstring>
#include <utility>

namespace tamblor {

SourceText* SourceText::create(std::string text, uint32_t file) {
  SourceText* s = new SourceText;
  s->file_ = file;
  s->owned_ = std::move(text);
  s->text_ = s->owned_;
  try {
    s->index();
  } catch (...) {
    delete s;
    throw;
  }
  return s;
}

SourceText* SourceText::borrow(std::string_view text, uint32_t file) {
  SourceText* s = new SourceText;
  s->file_ = file;
  s->text_ = text;
  try {
    s->index();
  } catch (...) {
    delete s;
    throw;
  }
  return s;
}

void SourceText::retain() const { __atomic_add_fetch(&refs_, 1, __ATOMIC_RELAXED); }

void SourceText::release() const {
  if (__atomic_sub_fetch(&refs_, 1, __ATOMIC_ACQ_REL) == 0) delete this;
}

// Drops the byte order mark, turns CR LF into LF and finds the line starts.
void SourceText::index() {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
    text_.remove_prefix(3);
    bom_ = 3;
  }
  if (text_.find("\r\n") != std::string_view::npos) {
    std::string normalized;
    normalized.reserve(text_.size());
    for (size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') {
        removed_crs_.push_back(static_cast<uint32_t>(normalized.size()));
        continue;
      }
      normalized += text_[i];
    }
    owned_ = std::move(normalized);
    text_ = owned_;
  }
  const char* const p = text_.data();
  const size_t n = text_.size();
  size_t from = 0;
  size_t longest = 0;
  while (const void* nl = from < n ? std::memchr(p + from, '\n', n - from) : nullptr) {
    const size_t next = static_cast<size_t>(static_cast<const char*>(nl) - p) + 1;
    if (next - from > longest) longest = next - from;
    from = next;
    line_starts_.push_back(static_cast<uint32_t>(from));
  }
  if (n - from > longest) longest = n - from;
  // Counting a column from its line's start would make positions on a very
  // long line (minified or generated code) cost as much as the line.
  if (longest > kLongLine) {
    block_chars_.reserve(n / kBlock + 1);
    uint32_t chars = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i % kBlock == 0) block_chars_.push_back(chars);
      chars += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
    }
    // The end of the text, when it is a block boundary.
    if (n % kBlock == 0) block_chars_.push_back(chars);
  }
}

uint32_t SourceText::chars_before(uint32_t off) const {
  const char* const p = text_.data();
  uint32_t chars = block_chars_[off / kBlock];
  for (uint32_t i = off - off % kBlock; i < off; ++i)
    chars += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
  return chars;
}

uint32_t SourceText::original_offset(uint32_t off) const {
  // The carriage returns dropped before `off`.
  size_t lo = 0;
  size_t hi = removed_crs_.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (removed_crs_[mid] < off) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return static_cast<uint32_t>(off + bom_ + lo);
}

SourceText::Position SourceText::locate(uint32_t off) const {
  // The number of line starts at or before `off` is the line's index.
  size_t lo = 0;
  size_t hi = line_starts_.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (line_starts_[mid] <= off) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const uint32_t start = lo == 0 ? 0 : line_starts_[lo - 1];
  // Columns count characters: every byte but UTF-8 continuation bytes.
  uint32_t column = 1;
  const char* const p = text_.data();
  const uint32_t end = off < text_.size() ? off : static_cast<uint32_t>(text_.size());
  if (end - start > 2 * kBlock && !block_chars_.empty()) {
    column += chars_before(end) - chars_before(start);
  } else {
    for (uint32_t i = start; i < end; ++i)
      column += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
  }
  return {static_cast<uint32_t>(lo + 1), column};
}

Span SourceText::span(uint32_t lo, uint32_t hi) const {
  Span s;
  s.file = file_;
  s.lo = original_offset(lo);
  s.hi = original_offset(hi);
  const Position a = locate(lo);
  s.line = a.line;
  s.column = a.column;
  const Position b = locate(hi);
  s.end_line = b.line;
  s.end_column = b.column;
  return s;
}

}  // namespace tamblor
