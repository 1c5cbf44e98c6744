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

// The host's lexer as the library's TextLexer. A failure of the host itself
// (rather than a text that does not lex) is kept in `failure`, for the call
// to end as an internal error.
struct LentLexer {
  const TamblorFfiHost* host;
  std::string failure;

  static tamblor::Result<tamblor::TokenStream> lex(void* context, std::string_view text,
                                                   const tamblor::Span& span) {
    LentLexer& lent = *static_cast<LentLexer*>(context);
    auto failed = [&](std::string detail) {
      if (lent.failure.empty()) lent.failure = detail;
      return tamblor::Error::at(span, std::move(detail));
    };
    if (lent.host == nullptr || lent.host->lex == nullptr) return failed("the host lends no lexer");
    const uint8_t* answer = nullptr;
    size_t length = 0;
    const uint32_t status =
        lent.host->lex(lent.host->context, reinterpret_cast<const uint8_t*>(text.data()),
                       text.size(), &answer, &length);
    const std::string_view said(reinterpret_cast<const char*>(answer), answer ? length : 0);
    if (status == kTamblorFfiLexError) return tamblor::Error::at(span, std::string(said));
    if (status != kTamblorFfiOk) return failed("the host's lexer failed: " + std::string(said));
    tamblor::Result<tamblor::TokenStream> tokens =
        tamblor::wire::decode_stream(tamblor::wire::Bytes(answer, length));
    if (!tokens) return failed("malformed answer of the host's lexer: " + tokens.error().message);
    // Every token the host's lexer makes carries the call site, as the
    // library names it.
    for (uint32_t i = 0; i < tokens->record_count(); ++i) tokens->set_span(i, span);
    return tokens;
  }
};

}  // namespace

extern "C" uint32_t tamblor_ffi_expand(const TamblorFfiHost* host, const uint8_t* request,
                                       size_t request_len, uint8_t** response,
                                       size_t* response_len) noexcept {
  if (response == nullptr || response_len == nullptr) return kTamblorFfiInternalError;
  *response = nullptr;
  *response_len = 0;
  if (request == nullptr && request_len != 0) return fail("null request", response, response_len);
  try {
    const tamblor::wire::Bytes bytes(request, request_len);
    tamblor::Result<tamblor::wire::Request> decoded = tamblor::wire::decode_request(bytes);
    if (!decoded)
      return fail("malformed request: " + decoded.error().message, response, response_len);
    tamblor::wire::Request& call = decoded.value();
    bool refused = false;
    LentLexer lent{host, {}};
    const tamblor::TextLexer lexer{LentLexer::lex, &lent};
    auto expand = [&] {
      const tamblor::TokenStream output =
          tamblor::invocation_handler(call.attr, call.input, call.call_site, lexer, &refused);
      return tamblor::wire::encode_response(output, call.call_site, lexer);
    };
    tamblor::Result<tamblor::wire::ByteBuffer> encoded = expand();
    if (!lent.failure.empty()) return fail(lent.failure, response, response_len);
    // The diagnostic's position may depend on spans the host did not test:
    // it names the placeholders among them, and when it names any the item
    // is expanded again with them marked.
    if (refused && !call.spans_tested) {
      const uint32_t* handles = nullptr;
      size_t count = 0;
      if (host == nullptr || host->placeholders == nullptr) {
        return fail("the host lends no placeholder test", response, response_len);
      }
      if (host->placeholders(host->context, &handles, &count) != kTamblorFfiOk) {
        return fail("the host could not test its spans", response, response_len);
      }
      if (handles == nullptr) count = 0;
      if (tamblor::wire::mark_placeholders(call, handles, count) != 0) {
        encoded = expand();
        if (!lent.failure.empty()) return fail(lent.failure, response, response_len);
      }
    }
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
