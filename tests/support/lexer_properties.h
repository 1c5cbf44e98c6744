// Test helper: the properties that every lexing must have, whatever the
// input, and the comparison of streams as text carries them. The fuzz
// targets (fuzz/) check them on generated input, and the unit tests replay
// the inputs the fuzzers once failed on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/lexer.h"
#include "front/printer.h"
#include "tokens/source_text.h"
#include "tokens/token_stream.h"

namespace tamblor::testing {

// A broken property, described; nullopt when every property holds.
using Violation = std::optional<std::string>;

// --- Streams compared as text would carry them.

// One token of a stream with invisible groups dissolved into their contents,
// opaque groups shown as empty braces, and spans left out.
struct FlatToken {
  enum class Kind : uint8_t { Ident, Punct, Literal, Open, Close };
  Kind kind;
  std::string text;
  Spacing spacing = Spacing::Alone;
  Delimiter delimiter = Delimiter::None;

  friend bool operator==(const FlatToken&, const FlatToken&) = default;
};

inline std::string describe(const FlatToken& t) {
  switch (t.kind) {
    case FlatToken::Kind::Ident:
      return "ident " + t.text;
    case FlatToken::Kind::Literal:
      return "literal " + t.text;
    case FlatToken::Kind::Punct:
      return std::string("punct ") + t.text + (t.spacing == Spacing::Joint ? " joint" : " alone");
    case FlatToken::Kind::Open:
      return "open " + std::to_string(static_cast<int>(t.delimiter));
    case FlatToken::Kind::Close:
      return "close " + std::to_string(static_cast<int>(t.delimiter));
  }
  return "?";
}

inline std::vector<FlatToken> flatten(TokenView stream) {
  std::vector<FlatToken> out;
  // The groups being walked: where their records end, and their delimiters.
  std::vector<std::pair<uint32_t, Delimiter>> open;
  auto close_groups = [&](uint32_t at) {
    while (!open.empty() && open.back().first == at) {
      if (open.back().second != Delimiter::None) {
        out.push_back({FlatToken::Kind::Close, "", Spacing::Alone, open.back().second});
      }
      open.pop_back();
    }
  };
  if (stream.empty()) return out;
  const TokenStream& s = *stream.owner();
  for (uint32_t i = stream.begin_index(); i < stream.end_index(); ++i) {
    close_groups(i);
    const TokenTree t = s.tree(i);
    switch (t.kind()) {
      case TokenTree::Kind::Ident:
        out.push_back({FlatToken::Kind::Ident, t.ident_string()});
        break;
      case TokenTree::Kind::Literal:
        out.push_back({FlatToken::Kind::Literal, std::string(t.text())});
        break;
      case TokenTree::Kind::Punct:
        out.push_back({FlatToken::Kind::Punct, std::string(1, t.punct_char()), t.spacing()});
        break;
      case TokenTree::Kind::Group:
        if (t.is_opaque()) {
          out.push_back({FlatToken::Kind::Open, "", Spacing::Alone, t.delimiter()});
          out.push_back({FlatToken::Kind::Close, "", Spacing::Alone, t.delimiter()});
        } else {
          if (t.delimiter() != Delimiter::None) {
            out.push_back({FlatToken::Kind::Open, "", Spacing::Alone, t.delimiter()});
          }
          open.push_back({t.end_index(), t.delimiter()});
        }
        break;
    }
  }
  close_groups(stream.end_index());
  return out;
}

// Printing `stream` and lexing the text again gives the same tokens: kinds,
// texts, spacing and delimiters (spans aside; invisible groups leave no
// trace in text). Source text reads every CR LF as LF, so a literal whose
// text holds one (a CR in the whitespace that a line continuation skips,
// `"\<LF><CR><CR><LF>"` in a file) comes back with LF there, as the compiler
// gives it back when it parses its own printing; the value is the same.
inline Violation check_reprint(TokenView stream) {
  const std::string text = print(stream);
  LexOptions options;
  options.allow_shebang = false;
  Result<TokenStream> again = lex(text, options);
  if (!again) {
    return "printed text does not lex (" + again.error().message + "): " + text.substr(0, 200);
  }
  std::vector<FlatToken> want = flatten(stream);
  for (FlatToken& t : want) {
    if (t.kind != FlatToken::Kind::Literal) continue;
    for (size_t at = t.text.find("\r\n"); at != std::string::npos; at = t.text.find("\r\n", at)) {
      t.text.erase(at, 1);
    }
  }
  const std::vector<FlatToken> got = flatten(*again);
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    if (i < want.size() && i < got.size() && want[i] == got[i]) continue;
    return "printed text lexes differently at token " + std::to_string(i) + ": printed " +
           (i < want.size() ? describe(want[i]) : "nothing") + ", lexed " +
           (i < got.size() ? describe(got[i]) : "nothing") + "; text: " + text.substr(0, 200);
  }
  return std::nullopt;
}

