#include "cli/inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/crate_expand.h"
#include "cli/diagnostic_render.h"
#include "cli/expander.h"
#include "cli/file_read.h"
#include "cli/manifest.h"
#include "cli/output.h"
#include "cli/package.h"
#include "tokens/source_text.h"

namespace tamblor::cli {
namespace {

InputContext context_for(const ExpandOptions& options, const std::filesystem::path& file,
                         std::FILE* err) {
  InputContext c;
  std::vector<std::string> skipped;
  std::optional<PackageManifest> manifest = find_package_manifest(file, &skipped);
  for (const std::string& why : skipped) {
    const SourceRef none(SourceText::create(std::string(), 0));
    Diagnostic d;
    d.level = "warning";
    d.message = "the manifest " + why + ": passed over";
    write(err, render(d, "", *none.get(), options.json, options.color));
  }
  if (manifest) {
    c.edition = manifest->edition;
    c.crates = std::move(manifest->dependencies);
  }
  if (options.edition) c.edition = *options.edition;
  return c;
}

// Says on `err` that `path` is left out of the check, for `why`.
void warn_skipped(const ExpandOptions& options, const std::string& path, const std::string& why,
                  std::FILE* err) {
  const SourceRef none(SourceText::create(std::string(), 0));
  Diagnostic d;
  d.level = "warning";
  d.message = "`" + path + "` is not checked: " + why;
  write(err, render(d, path, *none.get(), options.json, options.color));
}

// Expands (or checks) the input `options.path`. A file found by walking a
// folder that turns out not to be a regular file is skipped with a warning.
int expand_path(const ExpandOptions& options, CfgSource& cfg, std::FILE* in, std::FILE* out,
                std::FILE* err, bool walked = false) {
  const bool from_stdin = options.path == "-";
  const std::string name = from_stdin ? "<stdin>" : options.path;
  std::error_code ec;
  const InputContext context =
      context_for(options,
                  from_stdin ? std::filesystem::current_path(ec) / "<stdin>.rs"
                             : std::filesystem::path(options.path),
                  err);
  // Only a regular file is read (a FIFO could block, a device never end);
  // standard input, whatever it is, up to the same limit.
  std::string piped;
  FileBytes file;
  const std::optional<ReadFailure> failure =
      from_stdin ? read_descriptor(::fileno(in), piped) : read_regular_file(options.path, file);
  if (failure && walked && failure->not_regular) {
    warn_skipped(options, name, failure->message, err);
    return kExitOk;
  }
  if (failure) return report_unreadable(options, name, failure->message, err);
  return expand_source(options, name, from_stdin ? std::string_view(piped) : file.view(), context,
                       cfg, out, err);
}

// A file or folder to check, or one that could not be listed (`failure`).
struct CheckInput {
  std::string path;
  std::optional<std::string> failure;
  // Found under a folder, not named on the command line.
  bool walked = false;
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
      } else if (path.extension() == ".rs" && !it->is_directory(type_ec)) {
        found.push_back(CheckInput{path.string(), std::nullopt, true});
      }
    }
    if (ec) found.push_back(CheckInput{folder.string(), os_error(ec.value())});
  }
  std::sort(found.begin() + static_cast<std::ptrdiff_t>(first), found.end(),
            [](const CheckInput& a, const CheckInput& b) { return a.path < b.path; });
}

// For `--check DIR`: which files under the folder cargo builds. A file in
// a package that no crate of the package reads as a module (its `mod` is
// removed by `cfg`, or no `mod` names it) is not compiled, and not
// checked.
class PackageFiles {
 public:
  explicit PackageFiles(const ExpandOptions& options) : options_(options) {}

  // The package's name when `file` is in one and none of its crates reads
  // it; nothing when it is read, or in no package that can be read.
  std::optional<std::string> unread(const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    const std::optional<std::filesystem::path> manifest = find_manifest(absolute.parent_path());
    if (!manifest) return std::nullopt;
    auto [known, fresh] = packages_.try_emplace(*manifest);
    if (fresh) read(*manifest, known->second);
    if (!known->second.usable) return std::nullopt;
    if (known->second.files.count(std::filesystem::weakly_canonical(absolute, ec)) > 0) {
      return std::nullopt;
    }
    return known->second.name;
  }

 private:
  struct Known {
    bool usable = false;
    std::string name;
    std::set<std::filesystem::path> files;
  };
  void read(const std::filesystem::path& manifest, Known& known) const {
    Workspace workspace;
    std::string error;
    if (!load_workspace(manifest, true, workspace, error)) return;
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(manifest, ec);
    for (const Package& p : workspace.members) {
      if (std::filesystem::weakly_canonical(p.manifest, ec) != canonical) continue;
      known.usable = true;
      known.name = p.name;
      known.files = crate_module_files(options_, workspace, p);
    }
  }

  const ExpandOptions& options_;
  std::map<std::filesystem::path, Known> packages_;
};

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
  PackageFiles packages(options);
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
      if (file.walked) {
        if (std::optional<std::string> package = packages.unread(file.path)) {
          warn_skipped(one, file.path,
                       "no crate of the package `" + *package +
                           "` reads it as a module (a `cfg` removes its `mod`, or no `mod` "
                           "names it)",
                       err);
          continue;
        }
      }
      one.path = file.path;
      status = std::max(status, expand_path(one, cfg, in, nullptr, err, file.walked));
    }
  }
  return status;
}

}  // namespace tamblor::cli
