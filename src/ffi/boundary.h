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

// What the host lends the library for one call: its lexer, which turns the
// init function's name back into tokens (the compiler's own, as
// `TokenStream::from_str`), and its test for the placeholder span.
struct TamblorFfiHost {
  void* context;
  // Lexes the UTF-8 `text`, every token at the call site. On success returns
  // kTamblorFfiOk and points *answer at the tokens as one stream of the wire
  // format (their spans are ignored); else returns kTamblorFfiLexError and
  // points *answer at the lexer's UTF-8 description of the fault, or returns
  // kTamblorFfiInternalError (the host failed) with a description too. The
  // answer stays valid until the next call of `lex` or the end of the call
  // of tamblor_ffi_expand. It must not unwind.
  uint32_t (*lex)(void* context, const uint8_t* text, size_t text_len, const uint8_t** answer,
                  size_t* answer_len);
  // Names the spans of the request that are the compiler's placeholder
  // span. Asked at most once a call, and only when the request's spans are
  // untested (the wire format's kUntestedSpans) and the item is refused: the
  // diagnostic's position is all that depends on them. Returns kTamblorFfiOk
  // and points *handles at the span handles that are the placeholder, in
  // any order, *count of them (valid until the end of the call of
  // tamblor_ffi_expand), or returns kTamblorFfiInternalError. It must not
  // unwind.
  uint32_t (*placeholders)(void* context, const uint32_t** handles, size_t* count);
};

// The text did not lex (an answer of TamblorFfiHost::lex).
inline constexpr uint32_t kTamblorFfiLexError = 3;

// Expands one macro call. `request` holds the wire format's request (call-site
// span, attribute stream, item stream); `host` lends a lexer and the
// placeholder test (null: a call that needs either fails as the library's
// internal error). On return *response and *response_len describe a buffer
// that the caller releases with tamblor_ffi_free, whatever the status.
uint32_t tamblor_ffi_expand(const TamblorFfiHost* host, const uint8_t* request, size_t request_len,
                            uint8_t** response, size_t* response_len) noexcept;

// Releases a buffer returned by tamblor_ffi_expand; null is allowed.
void tamblor_ffi_free(uint8_t* response, size_t response_len) noexcept;

}  // extern "C"
