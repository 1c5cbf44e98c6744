#include "cli/expansion_printer.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>
#include <string_view>

#include "cli/source_lexing.h"
#include "front/lexer.h"
#include "tokens/token_kinds.h"

namespace tamblor::cli {
namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

char open_char(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis:
      return '(';
    case Delimiter::Bracket:
      return '[';
    case Delimiter::Brace:
      return '{';
    case Delimiter::None:
      break;
  }
  return 0;
}

char close_char(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis:
      return ')';
    case Delimiter::Bracket:
      return ']';
    case Delimiter::Brace:
      return '}';
    case Delimiter::None:
      break;
  }
  return 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The shape of a printed piece, for spacing and line breaks.
struct Shape {
  enum class Kind { Start, Ident, Punct, Literal, Open, Close } kind = Kind::Start;
  char ch = 0;
  bool joint = false;
  bool keyword = false;
  bool is_else = false;
  Delimiter delimiter = Delimiter::None;
  // A `]` that ends an attribute (or a doc comment).
  bool attribute_end = false;
  // A `//` doc comment, which only a line break ends.
  bool line_comment = false;
  // A punctuation character used as a prefix operator.
  bool unary = false;
  // The `!` of a macro invocation.
  bool macro_bang = false;
  // A `<` or `>` of generic arguments.
  bool generic = false;
  // The second `:` of `::`.
  bool path_sep = false;
};

class Printer {
 public:
  Printer(const SourceText& file, Edition edition, const PrintPlace& place)
      : file_(file),
        edition_(edition),
        text_(file.original()),
        size_(static_cast<uint32_t>(text_.size())),
        place_(place),
        cursor_(place.start) {}

  std::string run(const TokenStream& output);

 private:
  struct Frame {
    TokenView::iterator next;
    TokenView::iterator end;
    std::optional<TokenTree> group;  // none at the top level
    uint32_t hi;                     // the end of the group's span
    bool source;                     // delimiters copied from the file
    bool block;                      // a brace group: its contents go on lines
    bool attribute;                  // the brackets of an attribute
  };

  bool in_file(const Span& s) const {
    return s.has_source_position() && s.lo < s.hi && s.hi <= size_;
  }
  // Whether `t`, of span `s`, is the file's text there.
  bool leaf_from_file(TokenTree t, const Span& s) const;
  bool doc_comment_span(const Span& s) const;
  bool group_from_file(TokenTree t, const Span& s) const;

  TokenTree readable(TokenTree t);
  // Copies an opaque group of the output as the file's text when no nested
  // expansion stands inside it; whether it did.
  bool copied_whole(TokenTree t);
  void open_group(TokenTree t);
  void close_group(const Frame& f);
  void leaf(TokenTree t);

  Shape classify(Shape s);
  void source_piece(uint32_t lo, uint32_t hi, Shape shape);
  // Whether the piece at file offset `lo` is inside an item whose expansion
  // stands for it; prints that expansion at the item's first piece.
  bool replaced(uint32_t lo);
  // Text that is not a copy of the file's; `at`: the file offset of the
  // token it prints, if any.
  void made_piece(std::string_view text, Shape shape, uint32_t at = kNone);
  void remember(const Shape& s);
  // Appends `piece` to the output; a piece larger than the room left gets
  // room of its own size (and a little more), so that a large body copied
  // from the file costs its size once rather than a doubled buffer.
  void append(std::string_view piece);
  void gap(uint32_t a, uint32_t b);
  void separate(const Shape& next);
  void newline(int blank_lines, size_t depth);
  bool on_lines() const;
  size_t block_depth() const;

  const SourceText& file_;
  Edition edition_;
  // The file as written.
  std::string_view text_;
  uint32_t size_;
  const PrintPlace& place_;
  std::string out_;
  // End of the last piece when it was copied from the file; kNone when the
  // last piece was made by the macro.
  uint32_t cursor_;
  size_t next_nested_ = 0;
  bool nested_printed_ = false;
  Shape prev_;
  Shape prev2_;
  int angle_depth_ = 0;
  uint32_t last_doc_lo_ = kNone;
  uint32_t last_doc_hi_ = kNone;
  std::vector<Frame> stack_;
  // The file's brace groups lexed again with their contents, for opaque
  // groups of the output (which refers to them while it is printed).
  std::deque<TokenStream> relexed_;
};

