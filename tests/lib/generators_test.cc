/*
 * Generates the code placed before and after a handler's body for each parsed type and compares
 * it, as text, with the expected tokens. Each token must also carry the span passed in, which
 * call_site() makes recognisable.
 */
#include <gtest/gtest.h>

#include "macro_input_parser/parsed_type.h"
#include "support/token_shape.h"

namespace tamblor {
namespace {

using testing::all_spans_are;
using testing::shape;

Span call_site() {
  Span s;
  s.handle = 42;
  s.line = 3;
  s.column = 1;
  return s;
}

// In these strings `~` follows the first of two joined puncts, so `:~ :` is a path separator and
// `.~ .` a full range.
constexpr const char* kRead = "let arg = memory :~ : read_request_from_mem ( ptr , len ) ;";

TEST(GeneratorsTest, PrologPerClass) {
  struct Case {
    ParsedType type;
    std::string prolog;
  } cases[] = {
      {ParsedType::ByteVector, kRead},
      {ParsedType::Empty, kRead},
      {ParsedType::Utf8String,
       std::string(kRead) + " let arg = String :~ : from_utf8 ( arg ) . unwrap ( ) ;"},
  };
  // A string handler's prolog is the common read plus a second `let arg`, which shadows the bytes
  // with the decoded String. The last check generates the prolog again, so a call must not change
  // what the next one gives.
  for (const Case& c : cases) {
    TokenStream prolog = c.type.generate_fn_prolog(call_site());
    EXPECT_EQ(shape(prolog), c.prolog) << int(c.type.variant());
    EXPECT_TRUE(all_spans_are(prolog, call_site())) << int(c.type.variant());
    EXPECT_TRUE(prolog == c.type.generate_fn_prolog(call_site()));
  }
}

TEST(GeneratorsTest, EpilogPerClass) {
  struct Case {
    ParsedType type;
    std::string epilog;
  } cases[] = {
      {ParsedType::ByteVector,
       "memory :~ : write_response_to_mem ( & result [ .~ . ] ) . expect ( \"Putting result "
       "vector to memory has failed\" )"},
      {ParsedType::Utf8String,
       "memory :~ : write_response_to_mem ( result . as_bytes ( ) ) . expect ( \"Putting result "
       "string to memory has failed\" )"},
      {ParsedType::Empty, ""},
  };
  for (const Case& c : cases) {
    TokenStream epilog = c.type.generate_fn_epilog(call_site());
    EXPECT_EQ(shape(epilog), c.epilog) << int(c.type.variant());
    EXPECT_TRUE(all_spans_are(epilog, call_site())) << int(c.type.variant());
  }
}

TEST(GeneratorsTest, EpilogMessageIsOneStringLiteral) {
  TokenStream epilog = ParsedType(ParsedType::Utf8String).generate_fn_epilog(call_site());
  // The epilog ends in `. expect ( … )` with no semicolon, so its last tree is the argument group.
  const TokenTree& args = epilog[epilog.size() - 1];
  ASSERT_TRUE(args.is_group(Delimiter::Parenthesis));
  ASSERT_EQ(args.stream().size(), 1u);
  EXPECT_EQ(args.stream()[0].literal_kind(), LiteralKind::Str);
}

}  // namespace
}  // namespace tamblor
