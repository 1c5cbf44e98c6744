// tamblor-expand: command-line front end.
//   tamblor-expand --tokens FILE   print the token trees of a Rust source file
//   tamblor-expand [OPTIONS] FILE  print FILE with its handlers expanded (see --help)
#include <cstdio>
#include <string_view>

#include "cli/expand.h"
#include "cli/tokens_dump.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--tokens") {
    return tamblor::cli::run_tokens_dump(argv[2], stdout, stderr);
  }
  return tamblor::cli::run_expand(argc, argv, stdin, stdout, stderr);
}
