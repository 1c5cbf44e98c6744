// Test helper: replaces the global operator new so that a test can make
// allocations fail. Include it in exactly one file of a test binary (the
// replacement functions must be defined once per program).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace tamblor::testing {

// How many more allocations succeed before operator new throws
// std::bad_alloc; negative: all of them. The count drops by one for every
// allocation made while it is positive.
inline std::atomic<long> allocations_left{-1};

// Counts every call of operator new, whether or not it succeeds.
inline std::atomic<long> allocations_made{0};

// What a failing allocation throws: std::bad_alloc, as operator new does, and
// then again at every later allocation; or, once, something no allocation
// throws, to stand for a fault of any other kind.
enum class Failure { BadAlloc, StdException, NotAnException };
inline std::atomic<Failure> failure{Failure::BadAlloc};

// While it lives, the allocations after the next `n` fail as `how` says.
class FailAfter {
 public:
  explicit FailAfter(long n, Failure how = Failure::BadAlloc) {
    failure = how;
    allocations_left = n;
  }
  ~FailAfter() {
    allocations_left = -1;
    failure = Failure::BadAlloc;
  }
  FailAfter(const FailAfter&) = delete;
  FailAfter& operator=(const FailAfter&) = delete;
};

// True when the replacement is in force: a tool such as valgrind may
// substitute its own operator new, and then no failure can be injected.
inline bool allocation_failures_work() {
  bool works = false;
  {
    FailAfter guard(0);
    try {
      delete new int(0);
    } catch (const std::bad_alloc&) {
      works = true;
    }
  }
  return works;
}

}  // namespace tamblor::testing

void* operator new(std::size_t size) {
  ++tamblor::testing::allocations_made;
  long left = tamblor::testing::allocations_left.load();
  if (left == 0) {
    switch (tamblor::testing::failure.load()) {
      case tamblor::testing::Failure::BadAlloc:
        throw std::bad_alloc();
      case tamblor::testing::Failure::StdException:
        // A fault of another kind happens once; later allocations succeed.
        tamblor::testing::allocations_left = -1;
        throw std::logic_error("injected fault");
      case tamblor::testing::Failure::NotAnException:
        tamblor::testing::allocations_left = -1;
        throw 42;
    }
  }
  if (left > 0) tamblor::testing::allocations_left = left - 1;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
// Out of line, so that the compiler does not pair a `new` with a std::free.
// GCC 12 at -O3 still pairs the array and sized forms with the plain one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
