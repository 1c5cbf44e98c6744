// The optional value that syntax nodes are made of.
//
// Nodes use this instead of std::optional: it offers only what nodes need and
// compiles to a handful of small functions per element type, where the
// standard one instantiates several layers of helpers for every node type,
// again in every file. At -O0, as the macro's library is
// built, those helpers were most of the syntax layer's compile time.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace tamblor {

// Either nothing or one T, held in place.
template <class T>
class Opt {
 public:
  // Nothing (also from `{}`), or `value`.
  Opt() noexcept {}
  Opt(T value) : engaged_(true) { ::new (static_cast<void*>(&value_)) T(std::move(value)); }
  Opt(const Opt& other) : engaged_(other.engaged_) {
    if (engaged_) ::new (static_cast<void*>(&value_)) T(other.value_);
  }
  Opt(Opt&& other) noexcept : engaged_(other.engaged_) {
    if (engaged_) ::new (static_cast<void*>(&value_)) T(std::move(other.value_));
  }
  Opt& operator=(const Opt& other) {
    if (this != &other) {
      Opt copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Opt& operator=(Opt&& other) noexcept {
    if (this != &other) {
      reset();
      if (other.engaged_) {
        ::new (static_cast<void*>(&value_)) T(std::move(other.value_));
        engaged_ = true;
      }
    }
    return *this;
  }
  ~Opt() { reset(); }

  // Whether a value is held; the accessors require one.
  bool has_value() const { return engaged_; }
  explicit operator bool() const { return engaged_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

  // Drops the value, if any.
  void reset() {
    if (engaged_) {
      value_.~T();
      engaged_ = false;
    }
  }

 private:
  union {
    T value_;
  };
  bool engaged_ = false;
};

}  // namespace tamblor