std::string Printer::run(const TokenStream& output) {
  out_.reserve(4096);
  stack_.push_back(Frame{output.begin(), output.end(), std::nullopt, 0, false, true, false});
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.next == f.end) {
      Frame done = f;
      stack_.pop_back();
      if (done.group) close_group(done);
      continue;
    }
    const TokenTree t = *f.next;
    ++f.next;
    if (t.is_group() && copied_whole(t)) continue;
    if (t.is_group()) {
      open_group(readable(t));
    } else {
      leaf(t);
    }
  }
  return std::move(out_);
}

// An opaque group stands for a brace group of the file: the same group with
// its contents, lexed again from the file.
TokenTree Printer::readable(TokenTree t) {
  if (!t.is_opaque()) return t;
  const Span s = t.byte_span();
  if (!in_file(s)) return t;
  Result<TokenStream> lexed = lex_file_range(file_, edition_, s.lo, s.hi);
  if (!lexed.ok() || lexed->size() != 1 || !(*lexed)[0].is_group(t.delimiter())) return t;
  relexed_.push_back(std::move(*lexed));
  return relexed_.back()[0];
}

// An opaque group is a brace group of the file that the macro handed back
// unopened: its text is the file's, and is copied as one piece (lexing it
// again and printing it token by token gives the same text, at a cost that
// grows with its depth).
bool Printer::copied_whole(TokenTree t) {
  if (!t.is_opaque()) return false;
  const Span span = t.byte_span();
  if (!group_from_file(t, span)) return false;
  // The first nested expansion that ends after the group starts.
  const auto next = std::partition_point(place_.nested.begin(), place_.nested.end(),
                                         [&](const Replacement& r) { return r.hi <= span.lo; });
  if (next != place_.nested.end() && next->lo < span.hi) return false;
  Shape open;
  open.kind = Shape::Kind::Open;
  open.delimiter = t.delimiter();
  source_piece(span.lo, span.hi, open);
  Shape close;
  close.kind = Shape::Kind::Close;
  close.delimiter = t.delimiter();
  remember(close);
  return true;
}

bool Printer::leaf_from_file(TokenTree t, const Span& s) const {
  if (!in_file(s)) return false;
  std::string_view src = text_.substr(s.lo, s.hi - s.lo);
  // A lifetime's identifier carries the span of the whole lifetime.
  if (t.is_ident() && src.size() > 1 && src[0] == '\'') src.remove_prefix(1);
  if (t.is_ident()) {
    if (!t.is_raw()) return src == t.text();
    return src.size() == t.text().size() + 2 && src.substr(0, 2) == "r#" &&
           src.substr(2) == t.text();
  }
  if (t.is_punct()) return src.size() == 1 && src[0] == t.punct_char();
  return src == t.text();
}

bool Printer::doc_comment_span(const Span& s) const {
  if (!in_file(s) || s.hi - s.lo < 3) return false;
  std::string_view src = text_.substr(s.lo, 3);
  return src == "///" || src == "//!" || src == "/**" || src == "/*!";
}

bool Printer::group_from_file(TokenTree t, const Span& s) const {
  if (!in_file(s) || s.hi - s.lo < 2) return false;
  return text_[s.lo] == open_char(t.delimiter()) && text_[s.hi - 1] == close_char(t.delimiter());
}

