// Building streams: appending copies of trees made elsewhere (texts and
// spans of built tokens, or byte offsets of a lexed source), and groups
// built in place.
#include <benchmark/benchmark.h>

#include "front/lexer.h"
#include "tokens/token_stream.h"

namespace {

void BM_AppendCopies(benchmark::State& state) {
  tamblor::TokenStream part;
  for (int i = 0; i < 64; ++i) part.push_ident("x", tamblor::Span{});
  for (auto _ : state) {
    tamblor::TokenStream s;
    for (int i = 0; i < 16; ++i) s.append(part);
    benchmark::DoNotOptimize(s.size());
  }
}
BENCHMARK(BM_AppendCopies);

// Lexed tokens copied into a stream that takes their source over: records
// only, no texts.
void BM_AppendLexedCopies(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 64; ++i) text += "x ";
  const tamblor::TokenStream part = *tamblor::lex(text);
  for (auto _ : state) {
    tamblor::TokenStream s;
    for (int i = 0; i < 16; ++i) s.append(part);
    benchmark::DoNotOptimize(s.size());
  }
}
BENCHMARK(BM_AppendLexedCopies);

void BM_NestedGroupsInPlace(benchmark::State& state) {
  for (auto _ : state) {
    tamblor::TokenStream s;
    for (int i = 0; i < 1024; ++i) s.open_group(tamblor::Delimiter::Parenthesis, tamblor::Span{});
    s.push_ident("x", tamblor::Span{});
    for (int i = 0; i < 1024; ++i) s.close_group();
    benchmark::DoNotOptimize(s.size());
  }
}
BENCHMARK(BM_NestedGroupsInPlace);

}  // namespace
