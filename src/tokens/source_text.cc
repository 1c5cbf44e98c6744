#include "tokens/source_text.h"

#include <bit>
#include <cstring>
#include <utility>

namespace tamblor {

SourceText* SourceText::create(std::string text, uint32_t file) {
  SourceText* s = new SourceText;
  s->file_ = file;
  s->owned_ = std::move(text);
  s->original_ = s->owned_;
  return indexed(s);
}

SourceText* SourceText::borrow(std::string_view text, uint32_t file) {
  SourceText* s = new SourceText;
  s->file_ = file;
  s->original_ = text;
  return indexed(s);
}

SourceText* SourceText::indexed(SourceText* s) {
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

// Drops the byte order mark, turns CR LF into LF and tells ASCII text.
void SourceText::index() {
  text_ = original_;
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
    normalized_ = std::move(normalized);
    text_ = normalized_;
  }
  const char* const p = text_.data();
  const size_t n = text_.size();
  uint64_t high = 0;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t w;
    std::memcpy(&w, p + k, 8);
    high |= w;
  }
  for (; k < n; ++k) high |= static_cast<unsigned char>(p[k]);
  ascii_ = (high & 0x8080808080808080u) == 0;
}

SourceText::~SourceText() { delete positions_; }

// The line starts and, for text that is not ASCII, the continuation counts.
SourceText::Positions* SourceText::index_positions(std::string_view text, bool ascii) {
  auto* out = new Positions;
  try {
    const char* const p = text.data();
    const size_t n = text.size();
    // Lines are short in real code: one search a line costs more than a look
    // at every word. The room for one line in 32 bytes is reserved (pages
    // not written are not used); more lines grow the list.
    List<uint32_t>& starts = out->line_starts;
    starts.reserve(n / 32 + 16);
    size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
      for (; k + 8 <= n; k += 8) {
        uint64_t w;
        std::memcpy(&w, p + k, 8);
        // The high bit of each byte that is a line feed, and of no other.
        const uint64_t x = w ^ 0x0A0A0A0A0A0A0A0Au;
        uint64_t feeds = ~(((x & kLow7) + kLow7) | x | kLow7);
        while (feeds != 0) {
          starts.push_back(static_cast<uint32_t>(k + std::countr_zero(feeds) / 8 + 1));
          feeds &= feeds - 1;
        }
      }
    }
    for (; k < n; ++k) {
      if (p[k] == '\n') starts.push_back(static_cast<uint32_t>(k + 1));
    }
    // ASCII text has no continuation bytes to count.
    if (!ascii) count_continuations(text, out->continuations);
  } catch (...) {
    delete out;
    throw;
  }
  return out;
}

