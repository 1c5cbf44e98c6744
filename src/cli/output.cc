#include "cli/output.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tamblor::cli {
namespace {

// The first failed write of the process: the stream and its error. Only the
// expander's own stdout and stderr pass here, so one record is enough; a
// later failure on another stream does not replace it.
struct WriteFailure {
  std::FILE* stream = nullptr;
  int error = 0;
};

WriteFailure& first_failure() {
  static WriteFailure failure;
  return failure;
}

void remember(std::FILE* stream, int e) {
  WriteFailure& f = first_failure();
  if (f.stream == nullptr) f = WriteFailure{stream, e == 0 ? EIO : e};
}

}  // namespace

bool write(std::FILE* out, std::string_view text) {
  if (text.empty()) return std::ferror(out) == 0;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) == text.size()) return true;
  remember(out, errno);
  return false;
}

bool flush(std::FILE* out) {
  errno = 0;
  if (std::fflush(out) == 0) return true;
  remember(out, errno);
  return false;
}

int finish_output(std::FILE* out, std::FILE* err, int status) {
  if (flush(out) && std::ferror(out) == 0) return status;
  WriteFailure& f = first_failure();
  const int e = f.stream == out ? f.error : EIO;
  f = WriteFailure{};
  std::clearerr(out);
  if (e != EPIPE) {
    const std::string message = "error: cannot write the output: " + std::string(std::strerror(e)) +
                                " (os error " + std::to_string(e) + ")\n";
    std::fwrite(message.data(), 1, message.size(), err);
    std::fflush(err);
  }
  return 2;
}

}  // namespace tamblor::cli
