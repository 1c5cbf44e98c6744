/*
 * Turns one diagnostic and its source text into either terminal text laid out like the Rust
 * compiler's, or a one-object JSON record that also embeds that terminal text. For the terminal
 * form, span labels become per-line annotations, these are drawn into a grid of styled cells, and
 * the grid is flattened to a string with colours applied at the very end. Columns are kept in two
 * counts throughout, characters and display width, because tabs and wide characters make them
 * differ. Collecting annotations has to come before drawing, since the nesting depth found there
 * fixes where the code column starts. Within the grid later writes replace earlier ones, so the
 * drawing order decides what stays visible.
 */
#include "cli/diagnostic_render.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>

#include "cli/json.h"

namespace tamblor::cli {
namespace {

// Columns a character takes in a terminal (East Asian wide characters two,
// combining marks none); close to what the compiler counts.
uint32_t char_width(char32_t c) {
  // The range up to 0x200F takes in the zero-width joiner 0x200D, which shown_text drops, so its
  // width of 0 agrees with what is printed.
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
      (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F)) {
    return 0;
  }
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
      (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

// The compiler's colours on a terminal: bold bright red for errors, bold
// yellow for warnings, bold bright blue for the gutter and the arrow.
struct Palette {
  // When false, paint hands the text back unchanged, so the same drawing code serves plain output.
  bool on = false;
  // Red is the default for whatever level is given; render_human replaces it when the level is
  // "warning".
  std::string_view level = "\x1b[91m";

  std::string paint(std::string_view colour, std::string_view text) const {
    // Empty text gets no escape codes. StyledBuffer::render relies on this, as it may flush an
    // empty run at the start of a row.
    if (!on || text.empty()) return std::string(text);
    // Bold is switched on first and the colour added to it, so an empty colour gives plain bold,
    // which is how bold() works.
    return "\x1b[1m" + std::string(colour) + std::string(text) + "\x1b[0m";
  }
  std::string blue(std::string_view text) const { return paint("\x1b[94m", text); }
  std::string primary(std::string_view text) const { return paint(level, text); }
  std::string bold(std::string_view text) const { return paint("", text); }
};

// The offset may be anywhere on the line, not just at its start.
std::string_view line_text(const SourceText& file, uint32_t offset_on_line) {
  uint32_t lo = file.line_start(offset_on_line);
  uint32_t hi = file.line_end(offset_on_line);
  return file.original().substr(lo, hi - lo);
}

// Offset of the start of line `line`, given that line `known_line` starts at
// `known` (either may come first).
uint32_t offset_of_line(const SourceText& file, uint32_t known, uint32_t known_line,
                        uint32_t line) {
  std::string_view text = file.original();
  uint32_t off = known;
  while (known_line < line && off < text.size()) {
    size_t nl = text.find('\n', off);
    if (nl == std::string_view::npos) break;
    off = static_cast<uint32_t>(nl + 1);
    ++known_line;
  }
  // Offset off - 1 is the line feed that ends the previous line, so its line start is the start of
  // that previous line.
  while (known_line > line && off > 0) {
    off = file.line_start(off - 1);
    --known_line;
  }
  return off;
}

// Used by Window::collect to decide which inner lines of a long span are worth showing: blank
// lines, plain comments and lone brackets are not.
bool looks_empty(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return true;
  size_t b = s.find_last_not_of(" \t\r");
  std::string_view t = s.substr(a, b - a + 1);
  // A `//` line counts as empty unless it starts with `///` or `//!`: the
  // compiler's emitter judges the text, so `////` (a plain comment to the
  // lexer, tokens/chars.h's comment_kind) is shown.
  if (t.substr(0, 2) == "//" && t.substr(0, 3) != "///" && t.substr(0, 3) != "//!") return true;
  return t == "{" || t == "}" || t == "(" || t == ")" || t == "[" || t == "]";
}

std::string gutter(const Palette& p, uint32_t width, std::string_view number = {}) {
  // The min keeps the subtraction from wrapping when the number is longer than the width. A width
  // of 3 and the number "42" give " 42 |"; without a number the result is just padding and the
  // bar.
  std::string g(width - std::min<size_t>(width, number.size()), ' ');
  g += p.blue(number);
  g += ' ';
  g += p.blue("|");
  return g;
}

// --- The code window, drawn as the compiler's emitter draws it: each span
// label becomes annotations of the lines it covers, the lines are laid out
// in a grid of styled cells, and the grid is printed row by row.

enum class Style : uint8_t {
  kNone,
  kQuotation,
  kLineNumber,
  kUnderlinePrimary,
  kUnderlineSecondary,
  kLabelPrimary,
  kLabelSecondary,
};

// Rows of cells, each one character (as UTF-8) with its style.
class StyledBuffer {
 public:
  // Also serves as the index of the next free row, since rows come into being when something is
  // first written to them.
  size_t rows() const { return rows_.size(); }
  // Replaces whatever the cell held, so callers draw background strokes first and the marks that
  // must win last. Cells skipped on the way to a new column become unstyled spaces.
  void putc(size_t row, size_t col, std::string_view chr, Style style) {
    // Must come before the reference below is taken, because growing the outer vector can move its
    // rows.
    ensure(row);
    std::vector<Cell>& r = rows_[row];
    if (r.size() <= col) r.resize(col + 1);
    r[col] = Cell(chr, style);
  }
  // One cell per character of `text`.
  void puts(size_t row, size_t col, std::string_view text, Style style) {
    // Advances one cell per character, not per display column: a wide character fills one cell yet
    // two terminal columns. Rows drawn underneath make up for this by placing their marks at
    // display offsets.
    for (size_t i = 0; i < text.size();) {
      const size_t len = utf8_length(text, i);
      putc(row, col++, text.substr(i, len), style);
      i += len;
    }
  }
  // Cuts cells [start, end) of `row` down to `text`'s cells, which take
  // the first of them: the compiler's way of shortening a long underline.
  void replace(size_t row, size_t start, size_t end, std::string_view text) {
    // Bytes are counted as cells here, so the replacement text has to be ASCII, as the "..."
    // passed by render_line is.
    const size_t n = text.size();
    // A range that is empty, shorter than the text or beyond the row leaves the row untouched.
    // Callers may therefore pass bounds that do not fit without checking them first.
    if (row >= rows_.size() || start == end || end < start + n || end > rows_[row].size()) return;
    std::vector<Cell>& r = rows_[row];
    // With start 10, end 30 and "...", cells 10 to 26 are erased and the three that slide into
    // their place are overwritten, so the row becomes 17 cells shorter.
    r.erase(r.begin() + static_cast<std::ptrdiff_t>(start),
            r.begin() + static_cast<std::ptrdiff_t>(end - n));
    for (size_t i = 0; i < n; ++i) r[start + i] = Cell(text.substr(i, 1), Style::kLineNumber);
  }
  // Each row, its runs of one style painted by `paint`.
  template <class Paint>
  std::string render(const Paint& paint) const {
    std::string out;
    for (const std::vector<Cell>& r : rows_) {
      std::string run;
      Style current = Style::kNone;
      for (const Cell& c : r) {
        // A run is flushed when the style changes, so neighbouring cells of one style share a
        // single pair of escape codes.
        if (c.style != current) {
          out += paint(current, run);
          run.clear();
          current = c.style;
        }
        run.append(c.bytes, c.length);
      }
      // The last run has no style change after it and must be flushed here. A row without cells
      // still yields its line feed.
      out += paint(current, run);
      out += '\n';
    }
    return out;
  }

  static size_t utf8_length(std::string_view text, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte alone; continuation bytes are not checked. Capping it at
    // the bytes left keeps a sequence cut off at the end of the text from being read past its end.
    // For a valid index the result is at least 1, so loops that step by it finish.
    const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    return std::min(len, text.size() - i);
  }

 private:
  // One character's UTF-8 bytes and its style: a space by default.
  struct Cell {
    // The bytes are stored in the cell itself, so a cell needs no allocation of its own and does
    // not depend on the drawn text staying alive.
    char bytes[4] = {' ', 0, 0, 0};
    uint8_t length = 1;
    Style style = Style::kNone;
    Cell() = default;
    Cell(std::string_view chr, Style s)
        : length(static_cast<uint8_t>(std::min<size_t>(chr.size(), 4))), style(s) {
      for (size_t i = 0; i < length; ++i) bytes[i] = chr[i];
    }
  };
  void ensure(size_t row) {
    if (rows_.size() <= row) rows_.resize(row + 1);
  }
  std::vector<std::vector<Cell>> rows_;
};

// A source line as characters: its text, and each character's code point
// and first byte.
struct Chars {
  std::string text;
  // Empty for a line of printable ASCII, whose characters are its bytes: a
  // line of megabytes then costs its text only.
  std::vector<char32_t> code;
  // One more entry for the end of the text.
  std::vector<uint32_t> start;
  // Length of the text in bytes, which is larger than size() once the line holds multi-byte
  // characters. Window and Margin take their line lengths from it.
  size_t byte_length = 0;
  bool plain = false;

  size_t size() const { return plain ? text.size() : code.size(); }
  char32_t at(size_t i) const { return plain ? static_cast<unsigned char>(text[i]) : code[i]; }
  std::string_view bytes(size_t i) const {
    if (plain) return std::string_view(text).substr(i, 1);
    // The extra entry at the end of start is what makes start[i + 1] valid for the last character.
    return std::string_view(text).substr(start[i], start[i + 1] - start[i]);
  }
};

// Printable ASCII only: no tab, control character or byte above 0x7E.
bool is_plain(std::string_view line) {
  for (const char ch : line) {
    // Bytes from 0x80 up are rejected whether char is signed or not: as negative values they fail
    // the first test, as large values the second. An empty line counts as plain.
    if (ch < 0x20 || ch > 0x7E) return false;
  }
  return true;
}

// The code point of one character's UTF-8 bytes.
char32_t decode(std::string_view c) {
  // Each continuation byte adds six bits. The bytes E2 82 AC give 2 << 12, 2 << 6 and 0x2C, which
  // is 0x20AC. The argument must hold at least one byte, and its size, not the lead byte, selects
  // the case.
  const auto b = static_cast<unsigned char>(c[0]);
  if (c.size() == 2) return ((b & 0x1F) << 6) | (c[1] & 0x3F);
  if (c.size() == 3) return ((b & 0x0F) << 12) | ((c[1] & 0x3F) << 6) | (c[2] & 0x3F);
  if (c.size() == 4) {
    return ((b & 0x07) << 18) | ((c[1] & 0x3F) << 12) | ((c[2] & 0x3F) << 6) | (c[3] & 0x3F);
  }
  return b;
}

Chars chars_of(std::string_view line) {
  Chars c;
  c.text = std::string(line);
  c.byte_length = line.size();
  if (is_plain(line)) {
    c.plain = true;
    return c;
  }
  // For "a" followed by U+00E9 this leaves the code points 0x61 and 0xE9 and the starts 0 and 1,
  // to which the end entry 3 is added after the loop.
  for (size_t i = 0; i < line.size();) {
    const size_t len = StyledBuffer::utf8_length(line, i);
    c.code.push_back(decode(line.substr(i, len)));
    c.start.push_back(static_cast<uint32_t>(i));
    i += len;
  }
  c.start.push_back(static_cast<uint32_t>(line.size()));
  return c;
}

// Columns a character takes in the window (a tab four).
uint32_t width_of(char32_t c) { return c == '\t' ? 4 : char_width(c); }

// Whitespace as the lexer counts it.
bool is_whitespace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029;
}

// The text the window shows for characters [from, to) of `c`: tabs as four
// spaces, control characters as their Unicode pictures, the characters
// that would reorder or join what a terminal shows replaced.
std::string shown_text(const Chars& c, size_t from, size_t to) {
  std::string out;
  if (c.plain) {
    // Clamped because substr throws when its position lies past the end of the string. A range
    // that ends before it starts gives an empty string.
    const size_t lo = std::min(from, c.size());
    return c.text.substr(lo, to > lo ? to - lo : 0);
  }
  for (size_t i = from; i < to && i < c.size(); ++i) {
    const char32_t cp = c.at(i);
    if (cp == '\t') {
      out += "    ";
    } else if (cp < 0x20 || cp == 0x7F) {
      // The pictures lie between 0x2400 and 0x2421, so three UTF-8 bytes are enough. Escape, 0x1B,
      // becomes 0x241B and is written as E2 90 9B, which also keeps a raw escape in the source
      // from acting on the terminal.
      const char32_t picture = cp == 0x7F ? 0x2421 : 0x2400 + cp;
      out += static_cast<char>(0xE0 | (picture >> 12));
      out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (picture & 0x3F));
    } else if (cp == 0x200D) {
    } else if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
      // These bytes are U+FFFD, the replacement character, written in place of bidirectional
      // controls. It is one column wide, as char_width counts the control it replaces.
      out += "\xEF\xBF\xBD";
    } else {
      out += c.bytes(i);
    }
  }
  return out;
}

