// Time and memory of the macro on hostile items: deep nesting, huge
// signatures, a 100 MB item. `peak_rss_mb` is the process's peak and
// `call_peak_rss_mb` the peak while the measured calls run, which leaves out
// what preparing their input took (Linux only); run one benchmark per process
// to read them per case:
//   for c in $(build/default/bench/hostile_input_bench --benchmark_list_tests); do
//     build/default/bench/hostile_input_bench --benchmark_filter="^$c\$"; done
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "ffi/boundary.h"
#include "ffi/wire_format.h"
#include "front/lexer.h"
#include "lib/invocation_handler.h"
#include "support/host_tokens.h"
#include "support/own_host.h"

namespace {

using tamblor::Span;
using tamblor::TokenStream;

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

constexpr size_t kMillion = 1000000;

std::string item(int which) {
  switch (which) {
    case 0:  // groups nested a million deep in the parameter type
      return "fn h(x: " + repeat("(", kMillion) + "u8" + repeat(")", kMillion) + ") -> String {}";
    case 1:  // Vec<…> nested a hundred thousand deep
      return "fn h(x: " + repeat("Vec<", 100000) + "u8" + repeat(">", 100000) + ") -> String {}";
    case 2:  // a million parameters
      return "fn h(" + repeat("a: u8, ", kMillion) + ") -> String {}";
    case 3:  // a million attributes
      return repeat("#[a] ", kMillion) + "fn h(x: String) -> String {}";
    case 4:  // a million generic arguments
      return "fn h(x: Vec<" + repeat("u8, ", kMillion) + ">) -> Vec<u8> {}";
    case 5:  // a 100 MB body
      return "fn h(x: String) -> String {" + repeat("x.push('a'); ", (100 << 20) / 13) + "}";
    case 6:  // a 100 MB attribute
      return "#[doc = \"" + std::string(100 << 20, 'x') + "\"] fn h(x: String) -> String {}";
    case 7:  // groups nested a million deep in the body
      return "fn h(x: String) -> String {" + repeat("(", kMillion) + repeat(")", kMillion) + "}";
    // Nesting read to the end and judged by the rules; each pair doubles the
    // depth, for telling linear from worse.
    case 8:  // Vec<…> nested two hundred thousand deep
      return "fn h(x: " + repeat("Vec<", 200000) + "u8" + repeat(">", 200000) + ") -> String {}";
    case 9:  // references nested a hundred thousand deep
      return "fn h(x: " + repeat("&", 100000) + "u8) -> String {}";
    case 10:  // references nested two hundred thousand deep
      return "fn h(x: " + repeat("&", 200000) + "u8) -> String {}";
    case 11:  // reference patterns nested a hundred thousand deep
      return "fn h(" + repeat("&", 100000) + "x: u8) -> String {}";
    case 12:  // bounds nested a hundred thousand deep
      return "fn h<T: " + repeat("A<Item: ", 100000) + "B" + repeat(">", 100000) +
             ">() -> String {}";
    case 13:  // bounds nested two hundred thousand deep
      return "fn h<T: " + repeat("A<Item: ", 200000) + "B" + repeat(">", 200000) +
             ">() -> String {}";
  }
  return "";
}

const char* const kNames[] = {
    "groups_1M_deep_in_type", "vec_100k_deep",   "params_1M",       "attributes_1M",
    "generic_args_1M",        "body_100MB",      "attribute_100MB", "groups_1M_deep_in_body",
    "vec_200k_deep",          "refs_100k_deep",  "refs_200k_deep",  "pattern_refs_100k_deep",
    "bounds_100k_deep",       "bounds_200k_deep"};

// The process's peak resident memory so far (VmHWM), in MB; 0 if unknown.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// Made just before the measured loop: records the peak so far and restarts
// the kernel's count, so that the peak after the loop is the loop's own.
struct PeakMemory {
  double before = peak_rss_mb();
  bool restarted = [] {
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    clear_refs.flush();
    return static_cast<bool>(clear_refs);
  }();
};

void report(benchmark::State& state, size_t bytes, const PeakMemory& peak) {
  const double during = peak_rss_mb();
  state.counters["input_mb"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_rss_mb"] = std::max(peak.before, during);
  if (peak.restarted) state.counters["call_peak_rss_mb"] = during;
  state.SetLabel(kNames[state.range(0)]);
}

// Lexing and expanding, as tamblor-expand does with a file.
void BM_LexAndExpand(benchmark::State& state) {
  const std::string text = item(static_cast<int>(state.range(0)));
  Span call_site;
  const PeakMemory peak;
  for (auto _ : state) {
    tamblor::Result<TokenStream> tokens = tamblor::lex(text);
    TokenStream out = tamblor::invocation_handler(TokenStream{}, *tokens, call_site);
    benchmark::DoNotOptimize(out.size());
  }
  report(state, text.size(), peak);
}
BENCHMARK(BM_LexAndExpand)->DenseRange(0, 13)->Iterations(1)->Unit(benchmark::kMillisecond);

// One call through the extern "C" entry, from request bytes to response
// bytes, as the compiler's call costs once the glue has the tokens (every
// tree with a span handle, brace groups opaque).
void BM_Boundary(benchmark::State& state) {
  const std::string text = item(static_cast<int>(state.range(0)));
  uint32_t next = 1;
  tamblor::wire::Request request;
  request.call_site = Span::from_handle(0, false);
  request.input = tamblor::testing::as_host_stream(*tamblor::lex(text), next);
  tamblor::Result<tamblor::wire::ByteBuffer> bytes = tamblor::wire::encode_request(request);
  request = {};
  const PeakMemory peak;
  for (auto _ : state) {
    uint8_t* response = nullptr;
    size_t len = 0;
    uint32_t status = tamblor_ffi_expand(tamblor::testing::OwnHost().get(), bytes->bytes().data(),
                                         bytes->size(), &response, &len);
    benchmark::DoNotOptimize(status);
    tamblor_ffi_free(response, len);
  }
  state.counters["request_mb"] = static_cast<double>(bytes->size()) / (1 << 20);
  report(state, text.size(), peak);
}
// Nesting in the parameter type or in an attribute crosses the boundary
// (nesting in a body does not: a brace group stays with the compiler).
BENCHMARK(BM_Boundary)->DenseRange(1, 6)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Boundary)->DenseRange(8, 13)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
