#include "cli/manifest.h"

#include <sstream>
#include <string_view>
#include <system_error>

#include "cli/file_read.h"

namespace tamblor::cli {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// A line without its comment (a `#` outside a string).
std::string_view strip_comment(std::string_view line) {
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == '\\' && quote == '"') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

std::string_view unquote(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

// The manifest's tables as read line by line: what a package manifest
// needs, not a TOML reader.
struct Manifest {
  bool package = false;
  bool workspace = false;
  std::optional<std::string> edition;
  bool edition_inherited = false;
  std::optional<std::string> workspace_edition;
  std::vector<std::string> dependencies;
};

bool is_dependency_table(std::string_view table) {
  for (std::string_view kind : {"dependencies", "dev-dependencies", "build-dependencies",
                                "dev_dependencies", "build_dependencies"}) {
    if (table == kind) return true;
    // `target.'cfg(unix)'.dependencies`
    if (table.size() > kind.size() && table.substr(0, 7) == "target." &&
        table.substr(table.size() - kind.size()) == kind &&
        table[table.size() - kind.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// A manifest larger than this is not one (a link to a device, say).
constexpr uint64_t kMaxManifestBytes = uint64_t{16} << 20;

// The manifest at `path`; nothing when there is none, or (with a line on
// `skipped`) when it is not a regular file or cannot be read.
std::optional<Manifest> read_manifest(const std::filesystem::path& path,
                                      std::vector<std::string>* skipped) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  std::string text;
  if (std::optional<ReadFailure> failure =
          read_regular_file(path.string(), text, kMaxManifestBytes)) {
    if (skipped != nullptr) skipped->push_back("`" + path.string() + "`: " + failure->message);
    return std::nullopt;
  }
  std::istringstream in(std::move(text));
  Manifest m;
  std::string table;
  std::string line;
  auto add_dependency = [&](std::string_view name) {
    std::string n(unquote(name));
    for (char& c : n) {
      if (c == '-') c = '_';
    }
    if (!n.empty()) m.dependencies.push_back(std::move(n));
  };
  while (std::getline(in, line)) {
    const std::string_view l = trim(strip_comment(line));
    if (l.empty()) continue;
    if (l.front() == '[') {
      std::string_view name = l;
      while (!name.empty() && name.front() == '[') name.remove_prefix(1);
      while (!name.empty() && name.back() == ']') name.remove_suffix(1);
      table = std::string(trim(name));
      if (table == "package") m.package = true;
      if (table == "workspace") m.workspace = true;
      // `[dependencies.serde]`
      for (std::string_view kind : {"dependencies.", "dev-dependencies.", "build-dependencies."}) {
        if (std::string_view(table).substr(0, kind.size()) == kind) {
          add_dependency(std::string_view(table).substr(kind.size()));
        }
      }
      continue;
    }
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(l.substr(0, eq));
    const std::string_view value = trim(l.substr(eq + 1));
    if (table == "package") {
      if (key == "edition") {
        if (value.find("workspace") != std::string_view::npos) {
          m.edition_inherited = true;
        } else {
          m.edition = std::string(unquote(value));
        }
      } else if (key == "edition.workspace") {
        m.edition_inherited = true;
      }
    } else if (table == "workspace.package" && key == "edition") {
      m.workspace_edition = std::string(unquote(value));
    } else if (is_dependency_table(table)) {
      const size_t dot = key.find('.');
      add_dependency(dot == std::string_view::npos ? key : key.substr(0, dot));
    }
  }
  return m;
}

}  // namespace

std::optional<PackageManifest> find_package_manifest(const std::filesystem::path& file,
                                                     std::vector<std::string>* skipped) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(file, ec).parent_path();
  if (ec) return std::nullopt;
  for (; !dir.empty(); dir = dir.parent_path()) {
    const std::filesystem::path candidate = dir / "Cargo.toml";
    std::optional<Manifest> m = read_manifest(candidate, skipped);
    if (m && m->package) {
      PackageManifest out;
      out.path = candidate;
      out.dependencies = std::move(m->dependencies);
      std::optional<std::string> edition = m->edition;
      if (m->edition_inherited) {
        // The workspace root: this manifest, or one above with `[workspace]`.
        for (std::filesystem::path up = dir; !up.empty(); up = up.parent_path()) {
          std::optional<Manifest> root = read_manifest(up / "Cargo.toml", skipped);
          if (root && root->workspace) {
            edition = root->workspace_edition;
            break;
          }
          if (up == up.root_path()) break;
        }
      }
      if (!edition || !parse_edition(*edition, out.edition)) out.edition = Edition::k2015;
      return out;
    }
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

}  // namespace tamblor::cli