uint32_t text_width(std::string_view text) {
  uint32_t w = 0;
  const Chars c = chars_of(text);
  for (size_t i = 0; i < c.size(); ++i) w += width_of(c.at(i));
  return w;
}

// Display width of characters [from, to) of `c`.
size_t width_between(const Chars& c, size_t from, size_t to) {
  size_t w = 0;
  // For a plain line the width is the number of characters. Both ends are clamped so the
  // subtraction cannot wrap: with 10 characters, the range from 12 to 20 gives 10 - 10 = 0.
  if (c.plain) return std::min(to, c.size()) - std::min(from, std::min(to, c.size()));
  for (size_t i = from; i < to && i < c.size(); ++i) w += width_of(c.at(i));
  return w;
}

// kSingle lies within one line. A span over several lines is split into a kStart on its first
// line, a kEnd on its last, and kLine on inner lines that are shown just to carry its vertical
// bar.
enum class AnnType : uint8_t { kSingle, kStart, kEnd, kLine };

// A column both as the file counts it (characters) and as it is shown.
struct Column {
  size_t display = 0;
  size_t file = 0;
  friend bool operator<(const Column& a, const Column& b) {
    return a.display != b.display ? a.display < b.display : a.file < b.file;
  }
  friend bool operator==(const Column& a, const Column& b) {
    return a.display == b.display && a.file == b.file;
  }
};

