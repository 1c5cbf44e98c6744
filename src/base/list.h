// A growable array with only what the library's stacks, buffers and syntax
// nodes use. std::vector instantiates several layers of helpers for every
// element type, again in every file; at -O0, as the macro's library is built,
// those helpers cost more to compile than the code that uses them.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace tamblor {

// A growable array of T; copies copy the elements. Small blocks come from
// operator new, as the library's other memory does; a large block of
// elements that are plain memory (trivially copyable) from realloc, which
// grows it by remapping its pages rather than copying them, so that a list
// of hundreds of megabytes grows without holding two copies at once.
template <class T>
class List {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  List() = default;
  // Delegates so that the destructor releases what a failed copy made.
  List(const List& other) : List() {
    if (other.size_ == 0) return;
    data_ = allocate(other.size_);
    capacity_ = other.size_;
    for (; size_ < other.size_; ++size_) ::new (static_cast<void*>(data_ + size_)) T(other[size_]);
  }
  List(List&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  List& operator=(const List& other) {
    if (this != &other) {
      List copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  List& operator=(List&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~List() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Element access; operator[], front() and back() require an element there.
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  // Appends `value`; on a failed allocation the list is unchanged.
  void push_back(T value) {
    if (size_ == capacity_) reallocate(capacity_ == 0 ? 1 : 2 * capacity_);
    ::new (static_cast<void*>(data_ + size_)) T(std::move(value));
    ++size_;
  }
  // Destroys the last element. Precondition: !empty().
  void pop_back() { data_[--size_].~T(); }
  // Destroys every element, keeping the storage.
  void clear() {
    while (size_ > 0) pop_back();
  }
  // Makes room for `n` elements in all.
  void reserve(size_t n) {
    if (n > capacity_) reallocate(n);
  }

 private:
  static constexpr size_t kLargeBlock = size_t{1} << 20;
  // Whether a block of `capacity` elements comes from malloc.
  static bool large(size_t capacity) {
    return std::is_trivially_copyable_v<T> && capacity * sizeof(T) >= kLargeBlock;
  }
  // The large blocks' functions are kept apart (not inlined), so that the
  // compiler does not pair a realloc with the operator delete of a block
  // it cannot tell is small.
  [[gnu::noinline]] static void* malloc_large(size_t bytes) {
    void* block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  [[gnu::noinline]] static void* realloc_large(void* block, size_t bytes) {
    void* grown = std::realloc(block, bytes);
    if (grown == nullptr) throw std::bad_alloc();
    return grown;
  }
  [[gnu::noinline]] static void free_large(void* block) { std::free(block); }
  static T* allocate(size_t capacity) {
    if (large(capacity)) return static_cast<T*>(malloc_large(capacity * sizeof(T)));
    return static_cast<T*>(::operator new(capacity * sizeof(T)));
  }
  static void deallocate(T* block, size_t capacity) {
    if (large(capacity)) {
      free_large(block);
    } else {
      ::operator delete(block);
    }
  }

  // Moves the elements to a new block of `capacity` (more than capacity_).
  void reallocate(size_t capacity) {
    if (large(capacity_)) {
      data_ = static_cast<T*>(realloc_large(static_cast<void*>(data_), capacity * sizeof(T)));
      capacity_ = capacity;
      return;
    }
    T* data = allocate(capacity);
    for (size_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(data + i)) T(std::move(data_[i]));
      data_[i].~T();
    }
    deallocate(data_, capacity_);
    data_ = data;
    capacity_ = capacity;
  }
  void release() {
    for (size_t i = 0; i < size_; ++i) data_[i].~T();
    deallocate(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tamblor
