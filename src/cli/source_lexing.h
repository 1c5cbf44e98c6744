// Lexing a part of the file being expanded, as the whole file was lexed.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "front/lexer.h"
#include "tokens/edition.h"
#include "tokens/source_text.h"
#include "tokens/token_stream.h"

namespace tamblor::cli {

// Lexes the bytes [lo, hi) of `file` (original offsets, at token
// boundaries) as `edition` reads them, every token with its span in the
// file; at the file's start, with its shebang line and frontmatter.
// `options` says how (its keep_around offsets are in the lexer's text).
inline Result<TokenStream> lex_file_range(const SourceText& file, Edition edition, uint32_t lo,
                                          uint32_t hi, LexOptions options = {}) {
  options.allow_shebang = lo == 0;
  options.edition = edition;
  return lex(file, file.text_offset(lo), file.text_offset(hi), options);
}

}  // namespace tamblor::cli
