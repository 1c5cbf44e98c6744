// One macro call, as the compiler makes it: reading the handler, the whole
// expansion, and the round trip through the boundary the glue calls. The
// input is prepared as the glue sends it: every tree has a host handle and
// brace groups are opaque, so the body's size must not show in the times
// (the argument is the number of token trees in the body). The library-level
// expansion of a fully lexed input, body included, is measured for contrast.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ffi/boundary.h"
#include "ffi/wire_format.h"
#include "lib/invocation_handler.h"
#include "syntax/item.h"
#include "syntax/parse.h"
#include "tokens/lexer.h"

namespace tamblor {
namespace {

// A handler whose body holds about `body_trees` token trees.
std::string handler_source(int64_t body_trees) {
  std::string text = "/// Greets.\npub fn greeting(name: String) -> String {\n";
  // `let vN = name.len() + N;` is ten trees.
  for (int64_t i = 0; i < body_trees / 10; ++i) {
    text += "    let v" + std::to_string(i) + " = name.len() + " + std::to_string(i) + ";\n";
  }
  text += "}\n";
  return text;
}

TokenStream lexed(const std::string& source) {
  Result<TokenStream> tokens = lex(source);
  if (!tokens) std::abort();
  return std::move(*tokens);
}

// The stream as the glue hands it over: handles numbered from 1 in the order
// of the trees (0 is the call site), each tree its own origin, brace groups
// opaque. Explicit stack: no recursion.
TokenStream as_from_host(const TokenStream& stream, uint32_t& next_handle) {
  struct Frame {
    const TokenStream* in;
    size_t next;
    TokenStream out;
    TokenTree group;
  };
  std::vector<Frame> stack;
  stack.push_back({&stream, 0, {}, TokenTree::ident("", Span{})});
  while (true) {
    Frame& f = stack.back();
    if (f.next == f.in->size()) {
      if (stack.size() == 1) return std::move(f.out);
      TokenTree group = std::move(f.group);
      group.mutable_stream() = std::move(f.out);
      stack.pop_back();
      stack.back().out.push_back(std::move(group));
      continue;
    }
    const TokenTree& t = (*f.in)[f.next++];
    const uint32_t handle = next_handle++;
    const Span span = Span::from_handle(handle, false);
    if (t.is_group() && t.delimiter() == Delimiter::Brace) {
      f.out.push_back(TokenTree::opaque_group(Delimiter::Brace, span, handle));
      continue;
    }
    TokenTree copy = t;
    copy.set_span(span);
    copy.set_origin(handle);
    if (t.is_group()) {
      copy.mutable_stream() = TokenStream();
      stack.push_back({&t.stream(), 0, {}, std::move(copy)});
      continue;
    }
    f.out.push_back(std::move(copy));
  }
}

wire::Request request_for(int64_t body_trees, bool with_init) {
  uint32_t next = 1;
  wire::Request r;
  r.call_site = Span::from_handle(0, false);
  r.attr = as_from_host(lexed(with_init ? "init_fn = init" : ""), next);
  r.input = as_from_host(lexed(handler_source(body_trees)), next);
  return r;
}

void BM_ReadHandler(benchmark::State& state) {
  const wire::Request r = request_for(state.range(0), false);
  for (auto _ : state) {
    Result<syntax::FnItem> item = syntax::parse_whole<syntax::FnItem>(r.input, r.call_site);
    benchmark::DoNotOptimize(item.ok());
  }
}
BENCHMARK(BM_ReadHandler)->Arg(10)->Arg(100000);

// Argument 2: 1 with `init_fn = init`.
void BM_ExpandHandler(benchmark::State& state) {
  const wire::Request r = request_for(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    TokenStream out = invocation_handler(r.attr, r.input, r.call_site);
    benchmark::DoNotOptimize(out.size());
  }
}
BENCHMARK(BM_ExpandHandler)->Args({10, 0})->Args({10, 1})->Args({100000, 1});

// Decoding the request, expanding, encoding the response, freeing it: all
// that the glue's one call into the library costs.
void BM_BoundaryRoundTrip(benchmark::State& state) {
  const wire::Request r = request_for(state.range(0), true);
  Result<wire::ByteBuffer> request = wire::encode_request(r);
  if (!request) std::abort();
  const std::span<const uint8_t> bytes = request->bytes();
  for (auto _ : state) {
    uint8_t* response = nullptr;
    size_t len = 0;
    const uint32_t status = tamblor_ffi_expand(bytes.data(), bytes.size(), &response, &len);
    if (status != kTamblorFfiOk) state.SkipWithError("the expansion failed");
    tamblor_ffi_free(response, len);
  }
  state.counters["request_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_BoundaryRoundTrip)->Arg(10)->Arg(100000);

// For contrast: the library given the whole lexed handler, body included, as
// the command-line expander has it. The body group is shared, not copied.
void BM_ExpandLexedHandler(benchmark::State& state) {
  const TokenStream attr = lexed("init_fn = init");
  const TokenStream input = lexed(handler_source(state.range(0)));
  const Span call_site;
  for (auto _ : state) {
    TokenStream out = invocation_handler(attr, input, call_site);
    benchmark::DoNotOptimize(out.size());
  }
}
BENCHMARK(BM_ExpandLexedHandler)->Arg(10)->Arg(100000);

}  // namespace
}  // namespace tamblor
