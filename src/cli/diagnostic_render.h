// Error messages in the forms the Rust compiler prints them: the human form
// (`error: ...`, ` --> FILE:LINE:COL`, the source lines with a gutter and
// carets) and one JSON object per diagnostic (`--error-format=json`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/span.h"
#include "tokens/source_text.h"

namespace tamblor::cli {

// One error, as the expander reports it.
struct Diagnostic {
  // "error" or "warning".
  std::string level = "error";
  std::string message;
  // The compiler's error code (`E0583`), or empty.
  std::string code;
  // The primary span, in the file; none for a fault of the whole file.
  std::optional<Span> span;
  // The primary span's label, drawn after its carets.
  std::optional<std::string> label;
  // The attribute macro call whose output the error comes from: the text
  // form ends with the compiler's note naming the macro, and the JSON form
  // gives the primary span its `expansion` (the call site, the macro's name
  // and where the macro is defined), as the compiler does.
  struct MacroCall {
    Span call_site;
    // The attribute's path as written.
    std::string path;
  };
  std::optional<MacroCall> macro_call;
  // `= help: ...` lines, then `= note: ...` lines.
  std::vector<std::string> helps;
  std::vector<std::string> notes;
  // More spans, not drawn, given in the JSON form (with `is_primary` false).
  std::vector<Span> secondary;
  // Every span with its label, in the compiler's order (labels as they were
  // added, then the primary spans that have none), for a diagnostic that
  // marks several places: the human form draws them all, the JSON form
  // lists them in this order. When set, `span` is the first primary span
  // in the file (where the ` --> ` line points) and `label` is unused.
  struct SpanLabel {
    Span span;
    bool primary = false;
    std::optional<std::string> label;
  };
  std::vector<SpanLabel> labels;
  // A replacement the compiler suggests, short enough that the human form
  // shows it as a label (`help: MESSAGE: `TEXT``, after the others); the
  // JSON form gives it as a `help` child after the notes.
  struct Suggestion {
    std::string message;
    Span span;
    std::string replacement;
    std::string applicability = "MaybeIncorrect";
  };
  std::vector<Suggestion> suggestions;
};

// The human form, ending with an empty line as the compiler's does, for the
// file named `name` whose source lines `file` gives; in the compiler's
// colours (ANSI sequences) when `colour`. Lines wider than the compiler's
// 140 columns are cut to one window around the spans, `...` marking each
// cut.
std::string render_human(const Diagnostic& d, std::string_view name, const SourceText& file,
                         bool colour = false);

// One line of JSON with the compiler's fields (`message`, `code`, `level`,
// `spans`, `children`, `rendered`), ending with a line feed. An error
// code's explanation is the compiler's text for it where the expander
// knows it (error_codes.inc).
std::string render_json(const Diagnostic& d, std::string_view name, const SourceText& file);

// One of the two, as `json` says.
std::string render(const Diagnostic& d, std::string_view name, const SourceText& file, bool json,
                   bool colour = false);

}  // namespace tamblor::cli
