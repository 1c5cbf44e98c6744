#include "cli/manifest.h"

#include <sys/stat.h>

#include <system_error>

#include "cli/file_read.h"
#include "cli/package.h"

namespace tamblor::cli {

std::optional<PackageManifest> find_package_manifest(const std::filesystem::path& file,
                                                     std::vector<std::string>* skipped) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(file, ec).parent_path();
  if (ec) return std::nullopt;
  for (; !dir.empty(); dir = dir.parent_path()) {
    const std::filesystem::path candidate = dir / "Cargo.toml";
    Workspace w;
    std::string error;
    struct stat st;
    const bool found = ::stat(candidate.c_str(), &st) == 0;
    if (skipped != nullptr && found && !S_ISREG(st.st_mode)) {
      // A FIFO, a device, a link to one: never opened, so that it cannot
      // block or never end.
      skipped->push_back("`" + candidate.string() + "`: not a regular file (" +
                         file_kind(st.st_mode) + ")");
    }
    if (found && S_ISREG(st.st_mode) && read_workspace_manifests(candidate, w, error)) {
      for (const Package& p : w.members) {
        if (p.manifest != std::filesystem::weakly_canonical(candidate, ec)) continue;
        PackageManifest out;
        out.path = candidate;
        out.edition = p.edition;
        for (const PackageDependency& d : p.dependencies) out.dependencies.push_back(d.name);
        // A file of one of the package's targets is read as that target's
        // edition.
        const std::filesystem::path absolute = std::filesystem::weakly_canonical(file, ec);
        for (const CrateTarget& t : p.targets) {
          if (std::filesystem::weakly_canonical(t.root, ec) == absolute) out.edition = t.edition;
        }
        return out;
      }
    }
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

}  // namespace tamblor::cli
