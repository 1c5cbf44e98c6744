#include "cli/diagnostic_render.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "cli/json.h"

namespace tamblor::cli {
namespace {

// Columns a character takes in a terminal (East Asian wide characters two,
// combining marks none); close to what the compiler counts.
uint32_t char_width(char32_t c) {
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

// One source line as shown: tabs as four spaces, and for each character the
// display column where it starts and where it starts in `text` (one more
// entry for the end of the line). A line of ASCII without tabs, each of its
// characters one byte and one column wide, keeps no table: a line of
// megabytes costs its text only.
struct ShownLine {
  std::string text;
  // Empty for a plain line.
  std::vector<uint32_t> columns;
  std::vector<uint32_t> bytes;
  bool plain = false;

  // The number of entries: the characters and the end.
  size_t entries() const { return plain ? text.size() + 1 : columns.size(); }
  uint32_t column(size_t c) const { return plain ? static_cast<uint32_t>(c) : columns[c]; }
  uint32_t byte(size_t c) const { return plain ? static_cast<uint32_t>(c) : bytes[c]; }
};

ShownLine show_line(std::string_view line) {
  ShownLine shown;
  bool plain = true;
  for (const char ch : line) {
    if (static_cast<unsigned char>(ch) >= 0x80 || ch == '\t') {
      plain = false;
      break;
    }
  }
  if (plain) {
    shown.text = std::string(line);
    shown.plain = true;
    return shown;
  }
  uint32_t col = 0;
  shown.columns.reserve(line.size() + 1);
  shown.bytes.reserve(line.size() + 1);
  for (size_t i = 0; i < line.size();) {
    auto b = static_cast<unsigned char>(line[i]);
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    len = std::min(len, line.size() - i);
    char32_t c = b;
    if (len == 2) c = ((b & 0x1F) << 6) | (line[i + 1] & 0x3F);
    if (len == 3) c = ((b & 0x0F) << 12) | ((line[i + 1] & 0x3F) << 6) | (line[i + 2] & 0x3F);
    if (len == 4) {
      c = ((b & 0x07) << 18) | ((line[i + 1] & 0x3F) << 12) | ((line[i + 2] & 0x3F) << 6) |
          (line[i + 3] & 0x3F);
    }
    shown.columns.push_back(col);
    shown.bytes.push_back(static_cast<uint32_t>(shown.text.size()));
    if (c == '\t') {
      shown.text += "    ";
      col += 4;
    } else {
      shown.text.append(line.substr(i, len));
      col += char_width(c);
    }
    i += len;
  }
  shown.columns.push_back(col);
  shown.bytes.push_back(static_cast<uint32_t>(shown.text.size()));
  return shown;
}

// The compiler's colours on a terminal: bold bright red for errors, bold
// yellow for warnings, bold bright blue for the gutter and the arrow.
struct Palette {
  bool on = false;
  std::string_view level = "\x1b[91m";

  std::string paint(std::string_view colour, std::string_view text) const {
    if (!on || text.empty()) return std::string(text);
    return "\x1b[1m" + std::string(colour) + std::string(text) + "\x1b[0m";
  }
  std::string blue(std::string_view text) const { return paint("\x1b[94m", text); }
  std::string primary(std::string_view text) const { return paint(level, text); }
  std::string bold(std::string_view text) const { return paint("", text); }
};

// The compiler's window on a long line: the columns shown when a line is
// wider than the 140 columns of its output less the gutter, worked out as
// its emitter does from the line's leading whitespace and the span's
// columns (display columns, from 0).
struct Window {
  uint32_t left = 0;
  uint32_t right = 0;
  bool cut_left = false;
  bool cut_right = false;
};

constexpr uint32_t kOutputWidth = 140;
// Room for the `...` that marks a cut.
constexpr uint32_t kEllipsisRoom = 6;

Window window_for(const ShownLine& line, uint32_t span_lo, uint32_t span_hi,
                  uint32_t gutter_width) {
  // The line number, ` | ` around it.
  const uint32_t column_width = kOutputWidth - std::min(kOutputWidth, gutter_width + 3);
  const auto line_len = static_cast<uint32_t>(line.text.size());
  uint32_t whitespace = 0;
  while (whitespace < line.text.size() && line.text[whitespace] == ' ') ++whitespace;
  if (whitespace == line.text.size()) whitespace = 0;
  auto sat = [](uint32_t a, uint32_t b) { return a > b ? a - b : 0; };
  const uint32_t ws = sat(whitespace, kEllipsisRoom);
  const uint32_t span_left = sat(std::min(span_lo, span_hi), kEllipsisRoom);
  const uint32_t span_right = std::max(span_lo, span_hi) + kEllipsisRoom;
  // No labels: the rightmost label ends where the span does.
  const uint32_t label_right = span_hi + kEllipsisRoom;
  uint32_t left = ws > 20 ? ws - 16 : 0;
  uint32_t right = std::max(line_len, left);
  if (right - left > column_width) {
    if (label_right - std::min(label_right, ws) <= column_width && label_right >= ws) {
      left = ws;
      right = left + column_width;
    } else if (label_right - span_left <= column_width) {
      left = sat(span_left, (column_width - (label_right - span_left)) / 2);
      right = left + column_width;
    } else if (span_right - span_left <= column_width) {
      left = sat(span_left, (column_width - (span_right - span_left)) / 5 * 2);
      right = left + column_width;
    } else {
      left = span_left;
      right = span_right;
    }
  }
  Window w;
  w.cut_left = left > 0;
  const uint32_t shown_right = right == span_right || right == label_right ? right - 6 : right;
  w.cut_right = shown_right < line_len && left + column_width < line_len;
  w.left = std::min(left, line_len);
  w.right =
      line_len - std::min(line_len, left) <= column_width ? line_len : std::min(line_len, right);
  return w;
}

// The byte of `line.text` where display column `column` starts: inside the
// spaces a tab is shown as, the column's own space; inside a wide
// character, the character's first byte.
size_t byte_at_column(const ShownLine& line, uint32_t column) {
  size_t c = 0;
  if (line.plain) {
    c = std::min<size_t>(column, line.text.size());
  } else {
    while (c + 1 < line.entries() && line.column(c + 1) <= column) ++c;
  }
  if (c + 1 >= line.entries()) return line.text.size();
  const size_t byte = line.byte(c);
  if (line.text[byte] == ' ') return byte + (column - line.column(c));
  return byte;
}

// The part of `line` in `w`, with `...` over its first and last columns where
// the line is cut (`p` colours them as the gutter).
std::string windowed(const ShownLine& line, const Window& w, const Palette& p) {
  if (!w.cut_left && !w.cut_right && w.left == 0) return line.text;
  const size_t first = byte_at_column(line, w.left);
  // Whole characters only up to the right edge, spaces of a tab one by one.
  size_t last = first;
  uint32_t taken = 0;
  for (size_t c = line.plain ? first : 0; c + 1 < line.entries(); ++c) {
    if (line.byte(c + 1) <= first) continue;
    const size_t from = std::max<size_t>(line.byte(c), first);
    const bool spaces = line.text[line.byte(c)] == ' ';
    const uint32_t width = spaces ? static_cast<uint32_t>(line.byte(c + 1) - from)
                                  : line.column(c + 1) - line.column(c);
    if (taken + width > w.right - w.left) {
      if (spaces) last = from + (w.right - w.left - taken);
      break;
    }
    taken += width;
    last = line.byte(c + 1);
  }
  std::string text = line.text.substr(first, last - first);
  const std::string dots = p.blue("...");
  if (w.cut_right && text.size() >= 3) text.replace(text.size() - 3, 3, dots);
  if (w.cut_left) text.replace(0, std::min<size_t>(3, text.size()), dots);
  return text;
}

// Display column of the 1-based character column `column` of `line`; a
// column past the end of the line is shown just after its last character.
uint32_t display_column(const ShownLine& line, uint32_t column) {
  size_t i = column == 0 ? 0 : column - 1;
  return line.column(std::min(i, line.entries() - 1));
}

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
  while (known_line > line && off > 0) {
    off = file.line_start(off - 1);
    --known_line;
  }
  return off;
}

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
  std::string g(width - std::min<size_t>(width, number.size()), ' ');
  g += p.blue(number);
  g += ' ';
  g += p.blue("|");
  return g;
}

void render_snippet(std::string& out, const Span& s, const SourceText& file, uint32_t width,
                    const Palette& p, const std::optional<std::string>& label) {
  // A span at the end of the text may start past the line it names.
  const uint32_t anchor = file.line_start(s.lo);
  const uint32_t anchor_line = file.locate_original(anchor).line;
  auto line_at = [&](uint32_t line) {
    return line_text(file, offset_of_line(file, anchor, anchor_line, line));
  };
  if (s.end_line <= s.line) {
    ShownLine shown = show_line(line_at(s.line));
    const uint32_t a = display_column(shown, s.column);
    const uint32_t b = s.end_line == s.line ? display_column(shown, s.end_column) : a;
    const Window w = window_for(shown, a, std::max(a + 1, b), width);
    out += gutter(p, width, std::to_string(s.line)) + " " + windowed(shown, w, p) + "\n";
    const uint32_t carets = b > a ? b - a : 1;
    out += gutter(p, width) + " " + std::string(a - std::min(a, w.left), ' ') +
           p.primary(std::string(carets, '^')) + (label ? " " + p.primary(*label) : "") + "\n";
    return;
  }
  // A span over several lines: its first line, up to three lines after it,
  // the line before its last, and its last line, joined by a bar.
  const uint32_t first = s.line;
  const uint32_t last = s.end_line;
  std::vector<uint32_t> lines{first};
  const uint32_t middle = std::min(first + 4, last);
  uint32_t until = first;
  for (uint32_t l = middle; l-- > first;) {
    if (!looks_empty(line_at(l))) {
      until = l + 1;
      break;
    }
  }
  for (uint32_t l = first + 1; l < until; ++l) lines.push_back(l);
  const uint32_t before_last = last - 1;
  if (middle < before_last && !looks_empty(line_at(before_last))) lines.push_back(before_last);
  lines.push_back(last);

  ShownLine first_shown = show_line(line_at(first));
  const uint32_t start = display_column(first_shown, s.column);
  const bool slash = first_shown.text.substr(0, start).find_first_not_of(' ') == std::string::npos;
  for (size_t k = 0; k < lines.size(); ++k) {
    const uint32_t l = lines[k];
    if (k > 0) {
      uint32_t gap = l - lines[k - 1];
      if (gap > 2) {
        // Lines left out: `...` over the line number, the bar kept.
        out += p.blue("...") + std::string(width, ' ') + p.primary("|") + "\n";
      } else if (gap == 2) {
        ShownLine between = show_line(line_at(l - 1));
        out += gutter(p, width, std::to_string(l - 1)) + " " + p.primary("|") + " " + between.text +
               "\n";
      }
    }
    ShownLine shown = k == 0 ? first_shown : show_line(line_at(l));
    if (k == 0) {
      out += gutter(p, width, std::to_string(l)) + (slash ? " " + p.primary("/") + " " : "   ") +
             shown.text + "\n";
      if (!slash) {
        out += gutter(p, width) + " " + p.primary(" " + std::string(start + 1, '_') + "^") + "\n";
      }
    } else {
      out += gutter(p, width, std::to_string(l)) + " " + p.primary("|") + " " + shown.text + "\n";
    }
  }
  ShownLine last_shown = show_line(line_at(last));
  uint32_t end = display_column(last_shown, s.end_column);
  uint32_t last_char = end > 0 ? end - 1 : 0;
  out += gutter(p, width) + " " + p.primary("|" + std::string(last_char + 1, '_') + "^") + "\n";
}

}  // namespace

