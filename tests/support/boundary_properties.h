// Test helper: the properties of the extern "C" entry, whatever bytes it is
// given. Checked by fuzz/boundary_fuzz.cc and by the test that replays what
// it found.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ffi/boundary.h"
#include "ffi/wire_format.h"
#include "lib/invocation_handler.h"
#include "support/expansion_properties.h"
#include "support/fuzz_input.h"
#include "support/host_tokens.h"
#include "support/own_host.h"
#include "support/wire_response.h"

namespace tamblor::testing {

struct BoundaryAnswer {
  uint32_t status = 0;
  std::vector<uint8_t> bytes;
};

inline BoundaryAnswer call_boundary(std::span<const uint8_t> request,
                                    const OwnHost& host = OwnHost()) {
  uint8_t* data = nullptr;
  size_t len = 0;
  BoundaryAnswer a;
  a.status = tamblor_ffi_expand(host.get(), request.data(), request.size(), &data, &len);
  if (data != nullptr) a.bytes.assign(data, data + len);
  tamblor_ffi_free(data, len);
  return a;
}

// Any bytes: a status and, for success, a response that decodes to what the
// macro makes of the request, the host having been asked for placeholders
// only for a refusal of untested spans; a request the format refuses is an
// internal error that says so.
inline Violation check_raw_request(std::span<const uint8_t> bytes) {
  const OwnHost host;
  const BoundaryAnswer a = call_boundary(bytes, host);
  Result<wire::Request> request = wire::decode_request(bytes);
  if (a.status != kTamblorFfiOk) {
    if (a.status != kTamblorFfiInternalError) return "unknown status " + std::to_string(a.status);
    if (!request) {
      const std::string detail(a.bytes.begin(), a.bytes.end());
      if (detail != "malformed request: " + request.error().message) {
        return "a refused request described as: " + detail;
      }
    }
    return std::nullopt;
  }
  if (!request) return std::string("a malformed request was answered");
  Result<TokenStream> response = wire::decode_response(a.bytes);
  if (!response) return "the response does not decode: " + response.error().message;
  bool refused = false;
  const TokenStream direct =
      invocation_handler(request->attr, request->input, request->call_site, &refused);
  if (host.placeholder_asks() != (refused && !request->spans_tested ? 1 : 0)) {
    return "the host was asked for placeholders " + std::to_string(host.placeholder_asks()) +
           " times";
  }
  if (!(*response == direct)) return std::string("the response differs from the macro's output");
  return std::nullopt;
}

// A call as the glue makes it: spans and origins by handle, brace groups
// opaque. It succeeds, with the macro's output, whose spans are all spans
// the glue sent; the output has every property of an expansion.
inline Violation check_host_call(const EntryCase& c) {
  uint32_t next = 1;
  EntryCase host;
  host.call_site = Span::from_handle(0, false);
  host.attr = as_host_stream(c.attr, next);
  host.input = as_host_stream(c.input, next);
  wire::Request request{.call_site = host.call_site, .attr = host.attr, .input = host.input};
  Result<wire::ByteBuffer> encoded = wire::encode_request(request);
  if (!encoded) return "the request does not encode: " + encoded.error().message;
  const BoundaryAnswer a = call_boundary(encoded->bytes());
  if (a.status != kTamblorFfiOk) {
    return "a glue request failed: " + std::string(a.bytes.begin(), a.bytes.end());
  }
  Result<TokenStream> response = wire::decode_response(a.bytes);
  if (!response) return "the response does not decode: " + response.error().message;
  bool refused = false;
  const TokenStream direct = invocation_handler(host.attr, host.input, host.call_site, &refused);
  if (!(*response == direct)) return std::string("the response differs from the macro's output");
  // The same call with its spans untested: in one call, which asks the host
  // for placeholders only for a refused item, the answer of the request
  // with the spans the host names marked (none, or the first tree's); an
  // accepted item's answer does not depend on them.
  for (const uint32_t named : {Span::kNoHandle, uint32_t{1}}) {
    const std::vector<uint32_t> placeholders = {named};
    wire::Request marked = request;
    if (refused) wire::mark_placeholders(marked, placeholders.data(), placeholders.size());
    wire::Request untested_form = request;
    untested_form.spans_tested = false;
    Result<wire::ByteBuffer> tested_request = wire::encode_request(marked);
    Result<wire::ByteBuffer> untested_request = wire::encode_request(untested_form);
    if (!tested_request || !untested_request) return std::string("the request does not encode");
    const BoundaryAnswer tested = call_boundary(tested_request->bytes());
    const OwnHost host(placeholders);
    const BoundaryAnswer untested = call_boundary(untested_request->bytes(), host);
    if (untested.status != kTamblorFfiOk || tested.status != kTamblorFfiOk) {
      return "untested spans gave status " + std::to_string(untested.status);
    }
    if (host.placeholder_asks() != (refused ? 1 : 0)) {
      return "the host was asked for placeholders " + std::to_string(host.placeholder_asks()) +
             " times";
    }
    if (untested.bytes != tested.bytes) return std::string("untested spans changed the answer");
  }
  Violation bad;
  visit_trees(*response, [&](const TokenTree& t) {
    if (!bad && t.span().handle >= next) bad = "an unknown span handle in the response";
    if (!bad && t.is_group() && t.is_opaque() && t.origin() >= next) {
      bad = "an opaque group with an unknown origin";
    }
  });
  if (bad) return bad;
  return check_entry(host);
}

// Byte 0 even: the rest is a raw request; odd: the rest is a call as
// tests/support/fuzz_input.h reads it, made as the glue makes it.
inline Violation check_boundary(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  if (bytes[0] % 2 == 0) return check_raw_request(bytes.subspan(1));
  std::optional<EntryCase> c = entry_case_from_bytes(bytes.subspan(1));
  if (!c) return std::nullopt;
  return check_host_call(*c);
}

}  // namespace tamblor::testing
