// Source positions carried by every token tree.
#pragma once

#include <cstdint>

namespace tamblor {

// Where a token came from. A span is either a source position or the
// compiler's placeholder span, which covers no source text. A span that came
// from the compiler also carries the host's handle for it, so that a token
// built on the C++ side can be given back exactly the span the host gave us.
struct Span {
  // `handle` of a span that the host did not give.
  static constexpr uint32_t kNoHandle = UINT32_MAX;

  // The host's handle for this span; kNoHandle when the span was made here
  // (by the lexer of the command-line tool or by a test).
  uint32_t handle = kNoHandle;
  // True for the compiler's placeholder span.
  bool placeholder = false;
  // Index of the source file in the host's file table.
  uint32_t file = 0;
  // Byte range [lo, hi) in the file.
  uint32_t lo = 0;
  uint32_t hi = 0;
  // 1-based line and column where the span starts, and of the position just
  // after its last character (as the compiler's `Span::end` gives it); 0 when
  // unknown.
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t end_line = 0;
  uint32_t end_column = 0;

  // The compiler's placeholder span.
  static constexpr Span make_placeholder() {
    Span s;
    s.placeholder = true;
    return s;
  }

  // A span that only carries a host handle.
  static constexpr Span from_handle(uint32_t handle, bool placeholder) {
    Span s;
    s.handle = handle;
    s.placeholder = placeholder;
    return s;
  }

  // True when the span points at source text (is not the placeholder span).
  constexpr bool has_source_position() const { return !placeholder; }

  // The span from the start of `this` to the end of `other` (same file).
  constexpr Span join(const Span& other) const {
    Span s = *this;
    s.hi = other.hi;
    s.end_line = other.end_line;
    s.end_column = other.end_column;
    return s;
  }

  // Equal when every field is.
  friend constexpr bool operator==(const Span&, const Span&) = default;
};

}  // namespace tamblor
