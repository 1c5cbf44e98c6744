// The glue sends every brace group, the handler's body first of all, as an
// opaque group: its contents stay with the compiler. These tests check that
// nothing depends on those contents: the output for opaque braces is the
// output for readable ones, with the very same groups, and the bytes that
// cross the boundary do not grow with the body.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ffi/boundary.h"
#include "ffi/wire_format.h"
#include "front/lexer.h"
#include "front/printer.h"
#include "lib/invocation_handler.h"
#include "support/own_host.h"
#include "support/wire_response.h"

namespace tamblor {
namespace {

// The readable brace groups that became opaque, by handle: each a stream of
// that one group (a map, so that recording one keeps the others in place).
using Braces = std::map<uint32_t, TokenStream>;

// Appends the trees of `stream` to `out` numbered as the glue numbers them
// (handles from `next` on, each tree its own origin). With `opaque`, brace
// groups become opaque and are recorded in `braces` by handle; without,
// they stay readable.
void numbered(TokenView stream, uint32_t& next, bool opaque, Braces& braces, TokenStream& out) {
  for (TokenTree t : stream) {
    const uint32_t handle = next++;
    const Span span = Span::from_handle(handle, false);
    if (t.is_group()) {
      TokenStream* into = &out;
      if (opaque && t.delimiter() == Delimiter::Brace) into = &braces[handle];
      const uint32_t at = into->record_count();
      into->open_group(t.delimiter(), span);
      into->set_origin(at, handle);
      numbered(t.stream(), next, opaque, braces, *into);
      into->close_group();
      if (into != &out) out.push_opaque_group(Delimiter::Brace, span, handle);
      continue;
    }
    const uint32_t at = out.record_count();
    out.push_back(t);
    out.set_span(at, span);
    out.set_origin(at, handle);
  }
}

// Appends `stream` to `out` with the recorded group put back for every
// opaque group, at any depth, checking that each one came back with its own
// span.
void restored(TokenView stream, const Braces& braces, std::string& problem, TokenStream& out) {
  for (TokenTree t : stream) {
    if (t.is_group() && t.is_opaque()) {
      const auto found = braces.find(t.origin());
      if (found == braces.end()) {
        problem = "an opaque group with an unknown origin";
        out.push_back(t);
        continue;
      }
      const TokenTree brace = found->second[0];
      if (!(t.span() == brace.span())) problem = "an opaque group moved";
      const uint32_t at = out.record_count();
      out.open_group(Delimiter::Brace, t.span());
      out.set_origin(at, t.origin());
      restored(brace.stream(), braces, problem, out);
      out.close_group();
    } else if (t.is_group()) {
      const uint32_t at = out.record_count();
      out.open_group(t.delimiter(), t.span());
      out.set_origin(at, t.origin());
      restored(t.stream(), braces, problem, out);
      out.close_group();
    } else {
      out.push_back(t);
    }
  }
}

TokenStream lexed(const std::string& text) {
  LexOptions options;
  options.allow_shebang = false;
  Result<TokenStream> tokens = lex(text, options);
  EXPECT_TRUE(tokens.ok()) << text;
  return tokens.ok() ? *tokens : TokenStream{};
}

struct Call {
  wire::Request request;
  Braces braces;
};

Call host_call(const std::string& attr, const std::string& item, bool opaque) {
  Call c;
  uint32_t next = 1;
  c.request.call_site = Span::from_handle(0, false);
  numbered(lexed(attr), next, opaque, c.braces, c.request.attr);
  numbered(lexed(item), next, opaque, c.braces, c.request.input);
  return c;
}

struct Case {
  const char* attr;
  const char* item;
};

const Case kCases[] = {
    {"", "fn greeting(name: String) -> String { format!(\"Hello, {name}!\") }"},
    {"init_fn = init", "pub fn h() -> Vec<u8> { if true { vec![1] } else { Vec::new() } }"},
    {"", "fn h(Wrapper { inner }: Vec<u8>) -> Vec<u8> { inner }"},
    {"", "#[cfg_attr(all(), doc = \"x\")] #[inline] fn h() -> String { { String::new() } }"},
    {"", "fn h(a: m! { x }) -> String { a }"},
    {"", "fn h(a: Vec<{ 1 }>) -> String { a }"},
    {"", "fn h() -> [u8; { 3 }] { [0; 3] }"},
    {"", "fn h() -> String where [u8; { 1 }]: Sized { String::new() }"},
    {"", "const unsafe fn h(a: String, b: String) { }"},
    {"", "fn h(a: String, b: String) -> String { a + &b }"},
    {"init_fn = { init }", "fn h() -> String { String::new() }"},
    {"", "fn h() -> String { x } fn g() {}"},
    {"", "fn h() -> String;"},
    {"", "struct S { a: u8 }"},
    {"", "impl S { fn h() -> String { String::new() } }"},
};

TEST(OpaqueBraces, OutputIsTheSameAsWithReadableBraces) {
  for (const Case& c : kCases) {
    const Call readable = host_call(c.attr, c.item, false);
    const Call opaque = host_call(c.attr, c.item, true);
    const TokenStream want = invocation_handler(readable.request.attr, readable.request.input,
                                                readable.request.call_site);
    const TokenStream got =
        invocation_handler(opaque.request.attr, opaque.request.input, opaque.request.call_site);
    std::string problem;
    TokenStream back;
    restored(got, opaque.braces, problem, back);
    EXPECT_EQ(problem, "") << c.item;
    EXPECT_TRUE(back == want) << c.attr << " / " << c.item << "\n got: " << print(back)
                              << "\nwant: " << print(want);
  }
}

// A handler as the compiler would pass it, with a body of `statements`
// statements.
std::string handler_with_body(int statements) {
  std::string text = "fn greeting(name: String) -> String {";
  for (int i = 0; i < statements; ++i) text += " let x" + std::to_string(i) + " = name.len();";
  return text + " name }";
}

TEST(OpaqueBraces, BodyComesBackAsTheSameGroupAndCostsNoBytes) {
  std::vector<size_t> request_sizes;
  std::vector<size_t> response_sizes;
  for (int statements : {0, 10, 10000}) {
    const Call call = host_call("init_fn = init", handler_with_body(statements), true);
    const TokenTree& body = call.request.input[call.request.input.size() - 1];
    ASSERT_TRUE(body.is_opaque()) << statements;
    Result<wire::ByteBuffer> request = wire::encode_request(call.request);
    ASSERT_TRUE(request) << statements;
    uint8_t* data = nullptr;
    size_t len = 0;
    ASSERT_EQ(tamblor_ffi_expand(tamblor::testing::OwnHost().get(), request->bytes().data(),
                                 request->size(), &data, &len),
              kTamblorFfiOk);
    const std::vector<uint8_t> bytes(data, data + len);
    tamblor_ffi_free(data, len);
    Result<TokenStream> output = wire::decode_response(bytes);
    ASSERT_TRUE(output) << output.error().message;
    // The handler comes first, unchanged: its trees and then the body, which
    // is the opaque group the compiler sent, by origin.
    for (size_t i = 0; i < call.request.input.size(); ++i) {
      ASSERT_LT(i, output->size());
      const TokenTree& sent = call.request.input[i];
      const TokenTree& back = (*output)[i];
      EXPECT_TRUE(back == sent) << statements << ": tree " << i;
      EXPECT_EQ(back.origin(), sent.origin()) << statements << ": tree " << i;
    }
    request_sizes.push_back(request->size());
    response_sizes.push_back(bytes.size());
  }
  for (size_t i = 1; i < request_sizes.size(); ++i) {
    EXPECT_EQ(request_sizes[i], request_sizes[0]);
    EXPECT_EQ(response_sizes[i], response_sizes[0]);
  }
}

}  // namespace
}  // namespace tamblor
