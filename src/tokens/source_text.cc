#include "tokens/source_text.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace tamblor {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080u;

uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Whether any of the `n` bytes at `p` is not ASCII; eight at a time.
bool has_non_ascii(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if ((load_word(p + i) & kHighBits) != 0) return true;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return true;
  }
  return false;
}

// The UTF-8 continuation bytes (10xxxxxx) among the `n` bytes at `p`; eight
// at a time, as the high bits of the bytes whose next bit is clear, summed
// by a multiplication.
uint32_t count_continuations(const char* p, size_t n) {
  uint32_t count = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t w = load_word(p + i);
    const uint64_t marks = (w & ~(w << 1) & kHighBits) >> 7;
    count += static_cast<uint32_t>((marks * 0x0101010101010101u) >> 56);
  }
  for (; i < n; ++i) count += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  return count;
}

}  // namespace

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
  while (const void* nl = from < n ? std::memchr(p + from, '\n', n - from) : nullptr) {
    from = static_cast<size_t>(static_cast<const char*>(nl) - p) + 1;
    line_starts_.push_back(static_cast<uint32_t>(from));
  }
  if (!has_non_ascii(p, n)) return;
  continuations_.reserve(n / kColumnBlock + 1);
  uint32_t count = 0;
  // An entry for every block start up to the end of the text included.
  for (size_t i = 0; i <= n; i += kColumnBlock) {
    continuations_.push_back(count);
    count += count_continuations(p + i, n - i < kColumnBlock ? n - i : kColumnBlock);
  }
}

uint32_t SourceText::continuations_before(uint32_t off) const {
  if (continuations_.empty()) return 0;
  const uint32_t block = off / kColumnBlock;
  return continuations_[block] +
         count_continuations(text_.data() + size_t{block} * kColumnBlock, off % kColumnBlock);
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
  const uint32_t end = off < text_.size() ? off : static_cast<uint32_t>(text_.size());
  const uint32_t column =
      1 + (end - start) - (continuations_before(end) - continuations_before(start));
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
