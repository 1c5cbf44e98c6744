#include "ffi/wire_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tamblor::wire {
namespace {

Span at(uint32_t handle) { return Span::from_handle(handle, false); }

// A tree as the decoder makes it from an input record: origin = span handle.
TokenTree input(TokenTree tree) {
  tree.set_origin(tree.span().handle);
  return tree;
}

TokenStream stream_of(std::vector<TokenTree> trees) {
  TokenStream s;
  for (TokenTree& t : trees) s.push_back(std::move(t));
  return s;
}

std::vector<uint8_t> bytes_of(const ByteBuffer& buffer) {
  return {buffer.bytes().begin(), buffer.bytes().end()};
}

// `#[doc = "x"] pub fn r#f<'a>(x: &'a u8) -> [u8; 2] { body }` with a
// placeholder span on `pub`, as the glue would send it.
Request sample_request() {
  TokenStream doc = stream_of({input(TokenTree::ident("doc", at(3))),
                               input(TokenTree::punct('=', Spacing::Alone, at(4))),
                               input(TokenTree::literal("\"x\"", LiteralKind::Str, at(5)))});
  TokenStream params = stream_of(
      {input(TokenTree::ident("x", at(13))), input(TokenTree::punct(':', Spacing::Alone, at(14))),
       input(TokenTree::punct('&', Spacing::Alone, at(15))),
       input(TokenTree::punct('\'', Spacing::Joint, at(16))), input(TokenTree::ident("a", at(17))),
       input(TokenTree::ident("u8", at(18)))});
  TokenStream array = stream_of({input(TokenTree::ident("u8", at(22))),
                                 input(TokenTree::punct(';', Spacing::Alone, at(23))),
                                 input(TokenTree::literal("2", LiteralKind::Integer, at(24)))});
  TokenStream item = stream_of({
      input(TokenTree::punct('#', Spacing::Alone, at(1))),
      input(TokenTree::group(Delimiter::Bracket, doc, at(2))),
      input(TokenTree::ident("pub", Span::from_handle(6, true))),
      input(TokenTree::ident("fn", at(7))),
      input(TokenTree::ident("f", at(8), /*raw=*/true)),
      input(TokenTree::punct('<', Spacing::Alone, at(9))),
      input(TokenTree::punct('\'', Spacing::Joint, at(10))),
      input(TokenTree::ident("a", at(11))),
      input(TokenTree::punct('>', Spacing::Alone, at(11))),
      input(TokenTree::group(Delimiter::Parenthesis, params, at(12))),
      input(TokenTree::punct('-', Spacing::Joint, at(19))),
      input(TokenTree::punct('>', Spacing::Alone, at(20))),
      input(TokenTree::group(Delimiter::Bracket, array, at(21))),
      TokenTree::opaque_group(Delimiter::Brace, at(25), 25),
  });
  TokenStream attr = stream_of({input(TokenTree::ident("init_fn", at(26))),
                                input(TokenTree::group(Delimiter::None, TokenStream(), at(27)))});
  return Request{.call_site = at(0), .attr = attr, .input = item};
}

TEST(WireFormat, RequestRoundTripKeepsEveryField) {
  const Request request = sample_request();
  Result<ByteBuffer> encoded = encode_request(request);
  ASSERT_TRUE(encoded) << encoded.error().message;
  Result<Request> decoded = decode_request(encoded->bytes());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->call_site, request.call_site);
  EXPECT_EQ(decoded->attr, request.attr);
  EXPECT_EQ(decoded->input, request.input);
  // Origins are not part of equality for non-opaque trees: check them too.
  for (const TokenTree& tree : decoded->input) EXPECT_EQ(tree.origin(), tree.span().handle);
  EXPECT_TRUE(decoded->input[2].span().placeholder);
  EXPECT_TRUE(decoded->input[4].is_raw());
  EXPECT_TRUE(decoded->input[13].is_opaque());
  EXPECT_TRUE(decoded->spans_tested);
  // Encoding the decoded request gives the same bytes.
  Result<ByteBuffer> again = encode_request(*decoded);
  ASSERT_TRUE(again);
  EXPECT_EQ(bytes_of(*again), bytes_of(*encoded));

