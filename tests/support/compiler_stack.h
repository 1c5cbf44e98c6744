// Test helpers for hostile inputs: big texts, and the compiler's stack size.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

namespace tamblor::testing {

// `s` repeated `n` times.
inline std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Runs `body` on a thread whose stack has `stack_bytes`.
inline void run_with_stack(size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Runs `body` on a thread with the stack the compiler gives a macro (8 MiB).
inline void on_compiler_stack(const std::function<void()>& body) { run_with_stack(8 << 20, body); }

// Runs `body` on a thread with a small stack (256 KiB), so that recursion as
// deep as the input would overflow it.
inline void run_on_small_stack(const std::function<void()>& body) {
  run_with_stack(256 * 1024, body);
}

}  // namespace tamblor::testing
