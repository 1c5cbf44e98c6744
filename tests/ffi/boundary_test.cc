#include "ffi/boundary.h"
#include "support/own_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ffi/wire_format.h"
#include "support/host_tokens.h"
#include "support/wire_response.h"

namespace tamblor {
namespace {

struct Response {
  uint32_t status = 0;
  std::vector<uint8_t> bytes;
};

Response call(const std::vector<uint8_t>& request,
              const testing::OwnHost& host = testing::OwnHost()) {
  uint8_t* data = nullptr;
  size_t len = 0;
  Response r;
  r.status = tamblor_ffi_expand(host.get(), request.data(), request.size(), &data, &len);
  if (data != nullptr) r.bytes.assign(data, data + len);
  tamblor_ffi_free(data, len);
  return r;
}

// Collects every span handle of `stream`, at any depth: every record's.
void collect_handles(const TokenStream& stream, std::set<uint32_t>& out) {
  for (uint32_t i = 0; i < stream.record_count(); ++i) out.insert(stream.tree(i).span().handle);
}

// Whatever the handler makes of them, a valid request gives a well-formed
// response whose spans are all spans that the host sent.
TEST(Boundary, ValidRequestsGiveWellFormedResponses) {
  struct Case {
    const char* name;
    wire::Request request;
  };
  // Trees as the glue sends them: each its own span handle and origin.
  auto ident = [](TokenStream& s, const char* text, uint32_t h) {
    s.push_ident(text, Span::from_handle(h, false));
    // The push has just appended the record, so its index is the count less one: 0 for the first
    // ident, 1 for the second.
    s.set_origin(s.record_count() - 1, h);
  };
  TokenStream structure;
  ident(structure, "struct", 1);
  ident(structure, "S", 2);
  TokenStream function;
  ident(function, "fn", 1);
  ident(function, "f", 2);
  function.push_group(Delimiter::Parenthesis, {}, Span::from_handle(3, false));
  // The two idents hold records 0 and 1, so the parenthesis group is record 2. The opaque group
  // below takes its origin as the last argument instead.
  function.set_origin(2, 3);
  function.push_opaque_group(Delimiter::Brace, Span::from_handle(4, false), 4);
  const Case cases[] = {
      {.name = "empty item", .request = {.call_site = Span::from_handle(0, false)}},
      {.name = "struct", .request = {.call_site = Span::from_handle(0, false), .input = structure}},
      {.name = "fn", .request = {.call_site = Span::from_handle(0, false), .input = function}},
  };
  for (const Case& c : cases) {
    Result<wire::ByteBuffer> request = wire::encode_request(c.request);
    ASSERT_TRUE(request) << c.name;
    const std::vector<uint8_t> bytes(request->bytes().begin(), request->bytes().end());
    const Response r = call(bytes);
    ASSERT_EQ(r.status, kTamblorFfiOk)
        << c.name << ": " << std::string(r.bytes.begin(), r.bytes.end());
    Result<TokenStream> output = wire::decode_response(r.bytes);
    ASSERT_TRUE(output) << c.name << ": " << output.error().message;
    // No tree carries the call site's handle 0, so it is added by hand; for the struct case the
    // set becomes {0, 1, 2}.
    std::set<uint32_t> sent{c.request.call_site.handle};
    collect_handles(c.request.attr, sent);
    collect_handles(c.request.input, sent);
    std::set<uint32_t> got;
    collect_handles(*output, got);
    for (uint32_t h : got) EXPECT_TRUE(sent.count(h)) << c.name << ": span handle " << h;
  }
}

// Spans that the host did not test for the placeholder change nothing for
// an accepted item. For a refused one, whose diagnostic's position depends
// on them, the library asks the host once which spans are the placeholder,
// and answers in the same call as it answers the request with those spans
// marked.
TEST(Boundary, AnUntestedRefusalAsksForPlaceholdersInTheSameCall) {
  struct Case {
    const char* name;
    const char* attr;
    const char* item;
    bool refused;
    std::vector<uint32_t> placeholders;
  };
  const Case cases[] = {
      {"handler", "", "fn h(x: String) -> String { x }", false, {}},
      {"handler with init", "init_fn = start", "pub fn h() -> Vec<u8> { vec![] }", false, {}},
      {"init named through the lexer", "init_fn = r#start", "fn h() -> String { x }", false, {}},
      {"refused type", "", "fn h(x: u8) -> String {}", true, {}},
      {"refused item", "", "struct S;", true, {}},
      {"refused attribute", "init_fn = 1", "fn h() -> Vec<u8> {}", true, {}},
      // `u8` (handle 6), where the diagnostic is, and a span elsewhere.
      {"refused type at a placeholder", "", "fn h(x: u8) -> String {}", true, {6, 1}},
      {"refused at the placeholder call site", "", "struct S;", true, {0}},
      {"placeholders that no tree has", "", "struct S;", true, {99, 7}},
  };
  auto bytes = [](const wire::Request& request) {
    Result<wire::ByteBuffer> encoded = wire::encode_request(request);
    EXPECT_TRUE(encoded);
    return std::vector<uint8_t>(encoded->bytes().begin(), encoded->bytes().end());
  };
  for (const Case& c : cases) {
    wire::Request request = testing::host_request(c.attr, c.item);
    wire::Request marked = request;
    wire::mark_placeholders(marked, c.placeholders.data(), c.placeholders.size());
    const Response tested = call(bytes(marked));
    ASSERT_EQ(tested.status, kTamblorFfiOk) << c.name;
    request.spans_tested = false;
    const testing::OwnHost host(c.placeholders);
    const Response untested = call(bytes(request), host);
    EXPECT_EQ(untested.status, kTamblorFfiOk) << c.name;
    EXPECT_EQ(untested.bytes, tested.bytes) << c.name;
    EXPECT_EQ(host.placeholder_asks(), c.refused ? 1 : 0) << c.name;
  }
  // The placeholder moves the diagnostic: to the call site, as text.
  const Response at_type = call(bytes(testing::host_request("", "fn h(x: u8) -> String {}")));
  wire::Request request = testing::host_request("", "fn h(x: u8) -> String {}");
  request.spans_tested = false;
  const testing::OwnHost host({6});
  const Response at_call_site = call(bytes(request), host);
  Result<TokenStream> moved = wire::decode_response(at_call_site.bytes);
  ASSERT_TRUE(moved);
  EXPECT_NE(at_call_site.bytes, at_type.bytes);
  for (uint32_t i = 0; i < moved->record_count(); ++i) {
    EXPECT_EQ(moved->tree(i).span().handle, 0u) << i;
  }
}

// A host that lends no placeholder test can still expand, and a refusal of
// its untested spans is an internal error that says so.
TEST(Boundary, AnUntestedRefusalNeedsThePlaceholderTest) {
  const TamblorFfiHost lends_nothing{nullptr, nullptr, nullptr};
  for (const char* item : {"fn h() -> String { x }", "struct S;"}) {
    wire::Request request = testing::host_request("", item);
    request.spans_tested = false;
    Result<wire::ByteBuffer> encoded = wire::encode_request(request);
    ASSERT_TRUE(encoded);
    uint8_t* data = nullptr;
    size_t len = 0;
    const uint32_t status =
        tamblor_ffi_expand(&lends_nothing, encoded->bytes().data(), encoded->size(), &data, &len);
    if (item[0] == 'f') {
      EXPECT_EQ(status, kTamblorFfiOk);
    } else {
      EXPECT_EQ(status, kTamblorFfiInternalError);
      EXPECT_EQ(std::string(data, data + len), "the host lends no placeholder test");
    }
    tamblor_ffi_free(data, len);
  }
}

TEST(Boundary, MalformedRequestIsAnInternalErrorWithADescription) {
  // Five bytes end before the header does. The description arrives through the same data and
  // length as a normal answer.
  const Response r = call({'T', 'M', 'B', '2', 0});
  EXPECT_EQ(r.status, kTamblorFfiInternalError);
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()),
            "malformed request: truncated request header");
}

TEST(Boundary, NullArgumentsAreRefused) {
  uint8_t* data = nullptr;
  size_t len = 0;
  EXPECT_EQ(tamblor_ffi_expand(tamblor::testing::OwnHost().get(), nullptr, 5, &data, &len),
            kTamblorFfiInternalError);
  tamblor_ffi_free(data, len);
  // With nowhere to store the data pointer, the status is all that the caller can be given.
  EXPECT_EQ(tamblor_ffi_expand(tamblor::testing::OwnHost().get(), nullptr, 0, nullptr, &len),
            kTamblorFfiInternalError);
  tamblor_ffi_free(nullptr, 0);
}

}  // namespace
}  // namespace tamblor
