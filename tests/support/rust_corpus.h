// Test helper: the `.rs` files of a directory of real Rust code (the one
// named by TAMBLOR_RUST_CORPUS).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tamblor::testing {

// The corpus directory, or null when TAMBLOR_RUST_CORPUS names none.
inline const char* rust_corpus_dir() {
  const char* dir = std::getenv("TAMBLOR_RUST_CORPUS");
  if (dir == nullptr || !std::filesystem::is_directory(dir)) return nullptr;
  return dir;
}

// Calls `visit(path, text)` for every `.rs` file under `dir`.
template <class Visit>
void for_each_rust_file(const char* dir, Visit&& visit) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".rs") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    visit(entry.path(), text);
  }
}

}  // namespace tamblor::testing
