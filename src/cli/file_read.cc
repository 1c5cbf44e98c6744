#include "cli/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace tamblor::cli {
namespace {

// Closes a descriptor at the end of its scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string too_large(uint64_t limit) {
  return "the file is larger than the " + std::to_string(limit) + " bytes the expander reads";
}

// Reads up to `want` bytes into `out` from `fd`; the bytes read, or -1.
ssize_t read_fully(int fd, char* out, size_t want) {
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, out + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

std::string os_error(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

const char* file_kind(unsigned mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

namespace {

// Opens the regular file `path` for reading and finds its size, at most
// `limit` bytes.
std::optional<ReadFailure> open_regular(const std::string& path, uint64_t limit, Descriptor& file,
                                        uint64_t& size) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file.fd < 0) return ReadFailure{os_error(errno)};
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return ReadFailure{os_error(errno)};
  if (S_ISDIR(st.st_mode)) return ReadFailure{os_error(EISDIR)};
  if (!S_ISREG(st.st_mode)) {
    return ReadFailure{std::string("not a regular file (") + file_kind(st.st_mode) + ")", true};
  }
  size = static_cast<uint64_t>(st.st_size);
  if (size > limit) return ReadFailure{too_large(limit)};
  // A regular file's reads do not block; the flag is cleared all the same.
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  return std::nullopt;
}

// Reads `count` bytes of `fd` from `offset` on into `to`: 0 when all were
// read, the system's error, or -1 for fewer bytes than asked.
int pread_fully(int fd, char* to, size_t offset, size_t count) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, to, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;
    to += n;
    offset += static_cast<size_t>(n);
    count -= static_cast<size_t>(n);
  }
  return 0;
}

// Files from this size are read by up to this many threads, in parts of at
// least this size.
constexpr size_t kThreadedRead = size_t{8} << 20;
constexpr size_t kMaxReadThreads = 8;

}  // namespace

std::optional<ReadFailure> read_regular_file(const std::string& path, std::string& text,
                                             uint64_t limit) {
  Descriptor file{-1};
  uint64_t size = 0;
  if (std::optional<ReadFailure> failure = open_regular(path, limit, file, size)) return failure;
  try {
    text.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return ReadFailure{"out of memory for a file of " + std::to_string(size) + " bytes"};
  }
  const ssize_t got = read_fully(file.fd, text.data(), text.size());
  if (got < 0) return ReadFailure{os_error(errno)};
  // Fewer bytes than its size, or more after them: another process wrote
  // the file meanwhile, and what was read is no version of it.
  char more;
  if (static_cast<size_t>(got) != text.size() || read_fully(file.fd, &more, 1) != 0) {
    text.clear();
    return ReadFailure{"the file changed while it was read"};
  }
  return std::nullopt;
}

std::optional<ReadFailure> read_regular_file(const std::string& path, FileBytes& bytes,
                                             uint64_t limit) {
  Descriptor file{-1};
  uint64_t size = 0;
  if (std::optional<ReadFailure> failure = open_regular(path, limit, file, size)) return failure;
  bytes = FileBytes();
  try {
    bytes.data = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return ReadFailure{"out of memory for a file of " + std::to_string(size) + " bytes"};
  }
  const auto n = static_cast<size_t>(size);
  const size_t parts =
      n < kThreadedRead ? 1
                        : std::clamp<size_t>(std::min<size_t>(std::thread::hardware_concurrency(),
                                                              n / (kThreadedRead / 2)),
                                             1, kMaxReadThreads);
  std::vector<int> status(parts, 0);
  auto read_part = [&](size_t k) {
    const size_t lo = n / parts * k;
    const size_t hi = k + 1 == parts ? n : n / parts * (k + 1);
    status[k] = pread_fully(file.fd, bytes.data.get() + lo, lo, hi - lo);
  };
  std::vector<std::thread> readers;
  try {
    for (size_t k = 1; k < parts; ++k) readers.emplace_back(read_part, k);
  } catch (...) {
    // No thread to be had: the rest is read here.
  }
  read_part(0);
  for (size_t k = readers.size() + 1; k < parts; ++k) read_part(k);
  for (std::thread& t : readers) t.join();
  for (int e : status) {
    if (e > 0) {
      bytes = FileBytes();
      return ReadFailure{os_error(e)};
    }
  }
  // Fewer bytes than its size, or more after them: another process wrote
  // the file meanwhile, and what was read is no version of it.
  char more;
  if (std::find(status.begin(), status.end(), -1) != status.end() ||
      pread_fully(file.fd, &more, n, 1) != -1) {
    bytes = FileBytes();
    return ReadFailure{"the file changed while it was read"};
  }
  bytes.size = n;
  return std::nullopt;
}

std::optional<ReadFailure> read_descriptor(int fd, std::string& text, uint64_t limit) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return ReadFailure{os_error(EISDIR)};
  // Grown by chunks; one byte past the limit says the input is too large.
  constexpr size_t kChunk = size_t{1} << 20;
  size_t used = text.size();
  try {
    while (true) {
      const size_t room = static_cast<size_t>(std::min<uint64_t>(kChunk, limit + 1 - used));
      if (text.size() < used + room) text.resize(used + room);
      const ssize_t n = read_fully(fd, text.data() + used, room);
      if (n < 0) {
        text.resize(used);
        return ReadFailure{os_error(errno)};
      }
      used += static_cast<size_t>(n);
      if (used > limit) {
        text.clear();
        text.shrink_to_fit();
        return ReadFailure{too_large(limit)};
      }
      if (static_cast<size_t>(n) < room) break;
    }
  } catch (const std::bad_alloc&) {
    text.clear();
    text.shrink_to_fit();
    return ReadFailure{"out of memory after " + std::to_string(used) + " bytes"};
  }
  text.resize(used);
  return std::nullopt;
}

}  // namespace tamblor::cli
