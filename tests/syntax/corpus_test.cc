// Reads every function item of a corpus of real Rust sources (the crate
// sources Debian packages under /usr/share/cargo/registry, or the folder
// named by TAMBLOR_RUST_CORPUS) and checks that each prints back into exactly
// the tokens it was read from. Skips when there is no corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/attr.h"
#include "syntax/item.h"
#include "syntax/node.h"
#include "syntax/reader.h"
#include "tokens/lexer.h"
#include "tokens/printer.h"

namespace tamblor::syntax {
namespace {

namespace fs = std::filesystem;

fs::path corpus_dir() {
  if (const char* dir = std::getenv("TAMBLOR_RUST_CORPUS")) return dir;
  return "/usr/share/cargo/registry";
}

struct Stats {
  size_t files = 0;
  size_t unlexed = 0;
  size_t fns = 0;
  size_t bodiless = 0;
  std::vector<std::string> failures;
};

std::string at(const fs::path& file, const Span& s) {
  return file.string() + ":" + std::to_string(s.line) + ":" + std::to_string(s.column);
}

// Where the item whose `fn` keyword is s[i] starts: back over qualifiers,
// visibility and outer attributes.
size_t item_start(const TokenStream& s, size_t i) {
  size_t j = i;
  auto is = [&](size_t k, const char* word) { return s[k].is_ident(word); };
  if (j >= 1 && (is(j - 1, "safe") || is(j - 1, "default"))) return j;
  if (j >= 2 && s[j - 1].is_literal() && is(j - 2, "extern")) {
    j -= 2;
  } else if (j >= 1 && is(j - 1, "extern")) {
    j -= 1;
  }
  if (j >= 1 && is(j - 1, "unsafe")) --j;
  if (j >= 1 && is(j - 1, "async")) --j;
  if (j >= 1 && is(j - 1, "const")) --j;
  if (j >= 1 && (is(j - 1, "safe") || is(j - 1, "default"))) return j;
  if (j >= 2 && s[j - 1].is_group(Delimiter::Parenthesis) && is(j - 2, "pub")) {
    j -= 2;
  } else if (j >= 1 && is(j - 1, "pub")) {
    --j;
  }
  while (j >= 2 && s[j - 1].is_group(Delimiter::Bracket) && s[j - 2].is_punct('#')) j -= 2;
  return j;
}

// Reads the function item at s[start..] and compares its printing with the
// trees it was read from.
void check_item(const fs::path& file, const TokenStream& s, size_t start, Span scope,
                Stats& stats) {
  ParseContext context(scope);
  Reader reader(s, scope, context, start);
  std::string failure;
  TokenStream printed;
  {
    Result<List<Attribute>> attrs = parse_outer_attributes(reader);
    Result<Visibility> vis = attrs ? Visibility::parse(reader) : Result<Visibility>(attrs.error());
    Result<Signature> sig = vis ? Signature::parse(reader) : Result<Signature>(vis.error());
    if (!sig) {
      failure = sig.error().message + " at " + at(file, sig.error().start);
    } else {
      attributes_to_tokens(*attrs, printed);
      vis->to_tokens(printed);
      sig->to_tokens(printed);
      if (reader.peek_group(Delimiter::Brace)) {
        printed.push_back(reader.next());
      } else if (reader.peek_punct(";")) {
        printed.push_back(reader.next());
        ++stats.bodiless;
      } else {
        failure = "no body at " + at(file, reader.span());
      }
    }
  }
  if (failure.empty() && context.unread) {
    failure = "unexpected token at " + at(file, *context.unread);
  }
  if (failure.empty()) {
    TokenStream original;
    for (size_t k = start; k < reader.index(); ++k) original.push_back(s[k]);
    if (!(original == printed)) failure = "printed differently: " + print(printed);
  }
  ++stats.fns;
  if (!failure.empty()) {
    stats.failures.push_back(at(file, s[start].span()) + ": " + failure);
  }
}

// Finds function items at any depth, except inside macro invocations and
// attributes, whose tokens need not be Rust items.
void scan(const fs::path& file, const TokenStream& top, Stats& stats) {
  struct Pending {
    const TokenStream* stream;
    Span scope;
  };
  std::vector<Pending> pending{{&top, Span{}}};
  while (!pending.empty()) {
    Pending p = pending.back();
    pending.pop_back();
    const TokenStream& s = *p.stream;
    for (size_t i = 0; i < s.size(); ++i) {
      const TokenTree& t = s[i];
      if (t.is_group()) {
        bool macro_body = (i >= 1 && s[i - 1].is_punct('!')) ||
                          (i >= 2 && s[i - 1].is_ident() && s[i - 2].is_punct('!'));
        bool attribute = i >= 1 && (s[i - 1].is_punct('#') ||
                                    (s[i - 1].is_punct('!') && i >= 2 && s[i - 2].is_punct('#')));
        if (!macro_body && !attribute) pending.push_back({&t.stream(), t.span()});
        continue;
      }
      if (t.is_ident("fn") && i + 1 < s.size() && s[i + 1].is_ident()) {
        check_item(file, s, item_start(s, i), p.scope, stats);
      }
    }
  }
}

TEST(CorpusTest, EveryFunctionItemReadsAndPrintsBack) {
  fs::path dir = corpus_dir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    GTEST_SKIP() << "no Rust corpus at " << dir << " (tests/scripts/install_rust_corpus.sh)";
  }
  Stats stats;
  std::vector<fs::path> files;
  for (auto it =
           fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && it->path().extension() == ".rs") files.push_back(it->path());
  }
  if (files.empty()) GTEST_SKIP() << "no .rs files under " << dir;
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    ++stats.files;
    Result<TokenStream> tokens = lex(buffer.str());
    if (!tokens) {
      ++stats.unlexed;
      continue;
    }
    scan(file, *tokens, stats);
  }
  std::cout << "corpus " << dir.string() << ": " << stats.files << " files (" << stats.unlexed
            << " not lexed), " << stats.fns << " function items (" << stats.bodiless
            << " without a body), " << stats.failures.size() << " failed\n";
  for (size_t i = 0; i < stats.failures.size() && i < 100; ++i) {
    std::cout << "  " << stats.failures[i] << "\n";
  }
  EXPECT_TRUE(stats.failures.empty());
  EXPECT_GT(stats.fns, 0u);
}

}  // namespace
}  // namespace tamblor::syntax
