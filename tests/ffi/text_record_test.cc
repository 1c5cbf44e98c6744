// Text records: which runs of output trees the response writes as source
// text, and that lexing the text gives back exactly those trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ffi/wire_format.h"
#include "lib/invocation_handler.h"
#include "support/host_tokens.h"
#include "tokens/lexer.h"

namespace tamblor::wire {
namespace {

Span at(uint32_t handle) { return Span::from_handle(handle, false); }
const Span kCallSite = at(0);

TokenStream stream_of(std::vector<TokenTree> trees) {
  TokenStream s;
  for (TokenTree& t : trees) s.push_back(std::move(t));
  return s;
}

TokenTree id(const char* text, Span span = kCallSite, bool raw = false) {
  return TokenTree::ident(text, span, raw);
}
TokenTree joint(char c, Span span = kCallSite) { return TokenTree::punct(c, Spacing::Joint, span); }
TokenTree alone(char c, Span span = kCallSite) { return TokenTree::punct(c, Spacing::Alone, span); }
TokenTree lit(const char* text, Span span = kCallSite) {
  return TokenTree::literal(text, classify_literal(text), span);
}
TokenTree group(Delimiter d, std::vector<TokenTree> trees, Span span = kCallSite) {
  return TokenTree::group(d, stream_of(std::move(trees)), span);
}
TokenTree with_origin(TokenTree t, uint32_t origin) {
  t.set_origin(origin);
  return t;
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t i) {
  return uint32_t{b[i]} | uint32_t{b[i + 1]} << 8 | uint32_t{b[i + 2]} << 16 |
         uint32_t{b[i + 3]} << 24;
}

// The records of a response, one word each: a Text record as `its text`,
// other leaves as their text (a joint character followed by `~`), groups as
// their delimiters around their contents (`<` `>` for none, `{..}` opaque).
std::string records(const ByteBuffer& buffer) {
  const std::vector<uint8_t> b(buffer.bytes().begin(), buffer.bytes().end());
  std::string out;
  std::vector<char> closers;
  size_t i = 0;
  auto word = [&](const std::string& w) {
    const char last = out.empty() ? '(' : out.back();
    if (last != '(' && last != '[' && last != '{' && last != '<' && w != ")" && w != "]" &&
        w != "}" && w != ">") {
      out += ' ';
    }
    out += w;
  };
  while (i < b.size()) {
    const Tag tag = static_cast<Tag>(b[i]);
    if (tag == Tag::End) {
      ++i;
      if (!closers.empty()) {
        word(std::string(1, closers.back()));
        closers.pop_back();
      }
      continue;
    }
    const uint8_t flags = b[i + 1];
    i += 6 + ((flags & kHasOrigin) ? 4 : 0);
    switch (tag) {
      case Tag::Ident:
      case Tag::Literal:
      case Tag::Text: {
        const uint32_t n = u32_at(b, i);
        const std::string text(b.begin() + static_cast<long>(i) + 4,
                               b.begin() + static_cast<long>(i + 4 + n));
        i += 4 + n;
        if (tag == Tag::Text) {
          word("`" + text + "`");
        } else {
          word(((flags & kRawOrJoint) && tag == Tag::Ident ? "r#" : "") + text);
        }
        break;
      }
      case Tag::Punct:
        word(std::string(1, static_cast<char>(b[i])) + ((flags & kRawOrJoint) ? "~" : ""));
        ++i;
        break;
      case Tag::Group:
      case Tag::OpaqueGroup: {
        static constexpr const char* kOpen[] = {"(", "[", "{", "<"};
        static constexpr char kClose[] = {')', ']', '}', '>'};
        const uint8_t d = b[i++];
        if (tag == Tag::OpaqueGroup) {
          word("{..}");
        } else {
          word(kOpen[d]);
          closers.push_back(kClose[d]);
        }
        break;
      }
      case Tag::End:
        break;
    }
  }
  return out;
}

// Which trees become text, and how the text is written.
TEST(TextRecord, RunsOfTreesAtTheCallSiteBecomeText) {
  struct Case {
    const char* name;
    std::vector<TokenTree> trees;
    const char* records;
  };
  std::vector<TokenTree> deep = {id("x")};
  for (int i = 0; i < 40; ++i) deep = {group(Delimiter::Parenthesis, std::move(deep))};
  std::string deep_records(8, '(');
  deep_records += '`';
  for (int i = 0; i < 32; ++i) deep_records += "( ";
  deep_records += "x";
  for (int i = 0; i < 32; ++i) deep_records += " )";
  deep_records += '`';
  deep_records += std::string(8, ')');
  const std::vector<Case> cases = {
      {"every token followed by a space but joint characters",
       {id("let"), id("x"), alone(':'), joint('&'), alone('&'), id("u8"), alone('='),
        group(Delimiter::Bracket, {lit("1"), alone(','), lit("\"s\"")}), alone(';'), joint('-'),
        alone('>'), group(Delimiter::Brace, {}), group(Delimiter::Parenthesis, {})},
       "`let x : && u8 = [ 1 , \"s\" ] ; -> { } ( )`"},
      {"lifetime", {alone('&'), joint('\''), id("a"), id("u8")}, "`& 'a u8`"},
      {"raw identifier", {id("fn", kCallSite, true), id("x")}, "`r#fn x`"},
      {"literal forms",
       {lit("1u8"), lit("1.5e3"), lit("'c'"), lit("b'x'"), lit("b\"y\""), lit("r#\"z\"#"),
        lit("br\"w\"")},
       "`1u8 1.5e3 'c' b'x' b\"y\" r#\"z\"# br\"w\"`"},
      {"string literals",
       {lit("\"t\\t \\\\ \\\" \\0 \\' \\n\\r\""), lit("\"\\x01 \\u{e9} \xc3\xa9\""), lit("\"\\\"")},
       "`\"t\\t \\\\ \\\" \\0 \\' \\n\\r\" \"\\x01 \\u{e9} \xc3\xa9\"` \"\\\""},
      {"a text starting with `#!` starts with a space",
       {joint('#'), alone('!'), group(Delimiter::Bracket, {id("x")})},
       "` #! [ x ]`"},
      {"other spans and origins are records",
       {id("a"), id("b", at(3)), id("c", Span::from_handle(0, true)), with_origin(id("d"), 7),
        id("e")},
       "`a` b c d `e`"},
      {"joint before a tree that is not text",
       {id("a"), joint('+'), alone('=', at(2)), id("b")},
       "`a` +~ = `b`"},
      {"a chain of joint characters before a record",
       {joint('.'), joint('.'), joint('.'), id("x", at(1))},
       ".~ .~ .~ x"},
      {"joint before a non-punctuation tree or the end",
       {joint('+'), id("x"), joint('-'), group(Delimiter::Parenthesis, {}), joint('!')},
       "+~ `x` -~ `( )` !~"},
      {"joint before `'`", {joint('&'), joint('\''), id("a")}, "&~ `'a`"},
      {"`//` and `/*` would be comments",
       {joint('/'), alone('/'), joint('/'), alone('*')},
       "/~ `/` /~ `*`"},
      {"lone or raw lifetime quote",
       {alone('\''), id("a"), joint('\''), id("b", kCallSite, true)},
       "' `a` '~ `r#b`"},
      {"literals that are records",
       {lit("-1"), lit("c\"s\""), lit("\"a\"x"), lit("\"open"), lit("1.5.3"), lit("x"),
        lit("\"ok\"")},
       "-1 c\"s\" \"a\"x \"open 1.5.3 x `\"ok\"`"},
      {"identifiers that are records",
       {id("\xc3\xa9t\xc3\xa9"), id("self", kCallSite, true), id("a b"), id("1a"), id("ok")},
       "\xc3\xa9t\xc3\xa9 r#self a b 1a `ok`"},
      {"punctuation that is no character of Rust", {alone('`'), alone('a'), alone('+')}, "` a `+`"},
      {"a group with a record inside holds text records",
       {id("f"), group(Delimiter::Parenthesis, {id("a"), alone(','), id("b", at(4)), alone(',')}),
        alone(';')},
       "`f` (`a ,` b `,`) `;`"},
      {"invisible and opaque groups are records",
       {group(Delimiter::None, {id("a"), id("b")}),
        TokenTree::opaque_group(Delimiter::Brace, kCallSite, 9), id("c")},
       "<`a b`> {..} `c`"},
      {"groups nest at most kMaxTextDepth deep in a text", deep, deep_records.c_str()},
  };
  for (const Case& c : cases) {
    const TokenStream output = stream_of(c.trees);
    Result<ByteBuffer> encoded = encode_response(output, kCallSite);
    ASSERT_TRUE(encoded) << c.name << ": " << encoded.error().message;
    EXPECT_EQ(records(*encoded), c.records) << c.name;
    // Lexing the text gives back the very trees.
    Result<TokenStream> decoded = decode_response(encoded->bytes());
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
    EXPECT_TRUE(*decoded == output) << c.name;
  }
}

TEST(TextRecord, BytesAreThoseTheGlueExpects) {
  const TokenStream output = stream_of({id("a"), joint('+'), alone('='), lit("1")});
  Result<ByteBuffer> encoded = encode_response(output, kCallSite);
  ASSERT_TRUE(encoded) << encoded.error().message;
  const std::vector<uint8_t> expected = {
      6,   0,   0,   0,   0,   0,   6, 0, 0, 0,  // text, span 0, 6 bytes
      'a', ' ', '+', '=', ' ', '1',              //   `a += 1`
      0,                                         // end of stream
  };
  EXPECT_EQ(std::vector<uint8_t>(encoded->bytes().begin(), encoded->bytes().end()), expected);

  // A call site with the placeholder flag gives its flag to the record and
  // to every tree lexed from it.
  const Span placeholder = Span::from_handle(5, true);
  const TokenStream at_placeholder = stream_of({id("a", placeholder), id("b", placeholder)});
  encoded = encode_response(at_placeholder, placeholder);
  ASSERT_TRUE(encoded) << encoded.error().message;
  EXPECT_EQ(encoded->bytes()[0], static_cast<uint8_t>(Tag::Text));
  EXPECT_EQ(encoded->bytes()[1], kPlaceholder);
  Result<TokenStream> decoded = decode_response(encoded->bytes());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_TRUE(*decoded == at_placeholder);
}

// The macro's outputs, as the glue gets them: the handler comes back by
// origin, the wrapper as text around the handler's name, and lexing the text
// gives the macro's trees exactly (spacing and spans included).
TEST(TextRecord, GeneratedOutputsLexBackExactly) {
  struct Case {
    const char* attr;
    const char* item;
    const char* records_contain;
  };
  const Case cases[] = {
      {"init_fn = setup", "fn greeting(name: String) -> String { body() }",
       "`static mut __TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93 : bool = false ; "
       "# [ no_mangle ] pub unsafe fn invoke ( ptr : * mut u8 , len : usize ) -> std :: ptr :: "
       "NonNull < u8 >` {`if ! __TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93 { setup "
       "( ) ; unsafe {"},
      {"", "pub fn r#reverse(mut data: Vec<u8>) -> std::vec::Vec<u8> { data }",
       "let result =` r#reverse `( arg ) ; memory :: write_response_to_mem ( & result [ .. ] ) . "
       "expect ( \"Putting result vector to memory has failed\" )`}"},
      {"", "/// Doc.\n#[inline] fn version() -> ::std::string::String { x }",
       "`let arg = memory :: read_request_from_mem ( ptr , len ) ; let result =` version `( ) ;"},
      {"init_fn = r#init", "fn f(x: String) -> Vec<u8> { x.into() }", "{ r#init ( ) ;"},
      // Errors are made at the spans of the trees they are about.
      {"", "struct S;", "compile_error ! {\"expected `fn`\"}"},
      {"bogus", "fn f() -> String { x }", "compile_error !"},
  };
  for (const Case& c : cases) {
    const Request request = testing::host_request(c.attr, c.item);
    const TokenStream output = invocation_handler(request.attr, request.input, request.call_site);
    Result<ByteBuffer> encoded = encode_response(output, request.call_site);
    ASSERT_TRUE(encoded) << c.item << ": " << encoded.error().message;
    const std::string summary = records(*encoded);
    EXPECT_NE(summary.find(c.records_contain), std::string::npos) << c.item << "\n" << summary;
    Result<TokenStream> decoded = decode_response(encoded->bytes());
    ASSERT_TRUE(decoded) << c.item << ": " << decoded.error().message;
    EXPECT_TRUE(*decoded == output) << c.item;
  }
}

// Every group at the call site, however deep: encoding stays linear and needs
// no stack, and the text holds at most kMaxTextDepth of the levels.
TEST(TextRecord, MillionNestedGroupsAtTheCallSite) {
  constexpr int kDepth = 1'000'000;
  TokenStream s = stream_of({id("x")});
  for (int i = 0; i < kDepth; ++i) {
    s = stream_of({TokenTree::group(Delimiter::Bracket, std::move(s), kCallSite)});
  }
  Result<ByteBuffer> encoded = encode_response(s, kCallSite);
  ASSERT_TRUE(encoded) << encoded.error().message;
  Result<TokenStream> decoded = decode_response(encoded->bytes());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_TRUE(*decoded == s);
}

TEST(TextRecord, MalformedTextRecordsAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"empty text", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"text that does not lex", {6, 0, 0, 0, 0, 0, 2, 0, 0, 0, '"', 'a', 0}},
      {"unbalanced text", {6, 0, 0, 0, 0, 0, 1, 0, 0, 0, '(', 0}},
      {"text not UTF-8", {6, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xff, 0}},
      {"text with an origin", {6, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x', 0}},
      {"text with the raw or joint flag", {6, 2, 0, 0, 0, 0, 1, 0, 0, 0, 'x', 0}},
      {"length past the end", {6, 0, 0, 0, 0, 0, 9, 0, 0, 0, 'x', 0}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode_response(c.bytes)) << c.name;
  }
  // A well-formed text record is still no part of a request.
  const std::vector<uint8_t> request = {'T', 'M', 'B', '1', 0, 0, 0, 0, 0,  // header
                                        6,   0,   0,   0,   0, 0, 1, 0, 0, 0, 'x', 0, 0};
  EXPECT_FALSE(decode_request(request));
  const std::vector<uint8_t> response = {6, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x', 0};
  EXPECT_TRUE(decode_response(response));
}

}  // namespace
}  // namespace tamblor::wire
