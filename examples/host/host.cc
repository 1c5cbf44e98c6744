// A native host for a module built with #[invocation_handler]: loads the
// module's cdylib, writes requests into its memory, calls `invoke` and reads
// the responses back through the module's `memory` convention (a
// little-endian u32 length followed by the bytes).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using AllocateFn = uint8_t* (*)(size_t);
using DeallocateFn = void (*)(uint8_t*, size_t);
using InvokeFn = uint8_t* (*)(uint8_t*, size_t);
using InitCallsFn = uint32_t (*)();

struct Module {
  AllocateFn allocate;
  DeallocateFn deallocate;
  InvokeFn invoke;
  InitCallsFn init_calls;  // optional
};

template <class F>
bool lookup(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

std::string call(const Module& m, const std::string& request) {
  uint8_t* in = m.allocate(request.size());
  if (!request.empty()) std::memcpy(in, request.data(), request.size());
  uint8_t* out = m.invoke(in, request.size());  // takes ownership of `in`
  uint32_t len;
  std::memcpy(&len, out, 4);
  std::string response(reinterpret_cast<const char*>(out + 4), len);
  m.deallocate(out, size_t{len} + 4);
  return response;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE.so [REQUEST...]\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "host: %s\n", dlerror());
    return 2;
  }
  Module m{};
  if (!lookup(lib, "allocate", m.allocate) || !lookup(lib, "deallocate", m.deallocate) ||
      !lookup(lib, "invoke", m.invoke)) {
    std::fprintf(stderr, "host: the module lacks allocate, deallocate or invoke\n");
    return 2;
  }
  lookup(lib, "init_calls", m.init_calls);

  for (int i = 2; i < argc; ++i) {
    std::printf("%s -> %s\n", argv[i], call(m, argv[i]).c_str());
  }
  if (m.init_calls) {
    uint32_t n = m.init_calls();
    std::printf("init ran %u time%s over %d call%s\n", n, n == 1 ? "" : "s", argc - 2,
                argc - 2 == 1 ? "" : "s");
    if (argc > 2 && n != 1) return 1;
  }
  return 0;
}
