// The class of the handler's argument or return type, and the code fragments
// that decode the request and encode the result for each class.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "syntax/item.h"
#include "syntax/tree.h"
#include "tokens/token_stream.h"

namespace tamblor {

// Emits the statements that turn the raw request (`ptr`, `len`) into `arg`.
class InputTypeGenerator {
 public:
  // One or two statements, each ending with `;`; every token carries
  // `call_site`.
  virtual TokenStream generate_fn_prolog(const Span& call_site) const = 0;

 protected:
  ~InputTypeGenerator() = default;
};

// Emits the expression that writes `result` back and is the value of `invoke`.
class ReturnTypeGenerator {
 public:
  // One expression without a trailing `;`, or nothing; every token carries
  // `call_site`.
  virtual TokenStream generate_fn_epilog(const Span& call_site) const = 0;

 protected:
  ~ReturnTypeGenerator() = default;
};

// Text (`String`), bytes (`Vec<u8>`) or nothing. Compared by variant.
class ParsedType final : public InputTypeGenerator, public ReturnTypeGenerator {
 public:
  // The three classes: text, bytes, nothing.
  enum Variant : uint8_t { Utf8String, ByteVector, Empty };

  // A value of class `variant`; the class and equality by class.
  constexpr ParsedType(Variant variant) : variant_(variant) {}  // NOLINT: implicit by design
  constexpr Variant variant() const { return variant_; }
  friend constexpr bool operator==(ParsedType a, ParsedType b) { return a.variant_ == b.variant_; }

  // Classifies a type by the last segment of its path: `String` gives
  // Utf8String and `Vec<u8>` ByteVector; never Empty.
  static Result<ParsedType> from_type(syntax::Type input_type, const Span& call_site);
  // Classifies a typed parameter by its type; any other parameter is refused.
  static Result<ParsedType> from_fn_arg(syntax::FnArg fn_arg, const Span& call_site);
  // Empty when no return type is written, else as `from_type`.
  static Result<ParsedType> from_return_type(syntax::ReturnType ret_type, const Span& call_site);

  // The fragments of this class, as the two interfaces above describe them.
  TokenStream generate_fn_prolog(const Span& call_site) const override;
  TokenStream generate_fn_epilog(const Span& call_site) const override;
  // The same fragments appended to `out`, for a caller that builds them in
  // place instead of copying a stream of their own.
  void append_fn_prolog(TokenStream& out, const Span& call_site) const;
  void append_fn_epilog(TokenStream& out, const Span& call_site) const;

 private:
  // The identifier text of the single-segment element type of `Vec<...>`.
  static Result<std::string> parse_vec_bracket(syntax::PathArguments arguments,
                                               const Span& call_site);

  Variant variant_;
};

}  // namespace tamblor