struct Annotation {
  Column start;
  Column end;
  bool primary = false;
  std::optional<std::string> label;
  AnnType type = AnnType::kSingle;
  // Which vertical bar a span over several lines uses, 1 being the leftmost. It is 0 for a span
  // that lies within one line.
  size_t depth = 0;

  // An empty label is treated as none, so it does not claim a row below the underline.
  bool has_label() const { return label && !label->empty(); }
  // True for the two ends of a span over several lines, whose horizontal stroke to the left margin
  // needs a row that labels cannot share.
  bool takes_space() const { return type == AnnType::kStart || type == AnnType::kEnd; }
  size_t len() const {
    // Taken as a distance in either direction, as unsigned subtraction would wrap if the end came
    // first.
    return end.display > start.display ? end.display - start.display : start.display - end.display;
  }
};

struct AnnotatedLine {
  uint32_t line = 0;
  std::vector<Annotation> annotations;
};

bool num_overlap(size_t a_start, size_t a_end, size_t b_start, size_t b_end, bool inclusive) {
  const size_t extra = inclusive ? 1 : 0;
  return (b_start <= a_start && a_start < b_end + extra) ||
         (a_start <= b_start && b_start < a_end + extra);
}

bool overlaps(const Annotation& a1, const Annotation& a2, size_t padding) {
  // The padding lengthens the first annotation only. render_line passes the room taken by that
  // annotation's label, to learn whether the label would run into its neighbour on the right.
  return num_overlap(a1.start.display, a1.end.display + padding, a2.start.display, a2.end.display,
                     false);
}

// A line as the window shows it: tabs as four spaces and the other
// replacements of shown_text made, so that the window's columns count its
// characters (the compiler's emitter cuts and aligns a line after these
// replacements).
std::string normalized(std::string_view line) {
  if (is_plain(line)) return std::string(line);
  const Chars c = chars_of(line);
  return shown_text(c, 0, c.size());
}

// The lines of the file by number, found from one line whose start is known.
class Lines {
 public:
  Lines(const SourceText& file, const Span& known) : file_(file) {
    // Moved back to the start of the line, because offset_of_line expects the position it walks
    // from to be a line start.
    anchor_ = file.line_start(known.lo);
    anchor_line_ = file.locate_original(anchor_).line;
  }
  // Walks from the anchor line on each call, so the cost grows with the distance from it. shown()
  // caches its result for this reason, while this function does not.
  std::string_view text(uint32_t line) const {
    const uint32_t off = offset_of_line(file_, anchor_, anchor_line_, line);
    return line_text(file_, off);
  }
  // The line as the window shows it (normalized), worked out once.
  const Chars& shown(uint32_t line) const {
    auto it = shown_.find(line);
    // Columns into the result refer to the normalized text, where a tab is already four
    // characters. References handed out stay valid while more lines are added, as std::map does
    // not move its elements.
    if (it == shown_.end()) it = shown_.emplace(line, chars_of(normalized(text(line)))).first;
    return it->second;
  }

 private:
  // Held by reference, so the source text must outlive this object.
  const SourceText& file_;
  uint32_t anchor_ = 0;
  uint32_t anchor_line_ = 0;
  mutable std::map<uint32_t, Chars> shown_;
};

// A column of line `text` (1-based characters, as a Span gives it), in the
// line as normalized.
Column column_of(std::string_view text, uint32_t column) {
  // Turns the 1-based column into the number of characters before it; a column of 0 is treated
  // like 1.
  const size_t index = column == 0 ? 0 : column - 1;
  Column col;
  size_t i = 0;
  for (size_t b = 0; i < index && b < text.size(); ++i) {
    const size_t len = StyledBuffer::utf8_length(text, b);
    const char32_t cp = decode(text.substr(b, len));
    // Counts characters as they will be after normalization: a tab adds four and a zero-width
    // joiner none. For a tab followed by "x", column 2 gives file 4 and display 4, which is where
    // "x" then stands.
    col.file += cp == '\t' ? 4 : cp == 0x200D ? 0 : 1;
    col.display += width_of(cp);
    b += len;
  }
  // Past the end of the line (the end of the file after its last line
  // feed): a column a character.
  col.file += index - i;
  col.display += index - i;
  return col;
}

// The compiler's window on long lines: which columns of each line are shown.
struct Margin {
  size_t whitespace_left = 0;
  size_t span_left = 0;
  size_t span_right = 0;
  size_t computed_left = 0;
  size_t computed_right = 0;
  size_t column_width = 0;
  size_t label_right = 0;

  // Subtraction that stops at zero; with size_t a plain one would wrap to a huge column.
  static size_t sat(size_t a, size_t b) { return a > b ? a - b : 0; }

  Margin(size_t whitespace, size_t left, size_t right, size_t label, size_t width,
         size_t max_line_len)
      : whitespace_left(sat(whitespace, 6)),
        span_left(sat(left, 6)),
        span_right(right + 6),
        column_width(width),
        label_right(label + 6) {
    // Deep indentation is trimmed even if the lines would fit. Forty blanks leave whitespace_left
    // at 34, so the window starts at column 18 and 22 blanks remain visible.
    computed_left = whitespace_left > 20 ? whitespace_left - 16 : 0;
    computed_right = std::max(max_line_len, computed_left);
    // The lines do not fit, so the cases below give up more and more: first the text after the
    // labels, then the text before the spans, then part of the labels.
    if (computed_right - computed_left > column_width) {
      if (sat(label_right, whitespace_left) <= column_width) {
        computed_left = whitespace_left;
        computed_right = computed_left + column_width;
      } else if (sat(label_right, span_left) <= column_width) {
        // Spans and labels fit together, so the spare room is split evenly around them. With 136
        // columns, span_left 300 and label_right 360, 76 columns are spare, the padding is 38 and
        // the window runs from 262 to 398.
        const size_t padding = (column_width - (label_right - span_left)) / 2;
        computed_left = sat(span_left, padding);
        computed_right = computed_left + column_width;
      } else if (sat(span_right, span_left) <= column_width) {
        // The labels do not fit but the spans do; about two fifths of the spare room goes to the
        // left. The division comes first and rounds down: 36 spare columns give 36 / 5 * 2 = 14.
        const size_t padding = (column_width - (span_right - span_left)) / 5 * 2;
        computed_left = sat(span_left, padding);
        computed_right = computed_left + column_width;
      } else {
        // Not even the spans fit, so the window covers them with their slack and may be wider than
        // column_width.
        computed_left = span_left;
        computed_right = span_right;
      }
    }
  }
  bool cut_left() const { return computed_left > 0; }
  size_t left(size_t line_len) const { return std::min(computed_left, line_len); }
  size_t right(size_t line_len) const {
    // A line whose rest fits the width is shown to its end, even where that lies beyond
    // computed_right, so it gets no ellipsis on the right.
    if (sat(line_len, computed_left) <= column_width) return line_len;
    return std::min(line_len, computed_right);
  }
};