const SourceText::Positions& SourceText::positions() const {
  // Built on first use; a thread that loses the race to publish its table
  // drops it and takes the other.
  Positions* known = __atomic_load_n(&positions_, __ATOMIC_ACQUIRE);
  if (known != nullptr) return *known;
  Positions* made = index_positions(text_, ascii_);
  if (__atomic_compare_exchange_n(&positions_, &known, made, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    return *made;
  }
  delete made;
  return *known;
}

// Continuation bytes (10xxxxxx) before each block of kColumnBlock bytes,
// eight bytes at a time; left empty when there are none.
void SourceText::count_continuations(std::string_view text, List<uint32_t>& out) {
  const char* const p = text.data();
  const size_t n = text.size();
  out.reserve(n / kColumnBlock + 2);
  uint32_t count = 0;
  for (size_t block = 0; block < n; block += kColumnBlock) {
    out.push_back(count);
    const size_t end = block + kColumnBlock < n ? block + kColumnBlock : n;
    size_t i = block;
    // Each byte of `lanes` counts the continuation bytes at its place in
    // the words of the block (at most 32); summed up once a block, with no
    // popcount instruction needed.
    uint64_t lanes = 0;
    for (; i + 8 <= end; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      lanes += (w & ~(w << 1) & 0x8080808080808080u) >> 7;
    }
    const uint64_t pairs = (lanes & 0x00FF00FF00FF00FFu) + ((lanes >> 8) & 0x00FF00FF00FF00FFu);
    count += static_cast<uint32_t>((pairs * 0x0001000100010001u) >> 48);
    for (; i < end; ++i) count += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  }
  // The entry for the end of the text, which may start a block of its own.
  out.push_back(count);
  if (count == 0) out = List<uint32_t>();
}

uint32_t SourceText::continuations_before(const List<uint32_t>& continuations, uint32_t off) const {
  const uint32_t block = off / kColumnBlock;
  uint32_t count = continuations[block];
  const char* const p = text_.data();
  for (uint32_t i = block * kColumnBlock; i < off; ++i) {
    count += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  }
  return count;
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

uint32_t SourceText::text_offset(uint32_t original) const {
  if (original <= bom_) return 0;
  // Dropped carriage return k stood at removed_crs_[k] + k of the text after
  // the byte order mark: the ones before `original` are counted.
  const uint32_t after_bom = original - bom_;
  size_t lo = 0;
  size_t hi = removed_crs_.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (removed_crs_[mid] + mid < after_bom) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const uint32_t off = after_bom - static_cast<uint32_t>(lo);
  const auto n = static_cast<uint32_t>(text_.size());
  return off < n ? off : n;
}

size_t SourceText::lines_through(uint32_t off) const {
  const List<uint32_t>& starts = positions().line_starts;
  size_t lo = 0;
  size_t hi = starts.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (starts[mid] <= off) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

SourceText::Position SourceText::locate(uint32_t off) const {
  const Positions& table = positions();
  const List<uint32_t>& starts = table.line_starts;
  const size_t lo = lines_through(off);
  const uint32_t start = lo == 0 ? 0 : starts[lo - 1];
  // Columns count characters: every byte but UTF-8 continuation bytes.
  const uint32_t end = off < text_.size() ? off : static_cast<uint32_t>(text_.size());
  uint32_t column = 1 + end - start;
  if (!table.continuations.empty()) {
    column -= continuations_before(table.continuations, end) -
              continuations_before(table.continuations, start);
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

Span SourceText::original_span(uint32_t lo, uint32_t hi) const {
  // The positions of the text's offsets there, with the file's own offsets.
  Span s = span(text_offset(lo), text_offset(hi));
  s.lo = lo;
  s.hi = hi;
  return s;
}

// How far line_start and line_end look for a line feed before they ask the
// index of lines: far enough for ordinary lines, and a call costs no more
// than a search of the index on a line of megabytes (which a file of many
// items on one line asks about once per item).
constexpr uint32_t kLineScan = 512;

uint32_t SourceText::line_start(uint32_t original) const {
  const auto n = static_cast<uint32_t>(original_.size());
  const uint32_t from = original < n ? original : n;
  const uint32_t stop = from > kLineScan ? from - kLineScan : 0;
  uint32_t i = from;
  while (i > stop && original_[i - 1] != '\n') --i;
  if (i == stop && i > 0 && original_[i - 1] != '\n') {
    // The line starts further back: the last line start at or before it.
    const List<uint32_t>& starts = positions().line_starts;
    const size_t lo = lines_through(text_offset(from));
    i = lo == 0 ? 0 : original_offset(starts[lo - 1]);
  }
  return i < bom_ ? bom_ : i;
}

uint32_t SourceText::line_end(uint32_t original) const {
  const auto n = static_cast<uint32_t>(original_.size());
  const uint32_t from = original < n ? original : n;
  if (from == n) return n;
  const uint32_t scan = n - from < kLineScan ? n - from : kLineScan;
  const void* nl = std::memchr(original_.data() + from, '\n', scan);
  uint32_t end;
  if (nl != nullptr) {
    end = static_cast<uint32_t>(static_cast<const char*>(nl) - original_.data());
  } else if (scan == n - from) {
    end = n;
  } else {
    // The line ends further on: just before the first line start after it.
    const List<uint32_t>& starts = positions().line_starts;
    const size_t lo = lines_through(text_offset(from));
    end = lo == starts.size() ? n : original_offset(starts[lo]) - 1;
  }
  if (end > from && original_[end - 1] == '\r') --end;
  return end;
}

}  // namespace tamblor
