/*
 * Walks the flat record sequence of a token stream by index and writes it as source text or as an
 * indented listing. A group's contents follow it directly, up to its end index, so each walk keeps
 * a stack of the groups it is inside and closes them when the index reaches their end. Indices
 * count within the owning stream, which lets a view of sibling trees be walked in place. The
 * string form of the dump collects the pieces of the streaming form.
 */
#include "front/printer.h"

#include "base/list.h"

namespace tamblor {
namespace {

// An invisible group gives an empty string, so an opaque one prints as its placeholder comment
// alone.
const char* open_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis:
      return "(";
    case Delimiter::Bracket:
      return "[";
    case Delimiter::Brace:
      return "{";
    case Delimiter::None:
      return "";
  }
  return "";
}

const char* close_text(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis:
      return ")";
    case Delimiter::Bracket:
      return "]";
    case Delimiter::Brace:
      return "}";
    case Delimiter::None:
      return "";
  }
  return "";
}

const char* dump_delimiters(Delimiter d) {
  switch (d) {
    case Delimiter::Parenthesis:
      return "()";
    case Delimiter::Bracket:
      return "[]";
    case Delimiter::Brace:
      return "{}";
    case Delimiter::None:
      return "none";
  }
  return "none";
}

void append_position(std::string& out, const Span& span) {
  out += " @";
  out += std::to_string(span.line);
  out += ':';
  out += std::to_string(span.column);
  out += '\n';
}

// A group being walked: where its records end, and its delimiter.
struct Open {
  // An index into the owning stream, one past the group's last record, so it compares directly
  // with the walk's index.
  uint32_t end;
  Delimiter delimiter;
};

}  // namespace

std::string print(TokenView stream) {
  std::string out;
  if (stream.empty()) return out;
  const TokenStream& s = *stream.owner();
  List<Open> open;
  // What the next token must be separated from: nothing (start of the text or
  // of a group), a joint punctuation character, or anything else.
  enum class Prev { Start, Joint, Alone } prev = Prev::Start;
  // Read only while `prev` is Joint, and set in the same step, so a value left from an earlier
  // character does no harm.
  char joint_char = 0;
  auto separate = [&](const TokenTree& next) {
    if (prev == Prev::Alone) {
      out += ' ';
    } else if (prev == Prev::Joint && joint_char == '/' && next.is_punct() &&
               (next.punct_char() == '/' || next.punct_char() == '*')) {
      // `//` or `/*` would start a comment.
      out += ' ';
    }
  };
  auto close_groups = [&](uint32_t at) {
    // Several groups can end at one index: in `((a))` both end right after `a`. The innermost is
    // on top of the stack, so the closing texts come out in nesting order.
    while (!open.empty() && open.back().end == at) {
      if (open.back().delimiter != Delimiter::None) {
        out += close_text(open.back().delimiter);
        // Only a visible delimiter resets the state. After an invisible group the next token is
        // separated according to the last token printed inside it.
        prev = Prev::Alone;
      }
      open.pop_back();
    }
  };
  for (uint32_t i = stream.begin_index(); i < stream.end_index(); ++i) {
    // This must run before the token is looked at: a group ending here gets its closing text, and
    // the spacing state then belongs to that text.
    close_groups(i);
    const TokenTree t = s.tree(i);
    // Invisible delimiters are not text; their contents are separated.
    if (!t.is_group(Delimiter::None) || t.is_opaque()) separate(t);
    switch (t.kind()) {
      case TokenTree::Kind::Ident:
        if (t.is_raw()) out += "r#";
        out += t.text();
        prev = Prev::Alone;
        break;
      case TokenTree::Kind::Literal:
        out += t.text();
        prev = Prev::Alone;
        break;
      case TokenTree::Kind::Punct:
        out += t.punct_char();
        prev = t.spacing() == Spacing::Joint ? Prev::Joint : Prev::Alone;
        joint_char = t.punct_char();
        break;
      case TokenTree::Kind::Group:
        if (t.is_opaque()) {
          // Only the host holds the contents of an opaque group.
          out += open_text(t.delimiter());
          out += "/* opaque */";
          out += close_text(t.delimiter());
          prev = Prev::Alone;
          break;
        }
        if (t.delimiter() != Delimiter::None) {
          out += open_text(t.delimiter());
          // Nothing is put after an opening delimiter, so `f ( a )` prints as `f (a)`. An
          // invisible group leaves `prev` alone, and its first token is separated from whatever
          // stood before the group.
          prev = Prev::Start;
        }
        open.push_back(Open{t.end_index(), t.delimiter()});
        break;
    }
  }
  // The loop closes groups only when it meets a following token, so those that reach the end of
  // the view are closed here.
  close_groups(stream.end_index());
  return out;
}

std::string dump_tokens(TokenView stream) {
  std::string out;
  dump_tokens(stream, [&out](std::string_view piece) { out += piece; });
  return out;
}

namespace {

// A dump line's indentation: two spaces a level up to kDumpIndentLimit
// levels; deeper, the limit's indentation and the depth in brackets, so
// that a dump stays linear in its input however deep the nesting.
constexpr size_t kDumpIndentLimit = 100;

void append_indent(std::string& out, size_t depth) {
  // Depth 100 gives 200 spaces and no number; depth 101 gives the same 200 spaces and then `[101]
  // `.
  if (depth <= kDumpIndentLimit) {
    out.append(2 * depth, ' ');
    return;
  }
  out.append(2 * kDumpIndentLimit, ' ');
  out += "[" + std::to_string(depth) + "] ";
}

}  // namespace

void dump_tokens(TokenView stream, PieceSink sink) {
  if (stream.empty()) return;
  constexpr size_t kChunk = 1 << 16;
  const TokenStream& s = *stream.owner();
  std::string out;
  List<uint32_t> ends;
  auto close_groups = [&](uint32_t at) {
    while (!ends.empty() && ends.back() == at) {
      ends.pop_back();
      // The group is popped first, so its `end` line has the same indentation as its `group` line.
      append_indent(out, ends.size());
      out += "end\n";
    }
  };
  for (uint32_t i = stream.begin_index(); i < stream.end_index(); ++i) {
    // The size is tested between tokens, so no token's line is split across two pieces, and a
    // piece may exceed 64 KiB by what the last step added. The buffer is reused afterwards, so the
    // sink must copy whatever it wants to keep.
    if (out.size() >= kChunk) {
      sink(out);
      out.clear();
    }
    close_groups(i);
    const TokenTree t = s.tree(i);
    append_indent(out, ends.size());
    switch (t.kind()) {
      case TokenTree::Kind::Ident:
        out += "ident ";
        if (t.is_raw()) out += "r#";
        out += t.text();
        append_position(out, t.span());
        break;
      case TokenTree::Kind::Punct:
        out += "punct ";
        out += t.punct_char();
        out += t.spacing() == Spacing::Joint ? " joint" : " alone";
        append_position(out, t.span());
        break;
      case TokenTree::Kind::Literal:
        out += "literal ";
        out += t.text();
        append_position(out, t.span());
        break;
      case TokenTree::Kind::Group:
        out += "group ";
        out += dump_delimiters(t.delimiter());
        append_position(out, t.span());
        ends.push_back(t.end_index());
        break;
    }
  }
  close_groups(stream.end_index());
  // The remainder that never reached the chunk size. The sink is not called for an empty stream.
  if (!out.empty()) sink(out);
}

}  // namespace tamblor