// Calls `f` on every tree of `stream` at any depth, groups before their
// contents (the order of the records).
template <class F>
void visit_trees(TokenView stream, F&& f) {
  if (stream.empty()) return;
  const TokenStream& s = *stream.owner();
  for (uint32_t i = stream.begin_index(); i < stream.end_index(); ++i) f(s.tree(i));
}

inline std::string where(const Span& s) {
  if (s.placeholder) return "placeholder";
  return std::to_string(s.file) + ":" + std::to_string(s.line) + ":" + std::to_string(s.column) +
         " [" + std::to_string(s.lo) + "," + std::to_string(s.hi) + ") #" +
         std::to_string(s.handle);
}

// --- The lexer.

// The error of a failed lexing, or the tokens of a successful one, as text:
// kinds, texts, spacing, delimiters, and every record's span when `spans`.
inline std::string outcome(const Result<TokenStream>& r, bool spans) {
  if (!r) return "error " + r.error().message + " at " + where(r.error().start);
  std::string out;
  for (const FlatToken& t : flatten(*r)) out += describe(t) + "\n";
  if (spans) visit_trees(*r, [&](const TokenTree& t) { out += where(t.span()) + "\n"; });
  return out;
}

// Lexing `text` as the byte range of a larger file gives the same tokens
// and the same error, at the positions of the whole file: offsets moved by
// what precedes the range, lines and the first line's columns too.
inline Violation check_range_lex(std::string_view text, const Result<TokenStream>& alone) {
  if (!alone && alone.error().message == "stream did not contain valid UTF-8") return std::nullopt;
  // A leading byte order mark is dropped only at the start of a file.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  const std::string_view prefix = "/*p*/\n  ";
  const std::string_view suffix = " )";
  auto shifted = [&](Span s) {
    s.lo += static_cast<uint32_t>(prefix.size());
    s.hi += static_cast<uint32_t>(prefix.size());
    if (s.line == 1) s.column += 2;
    if (s.end_line == 1) s.end_column += 2;
    s.line += 1;
    s.end_line += 1;
    return s;
  };
  std::string file(prefix);
  file += text;
  file += suffix;
  const SourceRef source(SourceText::create(std::move(file), 0));
  const uint32_t hi = static_cast<uint32_t>(source->text().size() - suffix.size());
  LexOptions options;
  options.allow_shebang = false;
  const Result<TokenStream> in_file =
      lex(*source.get(), static_cast<uint32_t>(prefix.size()), hi, options);
  // The same text alone, without the shebang line that only a file's start
  // may have.
  Result<TokenStream> plain = lex(text, options);
  if (plain.ok() != in_file.ok()) {
    return "lexing a range " + std::string(in_file ? "succeeds" : "fails") +
           " where lexing the text alone does not: " + outcome(in_file, false);
  }
  if (!plain) {
    const Error& e = plain.error();
    if (in_file.error().message != e.message || !(in_file.error().start == shifted(e.start)) ||
        !(in_file.error().end == shifted(e.end))) {
      return "lexing a range fails otherwise: " + outcome(in_file, false) + " instead of " +
             e.message + " at " + where(shifted(e.start));
    }
    return std::nullopt;
  }
  if (in_file->source() != source.get()) return std::string("a range's stream has another source");
  std::vector<Span> want;
  visit_trees(*plain, [&](const TokenTree& t) { want.push_back(shifted(t.span())); });
  std::vector<Span> got;
  visit_trees(*in_file, [&](const TokenTree& t) { got.push_back(t.span()); });
  if (flatten(*plain) != flatten(*in_file) || want.size() != got.size()) {
    return "lexing a range gives other tokens: " + outcome(in_file, false);
  }
  for (size_t i = 0; i < want.size(); ++i) {
    if (!(want[i] == got[i])) {
      return "record " + std::to_string(i) + " of a range is at " + where(got[i]) + ", not " +
             where(want[i]);
    }
  }
  return std::nullopt;
}