// The output's width when it is not a terminal's.
constexpr size_t kColumnWidth = 140;

// Call collect first, then draw: collect fills the annotated lines and the depth from which draw
// works out its column offsets. The Lines object is held by reference and must outlive the window.
class Window {
 public:
  Window(const Lines& lines, size_t number_width) : lines_(lines), number_width_(number_width) {}

  // Turns the span labels into annotated lines, as the emitter collects
  // them; returns the deepest nesting of spans over several lines.
  size_t collect(const std::vector<Diagnostic::SpanLabel>& labels) {
    struct Multi {
      uint32_t line_start, line_end;
      Column start, end;
      bool primary;
      std::optional<std::string> label;
      // Starts at 1 and is raised for overlapping spans, then reversed once all of them have been
      // compared.
      size_t depth = 1;
      bool overlaps_exactly = false;
      bool same_span(const Multi& o) const {
        return line_start == o.line_start && line_end == o.line_end && start == o.start &&
               end == o.end;
      }
      bool same(const Multi& o) const {
        return same_span(o) && primary == o.primary && label == o.label && depth == o.depth &&
               overlaps_exactly == o.overlaps_exactly;
      }
    };
    std::vector<Multi> multi;
    for (const Diagnostic::SpanLabel& l : labels) {
      const Span& s = l.span;
      // A span whose end line comes before its start line is treated as ending on its start line,
      // and its end column is then taken from its start column.
      const uint32_t end_line = std::max(s.line, s.end_line);
      Column lo = column_of(lines_.text(s.line), s.column);
      Column hi = column_of(lines_.text(end_line), s.end_line < s.line ? s.column : s.end_column);
      // An empty span is widened in display columns only, so that overlap tests notice it. Its
      // file columns stay equal, and render_line gives it a single mark.
      if (lo.display == hi.display && s.line == end_line) ++hi.display;
      if (s.line != end_line) {
        multi.push_back(Multi{s.line, end_line, lo, hi, l.primary, l.label});
      } else {
        add(s.line, Annotation{lo, hi, l.primary, l.label, AnnType::kSingle});
      }
    }
    // Spans that start earlier come first, and of those starting on one line the one reaching
    // further. The nesting loop below depends on this order.
    std::stable_sort(multi.begin(), multi.end(), [](const Multi& a, const Multi& b) {
      if (a.line_start != b.line_start) return a.line_start < b.line_start;
      return a.line_end > b.line_end;
    });
    // The loop changes the entries it compares against, so it walks over a copy that keeps the
    // starting values.
    const std::vector<Multi> snapshot = multi;
    for (const Multi& ann : snapshot) {
      for (Multi& a : multi) {
        // Earlier spans that share a line with this one move one step outward. The walk ends at
        // the span's own entry or at the first that does not touch it. Where two differing entries
        // cover the same range, the earlier is flagged so that their strokes are not drawn twice.
        if (!ann.same_span(a) &&
            num_overlap(ann.line_start, ann.line_end, a.line_start, a.line_end, true)) {
          ++a.depth;
        } else if (ann.same_span(a) && !ann.same(a)) {
          a.overlaps_exactly = true;
        } else {
          break;
        }
      }
    }
    size_t max_depth = 0;
    for (const Multi& a : multi) max_depth = std::max(max_depth, a.depth);
    for (Multi& a : multi) a.depth = max_depth - a.depth + 1;
    for (const Multi& ann : multi) {
      // The closing mark covers just the last character, from one column before the end. The end
      // column may be 0, hence the saturating subtraction.
      Annotation end{Column{Margin::sat(ann.end.display, 1), Margin::sat(ann.end.file, 1)},
                     ann.end,
                     ann.primary,
                     ann.label,
                     AnnType::kEnd,
                     ann.depth};
      if (!ann.overlaps_exactly) {
        add(ann.line_start, Annotation{ann.start, Column{ann.start.display + 1, ann.start.file + 1},
                                       ann.primary, std::nullopt, AnnType::kStart, ann.depth});
        const uint32_t middle = std::min(ann.line_start + 4, ann.line_end);
        uint32_t until = ann.line_start;
        for (uint32_t l = middle; l-- > ann.line_start;) {
          if (!looks_empty(lines_.text(l))) {
            until = l + 1;
            break;
          }
        }
        for (uint32_t l = ann.line_start + 1; l < until; ++l) add(l, line_mark(ann));
        const uint32_t before_end = ann.line_end - 1;
        if (middle < before_end && !looks_empty(lines_.text(before_end))) {
          add(before_end, line_mark(ann));
        }
      } else {
        // The other span over the same range draws the bar and the strokes, so this one just hangs
        // its label at the shared end.
        end.type = AnnType::kSingle;
      }
      add(ann.line_end, std::move(end));
    }
    depth_ = max_depth;
    return max_depth;
  }

