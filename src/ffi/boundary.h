// The one entry through which the Rust glue calls the library, and the
// function that frees what it returns. Nothing thrown, aborted or failed in
// the library crosses it: every failure comes back as a status code.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The output stream is in *response (the wire format's response).
inline constexpr uint32_t kTamblorFfiOk = 0;
// The library failed; *response holds a UTF-8 description of the failure,
// or is null when not even that could be allocated.
inline constexpr uint32_t kTamblorFfiInternalError = 1;
// The item is refused, and the request did not test its spans for the
// placeholder (the wire format's kUntestedSpans), on which the diagnostic's
// position depends: the caller sends the request again with them tested.
// *response is null.
inline constexpr uint32_t kTamblorFfiTestSpans = 2;

// Expands one macro call. `request` holds the wire format's request (call-site
// span, attribute stream, item stream). On return *response and
// *response_len describe a buffer that the caller releases with
// tamblor_ffi_free, whatever the status.
uint32_t tamblor_ffi_expand(const uint8_t* request, size_t request_len, uint8_t** response,
                            size_t* response_len) noexcept;

// Releases a buffer returned by tamblor_ffi_expand; null is allowed.
void tamblor_ffi_free(uint8_t* response, size_t response_len) noexcept;

}  // extern "C"
