#include "cli/lex_report.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "front/lexer.h"
#include "tokens/token_stream.h"

namespace tamblor::cli {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A delimited group as the lexing left it; offsets in the lexed text.
struct Group {
  Delimiter delimiter;
  uint32_t open;
  // The closing delimiter's offset, when the group was closed.
  uint32_t close = 0;
  bool closed = false;
  // Closed with nothing inside (comments are nothing).
  bool empty = false;
  // A brace group whose contents the first lexing did not keep.
  bool opaque = false;
};

// Appends the groups of `partial`, a stream lexed from `text`, in the
// order they open (doc comments' groups left out: they delimit nothing in
// the text); an opaque brace group is handed to `opaque` instead.
template <class Opaque>
void collect_groups(std::string_view text, const TokenStream& partial, std::vector<Group>& out,
                    const Opaque& opaque) {
  const TokenRecord* records = partial.records();
  for (uint32_t i = 0; i < partial.record_count(); ++i) {
    const TokenRecord& r = records[i];
    if (r.kind != static_cast<uint8_t>(TokenTree::Kind::Group) || r.a >= text.size()) continue;
    const char c = text[r.a];
    if (c != '(' && c != '[' && c != '{') continue;
    Group g{static_cast<Delimiter>(r.detail), r.a};
    g.closed = r.aux != 0;
    if (g.closed) g.close = r.b - 1;
    if ((r.flags & TokenRecord::kOpaque) != 0) {
      opaque(g);
      continue;
    }
    if (g.closed) g.empty = r.aux == i + 1;
    // What a report asks of a closed group is a brace block's.
    if (!g.closed || g.delimiter == Delimiter::Brace) out.push_back(g);
  }
}

// The groups of the trees lexed before the fault, in the order they open.
// The file is lexed again with its brace groups opaque, and then each brace
// group on its own with everything kept: what is held at once is the
// largest brace group's trees, not the whole file's.
std::vector<Group> groups_before(const SourceText& file, Edition edition) {
  const std::string_view text = file.text();
  const auto n = static_cast<uint32_t>(text.size());
  TokenStream outline;
  LexOptions options;
  options.edition = edition;
  options.opaque_braces = true;
  options.tokens_before_failure = &outline;
  (void)lex(file, 0, n, options);
  // The outline's groups, then each opaque one's, the outline freed first.
  std::vector<Group> top;
  collect_groups(text, outline, top, [&](Group g) {
    g.opaque = true;
    top.push_back(g);
  });
  outline = TokenStream();
  std::vector<Group> groups;
  for (const Group& g : top) {
    if (!g.opaque) {
      groups.push_back(g);
      continue;
    }
    // Closed: its text alone lexes whole; still open: up to the end, where
    // the lexing fails as the file's did.
    TokenStream inside;
    LexOptions whole;
    whole.edition = edition;
    whole.allow_shebang = false;
    whole.tokens_before_failure = &inside;
    Result<TokenStream> lexed = lex(file, g.open, g.closed ? g.close + 1 : n, whole);
    collect_groups(text, lexed.ok() ? *lexed : inside, groups, [](const Group&) {});
  }
  return groups;
}

// The whitespace before `off` on its line up to the line's first other
// character, in bytes: what the compiler compares to judge two delimiters
// at the same indentation.
size_t margin(std::string_view text, uint32_t off) {
  const size_t nl = text.rfind('\n', off == 0 ? 0 : off - 1);
  size_t i = (nl == std::string_view::npos || off == 0) ? 0 : nl + 1;
  if (off == 0) i = 0;
  const size_t start = i;
  while (i < off && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\v' ||
                     text[i] == '\f')) {
    ++i;
  }
  return i - start;
}

bool same_indentation(std::string_view text, uint32_t a, uint32_t b) {
  return margin(text, a) == margin(text, b);
}

Delimiter delimiter_of(char c) {
  return c == ')' || c == '('   ? Delimiter::Parenthesis
         : c == ']' || c == '[' ? Delimiter::Bracket
                                : Delimiter::Brace;
}

