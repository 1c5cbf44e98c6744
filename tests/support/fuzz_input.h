// Test helper: how the macro entry's fuzz target turns bytes into one call
// of the macro. Shared with the tests that replay what the fuzzer found.
//
// Byte 0 picks the mode (its value modulo 4); the rest is, in modes 0 to 2,
// ATTR 0x00 ITEM [0x00 CONTROL]:
//   0  the attribute text and the item text, lexed with every token at the
//      call-site span (as the compiler's `TokenStream::from_str` gives them);
//   1  the same texts lexed with positions of their own;
//   2  as 1, then the CONTROL bytes rework the item's trees: placeholder or
//      call-site spans, invisible groups around runs of trees, opaque braces;
//   3  the rest is a program that builds both streams tree by tree, so that
//      any nesting of any delimiters, and any span, can be reached.
// Text that does not lex gives no call: the compiler hands over only streams
// that lex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expansion_properties.h"
#include "tokens/lexer.h"
#include "tokens/token_stream.h"

namespace tamblor::testing {

inline Span fuzz_call_site() {
  Span s;
  s.file = 0;
  s.lo = 0;
  s.hi = 1;
  s.line = 1;
  s.column = 1;
  s.end_line = 1;
  s.end_column = 2;
  return s;
}

namespace fuzz_detail {

// Reads bytes one at a time; zero once they run out.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool done() const { return pos_ >= bytes_.size(); }
  uint8_t next() { return done() ? 0 : bytes_[pos_++]; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Rebuilds `stream` applying the control bytes' edits; `counter` numbers the
// trees in pre-order.
inline TokenStream rework(const TokenStream& stream,
                          const std::vector<std::pair<uint8_t, size_t>>& edits, size_t& counter,
                          const Span& call_site) {
  TokenStream out;
  for (size_t i = 0; i < stream.size(); ++i) {
    const size_t number = counter++;
    TokenTree t = stream[i];
    if (t.is_group() && !t.is_opaque()) {
      t.mutable_stream() = rework(t.stream(), edits, counter, call_site);
    }
    size_t wrap = 0;
    for (const auto& [op, at] : edits) {
      if (at != number) continue;
      switch (op % 4) {
        case 0:
          t.set_span(Span::make_placeholder());
          break;
        case 1:
          t.set_span(call_site);
          break;
        case 2:
          wrap = 1 + (op / 4) % 4;
          break;
        case 3:
          if (t.is_group(Delimiter::Brace)) {
            t = TokenTree::opaque_group(Delimiter::Brace, t.span(), TokenTree::kNoOrigin);
          }
          break;
      }
    }
    if (wrap == 0) {
      out.push_back(std::move(t));
      continue;
    }
    // An invisible group around this tree and the next ones at this level
    // (those are reworked as this group's contents, not numbered again).
    TokenStream contents;
    contents.push_back(std::move(t));
    for (size_t k = 1; k < wrap && i + 1 < stream.size(); ++k) contents.push_back(stream[++i]);
    const Span span = contents[0].span();
    out.push_back(TokenTree::group(Delimiter::None, std::move(contents), span));
  }
  return out;
}

// Words that steer the reader into its constructs.
inline constexpr std::string_view kWords[] = {
    "fn",  "pub",   "const", "unsafe", "async", "extern", "crate",   "self",   "super",  "Self",
    "in",  "where", "impl",  "dyn",    "for",   "mut",    "ref",     "box",    "as",     "String",
    "Vec", "u8",    "i32",   "str",    "Box",   "Option", "init_fn", "init",   "invoke", "h",
    "x",   "arg",   "T",     "_",      "std",   "ptr",    "NonNull", "static", "struct", "mod",
    "use", "type",  "true",  "a",      "b",     "u16",    "i8",
};
inline constexpr std::string_view kRawWords[] = {"fn", "x", "init_fn", "String", "Vec", "match"};
inline constexpr char kPuncts[] = ":;,.=<>&*-+!#?@|/$~^%";
inline constexpr std::string_view kLiterals[] = {
    "\"C\"", "1", "0u8", "'c'", "b\"x\"", "r\"s\"", "1.5", "\"a\\\"b\"", "r#\"x\"#", "b'y'",
};
inline constexpr std::string_view kFragments[] = {
    "fn h(x: String) -> String {}",
    "fn h() -> Vec<u8> { }",
    "x: Vec<u8>",
    "-> String",
    "init_fn = init",
    "pub(crate)",
    "#[inline]",
    "where T: Clone",
    "<T>",
    "<'a>",
    "&'a mut [u8; 4]",
    "(a, b): (u8, u8)",
    "<T as Trait>::Out",
    "impl Fn(u8) -> u8",
    "extern \"C\"",
    "...",
    "self",
};

// The spacing the lexer gives: a punctuation character is joint when the
// next token in the text is punctuation other than `'`, except a `/` before
// `/` or `*` (that would open a comment); `'` stays joint to the identifier
// of its lifetime. Invisible groups leave no trace in the text, so the next
// token is looked for through them.
inline TokenStream respace(const TokenStream& stream) {
  const std::vector<FlatToken> flat = flatten(stream);
  std::vector<Spacing> decided;  // one per punctuation character, in order
  for (size_t i = 0; i < flat.size(); ++i) {
    if (flat[i].kind != FlatToken::Kind::Punct) continue;
    const char c = flat[i].text[0];
    bool joint = c == '\'';
    if (!joint && i + 1 < flat.size() && flat[i + 1].kind == FlatToken::Kind::Punct) {
      const char n = flat[i + 1].text[0];
      joint = n != '\'' && !(c == '/' && (n == '/' || n == '*'));
    }
    decided.push_back(joint ? Spacing::Joint : Spacing::Alone);
  }
  // Rebuild in the same order, handing out the decisions.
  size_t next = 0;
  struct Build {
    const TokenStream* s;
    size_t i;
    TokenStream out;
    const TokenTree* group;
  };
  std::vector<Build> stack;
  stack.push_back({&stream, 0, {}, nullptr});
  while (true) {
    Build& b = stack.back();
    if (b.i == b.s->size()) {
      if (stack.size() == 1) return std::move(b.out);
      const TokenTree* g = b.group;
      TokenTree rebuilt = TokenTree::group(g->delimiter(), std::move(b.out), g->span());
      stack.pop_back();
      stack.back().out.push_back(std::move(rebuilt));
      continue;
    }
    const TokenTree& t = (*b.s)[b.i++];
    if (t.is_group() && !t.is_opaque()) {
      stack.push_back({&t.stream(), 0, {}, &t});
    } else if (t.is_punct()) {
      b.out.push_back(TokenTree::punct(t.punct_char(), decided[next++], t.span()));
    } else {
      b.out.push_back(t);
    }
  }
}

// Mode 3: builds the streams from a program of bytes.
inline EntryCase build_streams(ByteReader& in) {
  struct Open {
    Delimiter delimiter;
    Span span;
    TokenStream contents;
  };
  std::vector<Open> attr_stack{{Delimiter::None, Span{}, {}}};
  std::vector<Open> item_stack{{Delimiter::None, Span{}, {}}};
  std::vector<Open>* target = &item_stack;
  const Span call_site = fuzz_call_site();
  uint32_t position = 1;
  int span_mode = 0;
  auto next_span = [&]() {
    switch (span_mode) {
      case 1:
        return call_site;
      case 2:
        return Span::make_placeholder();
      default: {
        Span s;
        s.file = 1;
        s.lo = position;
        s.hi = position + 1;
        s.line = position;
        s.column = 1;
        s.end_line = position;
        s.end_column = 2;
        ++position;
        return s;
      }
    }
  };
  auto push = [&](TokenTree t) { target->back().contents.push_back(std::move(t)); };
  int steps = 0;
  while (!in.done() && ++steps < 4096) {
    const uint8_t op = in.next();
    const uint8_t arg = in.next();
    switch (op % 16) {
      case 0:
      case 1:
      case 2:
        push(TokenTree::ident(std::string(kWords[arg % std::size(kWords)]), next_span()));
        break;
      case 3:
        push(TokenTree::ident(std::string(kRawWords[arg % std::size(kRawWords)]), next_span(),
                              true));
        break;
      case 4:
      case 5:
        push(TokenTree::punct(kPuncts[arg % (sizeof(kPuncts) - 1)], Spacing::Alone, next_span()));
        break;
      case 6: {
        LexOptions options;
        options.allow_shebang = false;
        TokenTree literal = (*lex(kLiterals[arg % std::size(kLiterals)], options))[0];
        literal.set_span(next_span());
        push(std::move(literal));
      } break;
      case 7:
      case 8:
      case 9:
      case 10: {
        static constexpr Delimiter kDelims[] = {Delimiter::Parenthesis, Delimiter::Bracket,
                                                Delimiter::None, Delimiter::Brace};
        target->push_back({kDelims[op % 16 - 7], next_span(), {}});
        break;
      }
      case 11:
        if (target->size() > 1) {
          Open done = std::move(target->back());
          target->pop_back();
          push(TokenTree::group(done.delimiter, std::move(done.contents), done.span));
        }
        break;
      case 12:
        push(TokenTree::opaque_group(Delimiter::Brace, next_span(), TokenTree::kNoOrigin));
        break;
      case 13:
        span_mode = arg % 3;
        break;
      case 14: {
        LexOptions options;
        options.allow_shebang = false;
        Result<TokenStream> fragment = lex(kFragments[arg % std::size(kFragments)], options);
        for (const TokenTree& t : *fragment) {
          TokenTree copy = t;
          copy.set_span(next_span());
          push(std::move(copy));
        }
        break;
      }
      case 15: {
        // A lifetime: `'` joint and its identifier.
        Span s = next_span();
        push(TokenTree::punct('\'', Spacing::Joint, s));
        push(TokenTree::ident(arg % 2 ? "a" : "static", s));
        break;
      }
    }
    if (op & 0x80) target = target == &item_stack ? &attr_stack : &item_stack;
  }
  auto finish = [](std::vector<Open>& stack) {
    while (stack.size() > 1) {
      Open done = std::move(stack.back());
      stack.pop_back();
      stack.back().contents.push_back(
          TokenTree::group(done.delimiter, std::move(done.contents), done.span));
    }
    return respace(stack.back().contents);
  };
  EntryCase c;
  c.call_site = call_site;
  c.attr = finish(attr_stack);
  c.input = finish(item_stack);
  return c;
}

}  // namespace fuzz_detail

inline std::optional<EntryCase> entry_case_from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const int mode = bytes[0] % 4;
  bytes = bytes.subspan(1);
  if (mode == 3) {
    fuzz_detail::ByteReader in(bytes);
    return fuzz_detail::build_streams(in);
  }
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string_view attr_text;
  std::string_view item_text = all;
  std::string_view control;
  if (size_t zero = all.find('\0'); zero != std::string_view::npos) {
    attr_text = all.substr(0, zero);
    item_text = all.substr(zero + 1);
    if (size_t second = item_text.find('\0'); second != std::string_view::npos) {
      control = item_text.substr(second + 1);
      item_text = item_text.substr(0, second);
    }
  }
  EntryCase c;
  c.call_site = fuzz_call_site();
  LexOptions options;
  options.allow_shebang = false;
  if (mode == 0) options.fixed_span = &c.call_site;
  options.file = 1;
  Result<TokenStream> attr = lex(attr_text, options);
  if (!attr) return std::nullopt;
  options.file = 2;
  Result<TokenStream> item = lex(item_text, options);
  if (!item) return std::nullopt;
  c.attr = std::move(*attr);
  c.input = std::move(*item);
  if (mode == 2 && !control.empty()) {
    std::vector<std::pair<uint8_t, size_t>> edits;
    for (size_t i = 0; i + 1 < control.size(); i += 2) {
      edits.push_back({static_cast<uint8_t>(control[i]), static_cast<uint8_t>(control[i + 1])});
    }
    size_t counter = 0;
    c.input = fuzz_detail::rework(c.input, edits, counter, c.call_site);
  }
  return c;
}

}  // namespace tamblor::testing
