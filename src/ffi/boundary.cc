#include "ffi/boundary.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "ffi/wire_format.h"
#include "lib/invocation_handler.h"

namespace {

// Copies `detail` into memory from std::malloc; null when that fails.
uint8_t* copy_detail(std::string_view detail, size_t* len) {
  *len = 0;
  void* data = std::malloc(detail.empty() ? 1 : detail.size());
  if (data == nullptr) return nullptr;
  std::memcpy(data, detail.data(), detail.size());
  *len = detail.size();
  return static_cast<uint8_t*>(data);
}

uint32_t fail(std::string_view detail, uint8_t** response, size_t* response_len) noexcept {
  *response = copy_detail(detail, response_len);
  return kTamblorFfiInternalError;
}

}  // namespace

extern "C" uint32_t tamblor_ffi_expand(const uint8_t* request, size_t request_len,
                                       uint8_t** response, size_t* response_len) noexcept {
  if (response == nullptr || response_len == nullptr) return kTamblorFfiInternalError;
  *response = nullptr;
  *response_len = 0;
  if (request == nullptr && request_len != 0) return fail("null request", response, response_len);
  try {
    const tamblor::wire::Bytes bytes(request, request_len);
    tamblor::Result<tamblor::wire::Request> decoded = tamblor::wire::decode_request(bytes);
    if (!decoded)
      return fail("malformed request: " + decoded.error().message, response, response_len);
    const tamblor::wire::Request& call = decoded.value();
    bool refused = false;
    tamblor::Result<tamblor::wire::ByteBuffer> encoded = [&] {
      const tamblor::TokenStream output =
          tamblor::invocation_handler(call.attr, call.input, call.call_site, &refused);
      return tamblor::wire::encode_response(output, call.call_site);
    }();
    // The diagnostic's position may depend on spans the host did not test.
    if (refused && !call.spans_tested) return kTamblorFfiTestSpans;
    if (!encoded) return fail(encoded.error().message, response, response_len);
    *response_len = encoded->size();
    *response = encoded->release();
    return kTamblorFfiOk;
  } catch (const std::bad_alloc&) {
    return fail("out of memory", response, response_len);
  } catch (const std::exception& e) {
    // Building the message may itself throw; the fallback needs no memory.
    try {
      return fail(std::string("uncaught exception: ") + e.what(), response, response_len);
    } catch (...) {
      return fail("uncaught exception", response, response_len);
    }
  } catch (...) {
    return fail("uncaught exception of unknown type", response, response_len);
  }
}

extern "C" void tamblor_ffi_free(uint8_t* response, size_t /*response_len*/) noexcept {
  std::free(response);
}
