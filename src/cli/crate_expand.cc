#include "cli/crate_expand.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/diagnostic_render.h"
#include "cli/expander.h"
#include "cli/file_read.h"
#include "cli/output.h"
#include "cli/process.h"
#include "cli/resolve.h"
#include "cli/source_lexing.h"
#include "front/item_reader.h"
#include "syntax/reader.h"

namespace tamblor::cli {

namespace fs = std::filesystem;

namespace {

// Modules nest at most this deep in files.
constexpr size_t kMaxModuleDepth = 256;

void report(const ExpandOptions& options, const Diagnostic& d, const std::string& name,
            const SourceText& file, std::FILE* err) {
  write(err, render(d, name, file, options.json, options.color));
}

// An error of the command line or of the package, with no file to point at.
int fail(const ExpandOptions& options, const std::string& message, std::FILE* err) {
  const SourceRef none(SourceText::create(std::string(), 0));
  Diagnostic d;
  d.message = message;
  report(options, d, std::string(), *none.get(), err);
  return kExitBadInput;
}

// A file of the crate as diagnostics name it, and its text.
struct NamedFile {
  const std::string& name;
  const SourceText& text;
};

// The folder a module's `mod x;` files are found in, and the name of the
// file the module is (for `x.rs`, whose modules are in `x/`), as the
// compiler keeps them.
struct ModulePlace {
  fs::path dir;
  std::optional<std::string> relative;
};

class CrateExpander {
 public:
  CrateExpander(const ExpandOptions& options, const fs::path& root, Edition edition,
                std::vector<std::string> crates, CfgSource& cfg, std::FILE* err)
      : options_(options),
        root_(root),
        edition_(edition),
        crates_(std::move(crates)),
        cfg_(cfg),
        err_(err) {}

  // The expansion of the module file `shown` (a path as the compiler
  // names it, relative to the workspace root unless absolute), the crate's
  // module `module`, appended to `text`.
  void expand_file(const fs::path& shown, const ModulePlace& place, const std::string& module,
                   std::string& text, const NamedFile* parent, const ModuleDecl* decl);
  // On the first pass, the facts of each module are given to `scopes`; on
  // the second, `scopes` resolves the attributes' paths.
  void gather_into(CrateScopes* scopes) { gather_ = scopes; }
  // The error of a second exported `invoke`, when there is one.
  const std::string& symbol_error() const { return symbol_error_; }
  void resolve_with(const CrateScopes* scopes) {
    resolver_ = scopes;
    aliases_ = scopes->macro_names();
  }
  int status() const { return status_; }
  // The package has a build script, which may set configuration options.
  void set_build_script(bool on) { build_script_ = on; }
  // Each module file read is added to `files`, by its canonical path.
  void record_files(std::set<fs::path>* files) { files_ = files; }

 private:
  fs::path real(const fs::path& shown) const { return shown.is_absolute() ? shown : root_ / shown; }
  std::string load(const ModuleDecl& decl, const NamedFile& parent, const ModulePlace& place,
                   const std::string& module);
  void error_at(const NamedFile& file, const ModuleDecl* decl, Diagnostic d) {
    if (decl != nullptr) d.span = file.text.original_span(decl->item_lo, decl->hi);
    report(options_, d, file.name, file.text, err_);
    status_ = std::max(status_, kExitBadInput);
  }

