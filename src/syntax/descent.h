// Recursive descent without the machine stack.
//
// Types, patterns, generic arguments and bounds nest inside each other as
// deep as the compiler reads them, which is as deep as its own stack allows
// (and it may be given any). Their parses are therefore coroutines
// (`Descent<T>`): a parse that reads a nested construct awaits the nested
// parse, which suspends it; a driver loop (`run`) resumes whichever parse is
// innermost, so the machine stack stays one frame deep however deep the
// input nests. The frames live in a stack of memory blocks owned by the
// parse's context; they are made and released in LIFO order, so taking and
// giving one back is a pointer bump.
#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <utility>

#include "base/error.h"
#include "base/list.h"
#include "base/opt.h"

namespace tamblor::syntax {

class Reader;

// The frames of the suspended parses of one parse context, innermost last,
// and the memory they live in.
class DescentStack {
 public:
  DescentStack() = default;
  DescentStack(const DescentStack&) = delete;
  DescentStack& operator=(const DescentStack&) = delete;
  ~DescentStack();

  // `n` bytes for a frame, and giving back the last ones taken.
  void* allocate(size_t n);
  void deallocate(void* p, size_t n);

  // The parses that have started and not finished, innermost last.
  List<std::coroutine_handle<>> active;

 private:
  struct Block {
    std::byte* data;
    size_t size;
    size_t used;
  };
  List<Block> blocks_;
  // The block frames are taken from; those after it are empty spares.
  size_t current_ = 0;
};

// The stack of the parse context that `reader` reads for (syntax/reader.h).
DescentStack& descent_stack_of(Reader& reader);

// A parse that yields a Result<T> and reads nested constructs by awaiting
// other Descents. Awaited at once (`co_await f(reader, ...)`) or run by
// `run`; the first parameter of every such parse is its Reader.
template <class T>
class [[nodiscard]] Descent {
 public:
  struct promise_type {
    template <class... Args>
    promise_type(Reader& reader, Args&&...) : stack(&descent_stack_of(reader)) {}

    // The frame, behind a header naming the stack it came from (a frame is
    // given back without its coroutine's parameters).
    static constexpr size_t kHeader = alignof(std::max_align_t);
    template <class... Args>
    static void* operator new(size_t n, Reader& reader, Args&&...) {
      DescentStack& s = descent_stack_of(reader);
      auto* p = static_cast<std::byte*>(s.allocate(n + kHeader));
      *reinterpret_cast<DescentStack**>(p) = &s;
      return p + kHeader;
    }
    static void operator delete(void* frame, size_t n) {
      std::byte* p = static_cast<std::byte*>(frame) - kHeader;
      (*reinterpret_cast<DescentStack**>(p))->deallocate(p, n + kHeader);
    }

    Descent get_return_object() {
      return Descent(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(Result<T> r) { result = std::move(r); }
    // An exception (a failed allocation) ends the parse; the awaiting one
    // rethrows it, and so on out of `run`.
    void unhandled_exception() noexcept { exception = std::current_exception(); }

    DescentStack* stack;
    Opt<Result<T>> result;
    std::exception_ptr exception;
  };

  Descent(Descent&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Descent(const Descent&) = delete;
  Descent& operator=(const Descent&) = delete;
  Descent& operator=(Descent&&) = delete;
  ~Descent() {
    if (handle_) handle_.destroy();
  }

  // Awaiting suspends the awaiting parse and makes this one the innermost;
  // the driver resumes the awaiting one when this one is done.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) {
    handle_.promise().stack->active.push_back(handle_);
  }
  Result<T> await_resume() { return take(); }

  // Runs this parse to its end on the caller's stack frame alone.
  Result<T> run() && {
    List<std::coroutine_handle<>>& active = handle_.promise().stack->active;
    const size_t base = active.size();
    active.push_back(handle_);
    while (active.size() > base) {
      const std::coroutine_handle<> h = active.back();
      h.resume();
      if (h.done()) active.pop_back();
    }
    return take();
  }

 private:
  explicit Descent(std::coroutine_handle<promise_type> h) : handle_(h) {}
  Result<T> take() {
    promise_type& p = handle_.promise();
    if (p.exception) std::rethrow_exception(p.exception);
    return std::move(*p.result);
  }

  std::coroutine_handle<promise_type> handle_;
};

// A Descent that only gives `result`, for a parse that picks the Descent to
// run without being one itself and is sometimes done at once.
// (For the pragma, see the files that define Descents, such as type.cc.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
template <class T>
Descent<T> finished(Reader&, Result<T> result) {
  co_return std::move(result);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace tamblor::syntax
