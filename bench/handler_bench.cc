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
#include "front/lexer.h"
#include "lib/invocation_handler.h"
#include "support/host_tokens.h"
#include "support/own_host.h"
#include "syntax/item.h"
#include "syntax/parse.h"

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

wire::Request request_for(int64_t body_trees, bool with_init) {
  uint32_t next = 1;
  wire::Request r;
  r.call_site = Span::from_handle(0, false);
  r.attr = testing::as_host_stream(lexed(with_init ? "init_fn = init" : ""), next);
  r.input = testing::as_host_stream(lexed(handler_source(body_trees)), next);
  return r;
}

void BM_ReadHandler(benchmark::State& state) {
  const wire::Request r = request_for(state.range(0), false);
  for (auto _ : state) {
    Result<syntax::FnItem> item = syntax::FnItem::parse_whole(r.input, r.call_site);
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
  const wire::Bytes bytes = request->bytes();
  for (auto _ : state) {
    uint8_t* response = nullptr;
    size_t len = 0;
    const uint32_t status = tamblor_ffi_expand(tamblor::testing::OwnHost().get(), bytes.data(),
                                               bytes.size(), &response, &len);
    if (status != kTamblorFfiOk) state.SkipWithError("the expansion failed");
    tamblor_ffi_free(response, len);
  }
  state.counters["request_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_BoundaryRoundTrip)->Arg(10)->Arg(100000);

// For contrast: the library given the whole lexed handler, body included, as
// the command-line expander has it. The body's records are copied into the
// output.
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