  const ExpandOptions& options_;
  fs::path root_;
  Edition edition_;
  std::vector<std::string> crates_;
  CfgSource& cfg_;
  std::FILE* err_;
  int status_ = kExitOk;
  bool build_script_ = false;
  std::set<fs::path>* files_ = nullptr;
  CrateScopes* gather_ = nullptr;
  bool unstable_ = false;
  int invokes_ = 0;
  std::string symbol_error_;
  const CrateScopes* resolver_ = nullptr;
  std::set<std::string, std::less<>> aliases_;
  // The files being expanded, outermost first: a module may not hold itself.
  std::vector<fs::path> stack_;
};

void CrateExpander::expand_file(const fs::path& shown, const ModulePlace& place,
                                const std::string& module, std::string& text,
                                const NamedFile* parent, const ModuleDecl* decl) {
  // A regular file only, within the size limit: a FIFO in the module tree
  // would block, a device never end.
  std::string content;
  if (std::optional<ReadFailure> failure = read_regular_file(real(shown).string(), content)) {
    Diagnostic d;
    d.message = "couldn't read `" + shown.string() + "`: " + failure->message;
    if (parent != nullptr) {
      error_at(*parent, decl, d);
    } else {
      const SourceRef none(SourceText::create(std::string(), 0));
      const std::string name = shown.string();
      error_at(NamedFile{name, *none.get()}, nullptr, d);
    }
    return;
  }
  const std::string name = shown.string();
  std::error_code ec;
  if (files_ != nullptr) files_->insert(fs::weakly_canonical(real(shown), ec));
  ModuleHooks hooks;
  const size_t start = text.size();
  hooks.sink = &text;
  hooks.load = [&](const ModuleDecl& inner, const std::string& from_name, const SourceText& from) {
    return load(inner, NamedFile{from_name, from}, place, module);
  };
  hooks.module = module;
  if (module.empty() && parent == nullptr) {
    unstable_ = content.find("#![feature(") != std::string::npos;
  }
  hooks.unstable = unstable_;
  hooks.invokes = &invokes_;
  hooks.symbol_error = &symbol_error_;
  hooks.resolver = resolver_;
  hooks.aliases = aliases_;
  if (gather_ != nullptr) {
    hooks.facts = [&](const std::vector<ScopeEvent>& events) { gather_->add(module, events); };
  }
  stack_.push_back(fs::weakly_canonical(real(shown)));
  InputContext context;
  context.edition = edition_;
  context.crates = crates_;
  context.hooks = &hooks;
  const int status = expand_source(options_, name, content, context, cfg_, nullptr, err_);
  stack_.pop_back();
  status_ = std::max(status_, status);
  // A module file's byte order mark is not text of the crate.
  if (text.compare(start, 3, "\xEF\xBB\xBF") == 0) text.erase(start, 3);
}

std::string CrateExpander::load(const ModuleDecl& decl, const NamedFile& parent,
                                const ModulePlace& place, const std::string& module) {
  std::string key = module;
  for (const InlineModule& m : decl.parents) key = key.empty() ? m.name : key + "::" + m.name;
  key = key.empty() ? decl.name : key + "::" + decl.name;
  const std::string_view declared = parent.text.original().substr(decl.lo, decl.hi - decl.lo);
  // The folder of the inline modules around the declaration.
  fs::path dir = place.dir;
  std::optional<std::string> relative = place.relative;
  for (const InlineModule& m : decl.parents) {
    if (m.path) {
      dir /= *m.path;
    } else {
      if (relative) dir /= *relative;
      dir /= m.name;
    }
    relative.reset();
  }
  fs::path file;
  ModulePlace child;
  std::error_code ec;
  if (decl.path) {
    // A `#[path]` file is read as a `mod.rs`: its modules are its siblings.
    file = dir / *decl.path;
  } else {
    const std::string prefix = relative ? *relative + "/" : "";
    const fs::path primary = dir / (prefix + decl.name + ".rs");
    const fs::path secondary = dir / (prefix + decl.name + "/mod.rs");
    const bool has_primary =
        fs::is_regular_file(real(primary), ec) || fs::exists(real(primary), ec);
    const bool has_secondary =
        fs::is_regular_file(real(secondary), ec) || fs::exists(real(secondary), ec);
    Diagnostic d;
    if (decl.in_block) {
      d.message =
          "cannot declare a non-inline module inside a block unless it has a path attribute";
      if (has_primary || has_secondary) {
        d.helps.push_back("maybe `use` the module `" + decl.name + "` instead of redeclaring it");
      }
      d.notes.push_back("file path relative to the crate root has been ignored");
      error_at(parent, &decl, d);
      return std::string(declared);
    }
    if (has_primary == has_secondary) {
      d.code = has_primary ? "E0761" : "E0583";
      if (has_primary) {
        d.message = "file for module `" + decl.name + "` found at both \"" + primary.string() +
                    "\" and \"" + secondary.string() + "\"";
        d.helps.push_back("delete or rename one of them to remove the ambiguity");
      } else {
        d.message = "file not found for module `" + decl.name + "`";
        d.helps.push_back("to create the module `" + decl.name + "`, create file \"" +
                          primary.string() + "\" or \"" + secondary.string() + "\"");
        d.notes.push_back("if there is a `mod " + decl.name +
                          "` elsewhere in the crate already, import it with `use crate::...` "
                          "instead");
      }
      const std::string_view attributes =
          parent.text.original().substr(decl.lo, decl.item_lo - decl.lo);
      if (!has_primary && build_script_ && attributes.find("cfg_attr") != std::string_view::npos) {
        // The file is named by a `cfg_attr` whose option the build script
        // sets, which only a build shows.
        Diagnostic w;
        w.level = "warning";
        w.message = "module `" + decl.name +
                    "` is not expanded: its file is named by configuration that the package's "
                    "build script may set (give it with `--cfg`)";
        w.span = parent.text.original_span(decl.item_lo, decl.hi);
        report(options_, w, parent.name, parent.text, err_);
        return std::string(declared);
      }
      error_at(parent, &decl, d);
      return std::string(declared);
    }
    file = has_primary ? primary : secondary;
    if (has_primary) child.relative = decl.name;
  }
  child.dir = file.parent_path();
  const fs::path canonical = fs::weakly_canonical(real(file), ec);
  if (std::find(stack_.begin(), stack_.end(), canonical) != stack_.end() ||
      stack_.size() >= kMaxModuleDepth) {
    Diagnostic d;
    d.message = "circular modules: ";
    const auto at = std::find(stack_.begin(), stack_.end(), canonical);
    std::string chain;
    for (auto it = at; it != stack_.end(); ++it) {
      chain += it->lexically_relative(fs::weakly_canonical(root_, ec)).string() + " -> ";
    }
    d.message += chain + file.string();
    error_at(parent, &decl, d);
    return std::string(declared);
  }
  // The declaration keeps its attributes and visibility; its `;` becomes
  // the module's braces around the file's expansion.
  std::string text(declared.substr(0, declared.size() - 1));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  text += " {\n";
  expand_file(file, child, key, text, &parent, &decl);
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "}";
  return options_.check ? std::string() : text;
}

// The dependencies code of `target` may name: the package's own and, for
// tests, examples and benchmarks, its dev-dependencies, and for every
// target but the library the library itself.
std::vector<std::string> crate_names(const Package& package, const CrateTarget& target,
                                     bool tests) {
  std::vector<std::string> names;
  const bool dev = tests || target.is("test") || target.is("example") || target.is("bench");
  for (const PackageDependency& d : package.dependencies) {
    if (d.kind == "normal" || (dev && d.kind == "dev")) names.push_back(d.name);
    if (target.is("custom-build") && d.kind == "build") names.push_back(d.name);
  }
  if (!target.is_lib()) {
    for (const CrateTarget& t : package.targets) {
      if (t.is_lib()) {
        std::string name = t.name;
        std::replace(name.begin(), name.end(), '-', '_');
        names.push_back(name);
      }
    }
  }
  return names;
}

// The items of the crate's text `text` that the path `segments` names: an
// item of the crate root, or of a module named by the segments before it.
// Their text, one after the other.
class ItemSelector {
 public:
  ItemSelector(const SourceText& file, const TokenStream& stream, Edition edition)
      : file_(file), stream_(stream), edition_(edition), context_(end_span(file), &tree_) {
    tree_.tokens = &stream_;
  }

