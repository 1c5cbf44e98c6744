// The expander's stages on a large generated file: the scan alone, the
// search for handlers, and the whole expansion. Bytes per second are the
// input's. The same file as bench/gen_large_source.py makes, built here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cfg.h"
#include "cli/expand.h"
#include "cli/item_walker.h"
#include "cli/source_lexing.h"
#include "front/lexer.h"

namespace tamblor::cli {
namespace {

constexpr const char* kFiller = R"(
/// Documentation for item @: it explains what `Thing@` does.
#[derive(Debug, Clone, PartialEq)]
pub struct Thing@<'a> {
    name: &'a str,
    values: Vec<u64>,
    flags: [u8; 4],
}

impl<'a> Thing@<'a> {
    /* A block comment /* nested */ before a method. */
    pub fn new(name: &'a str) -> Self {
        let raw = r#"raw "quoted" text @"#;
        let bytes = b"bytes\x00\n";
        let ch = '\u{1F600}';
        let _ = (raw, bytes, ch, b'x', 1.5e3_f64, 0x_ff_u8, 1_000i64);
        Thing@ { name, values: vec![1, 2, 3], flags: [0; 4] }
    }

    pub fn total(&self) -> u64 {
        // Sum of the values, wrapping.
        self.values.iter().fold(0u64, |acc, v| acc.wrapping_add(*v)) + @
    }

    fn label(&self) -> String {
        format!("{}-{:?}", self.name, self.flags)
    }
}

pub fn helper_@(input: &[u8]) -> Option<usize> {
    match input.first() {
        Some(b'a'..=b'z') => Some(input.len() * 2),
        Some(&c) if c > 127 => None,
        _ => input.iter().position(|&b| b == b';'),
    }
}
)";

// Four shapes of the attribute: bare, with empty parentheses after another attribute, by path with
// an argument, and inside a module's braces. Each spells the macro's name once, so one inserted
// handler gives one entry in mentions(). large_source() picks with `n % 4`, so a change in the
// number of shapes must change that too.
constexpr const char* kHandlers[] = {
    R"(
#[invocation_handler]
pub fn handler_@(request: String) -> String {
    let words: Vec<&str> = request.split(' ').collect();
    format!("{} words in request @", words.len())
}
)",
    R"(
/// A byte handler.
#[inline]
#[invocation_handler()]
fn handler_@(request: Vec<u8>) -> Vec<u8> {
    request.iter().rev().copied().collect()
}
)",
    R"(
#[tamblor_sdk_macro::invocation_handler(init_fn = init_@)]
pub fn handler_@() -> String {
    String::from("no request @")
}
)",
    R"(
pub mod module_@ {
    use super::*;

    #[invocation_handler]
    pub fn handler_@(request: Vec<u8>) -> String {
        String::from_utf8_lossy(&request).into_owned()
    }
}
)",
};

// Replaces every `@`, wherever it stands: `Thing@` with n = 12 gives `Thing12`. A template
// therefore can't use Rust's own `@` pattern binding.
std::string numbered(const char* text, size_t n) {
  std::string out;
  const std::string number = std::to_string(n);
  for (const char* p = text; *p; ++p) {
    if (*p == '@') {
      out += number;
    } else {
      out += *p;
    }
  }
  return out;
}

// About `megabytes` of source with `handlers` handlers spread evenly.
const std::string& large_source(size_t megabytes, size_t handlers) {
  // Kept between calls so that benchmarks asking for the same sizes share one text. A call with
  // other sizes rewrites it under any reference returned earlier.
  static std::string text;
  static size_t made_for = 0;
  // The two sizes are packed into one key, distinct while `handlers` is below 1000003: 50 and 5000
  // give 50005150.
  if (made_for == megabytes * 1000003 + handlers) return text;
  text = "use tamblor_sdk_macro::invocation_handler;\n";
  const size_t target = megabytes << 20;
  // For 50 and 5000 this is 52428800 / 5000 = 10485 bytes between handlers. With no handlers the
  // division is avoided.
  const size_t every = handlers ? target / handlers : target + 1;
  // Starting half a step in puts the first handler after about 5242 bytes, not at the very top.
  size_t next = every / 2;
  for (size_t n = 0; text.size() < target; ++n) {
    text += numbered(kFiller, n);
    // At most one handler follows each filler item, so a step shorter than an item yields fewer
    // handlers than asked for.
    if (handlers && text.size() >= next) {
      text += numbered(kHandlers[n % 4], n);
      next += every;
    }
  }
  made_for = megabytes * 1000003 + handlers;
  return text;
}

// The offsets of the macro's name in `text`.
std::vector<uint32_t> mentions(const std::string& text) {
  std::vector<uint32_t> out;
  // Offsets come out ascending. The `use` line counts as well, giving 23 as the first offset in a
  // generated text.
  for (size_t at = text.find("invocation_handler"); at != std::string::npos;
       at = text.find("invocation_handler", at + 1)) {
    out.push_back(static_cast<uint32_t>(at));
  }
  return out;
}

// The whole file lexed as the expander lexes it: brace groups skipped but
// around a mention of the macro (argument: the threads).
void BM_LexSkippingGroups(benchmark::State& state) {
  const std::string& text = large_source(50, 5000);
  // Searched outside the timed loop; `options` holds only a pointer into this vector, which must
  // outlive the lex() calls.
  const std::vector<uint32_t> keep = mentions(text);
  LexOptions options;
  options.opaque_braces = true;
  options.keep_around = keep.data();
  options.keep_around_count = keep.size();
  options.threads = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    Result<TokenStream> s = lex(text, options);
    benchmark::DoNotOptimize(s.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LexSkippingGroups)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The walk of that stream's items for the handlers.
void BM_WalkItems(benchmark::State& state) {
  const std::string& text = large_source(50, 5000);
  const SourceRef source(SourceText::borrow(text, 0));
  const std::vector<uint32_t> keep = mentions(text);
  LexOptions options;
  options.opaque_braces = true;
  options.keep_around = keep.data();
  options.keep_around_count = keep.size();
  List<uint32_t> inner;
  options.inner_attribute_groups = &inner;
  // Lexed once, before the loop, so that only the walk is timed.
  Result<TokenStream> s =
      lex_file_range(*source.get(), Edition::k2021, 0, static_cast<uint32_t>(text.size()), options);
  CfgSource cfg(CfgSet::host_defaults());
  MacroPaths paths;
  for (auto _ : state) {
    // A fresh walker for each iteration, so that every walk begins at the first item.
    ItemWalker walker(*source.get(), *s, inner, Edition::k2021, cfg, paths);
    WalkResult found = walker.walk_file();
    benchmark::DoNotOptimize(found.items.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WalkItems)->Unit(benchmark::kMillisecond);

// The whole expansion (argument: 1 for --check), written to /dev/null.
void BM_ExpandFile(benchmark::State& state) {
  const std::string& text = large_source(50, 5000);
  ExpandOptions options;
  options.check = state.range(0) != 0;
  std::FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    int status = expand_text(options, "large.rs", text, null, null);
    benchmark::DoNotOptimize(status);
  }
  std::fclose(null);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpandFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamblor::cli
