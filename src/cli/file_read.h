// Reading an input whole, with the checks that keep a run bounded: only a
// regular file is opened for reading (a FIFO, a device or a socket could
// block or never end), its size is checked before anything is read, and a
// file that changes while it is read is an error. Standard input is read up
// to the same limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamblor::cli {

// The largest input the expander reads: its offsets are 32 bits.
inline constexpr uint64_t kMaxInputBytes = UINT32_MAX - 1;

// The system's error `e` as the compiler words it: `TEXT (os error N)`.
std::string os_error(int e);

// Why an input was not read.
struct ReadFailure {
  // As the diagnostic words it, after "couldn't read `NAME`: ".
  std::string message;
  // The path names something other than a regular file or a directory (a
  // FIFO, a device, a socket): a folder walk skips it.
  bool not_regular = false;
};

// Reads the regular file `path`, at most `limit` bytes, into `text`.
std::optional<ReadFailure> read_regular_file(const std::string& path, std::string& text,
                                             uint64_t limit = kMaxInputBytes);

// A file's bytes as read, in a buffer that was not zeroed first.
struct FileBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view view() const { return std::string_view(data.get(), size); }
};

// The same into `bytes`, a large file by several threads at once: each
// page of the buffer costs a fault when first written, and they then take
// those faults side by side.
std::optional<ReadFailure> read_regular_file(const std::string& path, FileBytes& bytes,
                                             uint64_t limit = kMaxInputBytes);

// Reads the descriptor `fd` to its end, at most `limit` bytes, into `text`.
std::optional<ReadFailure> read_descriptor(int fd, std::string& text,
                                           uint64_t limit = kMaxInputBytes);

// What a file of type `mode` (st_mode) is, for a message: "a FIFO", "a
// character device", ...
const char* file_kind(unsigned mode);

}  // namespace tamblor::cli