  // Draws the annotated lines after the row `buffer` has reached.
  void draw(StyledBuffer& buffer) {
    // The largest value stands for nothing found yet, so that min works from the first line on; it
    // is turned to 0 after the loop.
    size_t whitespace = SIZE_MAX;
    size_t span_left = SIZE_MAX;
    size_t span_right = 0;
    size_t label_right = 0;
    size_t max_line_len = 0;
    for (const AnnotatedLine& line : lines) {
      const Chars& c = lines_.shown(line.line);
      size_t leading = 0;
      while (leading < c.size() && is_whitespace(c.at(leading))) ++leading;
      // Lines of nothing but whitespace are left out, as they say nothing about the common
      // indentation.
      if (leading < c.size()) whitespace = std::min(whitespace, leading);
      max_line_len = std::max(max_line_len, c.byte_length);
      for (const Annotation& a : line.annotations) {
        // A kLine annotation has zero columns, so a marked inner line pulls span_left down to 0.
        span_left = std::min({span_left, a.start.file, a.end.file});
        span_right = std::max({span_right, a.start.file, a.end.file});
        label_right = std::max(label_right, a.end.file + (a.label ? a.label->size() + 1 : 0));
      }
    }
    if (whitespace == SIZE_MAX) whitespace = 0;
    if (span_left == SIZE_MAX) span_left = 0;
    width_offset_ = 3 + number_width_;
    // With two-digit line numbers width_offset_ is 5: digits in columns 0 and 1, the gutter bar in
    // 3. Code starts at 5 without bars and at 7 with one, whose bar stands in column 5 and is
    // followed by a blank.
    code_offset_ = depth_ == 0 ? width_offset_ : width_offset_ + depth_ + 1;
    const Margin margin(whitespace, span_left, span_right, label_right,
                        Margin::sat(kColumnWidth, code_offset_), max_line_len);
    // The vertical bars of the spans over several lines open at each row.
    std::vector<std::pair<size_t, Style>> open;
    for (size_t i = 0; i < lines.size(); ++i) {
      const size_t before = buffer.rows();
      // The result names the bars that start or end on this line. Whether a depth opens or closes
      // follows from its being open already.
      const std::vector<std::pair<size_t, Style>> depths = render_line(buffer, lines[i], margin);
      std::vector<std::pair<size_t, Style>> to_add;
      for (const auto& d : depths) {
        // A depth that is already open ends here. It leaves the list before the bars are drawn
        // below, because render_line has drawn it just as far down as it should go.
        auto it = std::find_if(open.begin(), open.end(),
                               [&](const auto& o) { return o.first == d.first; });
        if (it != open.end()) {
          // Removed as the emitter does: the last entry takes its place.
          *it = open.back();
          open.pop_back();
        } else if (std::none_of(to_add.begin(), to_add.end(),
                                [&](const auto& o) { return o.first == d.first; })) {
          to_add.push_back(d);
        }
      }
      // The bars of spans that pass right through this line are drawn over all its rows, including
      // those taken by labels.
      for (const auto& o : open) {
        for (size_t row = before; row < buffer.rows(); ++row) bar(buffer, row, o.first, o.second);
      }
      if (i + 1 < lines.size()) {
        const uint32_t gap = lines[i + 1].line - lines[i].line;
        // Two or more skipped lines become an ellipsis. A single skipped line is printed instead,
        // as it takes no more room than the ellipsis would.
        if (gap > 2) {
          const size_t row = buffer.rows();
          buffer.puts(row, 0, "...", Style::kLineNumber);
          bars_across(buffer, row, open, lines[i]);
        } else if (gap == 2) {
          const size_t row = buffer.rows();
          draw_source(buffer, lines_.shown(lines[i].line + 1), lines[i].line + 1, row, margin);
          bars_across(buffer, row, open, lines[i]);
        }
      }
      // Spans that start on this line join the open list only now. Their bars on the line's own
      // rows came from render_line, and on the gap row from bars_across.
      for (const auto& d : to_add) {
        if (std::none_of(open.begin(), open.end(),
                         [&](const auto& o) { return o.first == d.first; })) {
          open.push_back(d);
        }
      }
    }
  }

  // Sorted by line number with one entry per line, as add keeps it. draw subtracts neighbouring
  // numbers as unsigned values, so the order matters.
  std::vector<AnnotatedLine> lines;

 private:
  void add(uint32_t line, Annotation ann) {
    for (AnnotatedLine& l : lines) {
      if (l.line == line) {
        l.annotations.push_back(std::move(ann));
        return;
      }
    }
    AnnotatedLine l;
    l.line = line;
    l.annotations.push_back(std::move(ann));
    // The new entry goes in at its sorted place, since labels arrive in no particular line order.
    auto at = std::lower_bound(lines.begin(), lines.end(), line,
                               [](const AnnotatedLine& a, uint32_t n) { return a.line < n; });
    lines.insert(at, std::move(l));
  }

  // A template because the type it takes is local to collect and cannot be named here.
  template <class M>
  static Annotation line_mark(const M& ann) {
    return Annotation{Column{}, Column{}, ann.primary, std::nullopt, AnnType::kLine, ann.depth};
  }

  void bar(StyledBuffer& buffer, size_t row, size_t depth, Style style) const {
    buffer.putc(row, width_offset_ + depth - 1, "|", style);
  }

  void bars_across(StyledBuffer& buffer, size_t row,
                   const std::vector<std::pair<size_t, Style>>& open,
                   const AnnotatedLine& line) const {
    // The open list does not yet hold the spans that start on the line just drawn, so the loop
    // after this one adds their bars from the annotations.
    for (const auto& o : open) bar(buffer, row, o.first, o.second);
    for (const Annotation& a : line.annotations) {
      if (a.type == AnnType::kStart) {
        bar(buffer, row, a.depth,
            a.primary ? Style::kUnderlinePrimary : Style::kUnderlineSecondary);
      }
    }
  }

  // The source line, cut to the window, with its number and the bar after
  // it; returns the first character shown.
  size_t draw_source(StyledBuffer& buffer, const Chars& c, uint32_t number, size_t row,
                     const Margin& margin) const {
    const size_t left = margin.left(c.byte_length);
    const size_t right = margin.right(c.byte_length);
    const std::string code = shown_text(c, left, right);
    const bool cut_right = right < c.size();
    buffer.puts(row, code_offset_, code, Style::kQuotation);
    // Written over the first three characters of the code, so the columns after them do not shift.
    // The ellipsis on the right covers the last three columns in the same way.
    if (margin.cut_left()) buffer.puts(row, code_offset_, "...", Style::kLineNumber);
    if (cut_right) {
      buffer.puts(row, code_offset_ + Margin::sat(text_width(code), 3), "...", Style::kLineNumber);
    }
    // The number right-aligned, its padding in the number's style.
    const std::string digits = std::to_string(number);
    buffer.puts(row, 0, std::string(Margin::sat(number_width_, digits.size()), ' ') + digits,
                Style::kLineNumber);
    buffer.putc(row, width_offset_ - 2, "|", Style::kLineNumber);
    return left;
  }

