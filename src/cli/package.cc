/*
 * Builds a Workspace of Package records (targets, features and dependencies) and works out which
 * features a request turns on. load_workspace asks `cargo metadata` first and falls back to
 * reading the manifests as TOML when cargo is absent or its answer cannot be used. Both routes
 * finish a package with add_implicit_features, so resolve_features can treat their results alike.
 * A workspace is built in a local and moved to the caller only once it is complete, so a failed
 * route leaves nothing half filled for the next. find_manifest stands apart: it climbs from a
 * folder to the nearest Cargo.toml.
 */
#include "cli/package.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "cli/file_read.h"
#include "cli/json.h"
#include "cli/process.h"

// The TOML reader is used header-only and without exceptions: a manifest it
// cannot read is an error value.
#define TOML_HEADER_ONLY 1
// Both macros must be defined before toml.h is included. With exceptions off, toml::parse returns
// a result that parse_manifest has to test before taking the table.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace tamblor::cli {

namespace fs = std::filesystem;

bool CrateTarget::is(const std::string& kind) const {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// One library kind is enough: a target with the kinds `cdylib` and `rlib` is a library.
bool CrateTarget::is_lib() const {
  for (const std::string& k : kinds) {
    if (k == "lib" || k == "rlib" || k == "dylib" || k == "cdylib" || k == "staticlib" ||
        k == "proc-macro") {
      return true;
    }
  }
  return false;
}

namespace {

// The form in which Rust code names a crate: `my-crate` becomes `my_crate`.
std::string code_name(std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// A missing path, a folder and a failed lookup all give false; the error code keeps the lookup
// from throwing.
bool exists_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Adds the implicit feature of each optional dependency that no feature
// names as `dep:NAME`, as cargo does.
void add_implicit_features(Package& p) {
  // Collected over every feature first, because a single `dep:NAME` anywhere suppresses the
  // implicit feature of NAME.
  std::set<std::string> named;
  for (const auto& [name, values] : p.features) {
    for (const std::string& v : values) {
      if (v.rfind("dep:", 0) == 0) named.insert(v.substr(4));
    }
  }
  for (const PackageDependency& d : p.dependencies) {
    // The last test keeps a feature the manifest defines under the dependency's name from being
    // overwritten.
    if (!d.optional || named.count(d.name) > 0 || p.features.count(d.name) > 0) continue;
    // An optional `rayon` gets `rayon = ["dep:rayon"]`. resolve_features recognises an implicit
    // feature by exactly this one-element list, so the two must change together.
    p.features[d.name] = {"dep:" + d.name};
  }
}

// ---- cargo metadata ----

bool package_from_json(const JsonValue& j, Package& p) {
  // The name and the manifest path are required; without either, workspace_from_cargo gives up
  // cargo's whole answer. The other fields have defaults.
  std::optional<std::string> name = j.string_at("name");
  std::optional<std::string> manifest = j.string_at("manifest_path");
  if (!name || !manifest) return false;
  p.name = *name;
  p.manifest = *manifest;
  // Read before the targets, which start from the package's edition and replace it only with one
  // of their own.
  if (std::optional<std::string> e = j.string_at("edition")) parse_edition(*e, p.edition);
  if (const JsonValue* targets = j.get("targets"); targets != nullptr && targets->is_array()) {
    for (const JsonValue& t : targets->items) {
      CrateTarget target;
      target.name = t.string_at("name").value_or("");
      target.root = t.string_at("src_path").value_or("");
      target.edition = p.edition;
      if (std::optional<std::string> e = t.string_at("edition")) parse_edition(*e, target.edition);
      if (const JsonValue* kinds = t.get("kind"); kinds != nullptr && kinds->is_array()) {
        for (const JsonValue& k : kinds->items) target.kinds.push_back(k.text);
      }
      if (const JsonValue* req = t.get("required-features"); req != nullptr && req->is_array()) {
        for (const JsonValue& f : req->items) target.required_features.push_back(f.text);
      }
      p.targets.push_back(std::move(target));
    }
  }
  if (const JsonValue* features = j.get("features"); features != nullptr && features->is_object()) {
    for (size_t i = 0; i < features->keys.size(); ++i) {
      // Indexing creates the entry even when the list is empty, so a feature that enables nothing
      // still counts as existing. `keys[i]` and `items[i]` belong together.
      std::vector<std::string>& list = p.features[features->keys[i]];
      for (const JsonValue& v : features->items[i].items) list.push_back(v.text);
    }
  }
  if (const JsonValue* deps = j.get("dependencies"); deps != nullptr && deps->is_array()) {
    for (const JsonValue& d : deps->items) {
      PackageDependency dep;
      dep.package = d.string_at("name").value_or("");
      // `package` keeps the real name and `name` is what the code uses: `rand-core` gives
      // `rand_core`, or `rc` when it is renamed to `rc`.
      dep.name = code_name(d.string_at("rename").value_or(dep.package));
      dep.kind = d.string_at("kind").value_or("normal");
      if (const JsonValue* o = d.get("optional")) dep.optional = o->boolean;
      p.dependencies.push_back(std::move(dep));
    }
  }
  add_implicit_features(p);
  return true;
}

// Sets `error` only when cargo ran and failed. The other failures leave it alone, and
// load_workspace then reports what the manifest reader said.
bool workspace_from_cargo(const fs::path& manifest, Workspace& out, std::string& error) {
  std::string errors;
  // `--no-deps` limits the packages to the workspace's own members, and `--offline` keeps cargo
  // off the network.
  std::optional<CommandOutput> run =
      run_program({"cargo", "metadata", "--offline", "--no-deps", "--format-version", "1",
                   "--manifest-path", manifest.string()},
                  &errors);
  if (!run) return false;
  if (!run->succeeded) {
    error = errors;
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
  }
  std::optional<JsonValue> doc = parse_json(run->text);
  if (!doc || !doc->is_object()) return false;
  const JsonValue* packages = doc->get("packages");
  if (packages == nullptr || !packages->is_array()) return false;
  // One package that cannot be read drops the whole answer, and `out` stays as it was.
  Workspace w;
  w.root = doc->string_at("workspace_root").value_or(manifest.parent_path().string());
  w.from_cargo = true;
  for (const JsonValue& j : packages->items) {
    Package p;
    if (!package_from_json(j, p)) return false;
    w.members.push_back(std::move(p));
  }
  out = std::move(w);
  return true;
}

// ---- the manifests as TOML ----

// A manifest larger than this is not one.
constexpr uint64_t kMaxManifestBytes = uint64_t{16} << 20;

// Gives nullopt with `error` set when the file cannot be read or parsed. The size bound is 16 <<
// 20 = 16,777,216 bytes.
std::optional<toml::table> parse_manifest(const fs::path& path, std::string& error) {
  // Read as a regular file of a bounded size: a FIFO put in its place would
  // block the reading, a link to a device never end it.
  std::string text;
  if (std::optional<ReadFailure> failure =
          read_regular_file(path.string(), text, kMaxManifestBytes)) {
    error = "failed to read `" + path.string() + "`: " + failure->message;
    return std::nullopt;
  }
  toml::parse_result result = toml::parse(text, path.string());
  if (!result) {
    const toml::parse_error& e = result.error();
    error = "failed to parse manifest at `" + path.string() + "`: " + std::string(e.description()) +
            " at line " + std::to_string(e.source().begin.line) + ", column " +
            std::to_string(e.source().begin.column);
    return std::nullopt;
  }
  // Called on an rvalue, `table()` lets the parsed tree be moved out instead of copied.
  return std::move(result).table();
}

// A missing key and a value of another type both give nullopt, so callers can chain lookups
// without checking each step.
std::optional<std::string> string_of(toml::node_view<const toml::node> n) {
  if (std::optional<std::string> s = n.value<std::string>()) return s;
  return std::nullopt;
}

// A missing key or a non-array gives an empty list, and elements that are not strings are skipped.
std::vector<std::string> strings_of(toml::node_view<const toml::node> n) {
  std::vector<std::string> out;
  if (const toml::array* a = n.as_array()) {
    for (const toml::node& v : *a) {
      if (std::optional<std::string> s = v.value<std::string>()) out.push_back(*s);
    }
  }
  return out;
}

// The workspace root above (or at) `dir` whose manifest has `[workspace]`.
std::optional<fs::path> workspace_root_of(const fs::path& manifest, const toml::table& own) {
  // A manifest with its own `[workspace]` is the root, whatever lies above it. Next comes the path
  // in `package.workspace`, and only then the search upwards.
  if (own.contains("workspace")) return manifest.parent_path();
  if (std::optional<std::string> explicit_root = string_of(own["package"]["workspace"])) {
    // The path is relative to the manifest's folder: `../..` in /w/crates/a/Cargo.toml gives /w.
    return fs::weakly_canonical(manifest.parent_path() / *explicit_root);
  }
  // Starts one folder above the manifest's own, which was settled above: for
  // /w/crates/a/Cargo.toml it tries /w/crates, then /w, then /.
  for (fs::path dir = manifest.parent_path().parent_path(); !dir.empty(); dir = dir.parent_path()) {
    const fs::path candidate = dir / "Cargo.toml";
    if (exists_file(candidate)) {
      // A manifest on the way up that does not parse is passed over, and the search goes on above
      // it.
      std::string ignored;
      std::optional<toml::table> t = parse_manifest(candidate, ignored);
      if (t && t->contains("workspace")) return dir;
    }
    // The parent of the root folder is the root itself, so without this the loop would not end.
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

// A value `key` of `[package]` that may be `{ workspace = true }`.
toml::node_view<const toml::node> inherited(const toml::table& own, const toml::table* root,
                                            std::string_view key) {
  // For `edition.workspace = true` this is a table, and the answer comes from the root's
  // `[workspace.package]`. Without a root the table itself is returned; asked for a string it
  // gives none, and the caller keeps its default.
  toml::node_view<const toml::node> v = own["package"][key];
  if (v.is_table() && v["workspace"].value_or(false) && root != nullptr) {
    return (*root)["workspace"]["package"][key];
  }
  return v;
}

// A target with the same kinds and name is replaced in its place, so the later call wins but the
// order of the targets holds.
void add_target(Package& p, CrateTarget t) {
  for (CrateTarget& old : p.targets) {
    if (old.kinds == t.kinds && old.name == t.name) {
      old = std::move(t);
      return;
    }
  }
  p.targets.push_back(std::move(t));
}

// The targets of one kind: those the manifest declares, and those cargo
// finds in the folder `auto_dir` (FILE.rs and FOLDER/main.rs) unless told
// not to.
void targets_of_kind(Package& p, const toml::table& own, std::string_view table,
                     const std::string& kind, const std::string& auto_dir, bool discover) {
  const fs::path dir = p.dir();
  // Gathered first, so that discovery can tell which files are taken, but added to the package
  // last.
  std::vector<CrateTarget> declared;
  if (const toml::array* list = own[table].as_array()) {
    for (const toml::node& n : *list) {
      const toml::table* t = n.as_table();
      if (t == nullptr) continue;
      CrateTarget target;
      target.kinds = {kind};
      target.name = (*t)["name"].value_or(std::string());
      target.edition = p.edition;
      if (std::optional<std::string> e = (*t)["edition"].value<std::string>()) {
        parse_edition(*e, target.edition);
      }
      target.required_features =
          strings_of(toml::node_view<const toml::node>(t->get("required-features")));
      // The first case that applies gives the root. A `[[test]]` named `api` without a path gets
      // tests/api.rs if that file exists, else tests/api/main.rs, which is not checked. A binary
      // named like the package gets src/main.rs before src/bin is tried.
      if (std::optional<std::string> path = (*t)["path"].value<std::string>()) {
        target.root = dir / *path;
      } else if (kind == "bin" && target.name == p.name && exists_file(dir / "src/main.rs")) {
        target.root = dir / "src/main.rs";
      } else if (exists_file(dir / auto_dir / (target.name + ".rs"))) {
        target.root = dir / auto_dir / (target.name + ".rs");
      } else {
        target.root = dir / auto_dir / target.name / "main.rs";
      }
      declared.push_back(std::move(target));
    }
  }
  if (discover) {
    // The package's default binary lies outside `auto_dir`, so the folder scan below would not
    // find it.
    if (kind == "bin" && exists_file(dir / "src/main.rs")) {
      CrateTarget main;
      main.kinds = {kind};
      main.name = p.name;
      main.root = dir / "src/main.rs";
      main.edition = p.edition;
      add_target(p, std::move(main));
    }
    // A package without the folder is ordinary: opening it sets `ec` and the loop does not run. An
    // error midway ends the scan and keeps what was found.
    std::error_code ec;
    std::vector<CrateTarget> found;
    for (fs::directory_iterator it(dir / auto_dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      CrateTarget t;
      t.kinds = {kind};
      t.edition = p.edition;
      // examples/demo.rs gives `demo` and tests/api/main.rs gives `api`. Anything else, such as
      // tests/common/mod.rs, is no target.
      if (path.extension() == ".rs" && exists_file(path)) {
        t.name = path.stem().string();
        t.root = path;
      } else if (exists_file(path / "main.rs")) {
        t.name = path.filename().string();
        t.root = path / "main.rs";
      } else {
        continue;
      }
      found.push_back(std::move(t));
    }
    // Directory iteration has no set order; sorting keeps the order of the targets the same from
    // run to run.
    std::sort(found.begin(), found.end(),
              [](const CrateTarget& a, const CrateTarget& b) { return a.name < b.name; });
    for (CrateTarget& t : found) {
      bool taken = false;
      // A file that a declared target uses is not listed again under its file name: with `path =
      // "src/bin/x.rs"` on a binary `tool`, no binary `x` is added.
      for (const CrateTarget& d : declared) taken = taken || d.root == t.root;
      if (!taken) add_target(p, std::move(t));
    }
  }
  // Added after the discovered ones, so that a declaration replaces a found target of the same
  // name through add_target.
  for (CrateTarget& t : declared) add_target(p, std::move(t));
}

// A missing table adds nothing. `root` is the table of the workspace root, or null outside a
// workspace.
void add_dependencies(Package& p, toml::node_view<const toml::node> table, const std::string& kind,
                      const toml::table* root) {
  const toml::table* deps = table.as_table();
  if (deps == nullptr) return;
  for (const auto& [key, value] : *deps) {
    PackageDependency d;
    d.kind = kind;
    d.package = std::string(key.str());
    // A plain version string, as in `serde = "1"`, skips this block: the key is then also the
    // package's name, and the dependency is not optional.
    if (const toml::table* t = value.as_table()) {
      // For `rc = { package = "rand-core" }` the package is `rand-core` and the name stays `rc`.
      // With `workspace = true` the real name is looked up under the same key in
      // `[workspace.dependencies]`.
      if (std::optional<std::string> real = (*t)["package"].value<std::string>()) {
        d.package = *real;
      } else if ((*t)["workspace"].value_or(false) && root != nullptr) {
        if (std::optional<std::string> real =
                (*root)["workspace"]["dependencies"][key.str()]["package"].value<std::string>()) {
          d.package = *real;
        }
      }
      d.optional = (*t)["optional"].value_or(false);
    }
    d.name = code_name(std::string(key.str()));
    p.dependencies.push_back(std::move(d));
  }
}

// False means that there is no `[package]`, as in a manifest that only holds a workspace; the
// caller then skips it without an error. The edition is settled before the targets because they
// copy it.
bool package_from_toml(const fs::path& manifest, const toml::table& own, const toml::table* root,
                       Package& p) {
  const toml::table* package = own["package"].as_table();
  if (package == nullptr) return false;
  p.manifest = manifest;
  p.name = (*package)["name"].value_or(std::string());
  if (std::optional<std::string> e = inherited(own, root, "edition").value<std::string>()) {
    parse_edition(*e, p.edition);
  }
  const fs::path dir = p.dir();

  // The library: `[lib]`, or src/lib.rs.
  const toml::table* lib = own["lib"].as_table();
  // The defaults are filled in first, and the keys of `[lib]` then replace them one by one. A
  // `[lib]` table counts even when src/lib.rs does not exist.
  if (lib != nullptr || exists_file(dir / "src/lib.rs")) {
    CrateTarget t;
    t.name = code_name(p.name);
    t.root = dir / "src/lib.rs";
    t.edition = p.edition;
    t.kinds = {"lib"};
    if (lib != nullptr) {
      if (std::optional<std::string> n = (*lib)["name"].value<std::string>()) t.name = *n;
      if (std::optional<std::string> path = (*lib)["path"].value<std::string>()) {
        t.root = dir / *path;
      }
      if (std::optional<std::string> e = (*lib)["edition"].value<std::string>()) {
        parse_edition(*e, t.edition);
      }
      std::vector<std::string> types =
          strings_of(toml::node_view<const toml::node>(lib->get("crate-type")));
      // The underscore spelling is read only when the dashed one yields no types.
      if (types.empty())
        types = strings_of(toml::node_view<const toml::node>(lib->get("crate_type")));
      if (!types.empty()) t.kinds = types;
      // Tested after the crate types, so a procedural macro has this kind alone.
      if ((*lib)["proc-macro"].value_or(false) || (*lib)["proc_macro"].value_or(false)) {
        t.kinds = {"proc-macro"};
      }
    }
    p.targets.push_back(std::move(t));
  }
  // Discovery for a kind needs both this key and the kind's own, each true when absent. Declared
  // targets are taken either way.
  const bool autodiscover = (*package)["autodiscover"].value_or(true);
  targets_of_kind(p, own, "bin", "bin", "src/bin",
                  autodiscover && (*package)["autobins"].value_or(true));
  targets_of_kind(p, own, "example", "example", "examples",
                  autodiscover && (*package)["autoexamples"].value_or(true));
  targets_of_kind(p, own, "test", "test", "tests",
                  autodiscover && (*package)["autotests"].value_or(true));
  targets_of_kind(p, own, "bench", "bench", "benches",
                  autodiscover && (*package)["autobenches"].value_or(true));
  // `build` may be a path or a boolean. A path is used as given; `false` turns the script off;
  // `true` or no key takes build.rs if it exists. The target's name and kind are those cargo
  // itself reports.
  if (std::optional<std::string> build = (*package)["build"].value<std::string>()) {
    p.targets.push_back(
        CrateTarget{"build-script-build", {"custom-build"}, dir / *build, p.edition, {}});
  } else if ((*package)["build"].value_or(true) && exists_file(dir / "build.rs")) {
    p.targets.push_back(
        CrateTarget{"build-script-build", {"custom-build"}, dir / "build.rs", p.edition, {}});
  }

  add_dependencies(p, own["dependencies"], "normal", root);
  add_dependencies(p, own["dev-dependencies"], "dev", root);
  add_dependencies(p, own["dev_dependencies"], "dev", root);
  add_dependencies(p, own["build-dependencies"], "build", root);
  add_dependencies(p, own["build_dependencies"], "build", root);
  if (const toml::table* targets = own["target"].as_table()) {
    // The tables of every platform are read and the platform is ignored, so a dependency listed
    // for two of them appears twice.
    for (const auto& [platform, table] : *targets) {
      (void)platform;
      const toml::node_view<const toml::node> t(table);
      add_dependencies(p, t["dependencies"], "normal", root);
      add_dependencies(p, t["dev-dependencies"], "dev", root);
      add_dependencies(p, t["build-dependencies"], "build", root);
    }
  }
  if (const toml::table* features = own["features"].as_table()) {
    for (const auto& [name, values] : *features) {
      p.features[std::string(name.str())] = strings_of(toml::node_view<const toml::node>(values));
    }
  }
  // Has to come after both the dependencies and the features, since it compares the two.
  add_implicit_features(p);
  return true;
}

// The members a workspace's `members` globs name: `*` and `?` within one
// segment, as cargo's globs are mostly written.
bool glob_match(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    // Tries each length for the star, from nothing to the whole rest, hence `<=`. For `a*c` and
    // `abbc` the star meets `bbc`, `bc` and `c`, and the last attempt matches.
    for (size_t i = 0; i <= name.size(); ++i) {
      if (glob_match(pattern.substr(1), name.substr(i))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != name[0]) return false;
  return glob_match(pattern.substr(1), name.substr(1));
}

void expand_member_glob(const fs::path& base, const std::string& pattern,
                        std::vector<fs::path>& out) {
  std::vector<fs::path> current{base};
  for (const fs::path& segment : fs::path(pattern)) {
    const std::string s = segment.string();
    std::vector<fs::path> next;
    for (const fs::path& dir : current) {
      if (s.find_first_of("*?") == std::string::npos) {
        next.push_back(dir / s);
        continue;
      }
      std::error_code ec;
      std::vector<fs::path> matches;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (glob_match(s, it->path().filename().string())) matches.push_back(it->path());
      }
      // Sorted within each folder, so the members come out in the same order on each run.
      std::sort(matches.begin(), matches.end());
      next.insert(next.end(), matches.begin(), matches.end());
    }
    current = std::move(next);
  }
  out.insert(out.end(), current.begin(), current.end());
}

}  // namespace

std::optional<fs::path> find_manifest(const fs::path& start) {
  std::error_code ec;
  // Made absolute because the climb goes by parent paths: a relative `a/b` would run out at `a`
  // and miss the folders above.
  fs::path dir = fs::absolute(start, ec);
  if (ec) return std::nullopt;
  for (; !dir.empty(); dir = dir.parent_path()) {
    if (exists_file(dir / "Cargo.toml")) return dir / "Cargo.toml";
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

bool read_workspace_manifests(const fs::path& manifest_in, Workspace& out, std::string& error) {
  std::error_code ec;
  // Resolved once here because the manifest is compared with other paths below, and links or `..`
  // would make equal files look different.
  const fs::path manifest = fs::weakly_canonical(fs::absolute(manifest_in, ec), ec);
  std::optional<toml::table> own = parse_manifest(manifest, error);
  if (!own) return false;
  Workspace w;
  std::optional<fs::path> root_dir = workspace_root_of(manifest, *own);
  std::optional<toml::table> root;
  // Only a root in another folder is parsed. If that fails the whole reading fails, since members
  // may inherit from it.
  if (root_dir && *root_dir / "Cargo.toml" != manifest) {
    root = parse_manifest(*root_dir / "Cargo.toml", error);
    if (!root) return false;
  }
  // Refers to `own` when that manifest is the root or there is no workspace, so both tables must
  // stay alive and unchanged until the end.
  const toml::table& root_table = root ? *root : *own;
  w.root = root_dir.value_or(manifest.parent_path());
  std::vector<fs::path> member_manifests;
  if (root_dir) {
    const fs::path root_manifest = *root_dir / "Cargo.toml";
    if (root_table.contains("package")) member_manifests.push_back(root_manifest);
    std::vector<fs::path> dirs;
    for (const std::string& m : strings_of(root_table["workspace"]["members"])) {
      expand_member_glob(*root_dir, m, dirs);
    }
    std::vector<fs::path> excluded;
    for (const std::string& m : strings_of(root_table["workspace"]["exclude"])) {
      // Resolved like the members' paths below, so that the two can be compared.
      excluded.push_back(fs::weakly_canonical(*root_dir / m, ec));
    }
    for (const fs::path& d : dirs) {
      const fs::path m = fs::weakly_canonical(d / "Cargo.toml", ec);
      // A glob also matches plain files and folders without a manifest. The root's own manifest
      // was dealt with above and must not be added twice.
      if (!exists_file(m) || m == root_manifest) continue;
      if (std::find(excluded.begin(), excluded.end(), m.parent_path()) != excluded.end()) continue;
      member_manifests.push_back(m);
    }
  }
  // The package asked for is included even if `members` does not name it or `exclude` does.
  // Outside a workspace it is the only member.
  if (std::find(member_manifests.begin(), member_manifests.end(), manifest) ==
          member_manifests.end() &&
      own->contains("package")) {
    member_manifests.push_back(manifest);
  }
  for (const fs::path& m : member_manifests) {
    // `own` is copied rather than moved or parsed again, because `root_table` may refer to it and
    // later members still read that.
    std::optional<toml::table> table = m == manifest ? own : parse_manifest(m, error);
    if (!table) return false;
    Package p;
    if (package_from_toml(m, *table, root_dir ? &root_table : nullptr, p)) {
      w.members.push_back(std::move(p));
    }
  }
  out = std::move(w);
  return true;
}

// cargo's error is kept apart, so that it does not reach the caller when the manifests can be read
// after all.
bool load_workspace(const fs::path& manifest, bool ask_cargo, Workspace& out, std::string& error) {
  std::string cargo_error;
  if (ask_cargo && find_on_path("cargo") && workspace_from_cargo(manifest, out, cargo_error)) {
    return true;
  }
  if (read_workspace_manifests(manifest, out, error)) return true;
  // When both routes fail, cargo's own message takes the place of the manifest reader's.
  if (!cargo_error.empty()) error = cargo_error;
  return false;
}

// Collects the requested names in `pending`, then follows them until no new one turns up. An
// unknown name is refused in the first phase, before `enabled` is touched. `enabled` is added to,
// not cleared, and a name already in it is not followed again.
bool resolve_features(const Package& package, const FeatureRequest& request,
                      std::set<std::string>& enabled, std::string& error) {
  std::vector<std::string> pending;
  if (request.all) {
    for (const auto& [name, values] : package.features) pending.push_back(name);
  }
  if (!request.no_default && package.features.count("default") > 0) pending.push_back("default");
  for (const std::string& list : request.features) {
    size_t start = 0;
    // Runs one past the end so that the last name is closed too. For `a, b` it cuts `a` at 1, an
    // empty name at 2, which is skipped, and `b` at 4.
    for (size_t i = 0; i <= list.size(); ++i) {
      if (i < list.size() && list[i] != ',' && list[i] != ' ') continue;
      std::string name = list.substr(start, i - start);
      start = i + 1;
      if (name.empty()) continue;
      const size_t slash = name.find('/');
      if (slash != std::string::npos) {
        // `DEP/FEATURE` enables an optional dependency `DEP`, and so its
        // implicit feature; a feature of the dependency sets nothing here.
        std::string dep = name.substr(0, slash);
        // `DEP?/FEATURE` applies only if DEP is enabled by something else, so it turns nothing on
        // itself.
        if (!dep.empty() && dep.back() == '?') continue;
        auto f = package.features.find(dep);
        // Only the exact implicit list counts; a feature that merely shares the dependency's name
        // is not enabled by this.
        if (f != package.features.end() && f->second == std::vector<std::string>{"dep:" + dep}) {
          pending.push_back(dep);
        }
        continue;
      }
      if (package.features.count(name) == 0) {
        error = "the package '" + package.name + "' does not contain this feature: " + name;
        return false;
      }
      pending.push_back(std::move(name));
    }
  }
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    // A name is followed only the first time, which also ends cycles such as `a = ["b"]` with `b =
    // ["a"]`.
    if (!enabled.insert(name).second) continue;
    auto f = package.features.find(name);
    // A listed value that is not a feature of the package stays in `enabled` but leads no further;
    // unlike a requested name, it is no error.
    if (f == package.features.end()) continue;
    for (const std::string& v : f->second) {
      // `dep:NAME` turns on a dependency without setting a feature, so there is nothing to follow.
      if (v.rfind("dep:", 0) == 0) continue;
      const size_t slash = v.find('/');
      if (slash == std::string::npos) {
        pending.push_back(v);
        continue;
      }
      std::string dep = v.substr(0, slash);
      if (!dep.empty() && dep.back() == '?') continue;
      // `DEP/FEATURE` turns on an optional `DEP`: its implicit feature too.
      auto implicit = package.features.find(dep);
      // With an optional `rayon` and `full = ["rayon/x"]`, enabling `full` also enables `rayon`,
      // while `x` belongs to the dependency and is not recorded.
      if (implicit != package.features.end() &&
          implicit->second == std::vector<std::string>{"dep:" + dep}) {
        pending.push_back(dep);
      }
    }
  }
  return true;
}

}  // namespace tamblor::cli