  void select(syntax::Reader& r, const std::vector<std::string>& segments, size_t at,
              std::string& out, int depth) {
    if (depth > 256) return;
    while (!r.at_end()) {
      tree_.nodes.clear();
      context_.unread.reset();
      syntax::Reader f = r.fork();
      syntax::ItemRead read =
          syntax::read_item(f, syntax::ItemRules{edition_, syntax::ItemPlace::Module});
      if (!read.found) return;
      r.advance_to(f);
      const syntax::ItemExtent it = read.item;
      if (it.name == syntax::kNoToken || !stream_.tree(it.name).is_ident() ||
          stream_.tree(it.name).text() != segments[at]) {
        continue;
      }
      if (at + 1 == segments.size()) {
        syntax::Tok last = it.after_attributes;
        for (syntax::Tok t = it.after_attributes; t < it.end; t = stream_.tree(t).end_index()) {
          last = t;
        }
        const uint32_t lo = stream_.tree(it.begin).byte_span().lo;
        const uint32_t hi = stream_.tree(last).byte_span().hi;
        out += file_.original().substr(lo, hi - lo);
        out += '\n';
      } else if (it.kind == syntax::ItemKind::Mod && it.body != syntax::kNoToken) {
        syntax::Reader inner =
            syntax::Reader(stream_, context_.call_site, context_).enter_group_at(it.body);
        for (size_t n = count_inner_attribute_trees(stream_.tree(it.body).stream()); n > 0; --n) {
          inner.next();
        }
        select(inner, segments, at + 1, out, depth + 1);
      }
    }
  }

