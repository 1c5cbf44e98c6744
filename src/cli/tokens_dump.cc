#include "cli/tokens_dump.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tokens/lexer.h"
#include "tokens/printer.h"

namespace tamblor::cli {

int run_tokens_dump(const std::string& path, std::FILE* out, std::FILE* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(err, "%s: error: cannot read file: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = std::move(buffer).str();
  Result<TokenStream> tokens = lex(text);
  if (!tokens) {
    const MacroError& e = tokens.error();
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

}  // namespace tamblor::cli