void Printer::open_group(TokenTree t) {
  const Delimiter d = t.delimiter();
  const TokenView contents = t.stream();
  if (d == Delimiter::None) {
    // Invisible delimiters print nothing.
    stack_.push_back(Frame{contents.begin(), contents.end(), t, 0, false, false, false});
    return;
  }
  const Span span = t.byte_span();
  if (d == Delimiter::Bracket && doc_comment_span(span)) {
    Shape s;
    s.kind = Shape::Kind::Close;
    s.delimiter = Delimiter::Bracket;
    s.attribute_end = true;
    s.line_comment = text_.substr(span.lo, 2) == "//";
    if (span.lo != last_doc_lo_ || span.hi != last_doc_hi_) source_piece(span.lo, span.hi, s);
    last_doc_lo_ = span.lo;
    last_doc_hi_ = span.hi;
    return;
  }
  const bool attribute =
      d == Delimiter::Bracket && prev_.kind == Shape::Kind::Punct &&
      (prev_.ch == '#' ||
       (prev_.ch == '!' && prev2_.kind == Shape::Kind::Punct && prev2_.ch == '#'));
  Shape s;
  s.kind = Shape::Kind::Open;
  s.delimiter = d;
  const bool source = group_from_file(t, span);
  if (source) {
    source_piece(span.lo, span.lo + 1, s);
  } else {
    char c = open_char(d);
    made_piece(std::string_view(&c, 1), s, in_file(span) ? span.lo : kNone);
  }
  stack_.push_back(Frame{contents.begin(), contents.end(), t, span.hi, source,
                         d == Delimiter::Brace, attribute});
}

void Printer::close_group(const Frame& f) {
  const Delimiter d = f.group->delimiter();
  if (d == Delimiter::None) return;
  Shape s;
  s.kind = Shape::Kind::Close;
  s.delimiter = d;
  s.attribute_end = f.attribute;
  if (f.source) {
    source_piece(f.hi - 1, f.hi, s);
  } else {
    // The closing brace of a block goes on its own line: the frame is gone,
    // so the depth is already that of the block's own line.
    char c = close_char(d);
    const Span span = f.group->byte_span();
    made_piece(std::string_view(&c, 1), s, in_file(span) ? span.hi - 1 : kNone);
  }
}

void Printer::leaf(TokenTree t) {
  Shape s;
  switch (t.kind()) {
    case TokenTree::Kind::Ident:
      s.kind = Shape::Kind::Ident;
      s.keyword = !t.is_raw() && keyword_opens_operand(t.text());
      s.is_else = !t.is_raw() && t.text() == "else";
      break;
    case TokenTree::Kind::Punct:
      s.kind = Shape::Kind::Punct;
      s.ch = t.punct_char();
      s.joint = t.spacing() == Spacing::Joint;
      break;
    default:
      s.kind = Shape::Kind::Literal;
      break;
  }
  const Span span = t.byte_span();
  if (t.is_punct('\'') && in_file(span) && span.hi - span.lo > 1 && text_[span.lo] == '\'') {
    // The `'` of a lifetime from the file: the identifier that comes next,
    // with the same span, copies the whole lifetime.
    return;
  }
  if (leaf_from_file(t, span)) {
    source_piece(span.lo, span.hi, s);
    return;
  }
  if (t.is_punct() && (t.punct_char() == '#' || t.punct_char() == '!') && doc_comment_span(span)) {
    // The `#` (and `!`) of a doc comment: the comment is printed with its
    // brackets, which come next with the same span.
    return;
  }
  const uint32_t at = in_file(span) ? span.lo : kNone;
  if (t.is_ident()) {
    if (t.is_raw()) {
      made_piece(t.ident_string(), s, at);
    } else {
      made_piece(t.text(), s, at);
    }
  } else if (t.is_punct()) {
    char c = t.punct_char();
    made_piece(std::string_view(&c, 1), s, at);
  } else {
    made_piece(t.text(), s, at);
  }
}

// Fills in what a piece's neighbours decide about it.
Shape Printer::classify(Shape s) {
  using K = Shape::Kind;
  if (s.kind != K::Punct) return s;
  const Shape& p = prev_;
  const bool after_operand = (p.kind == K::Ident && !p.keyword) || p.kind == K::Literal ||
                             (p.kind == K::Close) ||
                             (p.kind == K::Punct && p.generic && p.ch == '>');
  s.path_sep = s.ch == ':' && p.kind == K::Punct && p.ch == ':' && p.joint;
  if (s.ch == '!' && p.kind == K::Ident && !p.keyword) {
    s.macro_bang = true;
  } else if ((s.ch == '!' || s.ch == '-' || s.ch == '*' || s.ch == '&') && !after_operand &&
             !(p.kind == K::Punct && p.joint)) {
    s.unary = true;
  }
  if (s.ch == '<' && !(p.kind == K::Punct && p.joint) &&
      ((p.kind == K::Ident && !p.keyword) || (p.kind == K::Punct && p.ch == ':'))) {
    s.generic = true;
    ++angle_depth_;
  } else if (s.ch == '>' && angle_depth_ > 0 &&
             !(p.kind == K::Punct && p.joint && (p.ch == '-' || p.ch == '='))) {
    s.generic = true;
    --angle_depth_;
  }
  return s;
}

