// The error value that every fallible step returns, from the lexer up to the
// macro's driver, and the result type that carries it.
#pragma once

#include <new>
#include <string>
#include <utility>

#include "../base/span.h"

namespace tamblor {

// One diagnostic: an owned message with a start and an end span.
struct Error {
  std::string message;
  Span start;
  Span end;

  // An error at one span: start and end are both `span`.
  static Error at(Span span, std::string message) { return Error{std::move(message), span, span}; }
};

// Either a product or exactly one Error. A plain tagged union: Result
// is instantiated for every node type in every file, and std::variant costs
// many times more to compile. Reading the side that is not held is a bug.
template <class T>
class [[nodiscard]] Result {
 public:
  // A product, or an error; copies and moves take the held side along.
  Result(T value) : ok_(true) { ::new (static_cast<void*>(&value_)) T(std::move(value)); }
  Result(Error error) : ok_(false) { ::new (static_cast<void*>(&error_)) Error(std::move(error)); }
  Result(const Result& other) : ok_(other.ok_) {
    if (ok_)
      ::new (static_cast<void*>(&value_)) T(other.value_);
    else
      ::new (static_cast<void*>(&error_)) Error(other.error_);
  }
  Result(Result&& other) noexcept : ok_(other.ok_) { take(other); }
  Result& operator=(const Result& other) {
    if (this != &other) {
      Result copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Result& operator=(Result&& other) noexcept {
    if (this != &other) {
      destroy();
      ok_ = other.ok_;
      take(other);
    }
    return *this;
  }
  ~Result() { destroy(); }

  // True when a product is held.
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }

  // The product; requires ok().
  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }
  T& operator*() & { return value_; }
  const T& operator*() const& { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

  // The error; requires !ok().
  Error& error() & { return error_; }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  // Move-constructs the held side of `other` (ok_ already set to match).
  void take(Result& other) {
    if (ok_)
      ::new (static_cast<void*>(&value_)) T(std::move(other.value_));
    else
      ::new (static_cast<void*>(&error_)) Error(std::move(other.error_));
  }
  void destroy() {
    if (ok_)
      value_.~T();
    else
      error_.~Error();
  }

  union {
    T value_;
    Error error_;
  };
  bool ok_;
};

// The one diagnostic a failed macro call reports, under the name the macro's
// steps use. Errors at a node are in syntax/node_error.h, the compile-error
// rendering in lib/diagnostics.h.
using MacroError = Error;

}  // namespace tamblor