// Lexing with brace groups kept opaque gives the same error, or the same
// tokens with every brace group's contents left out.
inline Violation check_opaque_braces(std::string_view text, const Result<TokenStream>& plain) {
  LexOptions options;
  options.opaque_braces = true;
  const Result<TokenStream> opaque = lex(text, options);
  if (opaque.ok() != plain.ok()) {
    return "with opaque braces lexing " + std::string(opaque ? "succeeds" : "fails") +
           " where it otherwise does not: " + outcome(opaque, false);
  }
  if (!plain) {
    if (opaque.error().message != plain.error().message ||
        !(opaque.error().start == plain.error().start)) {
      return "with opaque braces the error is " + outcome(opaque, false) + ", not " +
             outcome(plain, false);
    }
    return std::nullopt;
  }
  // The plain tokens without the contents of brace groups.
  std::string want;
  uint32_t skip_to = 0;
  visit_trees(*plain, [&](const TokenTree& t) {
    if (t.index() < skip_to) return;
    if (t.is_group(Delimiter::Brace)) {
      skip_to = t.end_index();
      want += "{} " + where(t.span()) + "\n";
    } else {
      want += (t.is_group() ? "group " : std::string(t.text()) + " ") + where(t.span()) + "\n";
    }
  });
  std::string got;
  visit_trees(*opaque, [&](const TokenTree& t) {
    if (t.is_group(Delimiter::Brace)) {
      got += (t.is_opaque() && t.stream().empty() ? "{} " : "{...} ") + where(t.span()) + "\n";
    } else {
      got += (t.is_group() ? "group " : std::string(t.text()) + " ") + where(t.span()) + "\n";
    }
  });
  if (got != want) return "with opaque braces the tokens are\n" + got + "instead of\n" + want;
  if (opaque->size() != plain->size()) return std::string("opaque braces change the tree count");
  return std::nullopt;
}

// Lexing any bytes gives tokens or one error, the same each time, in every
// position mode, for the text alone or as a range of a file, with brace
// groups kept or opaque; tokens print to text that lexes back to them; every
// span lies inside the text.
inline Violation check_lex(std::string_view text) {
  Result<TokenStream> first = lex(text);
  Result<TokenStream> second = lex(text);
  const Span fixed = [] {
    Span s;
    s.file = 7;
    s.line = 3;
    s.column = 4;
    return s;
  }();
  LexOptions fixed_options;
  fixed_options.fixed_span = &fixed;
  Result<TokenStream> at_fixed = lex(text, fixed_options);

  if (first.ok() != second.ok() || first.ok() != at_fixed.ok()) {
    return std::string("lexing is not deterministic (success differs)");
  }
  auto span_inside = [&](const Span& s) {
    return s.lo <= s.hi && s.hi <= text.size() && s.line >= 1 && s.column >= 1 &&
           (s.end_line > s.line || (s.end_line == s.line && s.end_column >= s.column));
  };
  if (!first.ok()) {
    const Error& e = first.error();
    if (e.message.empty()) return std::string("empty error message");
    if (e.message != second.error().message || !(e.start == second.error().start)) {
      return "lexing is not deterministic: " + e.message + " / " + second.error().message;
    }
    if (at_fixed.error().message != e.message) {
      return "the message depends on the position mode: " + e.message + " / " +
             at_fixed.error().message;
    }
    if (!(at_fixed.error().start == fixed) || !(at_fixed.error().end == fixed)) {
      return std::string("an error under a fixed span is elsewhere");
    }
    // Only a mismatched delimiter names two places, as the compiler does:
    // the unclosed opening one and, after it, the closing one that ends it.
    const bool two_places = e.message.starts_with("mismatched closing delimiter");
    if (!two_places && !(e.start == e.end)) return std::string("error with two spans");
    if (two_places && (e.end.lo <= e.start.lo || !span_inside(e.end))) {
      return "a mismatched delimiter's closing span is misplaced: " + where(e.end);
    }
    if (e.start.lo > text.size() || e.start.line < 1 || e.start.column < 1) {
      return "error span outside the text: " + where(e.start) + ": " + e.message;
    }
    if (Violation v = check_range_lex(text, first)) return v;
    return check_opaque_braces(text, first);
  }
  if (!(*first == *second)) return std::string("lexing is not deterministic (tokens differ)");
  if (!(flatten(*first) == flatten(*at_fixed))) {
    return std::string("the tokens depend on the position mode");
  }
  Violation bad;
  visit_trees(*first, [&](const TokenTree& t) {
    if (bad) return;
    if (t.is_group(Delimiter::None)) bad = "the lexer made an invisible group";
    if (!span_inside(t.span())) bad = "span outside the text: " + where(t.span());
    if ((t.is_ident() || t.is_literal()) && t.text().empty()) bad = "token without text";
  });
  visit_trees(*at_fixed, [&](const TokenTree& t) {
    if (!bad && !(t.span() == fixed)) bad = "a token under a fixed span has another span";
  });
  if (bad) return bad;
  if (Violation v = check_range_lex(text, first)) return v;
  if (Violation v = check_opaque_braces(text, first)) return v;
  return check_reprint(*first);
}

}  // namespace tamblor::testing