  // Untested spans are the header's second flag and come back as such.
  Request untested = sample_request();
  untested.spans_tested = false;
  Result<ByteBuffer> flagged = encode_request(untested);
  ASSERT_TRUE(flagged);
  EXPECT_EQ(flagged->bytes()[8], kUntestedSpans);
  Result<Request> read = decode_request(flagged->bytes());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->spans_tested);
}

// The exact bytes pin the format that the Rust glue reads and writes.
TEST(WireFormat, ResponseBytesAreThoseTheGlueExpects) {
  TokenStream args = stream_of({TokenTree::ident("x", at(3))});
  TokenStream out = stream_of({
      TokenTree::ident("f", at(1), /*raw=*/true),
      TokenTree::group(Delimiter::Parenthesis, args, at(2)),
      TokenTree::punct(':', Spacing::Joint, Span::from_handle(0, true)),
      input(TokenTree::literal("1", LiteralKind::Integer, at(4))),
      TokenTree::opaque_group(Delimiter::Brace, at(5), 6),
  });
  Result<ByteBuffer> encoded = encode_response(out, at(0));
  ASSERT_TRUE(encoded) << encoded.error().message;
  const std::vector<uint8_t> expected = {
      1, 2, 1, 0, 0,   0, 1,   0, 0, 0, 'f',  // raw ident `f`, span 1
      4, 0, 2, 0, 0,   0, 0,                  // group, span 2, parenthesis
      1, 0, 3, 0, 0,   0, 1,   0, 0, 0, 'x',  //   ident `x`, span 3
      0,                                      // end of group
      2, 3, 0, 0, 0,   0, ':',                // joint `:`, placeholder span 0
      3, 4, 4, 0, 0,   0, 4,   0, 0, 0,       // literal, span 4, origin 4
      1, 0, 0, 0, '1',                        //   text `1`
      5, 4, 5, 0, 0,   0, 6,   0, 0, 0, 2,    // opaque brace, span 5, origin 6
      0,                                      // end of stream
  };
  EXPECT_EQ(bytes_of(*encoded), expected);
  Result<TokenStream> decoded = decode_response(encoded->bytes());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, out);
}

TEST(WireFormat, ResponseRefusesTreesTheHostCannotBuild) {
  struct Case {
    const char* name;
    TokenTree tree;
  };
  const Case cases[] = {
      {.name = "span made here", .tree = TokenTree::ident("x", Span{})},
      {.name = "opaque group without origin",
       .tree = TokenTree::opaque_group(Delimiter::Brace, at(1), TokenTree::kNoOrigin)},
  };
  for (const Case& c : cases) {
    TokenStream nested = stream_of({c.tree});
    Result<ByteBuffer> encoded =
        encode_response(stream_of({TokenTree::group(Delimiter::Bracket, nested, at(1))}), at(0));
    EXPECT_FALSE(encoded) << c.name;
  }
}

TEST(WireFormat, MillionNestedGroupsRoundTripWithoutRecursion) {
  constexpr int kDepth = 1'000'000;
  TokenStream s = stream_of({TokenTree::ident("x", at(0))});
  for (int i = 0; i < kDepth; ++i) {
    const Delimiter d = i % 2 ? Delimiter::Parenthesis : Delimiter::None;
    s = stream_of({TokenTree::group(d, std::move(s), at(static_cast<uint32_t>(i + 1)))});
  }
  Result<ByteBuffer> encoded = encode_response(s, at(0));
  ASSERT_TRUE(encoded) << encoded.error().message;
  size_t pos = 0;
  Result<TokenStream> decoded = decode_stream(encoded->bytes(), &pos, /*allow_text=*/true);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(pos, encoded->size());
  EXPECT_EQ(*decoded, s);
}