void Printer::append(std::string_view piece) {
  if (piece.size() > out_.capacity() - out_.size() && piece.size() > (size_t{1} << 16)) {
    out_.reserve(out_.size() + piece.size() + piece.size() / 64 + (size_t{1} << 16));
  }
  out_.append(piece);
}

void Printer::remember(const Shape& s) {
  prev2_ = prev_;
  prev_ = s;
}

bool Printer::replaced(uint32_t lo) {
  // An item whose expansion stands for its text, where the output copies the
  // file's text across it (a piece met after the macro's own tokens, such as
  // the handler's name in a call, is not part of that run).
  while (next_nested_ < place_.nested.size() && cursor_ != kNone) {
    const Replacement& r = place_.nested[next_nested_];
    if (lo < r.lo || cursor_ > r.hi) break;
    if (lo < r.hi) {
      if (!nested_printed_) {
        gap(cursor_, r.lo);
        append(r.text);
        nested_printed_ = true;
        cursor_ = r.hi;
        Shape end;
        end.kind = Shape::Kind::Close;
        end.delimiter = Delimiter::Brace;
        remember(end);
      }
      return true;
    }
    ++next_nested_;
    nested_printed_ = false;
  }
  return false;
}

void Printer::source_piece(uint32_t lo, uint32_t hi, Shape shape) {
  if (replaced(lo)) return;
  shape = classify(shape);
  if (cursor_ != kNone && lo >= cursor_) {
    gap(cursor_, lo);
  } else {
    separate(shape);
  }
  append(text_.substr(lo, hi - lo));
  cursor_ = hi;
  remember(shape);
}

void Printer::made_piece(std::string_view text, Shape shape, uint32_t at) {
  // A token of the file printed otherwise than as written (a literal whose
  // CR LF the lexer read as LF): inside a replaced item, it goes with it.
  if (at != kNone && replaced(at)) return;
  shape = classify(shape);
  separate(shape);
  out_.append(text);
  cursor_ = kNone;
  remember(shape);
}

// The file's text between two pieces that the output has in file order.
void Printer::gap(uint32_t a, uint32_t b) {
  if (a >= b) return;
  uint32_t t0 = static_cast<uint32_t>(skip_trivia(text_.substr(0, b), a));
  if (t0 == b) {
    append(text_.substr(a, b - a));
    return;
  }
  // The output leaves out the tokens [t0, t1) (the macro's own attributes):
  // cut them out.
  uint32_t t1 = b;
  while (t1 > t0 && is_space(text_[t1 - 1])) --t1;
  LexOptions opaque;
  opaque.opaque_braces = true;
  if (Result<TokenStream> left = lex_file_range(file_, edition_, t0, b, opaque)) {
    for (TokenTree t : *left) t1 = t.byte_span().hi;
  }
  const uint32_t line_lo = file_.line_start(t0);
  const uint32_t line_hi = file_.line_end(t1);
  auto blank = [&](uint32_t x, uint32_t y) {
    for (uint32_t i = x; i < y; ++i) {
      if (!is_blank(text_[i])) return false;
    }
    return true;
  };
  uint32_t after_line = line_hi;
  if (after_line < size_ && text_[after_line] == '\r') ++after_line;
  if (after_line < size_ && text_[after_line] == '\n') ++after_line;
  if (blank(line_lo, t0) && blank(t1, line_hi) && after_line <= b && line_hi < size_) {
    // They stood alone on their lines: the lines go.
    if (line_lo >= a) {
      out_.append(text_.substr(a, line_lo - a));
      out_.append(text_.substr(after_line, b - after_line));
    } else {
      // The indentation before them is printed already; so is the next
      // line's, in effect.
      uint32_t k = after_line;
      while (k < b && is_blank(text_[k])) ++k;
      out_.append(text_.substr(k, b - k));
    }
    return;
  }
  out_.append(text_.substr(a, t0 - a));
  uint32_t k = t1;
  while (k < b && is_blank(text_[k])) ++k;
  out_.append(text_.substr(k, b - k));
}

