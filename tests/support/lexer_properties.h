// Test helper: the properties that every lexing must have, whatever the
// input, and the comparison of streams as text carries them. The fuzz
// targets (fuzz/) check them on generated input, and the unit tests replay
// the inputs the fuzzers once failed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokens/lexer.h"
#include "tokens/printer.h"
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
  struct Frame {
    TokenView::iterator next;
    TokenView::iterator end;
    Delimiter delimiter;
  };
  std::vector<Frame> stack{{stream.begin(), stream.end(), Delimiter::None}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.end) {
      Delimiter d = f.delimiter;
      stack.pop_back();
      if (!stack.empty() && d != Delimiter::None) {
        out.push_back({FlatToken::Kind::Close, "", Spacing::Alone, d});
      }
      continue;
    }
    const TokenTree t = *f.next;
    ++f.next;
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
          const TokenView contents = t.stream();
          stack.push_back({contents.begin(), contents.end(), t.delimiter()});
        }
        break;
    }
  }
  return out;
}

// Printing `stream` and lexing the text again gives the same tokens: kinds,
// texts, spacing and delimiters (spans aside; invisible groups leave no
// trace in text).
inline Violation check_reprint(TokenView stream) {
  const std::string text = print(stream);
  LexOptions options;
  options.allow_shebang = false;
  Result<TokenStream> again = lex(text, options);
  if (!again) {
    return "printed text does not lex (" + again.error().message + "): " + text.substr(0, 200);
  }
  const std::vector<FlatToken> want = flatten(stream);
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
// contents.
template <class F>
void visit_trees(TokenView stream, F&& f) {
  std::vector<std::pair<TokenView::iterator, TokenView::iterator>> stack{
      {stream.begin(), stream.end()}};
  while (!stack.empty()) {
    auto& [next, end] = stack.back();
    if (next == end) {
      stack.pop_back();
      continue;
    }
    const TokenTree t = *next;
    ++next;
    f(t);
    if (t.is_group()) {
      const TokenView contents = t.stream();
      stack.push_back({contents.begin(), contents.end()});
    }
  }
}

inline std::string where(const Span& s) {
  if (s.placeholder) return "placeholder";
  return std::to_string(s.file) + ":" + std::to_string(s.line) + ":" + std::to_string(s.column) +
         " [" + std::to_string(s.lo) + "," + std::to_string(s.hi) + ") #" +
         std::to_string(s.handle);
}

// --- The lexer.

// Lexing any bytes gives tokens or one error, the same each time, in both
// position modes; tokens print to text that lexes back to them; every span
// lies inside the text.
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
    if (!(e.start == e.end)) return std::string("error with two spans");
    if (e.start.lo > text.size() || e.start.line < 1 || e.start.column < 1) {
      return "error span outside the text: " + where(e.start) + ": " + e.message;
    }
    return std::nullopt;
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
  return check_reprint(*first);
}

}  // namespace tamblor::testing
