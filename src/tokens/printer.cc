/*
 * Turns a token stream into text in two ways: source-like text whose spacing follows the tokens,
 * and an indented listing with a line and a position for each token. Both walk nested groups with
 * an explicit stack of frames, so deep nesting uses heap memory rather than the call stack. A
 * frame is popped once its index reaches the end of its stream, and that is when the group's
 * closing text is written.
 */
#include "tokens/printer.h"

#include <vector>

namespace tamblor {
namespace {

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

// `index` is the next token to visit. The stream is borrowed and must outlive the walk. The
// outermost frame has delimiter None, as nothing closes it.
struct Frame {
  const TokenStream* stream;
  size_t index;
  Delimiter delimiter;
};

}  // namespace

std::string print(const TokenStream& stream) {
  std::string out;
  std::vector<Frame> stack{{&stream, 0, Delimiter::None}};
  // What the next token must be separated from: nothing (start of the text or
  // of a group), a joint punctuation character, or anything else.
  enum class Prev { Start, Joint, Alone } prev = Prev::Start;
  // Meaningful only while `prev` is Joint.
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
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.index == f.stream->size()) {
      // Copied first because pop_back destroys the frame `f` refers to.
      Delimiter d = f.delimiter;
      stack.pop_back();
      if (!stack.empty() && d != Delimiter::None) {
        out += close_text(d);
        prev = Prev::Alone;
      }
      continue;
    }
    // The index moves on before a group is pushed, because push_back may reallocate and leave `f`
    // dangling. `t` refers into the stream, not the stack, so it stays usable.
    const TokenTree& t = (*f.stream)[f.index++];
    // Invisible delimiters are not text; their contents are separated.
    if (!t.is_group(Delimiter::None) || t.is_opaque()) separate(t);
    switch (t.kind()) {
      case TokenTree::Kind::Ident:
        out += t.ident_string();
        prev = Prev::Alone;
        break;
      case TokenTree::Kind::Literal:
        out += t.text();
        prev = Prev::Alone;
        break;
      case TokenTree::Kind::Punct:
        out += t.punct_char();
        // A joint `+` before `=` prints as `+=`, an alone one as `+ =`.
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
        // For None `prev` is left as it was, so the first token inside is spaced against the one
        // before the group: `a` and an invisible group holding `b` print as `a b`.
        if (t.delimiter() != Delimiter::None) {
          out += open_text(t.delimiter());
          prev = Prev::Start;
        }
        stack.push_back({&t.stream(), 0, t.delimiter()});
        break;
    }
  }
  return out;
}

std::string dump_tokens(const TokenStream& stream) {
  std::string out;
  dump_tokens(stream, [&out](std::string_view piece) { out += piece; });
  return out;
}

void dump_tokens(const TokenStream& stream, PieceSink sink) {
  // The size is tested between tokens, so a piece can exceed 64 KiB by the last token's line. The
  // buffer is reused after each call, so a sink that keeps the text must copy it.
  constexpr size_t kChunk = 1 << 16;
  std::string out;
  std::vector<Frame> stack{{&stream, 0, Delimiter::None}};
  while (!stack.empty()) {
    if (out.size() >= kChunk) {
      sink(out);
      out.clear();
    }
    Frame& f = stack.back();
    if (f.index == f.stream->size()) {
      stack.pop_back();
      if (!stack.empty()) {
        // After the pop the depth is that of the group's own line, so `end` lines up with it. The
        // outermost stream gets no `end`.
        out.append(2 * (stack.size() - 1), ' ');
        out += "end\n";
      }
      continue;
    }
    const TokenTree& t = (*f.stream)[f.index++];
    out.append(2 * (stack.size() - 1), ' ');
    switch (t.kind()) {
      case TokenTree::Kind::Ident:
        out += "ident ";
        out += t.ident_string();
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
        stack.push_back({&t.stream(), 0, t.delimiter()});
        break;
    }
  }
  // Hands over the remainder; for an empty stream the sink is not called at all.
  if (!out.empty()) sink(out);
}

}  // namespace tamblor
