/*
 * Answers what a path in a crate leads to, by walking a table of modules keyed by their `::`
 * paths, the empty key being the crate root. The table and the crate sets are filled by add(), and
 * the lookups only read them, so an answer holds for what has been added so far. A path's first
 * segment is looked up by scope and edition and each later one inside the module reached before
 * it; imports met on the way are followed by the same walk, with a depth count that ends cycles.
 * Whatever can't be known becomes `Maybe`, and only a sure miss is reported as unresolved.
 */
#include "cli/resolve.h"

#include <utility>

namespace tamblor::cli {
namespace {

// Imports lead through others at most this many steps (the compiler
// refuses cycles; this stops them).
constexpr int kMaxSteps = 64;

// The compiler's attributes that need no import.
bool is_builtin_attribute(std::string_view name) {
  static constexpr std::string_view kNames[] = {"cfg",
                                                "cfg_attr",
                                                "test",
                                                "bench",
                                                "derive",
                                                "allow",
                                                "warn",
                                                "deny",
                                                "forbid",
                                                "expect",
                                                "inline",
                                                "cold",
                                                "doc",
                                                "path",
                                                "macro_use",
                                                "macro_export",
                                                "no_mangle",
                                                "repr",
                                                "must_use",
                                                "deprecated",
                                                "track_caller",
                                                "export_name",
                                                "link_section",
                                                "automatically_derived",
                                                "non_exhaustive",
                                                "ignore",
                                                "should_panic",
                                                "global_allocator",
                                                "target_feature"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// An empty `a` is the crate root, so its children get no leading `::`: "" and `b` give `b`, while
// `a` and `b` give `a::b`.
std::string join(const std::string& a, std::string_view b) {
  return a.empty() ? std::string(b) : a + "::" + std::string(b);
}

// Cuts the last segment: `a::b::c` gives `a::b`, and `a` gives the empty key, the crate root.
std::string parent_of(const std::string& key) {
  const size_t at = key.rfind("::");
  return at == std::string::npos ? std::string() : key.substr(0, at);
}

}  // namespace

// Looks at the text alone: for each `*` it steps back over blanks and asks whether `::` stands
// there. `use a:: *;` passes and `x * y` does not, but a `::*` in a string passes too, hence
// "may".
bool may_hold_glob(std::string_view text) {
  for (size_t at = text.find('*'); at != std::string_view::npos; at = text.find('*', at + 1)) {
    size_t k = at;
    while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t' || text[k - 1] == '\n' ||
                     text[k - 1] == '\r')) {
      --k;
    }
    // `k` counts the characters before the blanks, so `k >= 2` keeps both reads inside the text.
    if (k >= 2 && text[k - 1] == ':' && text[k - 2] == ':') return true;
  }
  return false;
}

CrateScopes::CrateScopes(Edition edition, std::set<std::string> crates,
                         std::set<std::string> macro_crates)
    : edition_(edition), crates_(std::move(crates)), macro_crates_(std::move(macro_crates)) {
  // The root exists before any file is added, so that a name missing from it is a miss and not an
  // unknown.
  modules_[""];
}

void CrateScopes::add(const std::string& module, const std::vector<ScopeEvent>& events) {
  // A file without events still gets its entry: in_module() takes a module with no entry as
  // unknown, one with an empty entry as known to hold nothing.
  modules_[module];
  for (const ScopeEvent& e : events) {
    // An event's module is relative to the file's: in file module `a`, an event in `b::c` goes to
    // `a::b::c`.
    const std::string key = e.module.empty() ? module : join(module, e.module);
    Module& m = modules_[key];
    switch (e.kind) {
      case ScopeEvent::Kind::Import:
        m.imports.push_back(e.import);
        if (e.import.extern_crate && key.empty()) {
          // At the crate root, `extern crate` adds to the extern prelude,
          // and `#[macro_use]` brings the crate's macros everywhere.
          const bool ours = macro_crates_.count(e.import.path[0]) > 0;
          // The bound name joins the sets beside the crate's own: if `m` is the macro's crate,
          // `extern crate m as n` makes paths starting with `n` lead to it too.
          if (ours) {
            macro_crates_.insert(e.import.name);
            if (e.import.macro_use) macro_use_ = true;
          }
          crates_.insert(e.import.name);
        }
        break;
      case ScopeEvent::Kind::Module:
        m.modules.insert(e.name);
        modules_[join(key, e.name)];
        break;
      case ScopeEvent::Kind::Item:
        m.items.insert(e.name);
        break;
      case ScopeEvent::Kind::Opaque:
        // A name not found in an opaque module ends as `Maybe` instead of `None`, so no error is
        // raised for it.
        modules_[key].opaque = true;
        break;
    }
  }
}

// Compares only last segments, not the modules they come from, so the set can hold names that lead
// elsewhere; resolve() tells them apart. With `use m::invocation_handler as h` and `pub use
// crate::a::h as k`, both `h` and `k` are added, whichever import is seen first.
std::set<std::string, std::less<>> CrateScopes::macro_names() const {
  std::set<std::string, std::less<>> names{"invocation_handler"};
  // Names bound by imports whose last segment is one of them, until no new
  // one comes.
  for (bool grown = true; grown;) {
    grown = false;
    for (const auto& [key, m] : modules_) {
      for (const Import& i : m.imports) {
        // The insertion comes last in the condition and counts only when the name is new, so the
        // rounds stop once the finite stock of import names adds nothing.
        if (!i.glob && !i.path.empty() && names.count(i.path.back()) > 0 &&
            names.insert(i.name).second) {
          grown = true;
        }
      }
    }
  }
  return names;
}

const CrateScopes::Module* CrateScopes::find(const std::string& key) const {
  auto it = modules_.find(key);
  return it == modules_.end() ? nullptr : &it->second;
}

CrateScopes::Target CrateScopes::import_target(const std::string& key, const Import& import,
                                               int depth) const {
  Target t;
  if (import.extern_crate) {
    t.kind =
        macro_crates_.count(import.path[0]) > 0 ? Target::Kind::MacroCrate : Target::Kind::Other;
    return t;
  }
  std::vector<std::string_view> segments(import.path.begin(), import.path.end());
  // The `true` marks an import path, which in 2015 starts at the crate root. The greater depth is
  // what ends imports that lead back to each other, and the null pointers keep a miss inside the
  // chain silent.
  return follow(key, segments, import.rooted, true, depth + 1, nullptr, nullptr);
}

// What `name` is in the module `key` itself: its imports, its modules, its
// items, and what its globs bring.
CrateScopes::Target CrateScopes::in_module(const std::string& key, std::string_view name,
                                           int depth) const {
  Target none;
  // Too deep a chain counts as unknown, not as missing, so a cycle of imports yields no error
  // here.
  if (depth > kMaxSteps) {
    none.kind = Target::Kind::Maybe;
    return none;
  }
  const Module* m = find(key);
  if (m == nullptr) {
    none.kind = Target::Kind::Maybe;
    return none;
  }
  // The order of the steps is the precedence: imports by name, modules and items are tried before
  // globs, so a name written out shadows one that a glob brings.
  for (const Import& i : m->imports) {
    if (i.glob || i.name != name) continue;
    Target t = import_target(key, i, depth);
    // An import that fails is the compiler's error already: the names it
    // would bind are not reported again.
    if (t.kind == Target::Kind::None) t.kind = Target::Kind::Maybe;
    return t;
  }
  if (m->modules.count(std::string(name)) > 0) {
    Target t;
    t.kind = Target::Kind::Module;
    t.module = join(key, name);
    return t;
  }
  if (m->items.count(std::string(name)) > 0) {
    Target t;
    t.kind = Target::Kind::Other;
    return t;
  }
  bool maybe = m->opaque;
  for (const Import& i : m->imports) {
    // A glob brings no name its own path starts with.
    if (!i.glob || (!i.path.empty() && i.path[0] == name)) continue;
    const Target from = import_target(key, i, depth);
    if (from.kind == Target::Kind::Module) {
      const Target t = in_module(from.module, name, depth + 1);
      // An unknown is only remembered, since a later glob may still give a sure answer: if the
      // first glob yields `Maybe` and the second `Macro`, the result is `Macro`.
      if (t.kind == Target::Kind::Maybe) maybe = true;
      if (t.kind != Target::Kind::None && t.kind != Target::Kind::Maybe) return t;
    } else if (from.kind == Target::Kind::MacroCrate) {
      // This is the one name known of the macro's crate; a glob of it leaves other names unfound
      // rather than unknown.
      if (name == "invocation_handler") {
        Target t;
        t.kind = Target::Kind::Macro;
        return t;
      }
    } else if (from.kind != Target::Kind::None) {
      // A glob of another crate, or of what is not known, may bring it.
      maybe = true;
    }
  }
  if (maybe) none.kind = Target::Kind::Maybe;
  return none;
}

CrateScopes::Target CrateScopes::first_segment(const std::string& key, std::string_view name,
                                               bool in_import, int depth) const {
  Target t;
  if (name == "crate") {
    // A fresh target's module is empty, which is already the key of the crate root.
    t.kind = Target::Kind::Module;
    return t;
  }
  if (name == "self") {
    t.kind = Target::Kind::Module;
    t.module = key;
    return t;
  }
  if (name == "super") {
    // The root has no parent, so the target stays `None` and follow() reports the segment.
    if (key.empty()) return t;
    t.kind = Target::Kind::Module;
    t.module = parent_of(key);
    return t;
  }
  if (name == "Self" || name == "$crate") {
    t.kind = Target::Kind::Other;
    return t;
  }
  // In 2015, import paths start at the crate root.
  const bool from_root = in_import && edition_ == Edition::k2015;
  t = in_module(from_root ? std::string() : key, name, depth);
  if (t.kind != Target::Kind::None) return t;
  // In 2015 an import reaches a crate through its `extern crate` item, which in_module() finds
  // among the root's imports, so the crate sets are not asked.
  if (from_root) return t;
  // Asked before `crates_`, because add() puts a renamed macro crate in both sets and the other
  // order would make it a plain `Other`.
  if (macro_crates_.count(std::string(name)) > 0) {
    t.kind = Target::Kind::MacroCrate;
    return t;
  }
  if (crates_.count(std::string(name)) > 0 || name == "std" || name == "core") {
    t.kind = Target::Kind::Other;
  }
  return t;
}

// `error` and `failed` go together: both null, or both set, and they are written only when the
// result is `None`. `failed` is the index of the segment that was not found.
CrateScopes::Target CrateScopes::follow(const std::string& key,
                                        const std::vector<std::string_view>& segments, bool rooted,
                                        bool in_import, int depth, std::string* error,
                                        size_t* failed) const {
  Target t;
  if (segments.empty() || depth > kMaxSteps) {
    t.kind = Target::Kind::Maybe;
    return t;
  }
  if (rooted) {
    // `::NAME`: a crate (2018 and later), or the crate root (2015).
    if (edition_ == Edition::k2015) {
      t = in_module(std::string(), segments[0], depth);
    } else if (macro_crates_.count(std::string(segments[0])) > 0) {
      t.kind = Target::Kind::MacroCrate;
    } else if (crates_.count(std::string(segments[0])) > 0 || segments[0] == "std" ||
               segments[0] == "core") {
      t.kind = Target::Kind::Other;
    }
  } else {
    t = first_segment(key, segments[0], in_import, depth);
  }
  if (t.kind == Target::Kind::None) {
    if (error != nullptr) {
      *error = "cannot find module or crate `" + std::string(segments[0]) + "` in this scope";
      *failed = 0;
    }
    return t;
  }
  for (size_t i = 1; i < segments.size(); ++i) {
    const std::string_view s = segments[i];
    Target next;
    if (t.kind == Target::Kind::Module) {
      // Each segment is looked up in the module the last one reached: `crate::a::h` goes from the
      // root's key "" to `a`, then finds `h` there, perhaps through an import that leads to the
      // macro.
      next = in_module(t.module, s, depth + 1);
    } else if (t.kind == Target::Kind::MacroCrate) {
      if (s == "invocation_handler") next.kind = Target::Kind::Macro;
    } else if (t.kind == Target::Kind::Macro) {
      // Nothing lies inside a macro, so a further segment is a miss.
      next.kind = Target::Kind::None;
    } else {
      return t;  // Other, Maybe: nothing more is known
    }
    if (next.kind == Target::Kind::None) {
      if (error != nullptr) {
        std::string where = std::string(segments[i - 1]);
        *error = "cannot find `" + std::string(s) + "` in `" + where + "`";
        *failed = i;
      }
      return next;
    }
    t = next;
  }
  return t;
}

CrateScopes::Answer CrateScopes::resolve_import(std::string_view module,
                                                const Import& import) const {
  Answer a;
  if (import.extern_crate || import.path.empty()) return a;
  std::vector<std::string_view> segments(import.path.begin(), import.path.end());
  // follow() fills `failed` only when it is given an error string; the text itself is dropped for
  // the wording below.
  std::string error;
  size_t failed = 0;
  const Target t = follow(std::string(module), segments, import.rooted, true, 0, &error, &failed);
  if (t.kind != Target::Kind::None) return a;
  a.verdict = MacroPaths::Verdict::Unresolved;
  a.segment = failed;
  // The compiler names the path up to the segment it could not find.
  std::string path;
  // The bound includes the failed segment: for `crate::a::b::c` with `b` missing from `a`,
  // `failed` is 2 and the error names `crate::a::b`.
  for (size_t i = 0; i <= failed && i < segments.size(); ++i) {
    if (i > 0) path += "::";
    path += segments[i];
  }
  a.error = "unresolved import `" + path + "`";
  return a;
}

CrateScopes::Answer CrateScopes::resolve(std::string_view module,
                                         const std::vector<std::string_view>& segments,
                                         bool rooted) const {
  Answer a;
  if (segments.empty()) return a;
  const std::string key(module);
  Target t;
  std::string error;
  size_t failed = 0;
  // A lone name does not go through follow(), so the name of a crate in the extern prelude is not
  // taken for an attribute.
  if (segments.size() == 1 && !rooted) {
    // An attribute's name: the module's (and its globs'), then the
    // `#[macro_use]` prelude, then the compiler's own.
    t = in_module(key, segments[0], 0);
    if (t.kind == Target::Kind::None && macro_use_ && segments[0] == "invocation_handler") {
      t.kind = Target::Kind::Macro;
    }
    if (t.kind == Target::Kind::None && is_builtin_attribute(segments[0])) {
      t.kind = Target::Kind::Other;
    }
    if (t.kind == Target::Kind::None) {
      error = "cannot find attribute `" + std::string(segments[0]) + "` in this scope";
    }
  } else {
    // Not an import path, so even in 2015 an unrooted path starts at the current module.
    t = follow(key, segments, rooted, false, 0, &error, &failed);
  }
  switch (t.kind) {
    case Target::Kind::Macro:
      a.verdict = MacroPaths::Verdict::Ours;
      break;
    case Target::Kind::None:
      a.verdict = MacroPaths::Verdict::Unresolved;
      a.error = std::move(error);
      a.segment = failed;
      break;
    // `Maybe` lands here along with modules and crates: what can't be settled is taken as not ours
    // and raises no error.
    default:
      a.verdict = MacroPaths::Verdict::Other;
      break;
  }
  return a;
}

}  // namespace tamblor::cli
