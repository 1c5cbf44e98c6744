// The one diagnostic a failed macro call reports, and the result of fallible
// steps.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "tokens/span.h"

namespace tamblor {

// One diagnostic: an owned message with a start and an end span.
struct MacroError {
  std::string message;
  Span start;
  Span end;

  // An error at one span: start and end are both `span`.
  static MacroError at(Span span, std::string message) {
    return MacroError{std::move(message), span, span};
  }
};

// Either a product or exactly one MacroError.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(MacroError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  MacroError& error() & { return std::get<1>(v_); }
  const MacroError& error() const& { return std::get<1>(v_); }
  MacroError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, MacroError> v_;
};

}  // namespace tamblor