  // Draws the source line on row0, the underlines on row0 + 1 and hanging labels on the rows
  // below. The strokes are written in layers: connecting lines, then label text, then underlines.
  std::vector<std::pair<size_t, Style>> render_line(StyledBuffer& buffer, const AnnotatedLine& line,
                                                    const Margin& margin) {
    const Chars& c = lines_.shown(line.line);
    const size_t row0 = buffer.rows();
    const size_t left = draw_source(buffer, c, line.line, row0, margin);
    auto underline_style = [](bool primary) {
      return primary ? Style::kUnderlinePrimary : Style::kUnderlineSecondary;
    };
    auto leading_blank = [&](size_t n) {
      for (size_t i = 0; i < n && i < c.size(); ++i) {
        if (!is_whitespace(c.at(i))) return false;
      }
      return true;
    };
    // One span starting at the line's first character: `/` before the line.
    {
      // If the line holds nothing but inner-line marks and starts at its first visible character,
      // a slash before the code is enough and no underline row is made. Any other annotation
      // cancels this shortcut.
      std::vector<std::pair<size_t, Style>> starts;
      bool short_start = true;
      for (const Annotation& a : line.annotations) {
        if (a.type == AnnType::kStart) {
          if (leading_blank(a.start.file)) {
            starts.emplace_back(a.depth, underline_style(a.primary));
          } else {
            short_start = false;
            break;
          }
        } else if (a.type != AnnType::kLine) {
          short_start = false;
          break;
        }
      }
      if (short_start) {
        for (const auto& s : starts) buffer.putc(row0, width_offset_ + s.first - 1, "/", s.second);
        return starts;
      }
    }
    // Sorted from right to left on a copy. The rightmost label can stay beside its underline,
    // while labels further left hang lower and their connecting lines do not cross the ones
    // before.
    std::vector<Annotation> anns = line.annotations;
    std::stable_sort(anns.begin(), anns.end(),
                     [](const Annotation& a, const Annotation& b) { return b.start < a.start; });
    // Which row below the underline each label goes on.
    std::vector<bool> overlap(anns.size(), false);
    // Holds pointers into anns, which must not be resized or sorted again from here on.
    std::vector<std::pair<size_t, const Annotation*>> positions;
    size_t line_len = 0;
    size_t p = 0;
    for (size_t i = 0; i < anns.size(); ++i) {
      const Annotation& ann = anns[i];
      for (size_t j = 0; j < anns.size(); ++j) {
        const Annotation& next = anns[j];
        if (overlaps(next, ann, 0) && j > i) {
          overlap[i] = true;
          overlap[j] = true;
        }
        // A labelled annotation that shares columns with one further along moves off the first
        // row, since its label would be written over the other's marks. An unlabelled twin with
        // the same range is no reason to move.
        if (overlaps(next, ann, 0) && ann.has_label() && j > i && p == 0) {
          if (next.start == ann.start && next.end == ann.end && !next.has_label()) continue;
          ++p;
          break;
        }
      }
      positions.emplace_back(p, &ann);
      for (size_t j = i + 1; j < anns.size(); ++j) {
        const Annotation& next = anns[j];
        // Room the next label takes after its span, plus two columns. With spans at 5 to 8 and 20
        // to 22, a one-letter label on the left one reaches column 11 and stays beside it; one of
        // 20 letters reaches 30 and goes a row lower.
        const size_t l = next.label ? next.label->size() + 2 : 0;
        if ((overlaps(next, ann, l) && ann.has_label() && next.has_label()) ||
            (ann.takes_space() && next.has_label()) || (ann.has_label() && next.takes_space()) ||
            (ann.takes_space() && next.takes_space()) ||
            (overlaps(next, ann, l) && next.end.display <= ann.end.display && next.has_label() &&
             p == 0)) {
          ++p;
          break;
        }
      }
      line_len = std::max(line_len, p);
    }
    // A hanging label needs a row for its connecting line and one for its text, hence the extra
    // row.
    if (line_len != 0) ++line_len;
    if (std::all_of(line.annotations.begin(), line.annotations.end(),
                    [](const Annotation& a) { return a.type == AnnType::kLine; })) {
      return {};
    }
    // When spans over several lines start here and nothing else is on the line, the rows are
    // reversed: positions 0 and 1 become 1 and 0. No labels hang below starts, so one row fewer is
    // needed.
    if (!positions.empty() && std::all_of(positions.begin(), positions.end(), [](const auto& x) {
          return x.second->type == AnnType::kStart;
        })) {
      size_t max_pos = 0;
      for (const auto& x : positions) max_pos = std::max(max_pos, x.first);
      for (auto& x : positions) x.first = max_pos - x.first;
      line_len = Margin::sat(line_len, 1);
    }
    // Gives the rows below the source line their gutter bar, and by writing to them brings them
    // into being.
    for (size_t pos = 0; pos <= line_len; ++pos) {
      buffer.putc(row0 + pos + 1, width_offset_ - 2, "|", Style::kLineNumber);
    }
    // Turns a character column into a display offset from the left edge of the window. Columns cut
    // off on the left give 0.
    auto offset_at = [&](size_t file_col) { return width_between(c, left, file_col); };
    // The horizontal lines of spans over several lines.
    for (const auto& [pos, a] : positions) {
      if (a->type == AnnType::kStart || a->type == AnnType::kEnd) {
        const size_t pre = offset_at(a->start.file);
        // Runs from just right of the span's own bar up to its column. With width_offset_ 4,
        // code_offset_ 6, depth 1 and an offset of 8, columns 5 to 13 are filled and the mark goes
        // in 14.
        for (size_t col = width_offset_ + a->depth; col < code_offset_ + pre; ++col) {
          buffer.putc(row0 + pos + 1, col, "_", underline_style(a->primary));
        }
      }
    }
    // The vertical lines down to labels below the underline.
    for (const auto& [pos0, a] : positions) {
      const Style st = underline_style(a->primary);
      const size_t pos = pos0 + 1;
      const size_t col = code_offset_ + offset_at(a->start.file);
      // An annotation on the first row sits beside its underline and needs no connecting line. The
      // topmost cell drawn here is covered later by the underline mark.
      if (pos > 1 && (a->has_label() || a->takes_space())) {
        for (size_t r = row0 + 1; r <= row0 + pos; ++r) buffer.putc(r, col, "|", st);
        if (a->type == AnnType::kStart) buffer.putc(row0 + pos, col, "|", st);
        if (a->type == AnnType::kEnd && a->has_label()) buffer.putc(row0 + pos, col, "|", st);
      }
      // A starting span has its bar below its horizontal stroke, down to the last row of this
      // line. An ending span has it above, from the source row down to the stroke.
      if (a->type == AnnType::kStart) {
        buffer.putc(row0 + pos, width_offset_ + a->depth - 1, " ", st);
        for (size_t r = row0 + pos + 1; r < row0 + line_len + 2; ++r) {
          buffer.putc(r, width_offset_ + a->depth - 1, "|", st);
        }
      } else if (a->type == AnnType::kEnd) {
        for (size_t r = row0; r < row0 + pos; ++r) {
          buffer.putc(r, width_offset_ + a->depth - 1, "|", st);
        }
        buffer.putc(row0 + pos, width_offset_ + a->depth - 1, "|", st);
      }
    }
    // The labels.
    for (const auto& [pos, a] : positions) {
      const Style st = a->primary ? Style::kLabelPrimary : Style::kLabelSecondary;
      size_t row = 0;
      size_t col = 0;
      // Beside the underline, one blank is left: a span over columns 4 to 7 has marks in 4, 5 and
      // 6 and its label at 8. An empty span still shows one mark, so its label moves one further.
      if (pos == 0) {
        const size_t pre = offset_at(a->end.file);
        const size_t pad = a->end.file == 0 ? 2 : (a->end.file == a->start.file ? 2 : 1);
        row = pos + 1;
        col = pre + pad;
      } else {
        row = pos + 2;
        col = offset_at(a->start.file);
      }
      if (a->label) buffer.puts(row0 + row, code_offset_ + col, *a->label, st);
    }
    // The underlines, longest first so that shorter ones show over them.
    std::stable_sort(positions.begin(), positions.end(), [](const auto& x, const auto& y) {
      // Of two equally long underlines the primary one comes last and stays visible. Reordering
      // the positions is harmless here, as their rows and pointers move together.
      if (x.second->len() != y.second->len()) return x.second->len() > y.second->len();
      return !x.second->primary && y.second->primary;
    });
    for (const auto& [pos, a] : positions) {
      const Style st = underline_style(a->primary);
      const std::string_view mark = a->primary ? "^" : "-";
      const size_t col = code_offset_ + offset_at(a->start.file);
      size_t width = width_between(c, a->start.file, a->end.file);
      // An empty span would otherwise have no mark at all.
      if (width == 0 && a->type == AnnType::kSingle) width = 1;
      for (size_t k = 0; k < width; ++k) buffer.putc(row0 + 1, col + k, mark, st);
      // Where a span over several lines starts or ends, and where a label
      // hangs below: the same mark in the compiler's ASCII theme.
      if (a->type == AnnType::kStart || a->type == AnnType::kEnd || (pos != 0 && a->has_label())) {
        buffer.putc(row0 + 1, col, mark, st);
      }
    }
    // A span on one line much wider than the window: its middle left out,
    // from the columns the compiler counts (its own, not the window's).
    for (size_t i = 0; i < positions.size(); ++i) {
      const Annotation& a = *positions[i].second;
      // The distance from the start of anns recovers the annotation's index, since positions has
      // been sorted since and its order no longer matches overlap.
      const size_t k = static_cast<size_t>(&a - anns.data());
      if (overlap[k] || a.type != AnnType::kSingle) continue;
      const size_t width = a.end.display - std::min(a.end.display, a.start.display);
      // With a column_width of 135, a span must be wider than 270 columns to be shortened, and a
      // third of the width, 45, is then kept at each end.
      if (width > margin.column_width * 2 && width > 10) {
        const size_t pad = std::max<size_t>(margin.column_width / 3, 5);
        // A span that ends past the line (at the end of the file) counts
        // to the line's end here.
        const size_t end = std::min(a.end.file, c.size());
        // The same cut is made in the source row and the underline row, so the two stay aligned.
        // If the bounds do not fit the row, replace leaves it as it is.
        buffer.replace(row0, a.start.file + pad, end - pad, "...");
        buffer.replace(row0 + 1, a.start.file + pad, end - pad, "...");
      }
    }
    std::vector<std::pair<size_t, Style>> depths;
    for (const auto& [pos, a] : positions) {
      if (a->type == AnnType::kStart || a->type == AnnType::kEnd) {
        depths.emplace_back(a->depth, a->primary ? Style::kLabelPrimary : Style::kLabelSecondary);
      }
    }
    return depths;
  }