bool Printer::on_lines() const {
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->group && it->group->delimiter() == Delimiter::None) continue;
    return it->block;
  }
  return true;
}

size_t Printer::block_depth() const {
  size_t depth = 0;
  for (const Frame& f : stack_) {
    if (f.group && f.block && !f.source) ++depth;
  }
  return depth;
}

void Printer::newline(int blank_lines, size_t depth) {
  // No trailing blanks on the line that ends.
  while (!out_.empty() && is_blank(out_.back())) out_.pop_back();
  for (int i = 0; i < blank_lines; ++i) out_ += place_.newline;
  out_ += place_.newline;
  out_ += place_.indent;
  for (size_t i = 0; i < depth; ++i) out_ += "    ";
}

// Line breaks and spacing before a piece that does not continue the file's
// text where the previous piece left it.
void Printer::separate(const Shape& next) {
  using K = Shape::Kind;
  const Shape& p = prev_;
  if (p.kind == K::Start) return;
  if (p.line_comment) {
    // Whatever comes next would be part of the comment.
    newline(0, block_depth());
    return;
  }
  const bool top = stack_.size() == 1;
  if (on_lines()) {
    const bool closes_block = next.kind == K::Close && next.delimiter == Delimiter::Brace;
    if (closes_block) {
      // The frame of the block is already gone.
      if (!(p.kind == K::Open && p.delimiter == Delimiter::Brace)) newline(0, block_depth());
      return;
    }
    if (p.kind == K::Open && p.delimiter == Delimiter::Brace) {
      newline(0, block_depth());
      return;
    }
    if (p.kind == K::Punct && p.ch == ';') {
      newline(top ? 1 : 0, block_depth());
      return;
    }
    if (p.kind == K::Close && p.delimiter == Delimiter::Brace && !p.attribute_end) {
      const bool continues = (next.kind == K::Punct && (next.ch == '.' || next.ch == '?' ||
                                                        next.ch == ';' || next.ch == ',')) ||
                             next.kind == K::Close || next.is_else;
      if (!continues) {
        newline(top ? 1 : 0, block_depth());
        return;
      }
    }
    if (p.attribute_end) {
      newline(0, block_depth());
      return;
    }
  }
  bool space = true;
  if (p.kind == K::Open) {
    space = p.delimiter == Delimiter::Brace;
  } else if (next.kind == K::Close) {
    space = next.delimiter == Delimiter::Brace;
  } else if (p.kind == K::Punct && p.joint) {
    // `::`, `->`, `'a`: the characters go together; `/` then `/` or `*`
    // would start a comment.
    space = p.ch == '/' && next.kind == K::Punct && (next.ch == '/' || next.ch == '*');
  } else if (next.kind == K::Punct && (next.ch == ',' || next.ch == ';' || next.ch == '.' ||
                                       next.ch == '?' || next.ch == ':' || next.macro_bang)) {
    space = false;
  } else if (p.kind == K::Punct && (p.ch == '.' || p.ch == '#' || p.unary || p.path_sep)) {
    space = false;
  } else if (next.kind == K::Punct && next.generic) {
    space = false;
  } else if (p.kind == K::Punct && p.generic && p.ch == '<') {
    space = false;
  } else if (next.kind == K::Open && next.delimiter != Delimiter::Brace &&
             ((p.kind == K::Ident && !p.keyword) || p.kind == K::Close || p.macro_bang ||
              (p.kind == K::Punct && p.generic))) {
    space = false;
  }
  if (space) out_ += ' ';
}

}  // namespace

std::string print_expansion(const TokenStream& output, const SourceText& file, Edition edition,
                            const PrintPlace& place) {
  return Printer(file, edition, place).run(output);
}

std::string indentation_at(const SourceText& file, uint32_t offset) {
  std::string_view text = file.original();
  uint32_t i = file.line_start(offset);
  uint32_t j = i;
  while (j < offset && is_blank(text[j])) ++j;
  return std::string(text.substr(i, j - i));
}

}  // namespace tamblor::cli
