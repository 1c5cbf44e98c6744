// Reading an input whole: a large file is read in parts by several threads,
// which must give the file's bytes in their order.
#include "cli/file_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/expand_file_properties.h"

namespace tamblor::cli {
namespace {

TEST(FileReadTest, EverySizeReadsBackTheFilesBytes) {
  // Sizes below and above the one from which parts are read, none a
  // multiple of the parts' count; every byte tells its place.
  for (const size_t size : {size_t{0}, size_t{1}, (size_t{8} << 20) - 1, (size_t{8} << 20) + 12345,
                            (size_t{21} << 20) + 7}) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
    const std::string path = tamblor::testing::scratch_path(".rs");
    ASSERT_TRUE(tamblor::testing::write_file(path, text));
    FileBytes bytes;
    const std::optional<ReadFailure> failure = read_regular_file(path, bytes);
    std::string whole;
    const std::optional<ReadFailure> whole_failure = read_regular_file(path, whole);
    std::remove(path.c_str());
    ASSERT_FALSE(failure) << failure->message;
    ASSERT_FALSE(whole_failure) << whole_failure->message;
    EXPECT_TRUE(bytes.view() == text) << size << " bytes";
    EXPECT_TRUE(whole == text) << size << " bytes";
  }
}

TEST(FileReadTest, ALargeFileOverTheLimitIsRefusedBeforeItIsRead) {
  const std::string path = tamblor::testing::scratch_path(".rs");
  ASSERT_TRUE(tamblor::testing::write_file(path, std::string(size_t{9} << 20, 'x')));
  FileBytes bytes;
  const std::optional<ReadFailure> failure = read_regular_file(path, bytes, size_t{8} << 20);
  std::remove(path.c_str());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "the file is larger than the 8388608 bytes the expander reads");
  EXPECT_EQ(bytes.size, 0u);
}

}  // namespace
}  // namespace tamblor::cli
