// Rust source text to token trees, as the Rust compiler hands them to a
// procedural macro.
#pragma once

#include <cstdint>
#include <string_view>

#include "../base/error.h"
#include "../base/list.h"
#include "../tokens/chars.h"
#include "../tokens/edition.h"
#include "../tokens/source_text.h"
#include "../tokens/text_lexer.h"
#include "../tokens/token_stream.h"

namespace tamblor {

// How lex() reads its source.
struct LexOptions {
  // File index stored in every span.
  uint32_t file = 0;
  // Read the start of the text as the compiler reads a source file's: skip a
  // leading `#!` line that does not start an inner attribute, and then a
  // frontmatter block (`---` fences, which may follow whitespace ending in a
  // line feed).
  bool allow_shebang = true;
  // The edition whose lexical rules apply. Before 2021 an identifier right
  // before `#`, `"` or `'` is only an identifier (`f"x"` is `f` and a
  // string), `c"x"` is `c` and a string, and `'r#a` is the lifetime `'r`,
  // `#` and `a`; from 2024 `#"x"#` and `##` are reserved and refused.
  Edition edition = Edition::k2021;
  // When set, every token and group gets this span instead of its source
  // position (as `TokenStream::from_str` gives every token the call-site span).
  const Span* fixed_span = nullptr;
  // Keep brace groups as opaque groups: their contents are lexed (and their
  // faults reported) but not kept, as the glue hands the library the item's
  // brace groups. The group's span still covers it whole.
  bool opaque_braces = false;
  // With opaque_braces: byte offsets in the source text, ascending. A brace
  // group that holds one of them is kept with its contents instead (and so
  // are the groups around it), so that a reader sees what may matter there
  // and nothing else; an offset inside a comment (a doc comment too) or a
  // string, character or byte literal keeps nothing. The lexer skips a brace
  // group without keeping it and, when the skip reaches such an offset,
  // lexes the group again from its opening: each byte is lexed at most
  // twice.
  const uint32_t* keep_around = nullptr;
  size_t keep_around_count = 0;
  // With opaque_braces: when set, receives the record index of each opaque
  // brace group whose contents start with an inner attribute or an inner
  // doc comment (`#![...]`, `//!`, `/*!`), which only a new lexing of the
  // group shows.
  List<uint32_t>* inner_attribute_groups = nullptr;
  // With opaque_braces: the number of threads that may lex the text. With
  // more than one, the text is first lexed in that many chunks at once,
  // keeping nothing, to find its brace groups, which the lexing then steps
  // over instead of lexing them (a fault anywhere, and the chunks' lexing is
  // only dropped: the lexing itself reports it, as without threads). The
  // stream is the same either way.
  size_t threads = 1;
  // When set and the lexing fails, receives the trees lexed before the
  // fault: every group closed by then whole (its span up to and including
  // its closing delimiter), each group still open with the span of its
  // opening delimiter alone. For a report of the fault, which lexes again
  // with this set (and without opaque_braces, so that nothing is skipped).
  TokenStream* tokens_before_failure = nullptr;
};

// Lexes `source` as the compiler does for `options.edition`: a byte order
// mark is dropped and CR LF read as LF; identifiers and lifetimes are normalized to
// NFC; a lifetime is a joint `'` and an identifier, both spanning the whole
// lifetime; a doc comment is `#` (and `!` when inner) and a bracketed
// `doc = "..."`, every token spanning the comment; a punctuation character is
// joint when the next character starts another punctuation token.
//
// Spans: `lo`/`hi` are byte offsets in `source`; `line`/`column` give the
// first character and `end_line`/`end_column` the position just after the
// last one, 1-based, columns counted in characters (as `Span::start()` and
// `Span::end()` give them). A group spans from its opening delimiter to just
// after its closing one.
//
// On failure, the error's message is the compiler's description of the first
// fault and its span points where the compiler points (or is `fixed_span`
// when that is set). For a mismatched closing delimiter, `start` is the
// unclosed opening delimiter and `end` the closing one, which the compiler
// both marks.
//
// The stream keeps a copy of `source`, to which its tokens' texts and
// positions refer.
Result<TokenStream> lex(std::string_view source, const LexOptions& options = {});

// The same for the text [lo, hi) of `source` (made from valid UTF-8), with
// positions in the whole text; the stream holds a reference to `source`.
// Spans carry the source's file index, not `options.file`.
Result<TokenStream> lex(const SourceText& source, uint32_t lo, uint32_t hi,
                        const LexOptions& options = {});

// The offset of the first character of `text` from `i` on that is neither
// whitespace nor part of a comment other than a doc comment (the end of
// `text` inside an unterminated comment): the trivia between two tokens.
size_t skip_trivia(std::string_view text, size_t i);

// This lexer as a TextLexer: the text lexed without a shebang line, every
// token at the given span.
TextLexer own_text_lexer();

}  // namespace tamblor