namespace {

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
  uint32_t width = 1;
  if (d.span) {
    const Span& s = *d.span;
    width = static_cast<uint32_t>(std::to_string(std::max(s.line, s.end_line)).size());
    out += std::string(width, ' ') + p.blue("--> ") + std::string(name) + ":" +
           std::to_string(s.line) + ":" + std::to_string(s.column) + "\n";
    out += gutter(p, width) + "\n";
    render_snippet(out, s, file, width, p, d.label);
  }
  std::vector<std::string> notes = d.notes;
  if (d.macro_call) notes.push_back(originates_note(*d.macro_call));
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

void append_span_json(std::string& out, const Span& s, bool primary, std::string_view name,
                      const SourceText& file, const std::optional<std::string>& label = {},
                      const Diagnostic::MacroCall* expansion = nullptr) {
  out += "{\"file_name\":";
  append_json_string(out, name);
  out += ",\"byte_start\":" + std::to_string(s.lo) + ",\"byte_end\":" + std::to_string(s.hi) +
         ",\"line_start\":" + std::to_string(s.line) +
         ",\"line_end\":" + std::to_string(s.end_line) +
         ",\"column_start\":" + std::to_string(s.column) +
         ",\"column_end\":" + std::to_string(s.end_column) +
         ",\"is_primary\":" + (primary ? "true" : "false") + ",\"text\":[";
  uint32_t off = s.lo;
  for (uint32_t line = s.line; line <= s.end_line; ++line) {
    if (line > s.line) out += ',';
    uint32_t lo = file.line_start(off);
    uint32_t hi = file.line_end(off);
    out += "{\"text\":";
    append_json_string(out, file.original().substr(lo, hi - lo));
    uint32_t chars = 0;
    for (uint32_t i = lo; i < hi; ++i) {
      if ((static_cast<unsigned char>(file.original()[i]) & 0xC0) != 0x80) ++chars;
    }
    uint32_t a = line == s.line ? s.column : 1;
    uint32_t b = line == s.end_line ? s.end_column : chars + 1;
    out += ",\"highlight_start\":" + std::to_string(a) + ",\"highlight_end\":" + std::to_string(b) +
           "}";
    size_t nl = file.original().find('\n', hi);
    if (nl == std::string_view::npos) break;
    off = static_cast<uint32_t>(nl + 1);
  }
  out += "],\"label\":";
  if (label) {
    append_json_string(out, *label);
  } else {
    out += "null";
  }
  out += ",\"suggested_replacement\":null,\"suggestion_applicability\":null,\"expansion\":";
  if (expansion != nullptr) {
    out += "{\"span\":";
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
    out += ",\"explanation\":null},\"level\":";
  }
  append_json_string(out, d.level);
  out += ",\"spans\":[";
  bool first = true;
  if (d.leading_primary) {
    append_span_json(out, *d.leading_primary, true, name, file);
    first = false;
  }
  if (d.span) {
    if (!first) out += ',';
    append_span_json(out, *d.span, true, name, file, d.label,
                     d.macro_call ? &*d.macro_call : nullptr);
    first = false;
  }
  for (const Span& s : d.secondary) {
    if (!first) out += ',';
    append_span_json(out, s, false, name, file);
    first = false;
  }
  out += "],\"children\":[";
  bool first_child = true;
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
  out += "],\"rendered\":";
  append_json_string(out, render_human(d, name, file));
  out += "}\n";
  return out;
}

std::string render(const Diagnostic& d, std::string_view name, const SourceText& file, bool json,
                   bool colour) {
  return json ? render_json(d, name, file) : render_human(d, name, file, colour);
}

}  // namespace tamblor::cli
