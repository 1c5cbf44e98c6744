// tamblor-expand: command-line front end.
//   tamblor-expand --tokens FILE   print the token trees of a Rust source file
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/tokens_dump.h"

namespace {

constexpr const char* kUsage = "usage: tamblor-expand --tokens FILE\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--tokens") {
    return tamblor::cli::run_tokens_dump(argv[2], stdout, stderr);
  }
  std::fputs(kUsage, stderr);
  return 2;
}
