// Test helper: what the glue lends the library through the boundary, made
// with the library's own lexer in place of the compiler's, and a list of the
// spans that stand for the compiler's placeholder.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/boundary.h"
#include "ffi/wire_format.h"
#include "front/lexer.h"

namespace tamblor::testing {

// A host whose lexer is front/lexer.h's, answering as the glue answers,
// and whose placeholder spans are those of the handles it is given.
class OwnHost {
 public:
  explicit OwnHost(std::vector<uint32_t> placeholders = {})
      : host_{this, &OwnHost::lex, &OwnHost::name_placeholders},
        placeholders_(std::move(placeholders)) {}
  OwnHost(const OwnHost&) = delete;
  OwnHost& operator=(const OwnHost&) = delete;

  const TamblorFfiHost* get() const { return &host_; }
  // How many times the library asked for the placeholders.
  int placeholder_asks() const { return placeholder_asks_; }

 private:
  static uint32_t name_placeholders(void* context, const uint32_t** handles, size_t* count) {
    OwnHost& self = *static_cast<OwnHost*>(context);
    ++self.placeholder_asks_;
    *handles = self.placeholders_.data();
    *count = self.placeholders_.size();
    return kTamblorFfiOk;
  }

  static uint32_t lex(void* context, const uint8_t* text, size_t text_len, const uint8_t** answer,
                      size_t* answer_len) {
    OwnHost& self = *static_cast<OwnHost*>(context);
    const Span call_site = Span::from_handle(0, false);
    Result<TokenStream> tokens = own_text_lexer()(
        std::string_view(reinterpret_cast<const char*>(text), text_len), call_site);
    if (!tokens) {
      self.description_ = tokens.error().message;
      *answer = reinterpret_cast<const uint8_t*>(self.description_.data());
      *answer_len = self.description_.size();
      return kTamblorFfiLexError;
    }
    Result<wire::ByteBuffer> bytes = wire::encode_stream(*tokens);
    if (!bytes) {
      self.description_ = bytes.error().message;
      *answer = reinterpret_cast<const uint8_t*>(self.description_.data());
      *answer_len = self.description_.size();
      return kTamblorFfiInternalError;
    }
    self.answer_ = std::move(*bytes);
    *answer = self.answer_.bytes().data();
    *answer_len = self.answer_.size();
    return kTamblorFfiOk;
  }

  TamblorFfiHost host_;
  std::vector<uint32_t> placeholders_;
  int placeholder_asks_ = 0;
  wire::ByteBuffer answer_;
  std::string description_;
};

}  // namespace tamblor::testing