class DelimiterReport {
 public:
  DelimiterReport(const SourceText& file, Diagnostic& d) : file_(file), text_(file.text()), d_(d) {}

  void label(uint32_t lo, uint32_t hi, std::string text) {
    d_.labels.push_back(Diagnostic::SpanLabel{file_.span(lo, hi), false, std::move(text)});
  }
  // Marks as primary each label on one of the error's primary spans.
  void primaries(const std::vector<Span>& spans) {
    for (Diagnostic::SpanLabel& l : d_.labels) {
      for (const Span& s : spans) {
        if (l.span.lo == s.lo && l.span.hi == s.hi) l.primary = true;
      }
    }
    for (const Span& s : spans) {
      const bool labelled = std::any_of(d_.labels.begin(), d_.labels.end(), [&](const auto& l) {
        return l.span.lo == s.lo && l.span.hi == s.hi;
      });
      if (!labelled) d_.labels.push_back(Diagnostic::SpanLabel{s, true, std::nullopt});
    }
  }

  // The compiler's guess at the block that was not closed where meant: the
  // innermost brace block whose braces stand at different indentations
  // (and is not inside a block whose braces agree), or else the last block
  // closed, when no delimiter is open.
  void suspicious_block(const std::vector<Group>& groups, Delimiter delimiter, bool none_open) {
    std::vector<const Group*> blocks;
    for (const Group& g : groups) {
      if (g.closed && g.delimiter == Delimiter::Brace) blocks.push_back(&g);
    }
    std::vector<bool> same(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      same[i] = same_indentation(text_, blocks[i]->open, blocks[i]->close);
    }
    // A block whose braces agree covers the blocks inside it. In the order
    // they open, those are the ones right after it that open before it
    // closes: the walk stops there, so it costs the nesting, not the
    // square of the blocks.
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (!same[i]) continue;
      for (size_t j = i + 1; j < blocks.size() && blocks[j]->open < blocks[i]->close; ++j) {
        if (blocks[j]->close <= blocks[i]->close) same[j] = true;
      }
    }
    // Empty blocks on one line, in the order they closed.
    std::vector<const Group*> empties;
    for (const Group* b : blocks) {
      if (b->empty &&
          file_.span(b->open, b->close + 1).end_line == file_.span(b->open, b->open).line) {
        empties.push_back(b);
      }
    }
    auto by_close = [](const Group* a, const Group* b) { return a->close < b->close; };
    std::stable_sort(empties.begin(), empties.end(), by_close);
    for (size_t i = blocks.size(); i-- > 0;) {
      if (same[i]) continue;
      const Group& b = *blocks[i];
      label(b.open, b.open, "this delimiter might not be properly closed...");
      label(b.close, b.close, "...as it matches this but it has different indentation");
      if (delimiter == Delimiter::Brace) {
        for (const Group* e : empties) {
          if (b.open <= e->open && e->close + 1 <= b.close) {
            label(e->open, e->close + 1, "block is empty, you might have not meant to close it");
            break;
          }
        }
      }
      return;
    }
    if (blocks.empty() || !none_open) return;
    const Group* last = *std::max_element(blocks.begin(), blocks.end(), by_close);
    if (std::find(empties.begin(), empties.end(), last) != empties.end()) return;
    label(last->open, last->open + 1, "this opening brace...");
    label(last->close, last->close + 1, "...matches this closing brace");
  }

 private:
  const SourceText& file_;
  std::string_view text_;
  Diagnostic& d_;
};

