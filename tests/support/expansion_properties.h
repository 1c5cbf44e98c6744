// Test helper: the properties that every expansion must have, whatever the
// input. The fuzz targets (fuzz/) check them on generated
// input, and the unit tests replay the inputs the fuzzers once failed on.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/lexer.h"
#include "front/printer.h"
#include "lib/invocation_handler.h"
#include "lib/wrapper.h"
#include "macro_attr_parser/handler_attrs.h"
#include "macro_input_parser/parsed_type.h"
#include "support/lexer_properties.h"
#include "tokens/token_stream.h"

namespace tamblor::testing {

// --- The macro entry.

// One call of the macro: its two input streams and the call-site span.
struct EntryCase {
  TokenStream attr;
  TokenStream input;
  Span call_site;
};

// The messages the system raises itself.
inline constexpr std::array<std::string_view, 17> kCatalogue = {
    "The invocation handler shouldn't be constant",
    "The invocation handler shouldn't be unsage",
    "The invocation handler shouldn't have any custom linkage",
    "The invocation handler shouldn't use template parameters",
    "The invocation handler shouldn't use variadic interface",
    "The invocation handler shouldn't have more than one argument",
    "The invocation handler should have the return value",
    "Incorrect argument type - only Vec<u8> and String are supported",
    "The invocation handler should have a non-empty input argument type",
    "Only String and Vec<u8> input types are supported (also, it is possible not to specify the "
    "input argument)",
    "It has to be a bracketed value after Vec",
    "Unsuitable type in Vec brackets - only Vec<u8> is supported",
    "Unknown argument",
    "Expected a valid ident",
    "Expected a `init_fn` token in invocation_handler macros attributes",
    "Expected a function name",
    "unexpected token",
};

// The forms of the syntax reader's messages: "expected …" (a missing token,
// keyword or construct) and unreadable groups, each possibly after the
// end-of-input prefix.
inline bool is_reader_message(std::string_view m) {
  constexpr std::string_view kEnd = "unexpected end of input, ";
  if (m.starts_with(kEnd)) m.remove_prefix(kEnd.size());
  if (m.starts_with("expected ") && m.size() > 9) return m.find('\n') == std::string_view::npos;
  return m == "the contents of this group are not available";
}

// The value of a string literal as escape_string_literal writes it; nullopt
// for any other text.
inline std::optional<std::string> string_literal_value(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string value;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    char e = text[++i];
    switch (e) {
      case '"':
      case '\\':
        value += e;
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case '0':
        value += '\0';
        break;
      case 'x': {
        auto hex = [](char h) {
          return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
        };
        if (i + 3 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) {
          return std::nullopt;
        }
        value += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return value;
}

// The sibling trees of `view`, in order.
inline std::vector<TokenTree> trees_of(TokenView view) {
  std::vector<TokenTree> out;
  for (TokenTree t : view) out.push_back(t);
  return out;
}

// The name text of `init_fn = NAME` when that is the whole attribute.
inline std::optional<std::string> init_name(const TokenStream& attr) {
  const std::vector<TokenTree> t = trees_of(attr);
  if (t.size() != 3 || !t[0].is_ident("init_fn") || !t[1].is_punct('=') || !t[2].is_ident()) {
    return std::nullopt;
  }
  return t[2].ident_string();
}

// The trees at the top level, with invisible groups dissolved.
inline std::vector<TokenTree> top_level(TokenView stream) {
  std::vector<TokenTree> out;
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
    if (t.is_group(Delimiter::None) && !t.is_opaque()) {
      const TokenView contents = t.stream();
      stack.push_back({contents.begin(), contents.end()});
    } else {
      out.push_back(t);
    }
  }
  return out;
}

inline bool mentions(const TokenTree& tree, std::string_view word) {
  bool found = tree.is_ident(word);
  if (tree.is_group()) {
    visit_trees(tree.stream(), [&](const TokenTree& t) { found = found || t.is_ident(word); });
  }
  return found;
}

// A refusal: exactly `compile_error ! { "message" }`, the identifier and `!`
// at the error's start span and the group and literal at its end span (the
// same span), with a message of the catalogue, of the reader, or of the
// lexer about the init function's name.
inline Violation check_refusal(const EntryCase& c, const TokenStream& out) {
  const std::vector<TokenTree> trees = trees_of(out);
  if (trees.size() != 3 || !trees[0].is_ident("compile_error") || !trees[1].is_punct('!') ||
      !trees[2].is_group(Delimiter::Brace) || trees[2].is_opaque() ||
      trees[2].stream().size() != 1 || !trees[2].stream()[0].is_literal()) {
    return "not a compile-error rendering: " + print(out).substr(0, 200);
  }
  const TokenTree literal = trees[2].stream()[0];
  if (trees[1].spacing() != Spacing::Alone) return std::string("`!` of the rendering is joint");
  const Span start = trees[0].span();
  const Span end = trees[2].span();
  if (!(trees[1].span() == start) || !(literal.span() == end)) {
    return std::string("the rendering's spans are not start, start, end, end");
  }
  if (!(start == end)) return std::string("an error with two different spans");
  bool known = start == c.call_site;
  auto look = [&](const TokenTree& t) { known = known || t.span() == start; };
  visit_trees(c.attr, look);
  visit_trees(c.input, look);
  if (!known)
    return "an error at a span that is neither the call site nor an input span: " + where(start);
  std::optional<std::string> message = string_literal_value(literal.text());
  if (!message) return "the message is not a string literal: " + std::string(literal.text());
  if (std::find(kCatalogue.begin(), kCatalogue.end(), *message) != kCatalogue.end()) {
    return std::nullopt;
  }
  if (is_reader_message(*message)) return std::nullopt;
  if (std::optional<std::string> name = init_name(c.attr)) {
    LexOptions options;
    options.allow_shebang = false;
    options.fixed_span = &c.call_site;
    Result<TokenStream> lexed = lex(*name, options);
    if (!lexed && lexed.error().message == *message) {
      if (!(start == c.call_site)) return std::string("a lexer error away from the call site");
      return std::nullopt;
    }
  }
  return "a message that nothing raises: " + *message;
}

// An expansion: the item exactly as it came, then the wrapper that one
// choice of argument class, result class and init function gives; the
// classes fit the types the item spells.
inline Violation check_expansion(const EntryCase& c, const TokenStream& out) {
  const TokenStream& in = c.input;
  if (out.size() <= in.size()) return std::string("an expansion no longer than the item");
  TokenView::iterator o = out.begin();
  size_t i = 0;
  for (TokenView::iterator t = in.begin(); !(t == in.end()); ++t, ++o, ++i) {
    if (!(*t == *o)) {
      TokenStream a;
      a.push_back(*t);
      TokenStream b;
      b.push_back(*o);
      return "the item is not re-emitted as it came, at tree " + std::to_string(i) + ": " +
             print(b).substr(0, 100) + " for " + print(a).substr(0, 100);
    }
  }
  const TokenView rest(&out, o.index(), out.record_count());

  // The handler's identifier follows `fn`; its parameters are the first
  // parenthesis group after it.
  const std::vector<TokenTree> top = top_level(in);
  size_t fn_at = 0;
  while (fn_at < top.size() && !top[fn_at].is_ident("fn")) ++fn_at;
  if (fn_at + 1 >= top.size() || !top[fn_at + 1].is_ident()) {
    return std::string("an expansion of an item without `fn NAME`");
  }
  const TokenTree handler = top[fn_at + 1];
  size_t params_at = fn_at + 2;
  while (params_at < top.size() && !top[params_at].is_group(Delimiter::Parenthesis)) ++params_at;
  if (params_at == top.size()) return std::string("an expansion of a function without parameters");
  const TokenTree params = top[params_at];
  bool after_text = false;
  bool after_vec = false;
  bool after_u8 = false;
  for (size_t k = params_at + 1; k < top.size(); ++k) {
    after_text = after_text || mentions(top[k], "String");
    after_vec = after_vec || mentions(top[k], "Vec");
    after_u8 = after_u8 || mentions(top[k], "u8");
  }

  // The init function's identifier lives in `init_stream`.
  TokenStream init_stream;
  std::optional<TokenTree> init;
  if (std::optional<std::string> name = init_name(c.attr)) {
    Result<TokenStream> ident = name_to_ident(*name, c.call_site);
    if (!ident) return std::string("an expansion although the init name does not read");
    init_stream = std::move(*ident);
    init = init_stream[0];
  } else if (!c.attr.empty()) {
    return std::string("an expansion although the attribute is not `init_fn = NAME`");
  }

  const ParsedType::Variant arguments[] = {ParsedType::Empty, ParsedType::Utf8String,
                                           ParsedType::ByteVector};
  const ParsedType::Variant results[] = {ParsedType::Utf8String, ParsedType::ByteVector};
  for (ParsedType::Variant a : arguments) {
    for (ParsedType::Variant r : results) {
      const ParsedType arg(a);
      const ParsedType res(r);
      TokenStream expected;
      append_wrapper(expected, handler, arg, res, init ? &*init : nullptr, c.call_site);
      if (!(TokenView(expected) == rest)) continue;
      const bool no_parameter = params.stream().empty() && !params.is_opaque();
      if ((a == ParsedType::Empty) != no_parameter) {
        return std::string("the argument class does not fit the parameter list");
      }
      if ((a == ParsedType::Utf8String && !mentions(params, "String")) ||
          (a == ParsedType::ByteVector && !(mentions(params, "Vec") && mentions(params, "u8")))) {
        return std::string("the argument class names a type the parameter does not spell");
      }
      if ((r == ParsedType::Utf8String && !after_text) ||
          (r == ParsedType::ByteVector && !(after_vec && after_u8))) {
        return std::string("the result class names a type the item does not spell");
      }
      return std::nullopt;
    }
  }
  return "the item is followed by no wrapper that the rules allow: " + print(rest).substr(0, 300);
}

// The output is a refusal or an expansion (so every span in it is the call
// site or a span of the input); it is the same on a second call; it prints
// to text that lexes back to it.
inline Violation check_entry(const EntryCase& c) {
  const TokenStream out = invocation_handler(c.attr, c.input, c.call_site);
  const TokenStream again = invocation_handler(c.attr, c.input, c.call_site);
  if (!(out == again)) return std::string("the same call gave two different outputs");

  const bool refusal = out.size() == 3 && (*out.begin()).is_ident("compile_error");
  Violation shape = refusal ? check_refusal(c, out) : check_expansion(c, out);
  if (shape) return shape;
  return check_reprint(out);
}

}  // namespace tamblor::testing
