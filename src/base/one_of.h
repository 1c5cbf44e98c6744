// A value that holds exactly one of several node types, in place.
//
// Syntax nodes use these instead of std::variant: they offer only what nodes
// need (construction from an alternative, the index, typed access, a visit)
// and dispatch with one chain of comparisons. std::variant's machinery is
// instantiated again in every file that copies or destroys a node and was
// most of the compile time of the syntax layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

namespace tamblor {

// Exactly one value of one of the types Ts, held in place.
template <class... Ts>
class OneOf {
  static_assert(sizeof...(Ts) > 0 && sizeof...(Ts) < 256);

  template <class T>
  static constexpr size_t index_of() {
    constexpr bool matches[] = {std::is_same_v<T, Ts>...};
    for (size_t i = 0; i < sizeof...(Ts); ++i)
      if (matches[i]) return i;
    return sizeof...(Ts);
  }

  static constexpr size_t largest() {
    size_t n = 0;
    for (size_t s : {sizeof(Ts)...}) n = s > n ? s : n;
    return n;
  }

 public:
  // True when T (without cv and reference) is one of the alternatives.
  template <class T>
  static constexpr bool kHolds = index_of<std::remove_cvref_t<T>>() < sizeof...(Ts);

  // Holds `value`; copies and moves copy or move the held value.
  template <class T>
  requires kHolds<T> OneOf(T value) : index_(static_cast<uint8_t>(index_of<T>())) {
    ::new (static_cast<void*>(storage_)) T(std::move(value));
  }
  OneOf(const OneOf& other) : index_(other.index_) {
    other.dispatch([&]<class T>(const T& v) { ::new (static_cast<void*>(storage_)) T(v); });
  }
  OneOf(OneOf&& other) noexcept : index_(other.index_) { move_from(other); }
  OneOf& operator=(const OneOf& other) {
    if (this != &other) {
      OneOf copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  OneOf& operator=(OneOf&& other) noexcept {
    if (this != &other) {
      destroy();
      index_ = other.index_;
      move_from(other);
    }
    return *this;
  }
  ~OneOf() { destroy(); }

  // Position of the held alternative in Ts.
  size_t index() const { return index_; }

  // The held value if it is a T, else null.
  template <class T>
  const T* get_if() const {
    return index_ == index_of<T>() ? std::launder(reinterpret_cast<const T*>(storage_)) : nullptr;
  }
  template <class T>
  T* get_if() {
    return index_ == index_of<T>() ? std::launder(reinterpret_cast<T*>(storage_)) : nullptr;
  }

  // Calls `f` with the held value.
  template <class F>
  void visit(F&& f) const {
    dispatch(f);
  }

 private:
  // Move-constructs the value of `other` here (index_ already set to match).
  void move_from(OneOf& other) {
    other.dispatch([&]<class T>(T& v) { ::new (static_cast<void*>(storage_)) T(std::move(v)); });
  }
  template <class F>
  void dispatch(F&& f) const {
    size_t i = 0;
    (void)((index_ == i++ ? (f(*std::launder(reinterpret_cast<const Ts*>(storage_))), true)
                          : false) ||
           ...);
  }
  template <class F>
  void dispatch(F&& f) {
    size_t i = 0;
    (void)((index_ == i++ ? (f(*std::launder(reinterpret_cast<Ts*>(storage_))), true) : false) ||
           ...);
  }
  void destroy() {
    dispatch([]<class T>(T& v) { v.~T(); });
  }

  alignas(Ts...) unsigned char storage_[largest()];
  uint8_t index_;
};

}  // namespace tamblor