void delimiter_labels(const SourceText& file, Edition edition, const Error& e, Diagnostic& d) {
  const std::string_view text = file.text();
  const std::vector<Group> groups = groups_before(file, edition);
  std::vector<const Group*> open;
  for (const Group& g : groups) {
    if (!g.closed) open.push_back(&g);
  }
  DelimiterReport report(file, d);
  if (starts_with(e.message, "mismatched closing delimiter")) {
    // `start` is the unclosed delimiter, `end` the closing one.
    const uint32_t found = file.text_offset(e.end.lo);
    report.label(found, found + 1, "mismatched closing delimiter");
    const Delimiter closes = delimiter_of(text[found]);
    const Group* candidate = nullptr;
    for (const Group* g : open) {
      if (g->delimiter == closes && same_indentation(text, found, g->open)) candidate = g;
    }
    if (candidate != nullptr) {
      report.label(candidate->open, candidate->open + 1,
                   "closing delimiter possibly meant for this");
    }
    const uint32_t unclosed = file.text_offset(e.start.lo);
    report.label(unclosed, unclosed + 1, "unclosed delimiter");
    report.primaries({e.start, e.end});
    d.span = e.start;
    return;
  }
  if (starts_with(e.message, "unexpected closing delimiter")) {
    const uint32_t at = file.text_offset(e.start.lo);
    report.suspicious_block(groups, delimiter_of(text[at]), open.empty());
    report.label(at, at + 1, "unexpected closing delimiter");
    report.primaries({e.start});
    return;
  }
  // At the end of the text: every delimiter still open, five at most, the
  // rest counted at the sixth.
  constexpr size_t kShown = 5;
  for (size_t i = 0; i < open.size() && i < kShown; ++i) {
    report.label(open[i]->open, open[i]->open + 1, "unclosed delimiter");
  }
  if (open.size() >= kShown + 2) {
    report.label(
        open[kShown]->open, open[kShown]->open + 1,
        "another " + std::to_string(open.size() - kShown) + " unclosed delimiters begin from here");
  }
  if (!open.empty()) report.suspicious_block(groups, open.back()->delimiter, false);
  report.primaries({e.start});
}

// The labels of an unterminated block comment that holds nested comments:
// where it starts, and the last nested comment that was closed.
void nested_comment_labels(const SourceText& file, const Error& e, Diagnostic& d) {
  const std::string_view text = file.text();
  const uint32_t start = file.text_offset(e.start.lo);
  std::vector<uint32_t> opens;
  bool found = false;
  uint32_t last_open = 0;
  uint32_t last_close = 0;
  for (uint32_t i = start; i + 1 < text.size(); ++i) {
    if (text[i] == '/' && text[i + 1] == '*') {
      opens.push_back(i);
    } else if (text[i] == '*' && text[i + 1] == '/') {
      found = !opens.empty();
      if (found) {
        last_open = opens.back();
        last_close = i;
        opens.pop_back();
      }
    }
  }
  if (!found) return;
  d.labels.push_back(Diagnostic::SpanLabel{file.span(start, start + 2), false, e.message});
  d.labels.push_back(Diagnostic::SpanLabel{
      file.span(last_open, last_open + 2), false,
      "...as last nested comment starts here, maybe you want to close this instead?"});
  d.labels.push_back(Diagnostic::SpanLabel{file.span(last_close, last_close + 2), false,
                                           "...and last nested comment terminates here."});
  d.labels.push_back(Diagnostic::SpanLabel{e.start, true, std::nullopt});
}

// An unterminated raw string: the compiler marks the place it starts (an
// empty span) and names the end it needs.
void raw_string_report(const SourceText& file, const Error& e, Diagnostic& d) {
  const std::string_view text = file.text();
  const uint32_t start = file.text_offset(e.start.lo);
  size_t i = start;
  while (i < text.size() && text[i] != '#' && text[i] != '"') ++i;
  size_t hashes = 0;
  while (i < text.size() && text[i] == '#') ++i, ++hashes;
  d.span = file.span(start, start);
  d.labels.push_back(Diagnostic::SpanLabel{*d.span, true, "unterminated raw string"});
  if (hashes == 0) return;
  const std::string end(hashes, '#');
  d.notes.push_back("this raw string should be terminated with `\"" + end + "`");
  // The `"` followed by the most `#` (fewer than needed), the first such:
  // where the compiler suggests the string may end.
  size_t best = 0;
  size_t best_at = 0;
  for (size_t q = text.find('"', i + 1); q != std::string_view::npos; q = text.find('"', q + 1)) {
    size_t k = 0;
    while (q + 1 + k < text.size() && text[q + 1 + k] == '#') ++k;
    if (k > best) {
      best = k;
      best_at = q + 1;
    }
  }
  if (best == 0) return;
  const Span at = file.span(static_cast<uint32_t>(best_at), static_cast<uint32_t>(best_at + best));
  const std::string message = "consider terminating the string here";
  d.suggestions.push_back(Diagnostic::Suggestion{message, at, end});
}

