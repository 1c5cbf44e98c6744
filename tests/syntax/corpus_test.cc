// Reads every function item of a corpus of real Rust sources (the crate
// sources Debian packages under /usr/share/cargo/registry, or the folder
// named by TAMBLOR_RUST_CORPUS) where it stands in its file, and checks that
// each reads to its end leaving nothing unread inside it, that its nodes are
// well formed, and that it gives back exactly the tokens it was read from.
// Skips when there is no corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "front/lexer.h"
#include "front/printer.h"
#include "syntax/item.h"
#include "syntax/reader.h"
#include "syntax/tree.h"
#include "syntax_test_support.h"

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

// Where the item whose `fn` keyword is trees[i] starts: back over
// qualifiers, visibility and outer attributes.
size_t item_start(const TokenStream& s, const std::vector<Tok>& trees, size_t i) {
  auto tree = [&](size_t k) { return s.tree(trees[k]); };
  auto is = [&](size_t k, const char* word) { return tree(k).is_ident(word); };
  size_t j = i;
  if (j >= 1 && (is(j - 1, "safe") || is(j - 1, "default"))) return j;
  if (j >= 2 && tree(j - 1).is_literal() && is(j - 2, "extern")) {
    j -= 2;
  } else if (j >= 1 && is(j - 1, "extern")) {
    j -= 1;
  }
  if (j >= 1 && is(j - 1, "unsafe")) --j;
  if (j >= 1 && is(j - 1, "async")) --j;
  if (j >= 1 && is(j - 1, "const")) --j;
  if (j >= 1 && (is(j - 1, "safe") || is(j - 1, "default"))) return j;
  if (j >= 2 && tree(j - 1).is_group(Delimiter::Parenthesis) && is(j - 2, "pub")) {
    j -= 2;
  } else if (j >= 1 && is(j - 1, "pub")) {
    --j;
  }
  while (j >= 2 && tree(j - 1).is_group(Delimiter::Bracket) && tree(j - 2).is_punct('#')) j -= 2;
  return j;
}

// Reads the function item at `reader`'s position (a fork, dropped after) and
// compares what it gives back with the trees it was read from. An item
// without a body reads up to its `;`, where it is refused.
void check_item(const fs::path& file, Reader& reader, Stats& stats) {
  const TokenStream& s = reader.stream();
  const Tok start = reader.position();
  ParseContext& context = reader.context();
  std::string failure;
  Result<FnItem> item = FnItem::parse(reader);
  if (!item) {
    if (item.error().message == "expected curly braces" && reader.peek_punct(";") &&
        item.error().start == reader.span()) {
      ++stats.bodiless;
    } else {
      failure = item.error().message + " at " + at(file, item.error().start);
    }
  }
  if (failure.empty() && context.unread) {
    failure = "unexpected token at " + at(file, reader.stream().tree(*context.unread).span());
  }
  if (failure.empty() && item) {
    TokenStream printed;
    item->to_tokens(printed);
    const TokenView original(&s, start, reader.position());
    if (!(printed == original)) failure = "printed differently: " + print(printed);
    if (!(item->tokens() == original)) failure = "the item's tokens are " + print(item->tokens());
    if (!item->body().is_group(Delimiter::Brace)) failure = "no body";
    if (::testing::AssertionResult nodes = testing::well_formed(item->tree()); !nodes) {
      failure = nodes.message();
    }
  }
  ++stats.fns;
  if (!failure.empty()) stats.failures.push_back(at(file, s.tree(start).span()) + ": " + failure);
}

// Finds function items at any depth of the trees `level` reads, except
// inside macro invocations and attributes, whose tokens need not be Rust
// items. Each item and each group is read from a fork, which leaves no
// trace.
void scan(const fs::path& file, const Reader& level, Stats& stats) {
  const TokenStream& s = level.stream();
  std::vector<Tok> trees;
  for (Tok t = level.position(); t < level.end_index(); t = s.tree(t).end_index()) {
    trees.push_back(t);
  }
  std::vector<bool> starts(trees.size(), false);
  for (size_t i = 0; i + 1 < trees.size(); ++i) {
    if (s.tree(trees[i]).is_ident("fn") && s.tree(trees[i + 1]).is_ident()) {
      starts[item_start(s, trees, i)] = true;
    }
  }
  Reader cursor = level.fork();
  for (size_t i = 0; i < trees.size(); ++i) {
    if (starts[i]) {
      Reader f = cursor.fork();
      check_item(file, f, stats);
    }
    const TokenTree t = s.tree(trees[i]);
    if (t.is_group() && !t.is_opaque()) {
      auto is_punct = [&](size_t back, char c) {
        return i >= back && s.tree(trees[i - back]).is_punct(c);
      };
      const bool macro_body =
          is_punct(1, '!') || (i >= 2 && s.tree(trees[i - 1]).is_ident() && is_punct(2, '!'));
      const bool attribute = is_punct(1, '#') || (is_punct(1, '!') && is_punct(2, '#'));
      if (!macro_body && !attribute) {
        Reader f = cursor.fork();
        Result<Reader> inner = f.enter_next_group();
        if (inner) scan(file, *inner, stats);
      }
    }
    cursor.next();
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
    SyntaxTree tree;
    tree.tokens = &*tokens;
    ParseContext context(Span{}, &tree);
    const Reader top(*tokens, Span{}, context);
    scan(file, top, stats);
    // The forks left nothing behind.
    if (!tree.nodes.empty() || context.unread) {
      stats.failures.push_back(file.string() + ": the scan left nodes or unread tokens");
    }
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
