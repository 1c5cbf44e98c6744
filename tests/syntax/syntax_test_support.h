// Helpers shared by the syntax reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "syntax/node.h"
#include "syntax/parse.h"
#include "tokens/lexer.h"
#include "tokens/printer.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax::testing {

// A call-site span that no lexed token has: file 99.
inline Span call_site() {
  Span s;
  s.file = 99;
  s.line = 1;
  s.column = 1;
  return s;
}

inline TokenStream lex_or_die(std::string_view source) {
  Result<TokenStream> r = lex(source);
  EXPECT_TRUE(r.ok()) << source << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : TokenStream();
}

// The whole-input parse of `source` as a T.
template <class T>
Result<T> read(std::string_view source) {
  return parse_whole<T>(lex_or_die(source), call_site());
}

// "L:C" of a span, or "call-site" for the test's call-site span.
inline std::string where(const Span& s) {
  if (s == call_site()) return "call-site";
  return std::to_string(s.line) + ":" + std::to_string(s.column);
}

}  // namespace tamblor::syntax::testing
