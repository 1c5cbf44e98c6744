#include "cli/tokens_dump.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/file_read.h"
#include "cli/output.h"
#include "front/lexer.h"
#include "front/printer.h"
#include "front/unicode.h"

namespace tamblor::cli {
namespace {

std::string span_range(const Span& s) { return std::to_string(s.lo) + ".." + std::to_string(s.hi); }

// The trees of `stream`, one line each, indented by their depth.
void dump_trees(std::string& out, TokenView stream) {
  struct Frame {
    TokenView::iterator next;
    TokenView::iterator end;
    size_t depth;
  };
  std::vector<Frame> stack{{stream.begin(), stream.end(), 1}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.end) {
      stack.pop_back();
      continue;
    }
    const TokenTree t = *f.next;
    ++f.next;
    const size_t depth = f.depth;
    out.append(2 * depth, ' ');
    if (t.is_group()) {
      static constexpr const char* kNames[] = {"()", "[]", "{}", "none"};
      out += "group ";
      out += kNames[static_cast<int>(t.delimiter())];
      out += " " + span_range(t.span()) + "\n";
      const TokenView contents = t.stream();
      stack.push_back(Frame{contents.begin(), contents.end(), depth + 1});
    } else if (t.is_ident()) {
      out += "ident " + t.ident_string() + " " + span_range(t.span()) + "\n";
    } else if (t.is_punct()) {
      out += "punct ";
      out += t.punct_char();
      out += t.spacing() == Spacing::Joint ? " joint " : " alone ";
      out += span_range(t.span()) + "\n";
    } else {
      out += "literal ";
      out += t.text();
      out += " " + span_range(t.span()) + "\n";
    }
  }
}

}  // namespace

int run_tokens_dump(const std::string& path, std::FILE* out, std::FILE* err, Edition edition) {
  // A regular file only (or `-`, standard input), refused before it is read
  // when it is larger than the lexer's 32-bit offsets can hold.
  std::string text;
  const std::optional<ReadFailure> failure =
      path == "-" ? read_descriptor(0, text) : read_regular_file(path, text);
  if (failure) {
    write(err, path + ": error: cannot read file: " + failure->message + "\n");
    return 2;
  }
  Result<TokenStream> tokens = TokenStream();
  LexOptions options;
  options.edition = edition;
  if (find_invalid_utf8(text) != std::string::npos) {
    // The lexer reports where, without reading further.
    tokens = lex(text, options);
  } else {
    // The lexed stream refers to the text, which it takes over.
    const SourceRef source(SourceText::create(std::move(text), 0));
    tokens = lex(*source.get(), 0, static_cast<uint32_t>(source->text().size()), options);
  }
  if (!tokens) {
    const Error& e = tokens.error();
    write(err, path + ":" + std::to_string(e.start.line) + ":" + std::to_string(e.start.column) +
                   ": error: " + e.message + "\n");
    return 2;
  }
  // After a failed write the dump stops; finish_output reports it.
  bool written = true;
  dump_tokens(*tokens, [&](std::string_view piece) { written = written && write(out, piece); });
  return written ? 0 : 2;
}

void dump_macro_call(std::string& out, const Span& call_site, TokenView attr, TokenView item) {
  out += "call_site " + span_range(call_site) + "\nattr\n";
  dump_trees(out, attr);
  out += "item\n";
  dump_trees(out, item);
  out += "end\n";
}

}  // namespace tamblor::cli
