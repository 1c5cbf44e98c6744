// Lexing speed over real Rust code: every .rs file of the crate sources that
// Debian's librust-*-dev packages install (this repository's own files when
// those are absent), or the files that $TAMBLOR_LEXER_FILES lists, one path a
// line. Files that cannot be read or that the lexer refuses are left out;
// with a list, each is named on standard error as `rejected: PATH`. Reports
// bytes per second and, as counters, the files and bytes lexed; run with
// --benchmark_repetitions=N to get the median.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "front/lexer.h"
#include "front/printer.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return std::move(buffer).str();
}

// The files that the list at `list_path` names, less those the lexer refuses.
std::vector<std::string> listed_files(const char* list_path) {
  std::vector<std::string> out;
  std::ifstream list(list_path);
  if (!list) {
    std::fprintf(stderr, "lexer_bench: cannot read %s\n", list_path);
    std::exit(2);
  }
  for (std::string path; std::getline(list, path);) {
    if (path.empty()) continue;
    std::optional<std::string> text = read_file(path);
    if (text && tamblor::lex(*text).ok()) {
      out.push_back(std::move(*text));
    } else {
      std::fprintf(stderr, "rejected: %s\n", path.c_str());
    }
  }
  return out;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> files = [] {
    if (const char* list = std::getenv("TAMBLOR_LEXER_FILES")) return listed_files(list);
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
        std::optional<std::string> text = read_file(it->path());
        if (text && tamblor::lex(*text).ok()) out.push_back(std::move(*text));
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
  state.counters["bytes"] = static_cast<double>(corpus_bytes());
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
