// Prints a macro's output back into the file its input came from: what the
// output took from the file is copied from the file's text (layout and
// comments included), what the macro made is printed as readable Rust.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tokens/edition.h"
#include "tokens/source_text.h"
#include "tokens/token_stream.h"

namespace tamblor::cli {

// Text that stands for the bytes [lo, hi) of the file wherever the output
// copies them (the expansion of an item inside the expanded item).
struct Replacement {
  uint32_t lo = 0;
  uint32_t hi = 0;
  std::string text;
};

// Where in the file the output of one macro call goes.
struct PrintPlace {
  // Where the replaced text starts in the file (the item's first attribute);
  // the output is printed as if it followed the file's text before it.
  uint32_t start = 0;
  // Indentation of the line that holds `start`.
  std::string indent;
  // The line break of generated lines: the file's own.
  std::string newline = "\n";
  // Sorted by position, not overlapping.
  std::vector<Replacement> nested;
};

// The text of `output` in place of the item at `place`:
// - a run of tokens with spans from `file` (read as `edition`) is copied
//   from the file, with
//   what lies between them when that is only whitespace and comments;
//   where the output leaves out some of the file's tokens (the macro's own
//   attribute), those are cut out, with their line when they stood alone
//   on it;
// - a token made by the macro is printed as Rust code: items and
//   attributes start lines, a blank line parts items, brace groups are
//   blocks with their contents indented by four spaces.
std::string print_expansion(const TokenStream& output, const SourceText& file, Edition edition,
                            const PrintPlace& place);

// The indentation (spaces and tabs) at the start of the line holding byte
// `offset`.
std::string indentation_at(const SourceText& file, uint32_t offset);

}  // namespace tamblor::cli
