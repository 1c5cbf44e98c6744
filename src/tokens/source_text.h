// The text a stream was lexed from, as the streams that refer to it share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tokens/list.h"
#include "tokens/span.h"

namespace tamblor {

// A source file's text as the compiler reads it (without a byte order mark,
// every CR LF as LF), with what it takes to turn an offset in that text into
// the position the compiler reports: the byte offset in the file as it was,
// and the line and column. Immutable once made, and shared by reference
// counting among the streams that refer to it, from any thread.
class SourceText {
 public:
  // Line and column, 1-based; columns count characters.
  struct Position {
    uint32_t line;
    uint32_t column;
  };

  // The source of the file text `text` (taken over), file index `file` in
  // every span. The text must be valid UTF-8; the caller checks it.
  static SourceText* create(std::string text, uint32_t file);
  // The same over text that the caller keeps alive, unchanged, for as long
  // as the source lives (no copy is made unless the text has CR LF pairs).
  static SourceText* borrow(std::string_view text, uint32_t file);

  // Reference counting: a new source has one reference.
  void retain() const;
  void release() const;

  // The text as the lexer reads it.
  std::string_view text() const { return text_; }
  uint32_t file() const { return file_; }
  // The byte offset in the original file of offset `off` of text().
  uint32_t original_offset(uint32_t off) const;
  // The line and column of offset `off` of text().
  Position locate(uint32_t off) const;
  // The span of [lo, hi) of text().
  Span span(uint32_t lo, uint32_t hi) const;

 private:
  SourceText() = default;
  ~SourceText() = default;
  void index();
  // The UTF-8 continuation bytes in [0, off) of text().
  uint32_t continuations_before(uint32_t off) const;

  mutable uint32_t refs_ = 1;
  uint32_t file_ = 0;
  uint32_t bom_ = 0;
  std::string owned_;
  std::string_view text_;
  // Offset of the first byte of each line after the first.
  List<uint32_t> line_starts_;
  // Offsets in text() of the line feeds whose carriage returns were dropped.
  List<uint32_t> removed_crs_;
  // How many UTF-8 continuation bytes precede each block of kColumnBlock
  // bytes of text(), so that a column is counted over two partial blocks at
  // most, however long its line; empty for ASCII text.
  static constexpr uint32_t kColumnBlock = 128;
  List<uint32_t> continuations_;
};

// Holds one reference to a source (or none).
class SourceRef {
 public:
  SourceRef() = default;
  // Takes over the reference that create() or borrow() returned.
  explicit SourceRef(SourceText* adopted) : source_(adopted) {}
  SourceRef(const SourceRef& other) : source_(other.source_) {
    if (source_ != nullptr) source_->retain();
  }
  SourceRef(SourceRef&& other) noexcept : source_(other.source_) { other.source_ = nullptr; }
  SourceRef& operator=(SourceRef other) noexcept {
    const SourceText* s = source_;
    source_ = other.source_;
    other.source_ = s;
    return *this;
  }
  ~SourceRef() {
    if (source_ != nullptr) source_->release();
  }

  const SourceText* get() const { return source_; }
  const SourceText* operator->() const { return source_; }
  explicit operator bool() const { return source_ != nullptr; }

 private:
  const SourceText* source_ = nullptr;
};

}  // namespace tamblor