  syntax::Reader reader() { return syntax::Reader(stream_, context_.call_site, context_); }

 private:
  static Span end_span(const SourceText& file) {
    Span s;
    s.lo = s.hi = static_cast<uint32_t>(file.original().size());
    return s;
  }

  const SourceText& file_;
  const TokenStream& stream_;
  Edition edition_;
  syntax::SyntaxTree tree_;
  syntax::ParseContext context_;
};

// The text of the items `path` names in the crate's text `text`; nothing
// when none does.
std::optional<std::string> select_item(const std::string& text, const std::string& path,
                                       Edition edition) {
  std::vector<std::string> segments;
  for (size_t start = 0;;) {
    const size_t sep = path.find("::", start);
    segments.push_back(path.substr(start, sep - start));
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  if (!segments.empty() && segments[0] == "crate") segments.erase(segments.begin());
  if (segments.empty()) return text;
  const SourceRef source(SourceText::borrow(text, 0));
  const SourceText& file = *source.get();
  Result<TokenStream> lexed = lex_file_range(file, edition, 0, static_cast<uint32_t>(text.size()));
  if (!lexed.ok()) return std::nullopt;
  ItemSelector selector(file, *lexed, edition);
  syntax::Reader r = selector.reader();
  // The crate's inner attributes come first.
  for (size_t n = count_inner_attribute_trees(*lexed); n > 0; --n) r.next();
  std::string out;
  selector.select(r, segments, 0, out, 0);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string kind_word(const std::string& kind) {
  if (kind == "bin") return "bin";
  if (kind == "test") return "test";
  if (kind == "example") return "example";
  return "bench";
}

// The configuration of a crate built with `features` (and as a test):
// added to `options`, which no longer name a file.
CfgSource target_configuration(ExpandOptions& options, const std::set<std::string>& features,
                               bool test) {
  options.path.clear();
  for (const std::string& f : features) {
    options.cfg.add("feature", f);
    options.extra_cfg.add("feature", f);
  }
  if (test) {
    options.cfg.add("test");
    options.extra_cfg.add("test");
  }
  return options.ask_rustc ? CfgSource::from_rustc(options.target, options.extra_cfg)
                           : CfgSource(options.cfg);
}

// The target's root as cargo hands it to the compiler: relative to the
// workspace root when it is under it.
fs::path shown_root(const Workspace& workspace, const CrateTarget& target) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(workspace.root, ec);
  fs::path shown = fs::weakly_canonical(target.root, ec);
  const fs::path relative = shown.lexically_relative(root);
  if (!relative.empty() && *relative.begin() != "..") shown = relative;
  return shown;
}

}  // namespace

std::set<fs::path> crate_module_files(const ExpandOptions& options, const Workspace& workspace,
                                      const Package& package) {
  std::set<fs::path> files;
  std::set<std::string> features;
  std::string error;
  if (!resolve_features(package, FeatureRequest{}, features, error)) return files;
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) return files;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(workspace.root, ec);
  bool build_script = false;
  for (const CrateTarget& t : package.targets) build_script = build_script || t.is("custom-build");
  for (const CrateTarget& target : package.targets) {
    // `cargo build` builds the library and the binaries as they are,
    // `cargo test` them and the tests and benchmarks as tests, the
    // examples and the build script as they are.
    const bool as_is = !target.is("test") && !target.is("bench");
    const bool as_test = !target.is("example") && !target.is("custom-build");
    for (const bool test : {false, true}) {
      if (test ? !as_test : !as_is) continue;
      ExpandOptions crate_options = options;
      crate_options.check = true;
      crate_options.streams = false;
      CfgSource cfg = target_configuration(crate_options, features, test);
      const fs::path shown = shown_root(workspace, target);
      ModulePlace place;
      place.dir = shown.parent_path();
      CrateExpander walk(crate_options, root, options.edition.value_or(target.edition),
                         crate_names(package, target, test), cfg, null);
      walk.set_build_script(build_script);
      walk.record_files(&files);
      std::string ignored;
      walk.expand_file(shown, place, std::string(), ignored, nullptr, nullptr);
    }
  }
  std::fclose(null);
  return files;
}

int expand_crate(const ExpandOptions& options, const CrateRequest& request, std::FILE* out,
                 std::FILE* err) {
  std::error_code ec;
  fs::path manifest;
  if (request.manifest_path) {
    manifest = fs::absolute(*request.manifest_path, ec);
    if (!fs::is_regular_file(manifest, ec)) {
      return fail(options, "manifest path `" + request.manifest_path->string() + "` does not exist",
                  err);
    }
  } else {
    std::optional<fs::path> found = find_manifest(fs::current_path(ec));
    if (!found) {
      return fail(options,
                  "could not find `Cargo.toml` in `" + fs::current_path(ec).string() +
                      "` or any parent directory (give a FILE, or run in a package)",
                  err);
    }
    manifest = *found;
  }
  Workspace workspace;
  std::string error;
  if (!load_workspace(manifest, request.ask_cargo, workspace, error)) {
    return fail(options, error, err);
  }
  const fs::path canonical_manifest = fs::weakly_canonical(manifest, ec);
  const Package* package = nullptr;
  for (const Package& p : workspace.members) {
    if (!request.package.empty() ? p.name == request.package
                                 : fs::weakly_canonical(p.manifest, ec) == canonical_manifest) {
      package = &p;
    }
  }
  if (package == nullptr && request.package.empty() && workspace.members.size() == 1) {
    package = &workspace.members[0];
  }
  if (package == nullptr) {
    if (!request.package.empty()) {
      return fail(options,
                  "package ID specification `" + request.package + "` did not match any packages",
                  err);
    }
    return fail(options,
                "manifest path `" + manifest.string() +
                    "` is a virtual manifest, but this command requires running against an "
                    "actual package in this workspace (use `-p NAME`)",
                err);
  }

  // The target.
  const CrateTarget* target = nullptr;
  if (request.kind.empty() || request.kind == "lib") {
    for (const CrateTarget& t : package->targets) {
      if (t.is_lib()) target = &t;
    }
    if (target == nullptr && request.kind == "lib") {
      return fail(options, "no library targets found in package `" + package->name + "`", err);
    }
    if (target == nullptr) {
      std::vector<const CrateTarget*> bins;
      for (const CrateTarget& t : package->targets) {
        if (t.is("bin")) bins.push_back(&t);
      }
      if (bins.size() != 1) {
        return fail(options,
                    bins.empty() ? "package `" + package->name + "` has no library or binary target"
                                 : "`tamblor-expand` could not determine which binary to expand; "
                                   "use the `--bin` option to name one",
                    err);
      }
      target = bins[0];
    }
  } else {
    for (const CrateTarget& t : package->targets) {
      if (t.is(request.kind) && t.name == request.name) target = &t;
    }
    if (target == nullptr) {
      std::string message = "no " + kind_word(request.kind) + " target named `" + request.name +
                            "` in `" + package->name + "` package";
      std::string available;
      for (const CrateTarget& t : package->targets) {
        if (t.is(request.kind)) available += (available.empty() ? "" : ", ") + t.name;
      }
      if (!available.empty()) message += " (available: " + available + ")";
      return fail(options, message, err);
    }
  }

  // The configuration: the options', the features, and `test` for a test
  // build (integration tests and benchmarks are built with the harness).
  std::set<std::string> features;
  if (!resolve_features(*package, request.features, features, error)) {
    return fail(options, error, err);
  }
  ExpandOptions crate_options = options;
  const bool test = request.tests || target->is("test") || target->is("bench");
  CfgSource cfg = target_configuration(crate_options, features, test);
  const fs::path root = fs::weakly_canonical(workspace.root, ec);
  const fs::path shown = shown_root(workspace, *target);
  const Edition edition = options.edition.value_or(target->edition);

  const std::vector<std::string> crates = crate_names(*package, *target, test);
  bool build_script = false;
  for (const CrateTarget& t : package->targets) build_script = build_script || t.is("custom-build");
  ModulePlace place;
  place.dir = shown.parent_path();

  // A first pass gathers what every module declares, with the diagnostics
  // left out; the second resolves each attribute's path in its module.
  std::set<std::string> macro_crates;
  for (const PackageDependency& d : package->dependencies) {
    if (d.package == "tamblor_sdk_macro") macro_crates.insert(d.name);
  }
  if (macro_crates.empty()) macro_crates.insert("tamblor_sdk_macro");
  CrateScopes scopes(edition, std::set<std::string>(crates.begin(), crates.end()), macro_crates);
  {
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null == nullptr) return fail(options, "cannot open /dev/null", err);
    ExpandOptions gathering = crate_options;
    gathering.check = true;
    gathering.streams = false;
    CrateExpander first(gathering, root, edition, crates, cfg, null);
    first.set_build_script(build_script);
    first.gather_into(&scopes);
    std::string ignored;
    first.expand_file(shown, place, std::string(), ignored, nullptr, nullptr);
    std::fclose(null);
  }
  CrateExpander expander(crate_options, root, edition, crates, cfg, err);
  expander.set_build_script(build_script);
  expander.resolve_with(&scopes);
  std::string text;
  expander.expand_file(shown, place, std::string(), text, nullptr, nullptr);
  int status = expander.status();
  if (status == kExitOk && !expander.symbol_error().empty()) {
    // Two handlers export `invoke`: the compiler's error once all else
    // builds.
    write(err, expander.symbol_error());
    status = kExitRefused;
  }
  if (!options.check && !options.streams && status < kExitBadInput) {
    if (!request.item.empty()) {
      std::optional<std::string> item = select_item(text, request.item, edition);
      if (!item) return fail(options, "no item `" + request.item + "` in the crate", err);
      text = std::move(*item);
    }
    if (options.fmt) {
      if (std::optional<std::string> formatted = rustfmt(text, edition, err)) {
        text = std::move(*formatted);
      }
    }
    write(out, text);
  } else if (options.streams) {
    write(out, text);
  }
  flush(out);
  return status;
}

}  // namespace tamblor::cli
