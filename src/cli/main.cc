// tamblor-expand: command-line front end.
//   tamblor-expand --tokens FILE   print the token trees of a Rust source file
//   tamblor-expand [OPTIONS] FILE  print FILE with its handlers expanded (see --help)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string_view>

#include "cli/expand.h"
#include "cli/output.h"
#include "cli/tokens_dump.h"

namespace {

// A standard stream the shell left closed is held by /dev/null opened for
// reading: writes to it fail (and are reported) rather than land in a file
// the expander opens next, which would take the lowest free descriptor.
void hold_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int held = ::open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) {
        ::dup2(held, fd);
        ::close(held);
      }
    }
  }
}

int run(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--tokens") {
    return tamblor::cli::run_tokens_dump(argv[2], stdout, stderr);
  }
  return tamblor::cli::run_expand(argc, argv, stdin, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_streams();
  int status;
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("error: out of memory\n", stderr);
    return 2;
  }
  return tamblor::cli::finish_output(stdout, stderr, status);
}
