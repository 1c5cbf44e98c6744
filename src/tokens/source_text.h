// The text a stream was lexed from, as the streams that refer to it share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "../base/list.h"
#include "../base/span.h"

namespace tamblor {

// A source file: the file as written, its text as the compiler reads it
// (without a byte order mark, every CR LF as LF), and what it takes to turn
// an offset in either into the position the compiler reports: the byte
// offset in the file as written ("original offset", as spans give it), and
// the line and column. The one place that knows the byte order mark and the
// dropped carriage returns. Immutable once made, and shared by reference
// counting among the streams that refer to it, from any thread.
class SourceText {
 public:
  // Line and column, 1-based; columns count characters.
  struct Position {
    uint32_t line;
    uint32_t column;
  };

  // The source of the file `text` as written (taken over), file index
  // `file` in every span. Lexing it takes valid UTF-8, which the caller
  // checks.
  static SourceText* create(std::string text, uint32_t file);
  // The same over a file that the caller keeps alive, unchanged, for as long
  // as the source lives (no copy is made unless the text has CR LF pairs).
  static SourceText* borrow(std::string_view text, uint32_t file);

  // Reference counting: a new source has one reference.
  void retain() const;
  void release() const;

  // The text as the lexer reads it.
  std::string_view text() const { return text_; }
  // The file as written: byte order mark and carriage returns included.
  std::string_view original() const { return original_; }
  // Whether the text is all ASCII (and so valid UTF-8, as is then the file:
  // a byte order mark is valid UTF-8).
  bool ascii() const { return ascii_; }
  uint32_t file() const { return file_; }
  // The byte offset in the original file of offset `off` of text().
  uint32_t original_offset(uint32_t off) const;
  // The other way: the last offset of text() whose original offset is at or
  // before byte `original` of the file (the line feed's, for a dropped
  // carriage return), at most text().size().
  uint32_t text_offset(uint32_t original) const;
  // The line and column of offset `off` of text().
  Position locate(uint32_t off) const;
  // The span of [lo, hi) of text().
  Span span(uint32_t lo, uint32_t hi) const;

  // The same in original offsets: the line and column of byte `original`
  // of the file (a byte order mark takes no column), and the span of the
  // file's bytes [lo, hi).
  Position locate_original(uint32_t original) const { return locate(text_offset(original)); }
  Span original_span(uint32_t lo, uint32_t hi) const;
  // The original offsets of the start of the line holding byte `original`
  // (after the byte order mark, on the first line) and of its end (its line
  // feed, or the end of the file; a carriage return before the line feed
  // left out).
  uint32_t line_start(uint32_t original) const;
  uint32_t line_end(uint32_t original) const;

 private:
  // What turns offsets into lines and columns, made when first asked for:
  // lexing needs none of it.
  struct Positions {
    // Offset of the first byte of each line after the first.
    List<uint32_t> line_starts;
    // For text with non-ASCII characters: the number of UTF-8 continuation
    // bytes before each multiple of kColumnBlock, so that a column on a long
    // line is counted from the nearest block instead of from the line's
    // start. Empty for ASCII text, whose columns are byte distances.
    List<uint32_t> continuations;
  };

  SourceText() = default;
  ~SourceText();
  SourceText(const SourceText&) = delete;
  SourceText& operator=(const SourceText&) = delete;
  // `s` after index(); deleted when that throws.
  static SourceText* indexed(SourceText* s);
  void index();
  const Positions& positions() const;
  // The number of line starts at or before `off` of the text: the index of
  // the line `off` is on.
  size_t lines_through(uint32_t off) const;
  static Positions* index_positions(std::string_view text, bool ascii);
  static void count_continuations(std::string_view text, List<uint32_t>& out);
  // The UTF-8 continuation bytes in text()[0, off).
  uint32_t continuations_before(const List<uint32_t>& continuations, uint32_t off) const;

  mutable uint32_t refs_ = 1;
  uint32_t file_ = 0;
  uint32_t bom_ = 0;
  bool ascii_ = false;
  // The file as written when the source owns it, and the text without its
  // carriage returns when it has CR LF pairs.
  std::string owned_;
  std::string normalized_;
  std::string_view original_;
  std::string_view text_;
  // Offsets in text() of the line feeds whose carriage returns were dropped.
  List<uint32_t> removed_crs_;
  static constexpr uint32_t kColumnBlock = 256;
  // Published once, atomically, by whichever thread first needs it.
  mutable Positions* positions_ = nullptr;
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
