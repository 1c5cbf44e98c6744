// A fault the lexer found, reported as the compiler reports it: the error
// code, every span it marks with its label, and its notes.
#pragma once

#include "base/error.h"
#include "cli/diagnostic_render.h"
#include "tokens/edition.h"
#include "tokens/source_text.h"

namespace tamblor::cli {

// The diagnostic for `e`, the first fault found lexing `file` as `edition`
// reads it. A fault of the delimiters lexes the file again, to find its
// groups as the compiler's lexer tracks them.
Diagnostic lex_error_diagnostic(const SourceText& file, Edition edition, const Error& e);

}  // namespace tamblor::cli