// The label and the help lines of a fault in a literal's escape, as the
// compiler words them; `escape` is the text the error spans.
void escape_report(const Error& e, std::string_view escape, Diagnostic& d) {
  const std::string& m = e.message;
  auto label = [&](std::string text) {
    d.labels.push_back(Diagnostic::SpanLabel{e.start, true, std::move(text)});
  };
  if (starts_with(m, "invalid character in numeric character escape")) {
    label("invalid character in numeric character escape");
  } else if (m == "out of range hex escape") {
    label("must be a character in the range [\\x00-\\x7f]");
    if (escape.size() == 4) {
      const unsigned value =
          static_cast<unsigned>(std::stoul(std::string(escape.substr(2)), nullptr, 16));
      static constexpr char kHex[] = "0123456789ABCDEF";
      const std::string upper = {kHex[value >> 4], kHex[value & 15]};
      d.helps.push_back("if you want to write a byte literal, use `b'" + std::string(escape) +
                        "'`");
      d.helps.push_back("if you want to write a Unicode character, use `'\\u{" + upper + "}'`");
    }
  } else if (m == "invalid start of unicode escape: `_`") {
    label("invalid start of unicode escape");
  } else if (m == "empty unicode escape") {
    label("this escape must have at least 1 hex digit");
  } else if (starts_with(m, "invalid character in unicode escape")) {
    label("invalid character in unicode escape");
  } else if (m == "overlong unicode escape") {
    label("must have at most 6 hex digits");
  } else if (m == "unicode escape in byte string") {
    label("unicode escape in byte string");
    d.helps.push_back("unicode escape sequences cannot be used as a byte or in a byte string");
  } else if (m == "invalid unicode character escape") {
    label("invalid escape");
    // The digits between the braces, `_` left out.
    std::string digits;
    for (char c : escape.substr(3)) {
      if (c != '_' && c != '}') digits += c;
    }
    const unsigned long value = std::stoul(digits.empty() ? "0" : digits, nullptr, 16);
    d.helps.push_back(value > 0x10FFFF ? "unicode escape must be at most 10FFFF"
                                       : "unicode escape must not be a surrogate");
  } else if (starts_with(m, "unknown byte escape")) {
    label("unknown byte escape");
    d.helps.push_back(
        "for more information, visit <https://doc.rust-lang.org/reference/tokens.html#literals>");
  } else if (m == "empty character literal") {
    label("empty character literal");
  }
}

struct Coded {
  std::string_view message;
  std::string_view code;
};

constexpr Coded kCodes[] = {
    {"unterminated double quote string", "E0765"},
    {"unterminated double quote byte string", "E0766"},
    {"unterminated C string", "E0767"},
    {"unterminated block comment", "E0758"},
    {"unterminated block doc-comment", "E0758"},
    {"unterminated character literal", "E0762"},
    {"unterminated byte constant", "E0763"},
    {"no valid digits found for number", "E0768"},
    {"unterminated raw string", "E0748"},
};

}  // namespace

Diagnostic lex_error_diagnostic(const SourceText& file, Edition edition, const Error& e) {
  Diagnostic d;
  d.message = e.message;
  d.span = e.start;
  for (const Coded& c : kCodes) {
    if (e.message == c.message) d.code = std::string(c.code);
  }
  if (starts_with(e.message, "mismatched closing delimiter") ||
      starts_with(e.message, "unexpected closing delimiter") ||
      e.message == "this file contains an unclosed delimiter") {
    delimiter_labels(file, edition, e, d);
  } else if (d.code == "E0758") {
    nested_comment_labels(file, e, d);
  } else if (d.code == "E0748") {
    raw_string_report(file, e, d);
  } else {
    escape_report(e, file.original().substr(e.start.lo, e.start.hi - e.start.lo), d);
  }
  return d;
}

}  // namespace tamblor::cli