TEST(WireFormat, MalformedRequestsAreRefused) {
  Result<ByteBuffer> valid = encode_request(sample_request());
  ASSERT_TRUE(valid);
  const std::vector<uint8_t> good = bytes_of(*valid);
  const std::vector<uint8_t> header = {'T', 'M', 'B', '1', 0, 0, 0, 0, 0};
  auto with_header = [&](std::vector<uint8_t> body) {
    std::vector<uint8_t> b = header;
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {.name = "empty", .bytes = {}},
      {.name = "wrong magic", .bytes = {'T', 'M', 'B', '2', 0, 0, 0, 0, 0, 0, 0}},
      {.name = "truncated header", .bytes = {'T', 'M', 'B', '1', 0, 0}},
      {.name = "unknown call-site flag", .bytes = {'T', 'M', 'B', '1', 0, 0, 0, 0, 4, 0, 0}},
      {.name = "only one stream", .bytes = with_header({0})},
      {.name = "trailing byte", .bytes = with_header({0, 0, 0})},
      {.name = "unknown tag", .bytes = with_header({9, 0, 0, 0, 0, 0, 0, 0})},
      {.name = "unknown flag", .bytes = with_header({2, 8, 0, 0, 0, 0, '+', 0, 0})},
      {.name = "joint literal", .bytes = with_header({3, 2, 0, 0, 0, 0, 1, 0, 0, 0, '1', 0, 0})},
      {.name = "empty ident", .bytes = with_header({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {.name = "length past the end",
       .bytes = with_header({1, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 'x', 0, 0})},
      {.name = "unknown delimiter", .bytes = with_header({4, 0, 0, 0, 0, 0, 7, 0, 0, 0})},
      {.name = "opaque group without origin", .bytes = with_header({5, 0, 0, 0, 0, 0, 2, 0, 0})},
      {.name = "group never closed", .bytes = with_header({4, 0, 0, 0, 0, 0, 0, 0})},
  };
  // Every proper prefix of a valid request is truncated somewhere.
  for (size_t n = 0; n < good.size(); ++n) {
    cases.push_back({.name = "prefix", .bytes = {good.begin(), good.begin() + n}});
  }
  for (const Case& c : cases) {
    Result<Request> decoded = decode_request(c.bytes);
    EXPECT_FALSE(decoded) << c.name << " (" << c.bytes.size() << " bytes)";
  }
}

// Arbitrary bytes and single-bit changes of a valid request decode or fail
// cleanly; whatever decodes encodes back to the same bytes.
TEST(WireFormat, CorruptedRequestsNeverBreakTheDecoder) {
  Result<ByteBuffer> valid = encode_request(sample_request());
  ASSERT_TRUE(valid);
  const std::vector<uint8_t> good = bytes_of(*valid);
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::vector<uint8_t> b = good;
    b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    inputs.push_back(std::move(b));
  }
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> b(good.begin(), good.begin() + 9);
    const size_t n = rng() % 64;
    for (size_t j = 0; j < n; ++j) b.push_back(static_cast<uint8_t>(rng() % 8));
    inputs.push_back(std::move(b));
  }
  for (const std::vector<uint8_t>& b : inputs) {
    Result<Request> decoded = decode_request(b);
    if (!decoded) continue;
    Result<ByteBuffer> again = encode_request(*decoded);
    ASSERT_TRUE(again);
    EXPECT_EQ(bytes_of(*again), b);
  }
}

TEST(WireFormat, LiteralKinds) {
  struct Case {
    const char* text;
    LiteralKind kind;
  };
  const Case cases[] = {
      {"1", LiteralKind::Integer},
      {"-1", LiteralKind::Integer},
      {"0xff_u8", LiteralKind::Integer},
      {"0b1e", LiteralKind::Integer},
      {"1u32", LiteralKind::Integer},
      {"1.5", LiteralKind::Float},
      {"1.", LiteralKind::Float},
      {"1e3", LiteralKind::Float},
      {"-2.5E-3f64", LiteralKind::Float},
      {"1f32", LiteralKind::Float},
      {"'a'", LiteralKind::Char},
      {"b'a'", LiteralKind::Byte},
      {"\"s\"", LiteralKind::Str},
      {"r\"s\"", LiteralKind::StrRaw},
      {"r#\"s\"#", LiteralKind::StrRaw},
      {"b\"s\"", LiteralKind::ByteStr},
      {"br#\"s\"#", LiteralKind::ByteStrRaw},
      {"c\"s\"", LiteralKind::CStr},
      {"cr\"s\"", LiteralKind::CStrRaw},
      {"cr#\"s\"#", LiteralKind::CStrRaw},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_literal(c.text), c.kind) << c.text;
}

}  // namespace
}  // namespace tamblor::wire
