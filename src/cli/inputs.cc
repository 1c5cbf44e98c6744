#include "cli/inputs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/expander.h"
#include "cli/manifest.h"

namespace tamblor::cli {
namespace {

// The system's error `e` as the compiler words it.
std::string os_error(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

// Reads all of `f`; the error text when that fails.
std::optional<std::string> read_all(std::FILE* f, std::string& text) {
  char buffer[1 << 16];
  while (true) {
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(f)) return os_error(errno);
  return std::nullopt;
}

// A regular file mapped into memory: no copy of a large file is made.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<size_t>(st.st_size);
      if (size_ == 0) {
        data_ = "";
      } else {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
          data_ = static_cast<const char*>(p);
          mapped_ = true;
        }
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (mapped_) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return data_ != nullptr; }
  std::string_view text() const { return std::string_view(data_, size_); }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

InputContext context_for(const ExpandOptions& options, const std::filesystem::path& file) {
  InputContext c;
  std::optional<PackageManifest> manifest = find_package_manifest(file);
  if (manifest) {
    c.edition = manifest->edition;
    c.crates = std::move(manifest->dependencies);
  }
  if (options.edition) c.edition = *options.edition;
  return c;
}

int expand_path(const ExpandOptions& options, CfgSource& cfg, std::FILE* in, std::FILE* out,
                std::FILE* err) {
  const bool from_stdin = options.path == "-";
  const std::string name = from_stdin ? "<stdin>" : options.path;
  std::error_code ec;
  const InputContext context =
      context_for(options, from_stdin ? std::filesystem::current_path(ec) / "<stdin>.rs"
                                      : std::filesystem::path(options.path));
  if (!from_stdin) {
    MappedFile mapped(options.path);
    if (mapped.ok()) return expand_source(options, name, mapped.text(), context, cfg, out, err);
  }
  // Standard input, and what cannot be mapped (a pipe, a directory: reading
  // it gives the error to show).
  std::string text;
  std::FILE* f = from_stdin ? in : std::fopen(options.path.c_str(), "rb");
  std::optional<std::string> failure;
  if (f == nullptr) {
    failure = os_error(errno);
  } else {
    failure = read_all(f, text);
    if (!from_stdin) std::fclose(f);
  }
  if (failure) return report_unreadable(options, name, *failure, err);
  return expand_source(options, name, text, context, cfg, out, err);
}

// A file or folder to check, or one that could not be listed (`failure`).
struct CheckInput {
  std::string path;
  std::optional<std::string> failure;
};

// Every `.rs` file under `dir` and every folder below it that cannot be
// listed, in a fixed order; hidden folders and cargo's `target` folders hold
// no sources of the package. Symbolic links to folders are not followed.
void rust_files_under(const std::filesystem::path& dir, std::vector<CheckInput>& found) {
  std::vector<std::filesystem::path> pending{dir};
  const size_t first = found.size();
  while (!pending.empty()) {
    const std::filesystem::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::filesystem::path& path = it->path();
      const std::string leaf = path.filename().string();
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
        if (!leaf.empty() && leaf[0] != '.' && leaf != "target") pending.push_back(path);
      } else if (path.extension() == ".rs") {
        found.push_back(CheckInput{path.string(), std::nullopt});
      }
    }
    if (ec) found.push_back(CheckInput{folder.string(), os_error(ec.value())});
  }
  std::sort(found.begin() + static_cast<std::ptrdiff_t>(first), found.end(),
            [](const CheckInput& a, const CheckInput& b) { return a.path < b.path; });
}

}  // namespace

int expand_file(const ExpandOptions& options, std::FILE* in, std::FILE* out, std::FILE* err) {
  CfgSource cfg = cfg_source(options);
  return expand_path(options, cfg, in, out, err);
}

int check_inputs(const ExpandOptions& options, const std::vector<std::string>& inputs,
                 std::FILE* in, std::FILE* err) {
  CfgSource cfg = cfg_source(options);
  int status = kExitOk;
  ExpandOptions one = options;
  one.check = true;
  for (const std::string& input : inputs) {
    std::error_code ec;
    std::vector<CheckInput> files;
    if (input != "-" && std::filesystem::is_directory(input, ec)) {
      rust_files_under(input, files);
    } else {
      files.push_back(CheckInput{input, std::nullopt});
    }
    for (const CheckInput& file : files) {
      if (file.failure) {
        status = std::max(status, report_unreadable(one, file.path, *file.failure, err));
        continue;
      }
      one.path = file.path;
      status = std::max(status, expand_path(one, cfg, in, nullptr, err));
    }
  }
  return status;
}

}  // namespace tamblor::cli
