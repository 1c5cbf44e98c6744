// Lexing speed over real Rust code: every .rs file of the crate sources that
// Debian's librust-*-dev packages install (this repository's own files when
// those are absent). Reports bytes per second; run with
// --benchmark_repetitions=N to get the median.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tokens/lexer.h"
#include "tokens/printer.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (const char* root : {"/usr/share/cargo/registry", TAMBLOR_SOURCE_DIR}) {
      std::error_code ec;
      if (!fs::is_directory(root, ec)) continue;
      for (auto it = fs::recursive_directory_iterator(root, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (it->is_directory() && (name == "build" || name == "target" || name == ".git")) {
          it.disable_recursion_pending();
          continue;
        }
        if (!it->is_regular_file() || it->path().extension() != ".rs") continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = std::move(buffer).str();
        if (tamblor::lex(text).ok()) out.push_back(std::move(text));
      }
      if (!out.empty()) break;
    }
    return out;
  }();
  return files;
}

int64_t corpus_bytes() {
  int64_t n = 0;
  for (const std::string& f : corpus()) n += static_cast<int64_t>(f.size());
  return n;
}

void BM_LexCorpus(benchmark::State& state) {
  const auto& files = corpus();
  for (auto _ : state) {
    for (const std::string& f : files) {
      tamblor::Result<tamblor::TokenStream> r = tamblor::lex(f);
      benchmark::DoNotOptimize(r.ok());
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_LexCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the glue hands an item to the library: brace groups lexed and checked
// but not kept.
void BM_LexCorpusOpaqueBraces(benchmark::State& state) {
  const auto& files = corpus();
  tamblor::LexOptions options;
  options.opaque_braces = true;
  for (auto _ : state) {
    for (const std::string& f : files) {
      tamblor::Result<tamblor::TokenStream> r = tamblor::lex(f, options);
      benchmark::DoNotOptimize(r.ok());
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}
BENCHMARK(BM_LexCorpusOpaqueBraces)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every record's span, line and column computed from the line table as a
// diagnostic or a dump asks for them.
void BM_SpansOfCorpus(benchmark::State& state) {
  std::vector<tamblor::TokenStream> streams;
  for (const std::string& f : corpus()) streams.push_back(*tamblor::lex(f));
  int64_t records = 0;
  for (const tamblor::TokenStream& s : streams) records += s.record_count();
  for (auto _ : state) {
    for (const tamblor::TokenStream& s : streams) {
      for (uint32_t i = 0; i < s.record_count(); ++i) benchmark::DoNotOptimize(s.tree(i).span());
    }
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_SpansOfCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrintCorpus(benchmark::State& state) {
  std::vector<tamblor::TokenStream> streams;
  for (const std::string& f : corpus()) streams.push_back(*tamblor::lex(f));
  for (auto _ : state) {
    for (const tamblor::TokenStream& s : streams) benchmark::DoNotOptimize(tamblor::print(s));
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}
BENCHMARK(BM_PrintCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
