#include <benchmark/benchmark.h>

#include "tokens/token_stream.h"

namespace {

void BM_AppendCopies(benchmark::State& state) {
  tamblor::TokenStream part;
  for (int i = 0; i < 64; ++i) part.push_back(tamblor::TokenTree::ident("x", tamblor::Span{}));
  for (auto _ : state) {
    tamblor::TokenStream s;
    for (int i = 0; i < 16; ++i) s.append(part);
    benchmark::DoNotOptimize(s.size());
  }
}
BENCHMARK(BM_AppendCopies);

}  // namespace
