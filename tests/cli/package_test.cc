// Package facts: the manifests read as TOML against what cargo says of the
// same packages, cargo's feature resolution, and the JSON reader that reads
// cargo's answer.
#include "cli/package.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/process.h"

namespace tamblor::cli {
namespace {

namespace fs = std::filesystem;

// A folder of files that is removed when the test ends.
class Tree {
 public:
  explicit Tree(const std::map<std::string, std::string>& files) {
    root_ = fs::temp_directory_path() /
            ("tamblor-package-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(root_);
    for (const auto& [path, text] : files) {
      fs::create_directories((root_ / path).parent_path());
      std::ofstream(root_ / path) << text;
    }
  }
  ~Tree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

// What a test compares of a package: one line per target and dependency.
std::vector<std::string> facts(const Package& p, const fs::path& root) {
  std::vector<std::string> out;
  out.push_back("package " + p.name + " " + std::string(edition_name(p.edition)));
  std::vector<std::string> targets;
  for (const CrateTarget& t : p.targets) {
    std::string kinds;
    for (const std::string& k : t.kinds) kinds += k + ",";
    targets.push_back("target " + kinds + " " + t.name + " " +
                      fs::weakly_canonical(t.root).lexically_relative(root).string() + " " +
                      std::string(edition_name(t.edition)));
  }
  std::sort(targets.begin(), targets.end());
  out.insert(out.end(), targets.begin(), targets.end());
  for (const PackageDependency& d : p.dependencies) {
    out.push_back("dependency " + d.name + " = " + d.package + " " + d.kind +
                  (d.optional ? " optional" : ""));
  }
  std::sort(out.begin() + 1 + static_cast<std::ptrdiff_t>(targets.size()), out.end());
  for (const auto& [name, values] : p.features) {
    std::string line = "feature " + name + " =";
    for (const std::string& v : values) line += " " + v;
    out.push_back(line);
  }
  return out;
}

// Manifests that cargo reads, in the forms a hand-written reader misreads:
// dotted keys, inline tables, quoted keys, a target's own edition, renamed
// and optional dependencies, targets found in their folders, an edition
// inherited from the workspace.
const std::vector<std::map<std::string, std::string>> kPackages = {
    {{"Cargo.toml",
      "package.name = \"dotted\"\npackage.version = \"0.1.0\"\npackage.edition = \"2018\"\n"
      "[dependencies]\n\"quoted-dep\" = { path = \"dep\" }\n"
      "sdk = { package = \"tamblor_sdk_macro\", path = \"dep2\" }\n"},
     {"src/lib.rs", ""},
     {"dep/Cargo.toml", "[package]\nname = \"quoted-dep\"\nversion = \"0.1.0\"\n"},
     {"dep/src/lib.rs", ""},
     {"dep2/Cargo.toml", "[package]\nname = \"tamblor_sdk_macro\"\nversion = \"0.1.0\"\n"},
     {"dep2/src/lib.rs", ""}},
    {{"Cargo.toml",
      "[package]\nname = \"targets\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"
      "[lib]\npath = \"src/root.rs\"\nedition = \"2024\"\n"
      "[[bin]]\nname = \"tool\"\npath = \"tools/tool.rs\"\nedition = \"2015\"\n"
      "[features]\ndefault = [\"a\"]\na = [\"b\"]\nb = []\nopt = [\"dep:o\"]\n"
      "[dependencies.o]\npath = \"o\"\noptional = true\n"
      "[dependencies.p]\npath = \"p\"\noptional = true\n"
      "[dev-dependencies]\nd = { path = \"d\" }\n"},
     {"src/root.rs", ""},
     {"src/main.rs", "fn main() {}\n"},
     {"src/bin/extra.rs", "fn main() {}\n"},
     {"src/bin/folder/main.rs", "fn main() {}\n"},
     {"tools/tool.rs", "fn main() {}\n"},
     {"tests/it.rs", ""},
     {"examples/ex.rs", "fn main() {}\n"},
     {"benches/b.rs", ""},
     {"build.rs", "fn main() {}\n"},
     {"o/Cargo.toml", "[package]\nname = \"o\"\nversion = \"0.1.0\"\n"},
     {"o/src/lib.rs", ""},
     {"p/Cargo.toml", "[package]\nname = \"p\"\nversion = \"0.1.0\"\n"},
     {"p/src/lib.rs", ""},
     {"d/Cargo.toml", "[package]\nname = \"d\"\nversion = \"0.1.0\"\n"},
     {"d/src/lib.rs", ""}},
    {{"Cargo.toml",
      "[workspace]\nmembers = [\"crates/*\"]\n[workspace.package]\nedition = \"2021\"\n"},
     {"crates/one/Cargo.toml",
      "[package]\nname = \"one\"\nversion = \"0.1.0\"\nedition.workspace = true\n"},
     {"crates/one/src/lib.rs", ""},
     {"crates/two/Cargo.toml", "[package]\nname = \"two\"\nversion = \"0.1.0\"\n"},
     {"crates/two/src/main.rs", "fn main() {}\n"}},
};

TEST(Package, ManifestsReadAsCargoReadsThem) {
  if (!find_on_path("cargo")) GTEST_SKIP() << "cargo is not on PATH";
  for (const auto& files : kPackages) {
    Tree tree(files);
    const fs::path manifest = tree.root() / "Cargo.toml";
    Workspace from_toml;
    Workspace from_cargo;
    std::string error;
    ASSERT_TRUE(read_workspace_manifests(manifest, from_toml, error)) << error;
    ASSERT_TRUE(load_workspace(manifest, true, from_cargo, error)) << error;
    ASSERT_TRUE(from_cargo.from_cargo);
    const fs::path root = fs::weakly_canonical(tree.root());
    EXPECT_EQ(fs::weakly_canonical(from_toml.root), root);
    EXPECT_EQ(fs::weakly_canonical(from_cargo.root), root);
    std::vector<std::vector<std::string>> a;
    std::vector<std::vector<std::string>> b;
    for (const Package& p : from_toml.members) a.push_back(facts(p, root));
    for (const Package& p : from_cargo.members) b.push_back(facts(p, root));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b) << files.begin()->second;
    if (std::getenv("TAMBLOR_SHOW_FACTS") != nullptr) {
      for (const auto& package : a) {
        for (const std::string& line : package) std::printf("%s\n", line.c_str());
      }
    }
  }
}

TEST(Package, FeaturesResolveAsCargoResolvesThem) {
  Package p;
  p.name = "p";
  p.features = {{"default", {"a"}}, {"a", {"b", "dep:x"}}, {"b", {}},        {"c", {"y/feature"}},
                {"y", {"dep:y"}},   {"d", {"z?/feature"}}, {"z", {"dep:z"}}, {"lonely", {}}};
  struct Case {
    FeatureRequest request;
    std::set<std::string> enabled;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, {"default", "a", "b"}, ""},
      {{{}, false, true}, {}, ""},
      {{{"c"}, false, true}, {"c", "y"}, ""},
      {{{"d"}, false, true}, {"d"}, ""},
      {{{"lonely,b"}, false, true}, {"lonely", "b"}, ""},
      {{{"lonely b"}, false, false}, {"default", "a", "b", "lonely"}, ""},
      {{{"y/feature"}, false, true}, {"y"}, ""},
      {{{}, true, true}, {"default", "a", "b", "c", "d", "y", "z", "lonely"}, ""},
      {{{"nope"}, false, false}, {}, "the package 'p' does not contain this feature: nope"},
  };
  for (const Case& c : cases) {
    std::set<std::string> enabled;
    std::string error;
    const bool ok = resolve_features(p, c.request, enabled, error);
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error, c.error);
    if (ok) {
      EXPECT_EQ(enabled, c.enabled) << c.request.features.size();
    }
  }
}

TEST(Json, ReadsDocumentsAndRefusesOthers) {
  std::optional<JsonValue> v =
      parse_json(R"( {"a": [1, -2.5e3, true, false, null], "s": "x\"\u00e9\ud83d\ude00\n"} )");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->get("a") != nullptr);
  EXPECT_EQ(v->get("a")->items.size(), 5u);
  EXPECT_EQ(v->get("a")->items[1].text, "-2.5e3");
  EXPECT_TRUE(v->get("a")->items[2].boolean);
  EXPECT_FALSE(v->get("a")->items[3].boolean);
  EXPECT_EQ(v->string_at("s"), "x\"\xC3\xA9\xF0\x9F\x98\x80\n");
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\"\\x\"", "[1] 2", "\"\\ud800\""}) {
    EXPECT_FALSE(parse_json(bad)) << bad;
  }
  EXPECT_FALSE(parse_json(std::string(300, '[') + std::string(300, ']')));
  EXPECT_TRUE(parse_json(std::string(100, '[') + std::string(100, ']')));
}

}  // namespace
}  // namespace tamblor::cli