  const Lines& lines_;
  size_t number_width_ = 1;
  size_t depth_ = 0;
  size_t width_offset_ = 0;
  size_t code_offset_ = 0;
};

}  // namespace

namespace {

// The spans to draw and list: the diagnostic's own list, or its one span.
std::vector<Diagnostic::SpanLabel> span_labels(const Diagnostic& d) {
  // A list of labels takes precedence, and the diagnostic's own span and label are then not added
  // to it.
  if (!d.labels.empty()) return d.labels;
  std::vector<Diagnostic::SpanLabel> labels;
  if (d.span) labels.push_back(Diagnostic::SpanLabel{*d.span, true, d.label});
  return labels;
}

// Added by render_human alone; the JSON form describes the macro call in the span's expansion
// object instead.
std::string originates_note(const Diagnostic::MacroCall& call) {
  return "this error originates in the attribute macro `" + call.path +
         "` (in Nightly builds, run with -Z macro-backtrace for more info)";
}

}  // namespace

std::string render_human(const Diagnostic& d, std::string_view name, const SourceText& file,
                         bool colour) {
  Palette p;
  p.on = colour;
  if (d.level == "warning") p.level = "\x1b[33m";
  std::string out = p.primary(d.level + (d.code.empty() ? "" : "[" + d.code + "]")) +
                    p.bold(": " + d.message) + "\n";
  // Stays at 1 without a span, so that the notes below still have a gutter to line up with.
  uint32_t width = 1;
  if (d.span) {
    const Span& s = *d.span;
    std::vector<Diagnostic::SpanLabel> labels = span_labels(d);
    // Suggestions are shown inside the window as secondary labels. The list is a copy, so the
    // diagnostic itself is not changed.
    for (const Diagnostic::Suggestion& sg : d.suggestions) {
      labels.push_back(Diagnostic::SpanLabel{sg.span, false,
                                             "help: " + sg.message + ": `" + sg.replacement + "`"});
    }
    uint32_t last_line = 0;
    for (const Diagnostic::SpanLabel& l : labels) {
      // Suggestion spans count too, as their lines may have the longest number. Lines shown in
      // gaps lie between annotated ones and need no more digits.
      last_line = std::max({last_line, l.span.line, l.span.end_line});
    }
    width = static_cast<uint32_t>(std::to_string(last_line).size());
    out += std::string(width, ' ') + p.blue("--> ") + std::string(name) + ":" +
           std::to_string(s.line) + ":" + std::to_string(s.column) + "\n";
    out += gutter(p, width) + "\n";
    const Lines lines(file, s);
    Window window(lines, width);
    window.collect(labels);
    StyledBuffer buffer;
    window.draw(buffer);
    out += buffer.render([&](Style style, const std::string& text) {
      switch (style) {
        case Style::kNone:
        case Style::kQuotation:
          return text;
        case Style::kLineNumber:
        case Style::kUnderlineSecondary:
        case Style::kLabelSecondary:
          return p.blue(text);
        case Style::kUnderlinePrimary:
        case Style::kLabelPrimary:
          return p.primary(text);
      }
      return text;
    });
  }
  std::vector<std::string> notes = d.notes;
  if (d.macro_call) notes.push_back(originates_note(*d.macro_call));
  // A bare gutter line sets the notes apart from the code. The equals signs below stand in the
  // column of the gutter's bar.
  if (!notes.empty() || !d.helps.empty()) {
    out += gutter(p, width) + "\n";
    for (const std::string& help : d.helps) {
      out += std::string(width + 1, ' ') + p.blue("= ") + p.bold("help") + ": " + help + "\n";
    }
    for (const std::string& note : notes) {
      out += std::string(width + 1, ' ') + p.blue("= ") + p.bold("note") + ": " + note + "\n";
    }
  }
  out += "\n";
  return out;
}

