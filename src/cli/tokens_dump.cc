#include "cli/tokens_dump.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "front/lexer.h"
#include "front/printer.h"
#include "front/unicode.h"

namespace tamblor::cli {
namespace {

// All of the file `path`, open as `in`: read at once when it is a regular
// file, so that the text is held once.
std::string read_all(const std::string& path, std::ifstream& in) {
  std::string text;
  std::error_code ec;
  const uintmax_t size =
      std::filesystem::is_regular_file(path, ec) ? std::filesystem::file_size(path, ec) : 0;
  if (!ec && size > 0) {
    text.resize(static_cast<size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(size));
    text.resize(static_cast<size_t>(in.gcount()));
    if (in.peek() == std::char_traits<char>::eof()) return text;
    in.clear();
  }
  // Not a regular file (a pipe), or one that grew.
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return text + std::move(buffer).str();
}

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
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(err, "%s: error: cannot read file: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }
  std::string text = read_all(path, in);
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
    std::fprintf(err, "%s:%u:%u: error: %s\n", path.c_str(), e.start.line, e.start.column,
                 e.message.c_str());
    return 2;
  }
  bool written = true;
  dump_tokens(*tokens, [&](std::string_view piece) {
    written = written && std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
  });
  return written && std::fflush(out) == 0 ? 0 : 2;
}

void dump_macro_call(std::string& out, const Span& call_site, TokenView attr, TokenView item) {
  out += "call_site " + span_range(call_site) + "\nattr\n";
  dump_trees(out, attr);
  out += "item\n";
  dump_trees(out, item);
  out += "end\n";
}

}  // namespace tamblor::cli
