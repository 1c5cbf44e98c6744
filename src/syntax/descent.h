// Recursive descent without the machine stack.
//
// Types, patterns, generic arguments and bounds nest inside each other as
// deep as the compiler reads them, which is as deep as its own stack allows
// (and it may be given any). Their parses are therefore coroutines
// (`Descent<T>`): a parse that reads a nested construct awaits the nested
// parse, which suspends it; a driver loop (DescentStack::drive) resumes
// whichever parse is innermost, so the machine stack stays one frame deep
// however deep the input nests. The frames live in a stack of memory blocks
// owned by the parse's context; they are made and released in LIFO order,
// so taking and giving one back is a pointer bump.
//
// A parse that nests nothing further (a plain path, a binding, a literal)
// is read by the dispatching function without a frame: its Descent is
// born finished and awaiting it does not suspend.
//
// To keep frames and the code made for each coroutine small, a parse's
// product is a 32-bit value and a flag (`Step`); the error of a failed
// parse is kept by the stack, once, instead of in every frame. An
// exception in a parse (a failed allocation) fails it likewise, and the
// outermost `run` rethrows it.
#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

#include "base/error.h"
#include "base/list.h"
#include "base/opt.h"

namespace tamblor::syntax {

class Reader;

// The frames of the suspended parses of one parse context, innermost last,
// the memory they live in, and the error of the parse that failed last.
class DescentStack {
 public:
  DescentStack() = default;
  DescentStack(const DescentStack&) = delete;
  DescentStack& operator=(const DescentStack&) = delete;
  ~DescentStack();

  // `n` bytes for a frame, and giving back the last ones taken.
  void* allocate(size_t n);
  void deallocate(void* p, size_t n);

  // Runs the parse `h` and every parse it awaits to the end.
  void drive(std::coroutine_handle<> h);
  // Makes `h`, which a running parse awaits, the innermost.
  void push(std::coroutine_handle<> h);

  // Records the error of a failing parse, or the exception being handled.
  void fail(Error error);
  void fail_by_exception() noexcept;
  // For the outermost parse: rethrows a recorded exception, else gives the
  // recorded error.
  Error take_error();

 private:
  struct Block {
    std::byte* data;
    size_t size;
    size_t used;
  };
  // The parses that have started and not finished, innermost last.
  List<std::coroutine_handle<>> active_;
  List<Block> blocks_;
  // The block frames are taken from; those after it are empty spares.
  size_t current_ = 0;
  Opt<Error> error_;
  std::exception_ptr exception_;

  template <class T>
  friend class Descent;
};

// The stack of the parse context that `reader` reads for (syntax/reader.h).
DescentStack& descent_stack_of(Reader& reader);

// `co_return x.error()` for a failed Step: the failure goes on, its error
// already recorded.
struct DescentFailure {};

// What a parse gave: its product, or a failure (the error is the stack's).
template <class T>
class Step {
 public:
  Step(T value, bool ok) : value_(value), ok_(ok) {}
  explicit operator bool() const { return ok_; }
  T operator*() const { return value_; }
  DescentFailure error() const { return {}; }

 private:
  T value_;
  bool ok_;
};

// The parts of a parse's promise that do not depend on its product.
struct DescentPromise {
  explicit DescentPromise(DescentStack& s) : stack(&s) {}

  // The frame, behind a header naming the stack it came from (a frame is
  // given back without its coroutine's parameters).
  static constexpr size_t kHeader = alignof(std::max_align_t);
  template <class... Args>
  static void* operator new(size_t n, Reader& reader, Args&&...) {
    return allocate_frame(descent_stack_of(reader), n);
  }
  static void operator delete(void* frame, size_t n) { deallocate_frame(frame, n); }
  static void* allocate_frame(DescentStack& s, size_t n);
  static void deallocate_frame(void* frame, size_t n);

  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_value(Error error) { stack->fail(std::move(error)); }
  void return_value(DescentFailure) {}
  void unhandled_exception() noexcept { stack->fail_by_exception(); }

  DescentStack* stack;
  uint32_t value = 0;
  bool ok = false;
};

// A parse that yields a T (a 32-bit value) and reads nested constructs by
// awaiting other Descents. Awaited at once (`co_await f(reader, ...)`) or
// run by `run`; the first parameter of every such parse is its Reader.
template <class T>
class [[nodiscard]] Descent {
  static_assert(sizeof(T) == sizeof(uint32_t));

 public:
  struct promise_type : DescentPromise {
    template <class... Args>
    promise_type(Reader& reader, Args&&...) : DescentPromise(descent_stack_of(reader)) {}

    Descent get_return_object() {
      return Descent(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    using DescentPromise::return_value;
    void return_value(T v) {
      value = static_cast<uint32_t>(v);
      ok = true;
    }
    void return_value(Step<T> s) {
      if (s) return_value(*s);
    }
  };

  // A parse done without a frame, with its product or its error.
  Descent(Reader&, T value) : value_(value), ok_(true) {}
  Descent(Reader& reader, Error error) { descent_stack_of(reader).fail(std::move(error)); }
  Descent(Descent&& other) noexcept
      : handle_(std::exchange(other.handle_, {})), value_(other.value_), ok_(other.ok_) {}
  Descent(const Descent&) = delete;
  Descent& operator=(const Descent&) = delete;
  Descent& operator=(Descent&&) = delete;
  ~Descent() {
    if (handle_) handle_.destroy();
  }

  // Awaiting suspends the awaiting parse and makes this one the innermost;
  // the driver resumes the awaiting one when this one is done.
  bool await_ready() const noexcept { return !handle_; }
  void await_suspend(std::coroutine_handle<>) { handle_.promise().stack->push(handle_); }
  Step<T> await_resume() const noexcept {
    if (!handle_) return Step<T>(value_, ok_);
    const promise_type& p = handle_.promise();
    return Step<T>(static_cast<T>(p.value), p.ok);
  }

  // Runs this parse, made for `reader`, to its end on the caller's stack
  // frame alone.
  Result<T> run(Reader& reader) && {
    DescentStack& stack = descent_stack_of(reader);
    if (handle_) stack.drive(handle_);
    const Step<T> s = await_resume();
    if (s && !stack.exception_) return *s;
    return stack.take_error();
  }

 private:
  explicit Descent(std::coroutine_handle<promise_type> h) : handle_(h) {}

  // A parse with a frame, or else its product.
  std::coroutine_handle<promise_type> handle_;
  T value_{};
  bool ok_ = false;
};

// A Descent that only gives `result`, for a parse that picks the Descent to
// run without being one itself and is sometimes done at once.
template <class T>
Descent<T> finished(Reader& reader, Result<T> result) {
  if (result) return Descent<T>(reader, *result);
  return Descent<T>(reader, std::move(result).error());
}

// For a parse's steps that nest nothing: true when `result` is an error,
// which is then recorded for the parse to fail with (`co_return
// DescentFailure{}`).
template <class T>
bool failed(Reader& reader, Result<T>&& result) {
  if (result) return false;
  descent_stack_of(reader).fail(std::move(result).error());
  return true;
}

}  // namespace tamblor::syntax