namespace {

#ifndef TAMBLOR_MACRO_DEF_LO
#define TAMBLOR_MACRO_DEF_LO 0
#define TAMBLOR_MACRO_DEF_HI 0
#define TAMBLOR_MACRO_DEF_LINE 1
#endif

// The macro's definition as the compiler names it in an expansion: its
// signature line in the crate's lib.rs (the build reads where it is), a
// file the compiler has no text of.
void append_def_site_json(std::string& out) {
  const uint32_t lo = TAMBLOR_MACRO_DEF_LO;
  const uint32_t hi = TAMBLOR_MACRO_DEF_HI;
  const uint32_t line = TAMBLOR_MACRO_DEF_LINE;
  out += "{\"file_name\":\"tamblor_sdk_macro/src/lib.rs\",\"byte_start\":" + std::to_string(lo) +
         ",\"byte_end\":" + std::to_string(hi) + ",\"line_start\":" + std::to_string(line) +
         ",\"line_end\":" + std::to_string(line) +
         ",\"column_start\":1,\"column_end\":" + std::to_string(hi - lo + 1) +
         ",\"is_primary\":false,\"text\":[],\"label\":null,\"suggested_replacement\":null,"
         "\"suggestion_applicability\":null,\"expansion\":null}";
}

// The compiler's explanation of error code `code`, or nothing.
std::string_view explanation(std::string_view code) {
  struct Entry {
    std::string_view code;
    std::string_view text;
  };
  static constexpr Entry kEntries[] = {
#include "cli/error_codes.inc"
  };
  // A code that is not in the table yields an empty view, which render_json writes as a null
  // explanation.
  for (const Entry& e : kEntries) {
    if (e.code == code) return e.text;
  }
  return {};
}

// Calls itself at most once, for the call site of an expansion, and passes no further expansion,
// so the nesting ends there.
void append_span_json(std::string& out, const Span& s, bool primary, std::string_view name,
                      const SourceText& file, const std::optional<std::string>& label = {},
                      const Diagnostic::MacroCall* expansion = nullptr,
                      const Diagnostic::Suggestion* suggestion = nullptr) {
  out += "{\"file_name\":";
  append_json_string(out, name);
  out += ",\"byte_start\":" + std::to_string(s.lo) + ",\"byte_end\":" + std::to_string(s.hi) +
         ",\"line_start\":" + std::to_string(s.line) +
         ",\"line_end\":" + std::to_string(s.end_line) +
         ",\"column_start\":" + std::to_string(s.column) +
         ",\"column_end\":" + std::to_string(s.end_column) +
         ",\"is_primary\":" + (primary ? "true" : "false") + ",\"text\":[";
  // The span's first line by its number: a span at the end of the text
  // may start past the line it names.
  const uint32_t anchor = file.line_start(s.lo);
  uint32_t off = offset_of_line(file, anchor, file.locate_original(anchor).line, s.line);
  for (uint32_t line = s.line; line <= s.end_line; ++line) {
    if (line > s.line) out += ',';
    uint32_t lo = file.line_start(off);
    uint32_t hi = file.line_end(off);
    out += "{\"text\":";
    append_json_string(out, file.original().substr(lo, hi - lo));
    uint32_t chars = 0;
    for (uint32_t i = lo; i < hi; ++i) {
      // Continuation bytes have the form 10xxxxxx and are skipped, so the count is of characters;
      // the bytes C3 A9 count as one.
      if ((static_cast<unsigned char>(file.original()[i]) & 0xC0) != 0x80) ++chars;
    }
    uint32_t a = line == s.line ? s.column : 1;
    uint32_t b = line == s.end_line ? s.end_column : chars + 1;
    out += ",\"highlight_start\":" + std::to_string(a) + ",\"highlight_end\":" + std::to_string(b) +
           "}";
    size_t nl = file.original().find('\n', hi);
    // At the last line of the text the list stops, even if the span claims further lines. The
    // comma is written at the top of each later round, so none is left dangling.
    if (nl == std::string_view::npos) break;
    off = static_cast<uint32_t>(nl + 1);
  }
  out += "],\"label\":";
  if (label) {
    append_json_string(out, *label);
  } else {
    out += "null";
  }
  if (suggestion != nullptr) {
    out += ",\"suggested_replacement\":";
    append_json_string(out, suggestion->replacement);
    out += ",\"suggestion_applicability\":";
    append_json_string(out, suggestion->applicability);
    out += ",\"expansion\":";
  } else {
    out += ",\"suggested_replacement\":null,\"suggestion_applicability\":null,\"expansion\":";
  }
  if (expansion != nullptr) {
    out += "{\"span\":";
    // The call site is written with the same file name and text, so it has to lie in the same
    // source as the span itself.
    append_span_json(out, expansion->call_site, false, name, file);
    out += ",\"macro_decl_name\":";
    append_json_string(out, "#[" + expansion->path + "]");
    out += ",\"def_site_span\":";
    append_def_site_json(out);
    out += "}";
  } else {
    out += "null";
  }
  out += "}";
}

}  // namespace

std::string render_json(const Diagnostic& d, std::string_view name, const SourceText& file) {
  std::string out = "{\"$message_type\":\"diagnostic\",\"message\":";
  append_json_string(out, d.message);
  if (d.code.empty()) {
    out += ",\"code\":null,\"level\":";
  } else {
    out += ",\"code\":{\"code\":";
    append_json_string(out, d.code);
    out += ",\"explanation\":";
    const std::string_view text = explanation(d.code);
    if (text.empty()) {
      out += "null";
    } else {
      append_json_string(out, text);
    }
    out += "},\"level\":";
  }
  append_json_string(out, d.level);
  out += ",\"spans\":[";
  bool first = true;
  for (const Diagnostic::SpanLabel& l : d.labels) {
    if (!first) out += ',';
    append_span_json(out, l.span, l.primary, name, file, l.label);
    first = false;
  }
  // The diagnostic's own span is listed only without labels, matching span_labels. This is also
  // the one place where the macro expansion is attached.
  if (d.span && d.labels.empty()) {
    if (!first) out += ',';
    append_span_json(out, *d.span, true, name, file, d.label,
                     d.macro_call ? &*d.macro_call : nullptr);
    first = false;
  }
  // Secondary spans appear in the JSON form only; render_human does not draw them.
  for (const Span& s : d.secondary) {
    if (!first) out += ',';
    append_span_json(out, s, false, name, file);
    first = false;
  }
  out += "],\"children\":[";
  bool first_child = true;
  // Helps and notes become children without spans of their own, sharing first_child with the
  // suggestions below so that the commas come out right.
  auto child = [&](const std::string& message, const char* level) {
    if (!first_child) out += ',';
    first_child = false;
    out += "{\"message\":";
    append_json_string(out, message);
    out += ",\"code\":null,\"level\":\"";
    out += level;
    out += "\",\"spans\":[],\"children\":[],\"rendered\":null}";
  };
  for (const std::string& help : d.helps) child(help, "help");
  for (const std::string& note : d.notes) child(note, "note");
  for (const Diagnostic::Suggestion& sg : d.suggestions) {
    if (!first_child) out += ',';
    first_child = false;
    out += "{\"message\":";
    append_json_string(out, sg.message);
    out += ",\"code\":null,\"level\":\"help\",\"spans\":[";
    // Here a suggestion's span is primary, as it is the only one of its child, whereas in the
    // terminal window it is drawn as secondary.
    append_span_json(out, sg.span, true, name, file, std::nullopt, nullptr, &sg);
    out += "],\"children\":[],\"rendered\":null}";
  }
  out += "],\"rendered\":";
  // The terminal text is embedded whole, so producing JSON also runs the window drawing, and a
  // change there alters this output too.
  append_json_string(out, render_human(d, name, file));
  out += "}\n";
  return out;
}

std::string render(const Diagnostic& d, std::string_view name, const SourceText& file, bool json,
                   bool colour) {
  // The colour argument has no effect on the JSON form.
  return json ? render_json(d, name, file) : render_human(d, name, file, colour);
}

}  // namespace tamblor::cli
