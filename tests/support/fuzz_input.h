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

#include "front/lexer.h"
#include "support/expansion_properties.h"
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

// Appends to `out` the trees of `stream` with the control bytes' edits
// applied; `counter` numbers the trees in pre-order.
inline void rework(TokenView stream, const std::vector<std::pair<uint8_t, size_t>>& edits,
                   size_t& counter, const Span& call_site, TokenStream& out) {
  for (TokenView::iterator it = stream.begin(); !(it == stream.end());) {
    const TokenTree t = *it;
    ++it;
    const size_t number = counter++;
    Span span = t.span();
    bool respan = false;
    bool opaque = false;
    size_t wrap = 0;
    for (const auto& [op, at] : edits) {
      if (at != number) continue;
      switch (op % 4) {
        case 0:
          span = Span::make_placeholder();
          respan = true;
          break;
        case 1:
          span = call_site;
          respan = true;
          break;
        case 2:
          wrap = 1 + (op / 4) % 4;
          break;
        case 3:
          opaque = opaque || t.is_group(Delimiter::Brace);
          break;
      }
    }
    // An invisible group around this tree and the next ones at this level
    // (those are copied as they are, not numbered).
    if (wrap > 0) out.open_group(Delimiter::None, span);
    if (t.is_group() && !t.is_opaque()) {
      // The contents are numbered even when the group becomes opaque.
      TokenStream contents;
      rework(t.stream(), edits, counter, call_site, contents);
      if (opaque) {
        out.push_opaque_group(Delimiter::Brace, span, TokenTree::kNoOrigin);
      } else {
        out.push_group(t.delimiter(), contents, span);
      }
    } else if (opaque) {
      out.push_opaque_group(Delimiter::Brace, span, TokenTree::kNoOrigin);
    } else {
      const uint32_t at = out.record_count();
      out.push_back(t);
      if (respan) out.set_span(at, span);
    }
    if (wrap == 0) continue;
    for (size_t k = 1; k < wrap && !(it == stream.end()); ++k, ++it) out.push_back(*it);
    out.close_group();
  }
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
  // The records are in the same order as the flattened tokens: hand out the
  // decisions to the punctuation records.
  TokenStream out = stream;
  size_t next = 0;
  for (uint32_t i = 0; i < out.record_count(); ++i) {
    TokenRecord& r = out.mutable_record(i);
    if (r.kind != static_cast<uint8_t>(TokenTree::Kind::Punct)) continue;
    r.flags = decided[next++] == Spacing::Joint ? (r.flags | TokenRecord::kJointOrRaw)
                                                : (r.flags & ~TokenRecord::kJointOrRaw);
  }
  return out;
}

// Mode 3: builds the streams from a program of bytes.
inline EntryCase build_streams(ByteReader& in) {
  TokenStream attr;
  TokenStream item;
  TokenStream* target = &item;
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
  // Appends the top-level trees of `trees`, each with the next span (their
  // contents keep theirs).
  auto push_respanned = [&](TokenView trees) {
    for (TokenTree t : trees) {
      const uint32_t at = target->record_count();
      target->push_back(t);
      target->set_span(at, next_span());
    }
  };
  LexOptions options;
  options.allow_shebang = false;
  int steps = 0;
  while (!in.done() && ++steps < 4096) {
    const uint8_t op = in.next();
    const uint8_t arg = in.next();
    switch (op % 16) {
      case 0:
      case 1:
      case 2:
        target->push_ident(kWords[arg % std::size(kWords)], next_span());
        break;
      case 3:
        target->push_ident(kRawWords[arg % std::size(kRawWords)], next_span(), true);
        break;
      case 4:
      case 5:
        target->push_punct(kPuncts[arg % (sizeof(kPuncts) - 1)], Spacing::Alone, next_span());
        break;
      case 6:
        push_respanned(*lex(kLiterals[arg % std::size(kLiterals)], options));
        break;
      case 7:
      case 8:
      case 9:
      case 10: {
        static constexpr Delimiter kDelims[] = {Delimiter::Parenthesis, Delimiter::Bracket,
                                                Delimiter::None, Delimiter::Brace};
        target->open_group(kDelims[op % 16 - 7], next_span());
        break;
      }
      case 11:
        if (target->building_group()) target->close_group();
        break;
      case 12:
        target->push_opaque_group(Delimiter::Brace, next_span(), TokenTree::kNoOrigin);
        break;
      case 13:
        span_mode = arg % 3;
        break;
      case 14:
        push_respanned(*lex(kFragments[arg % std::size(kFragments)], options));
        break;
      case 15: {
        // A lifetime: `'` joint and its identifier.
        Span s = next_span();
        target->push_punct('\'', Spacing::Joint, s);
        target->push_ident(arg % 2 ? "a" : "static", s);
        break;
      }
    }
    if (op & 0x80) target = target == &item ? &attr : &item;
  }
  auto finish = [](TokenStream& stream) {
    while (stream.building_group()) stream.close_group();
    return respace(stream);
  };
  EntryCase c;
  c.call_site = call_site;
  c.attr = finish(attr);
  c.input = finish(item);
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
    TokenStream reworked;
    fuzz_detail::rework(c.input, edits, counter, c.call_site, reworked);
    c.input = std::move(reworked);
  }
  return c;
}

}  // namespace tamblor::testing
