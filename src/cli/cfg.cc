/*
 * Gathers sets of configuration options from a built-in table, from what rustc prints or from
 * command-line text, and judges `cfg` predicates against them. Table rows and rustc's output go
 * through the same parser, CfgSet::from_print_cfg. CfgSource::get chooses between these sources on
 * its first call and keeps the result. eval_cfg copies the predicate's trees into a vector, over
 * which eval_range and eval_list call each other; no value means a malformed predicate, which is
 * distinct from one that is false. Names that stable rustc refuses are looked for separately, in
 * tokens by gated_cfg_in and in raw text by gated_cfg_mentions.
 */
#include "cli/cfg.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "cli/process.h"
#include "front/item_reader.h"
#include "front/lexer.h"
#include "tokens/literal.h"

namespace tamblor::cli {
namespace {

// Predicates nest through groups; deeper ones are refused as malformed
// rather than risking the native stack.
constexpr int kMaxDepth = 128;

// One row of the table: `print_cfg` is text in the form of `rustc --print cfg`, parsed again each
// time CfgSet::builtin finds the row.
struct BuiltinTarget {
  const char* triple;
  const char* print_cfg;
};

constexpr BuiltinTarget kBuiltinTargets[] = {
#include "cli/cfg_tables.inc"
};

// The triple of the platform this program was built for, as the compiler
// names it; empty for one the table does not know.
constexpr const char* host_triple() {
#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__)
  return "x86_64-unknown-linux-gnu";
#elif defined(__x86_64__) && defined(__linux__)
  // The glibc case is tested before this one, so an x86-64 Linux build without `__GLIBC__` is
  // taken as musl.
  return "x86_64-unknown-linux-musl";
#elif defined(__aarch64__) && defined(__linux__) && defined(__GLIBC__)
  return "aarch64-unknown-linux-gnu";
#elif defined(__aarch64__) && defined(__linux__)
  return "aarch64-unknown-linux-musl";
#elif defined(__i386__) && defined(__linux__)
  return "i686-unknown-linux-gnu";
#elif defined(__arm__) && defined(__linux__)
  return "armv7-unknown-linux-gnueabihf";
#elif defined(__riscv) && __riscv_xlen == 64 && defined(__linux__)
  return "riscv64gc-unknown-linux-gnu";
#elif defined(__powerpc64__) && defined(__linux__) && defined(__LITTLE_ENDIAN__)
  return "powerpc64le-unknown-linux-gnu";
#elif defined(__s390x__) && defined(__linux__)
  return "s390x-unknown-linux-gnu";
#elif defined(__APPLE__) && defined(__x86_64__)
  return "x86_64-apple-darwin";
#elif defined(__APPLE__) && defined(__aarch64__)
  return "aarch64-apple-darwin";
#elif defined(_WIN32) && defined(_MSC_VER) && defined(_M_ARM64)
  return "aarch64-pc-windows-msvc";
#elif defined(_WIN32) && defined(_MSC_VER) && defined(_M_X64)
  return "x86_64-pc-windows-msvc";
#elif defined(_WIN32) && defined(_MSC_VER)
  // The 64-bit cases come first; what is left of MSVC is taken as 32-bit x86.
  return "i686-pc-windows-msvc";
#elif defined(_WIN32) && defined(__x86_64__)
  return "x86_64-pc-windows-gnu";
#elif defined(__FreeBSD__) && defined(__x86_64__)
  return "x86_64-unknown-freebsd";
#elif defined(__NetBSD__) && defined(__x86_64__)
  return "x86_64-unknown-netbsd";
#elif defined(__OpenBSD__) && defined(__x86_64__)
  return "x86_64-unknown-openbsd";
#else
  return "";
#endif
}

// For a host the table does not know: what can be told at compile time.
CfgSet guessed_host() {
  // `debug_assertions` and `panic` are assumed; the rest is read from the C++ compiler's macros
  // and the pointer size.
  CfgSet set;
  set.add("debug_assertions");
  set.add("panic", "unwind");
#if defined(__unix__) || defined(__APPLE__)
  // Apple's compilers do not define `__unix__`, hence the second macro in the condition.
  set.add("unix");
  set.add("target_family", "unix");
#endif
#if defined(_WIN32)
  set.add("windows");
  set.add("target_family", "windows");
  set.add("target_os", "windows");
#elif defined(__linux__)
  set.add("target_os", "linux");
#elif defined(__APPLE__)
  set.add("target_os", "macos");
#endif
  // A system matched by no branch above gets here without a `target_os` pair.
  set.add("target_pointer_width", sizeof(void*) == 8 ? "64" : "32");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  set.add("target_endian", "big");
#else
  // Also taken when the compiler has no `__BYTE_ORDER__`, as with MSVC.
  set.add("target_endian", "little");
#endif
  return set;
}

// ASCII only, with the ranges written out so that the locale plays no part. Keywords and a lone
// `_` pass; spec_name does the stricter check.
bool is_name(std::string_view n) {
  if (n.empty() || !((n[0] >= 'a' && n[0] <= 'z') || (n[0] >= 'A' && n[0] <= 'Z') || n[0] == '_'))
    return false;
  for (char c : n) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The name of a `--cfg` option as rustc reads it: an identifier that is no
// keyword, or a raw identifier, with whitespace around it.
std::optional<std::string_view> spec_name(std::string_view s) {
  s = trim_space(s);
  // The raw form skips the word_class test below, so `r#type` is accepted and yields `type`,
  // without its prefix.
  if (s.substr(0, 2) == "r#") {
    s.remove_prefix(2);
    const bool cannot_be_raw =
        s == "_" || s == "crate" || s == "self" || s == "Self" || s == "super";
    if (cannot_be_raw || !is_name(s)) return std::nullopt;
    return s;
  }
  // Words are classed by the 2015 edition, whatever edition the crate is in.
  if (!is_name(s) || syntax::word_class(s, Edition::k2015) != syntax::WordClass::Plain) {
    return std::nullopt;
  }
  return s;
}

// What `rustc --print cfg` prints for `target` (the host when empty), or
// nothing when rustc cannot be run or refuses.
std::optional<std::string> rustc_print_cfg(const std::string& target) {
  const std::optional<std::string> rustc = find_on_path("rustc");
  if (!rustc) return std::nullopt;
  // The path and the target are quoted because the command is a shell line: a space in either
  // would otherwise split it.
  std::string command = shell_quoted(*rustc) + " --print cfg";
  if (!target.empty()) command += " --target " + shell_quoted(target);
  // rustc's own error text is dropped; CfgSource::get leaves a note instead.
  std::optional<CommandOutput> out = run_command(command + " 2>/dev/null");
  if (!out || !out->succeeded) return std::nullopt;
  return std::move(out->text);
}

// The value of a string literal token in a predicate, in any of its forms.
std::optional<std::string> string_value(TokenTree t) {
  // Other literals, such as `b"std"` or `5`, make the predicate malformed, not false.
  if (!t.is_literal() ||
      (t.literal_kind() != LiteralKind::Str && t.literal_kind() != LiteralKind::StrRaw)) {
    return std::nullopt;
  }
  std::string value;
  if (!string_literal_value(t.text(), value)) return std::nullopt;
  return value;
}

// Declared ahead because eval_list and eval_range call each other.
std::optional<bool> eval_range(const std::vector<TokenTree>& s, size_t lo, size_t hi,
                               const CfgSet& set, int depth);

// `all(...)` / `any(...)` / `not(...)` contents: comma-separated predicates.
std::optional<bool> eval_list(TokenView contents, std::string_view op, const CfgSet& set,
                              int depth) {
  const std::vector<TokenTree> list = trees_of(contents);
  std::vector<bool> values;
  size_t start = 0;
  // The loop runs one step past the last tree so that the end closes an entry as a comma does.
  // `unix, test` is three trees: i = 1 closes [0, 1) and i = 3 closes [2, 3). Commas inside a
  // nested group are not seen here, since the group is a single tree.
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && !list[i].is_punct(',')) continue;
    if (i == start) {
      // Only the last entry may be empty (a trailing comma, or no entry).
      if (i == list.size()) break;
      // Reached for `all(, unix)` and `all(unix,, test)`.
      return std::nullopt;
    }
    std::optional<bool> v = eval_range(list, start, i, set, depth + 1);
    // Every entry is evaluated before the values are combined, so `any(unix, 5)` is malformed even
    // where `unix` is set.
    if (!v) return std::nullopt;
    values.push_back(*v);
    start = i + 1;
  }
  if (op == "not") {
    // `not()` and `not(a, b)` are malformed; `not(a,)` has one value and is fine.
    if (values.size() != 1) return std::nullopt;
    return !values[0];
  }
  // Only `all` and `any` get here. The starting value is also the answer when no entry decides:
  // `all()` is true and `any()` is false.
  bool all = op == "all";
  for (bool v : values) {
    if (all && !v) return false;
    if (!all && v) return true;
  }
  return all;
}

std::optional<bool> eval_range(const std::vector<TokenTree>& s, size_t lo, size_t hi,
                               const CfgSet& set, int depth) {
  // The range test must come before `s[lo]` is read, as the range may be empty. The outermost
  // predicate has depth 0, so depth 128 is still read and 129 is refused.
  if (depth > kMaxDepth || hi <= lo || !s[lo].is_ident()) return std::nullopt;
  const TokenTree name = s[lo];
  if (hi - lo == 1) {
    // `r#true` and `r#false` pass by both tests and are looked up as option names.
    if (!name.is_raw() && name.text() == "true") return true;
    if (!name.is_raw() && name.text() == "false") return false;
    return set.has(name.text());
  }
  // An operator needs its parentheses: a bare `all` was looked up as a name above, and
  // `r#all(...)` falls through to malformed.
  if (hi - lo == 2 && s[lo + 1].is_group(Delimiter::Parenthesis) && !name.is_raw() &&
      (name.text() == "all" || name.text() == "any" || name.text() == "not")) {
    return eval_list(s[lo + 1].stream(), name.text(), set, depth);
  }
  if (hi - lo == 3 && s[lo + 1].is_punct('=')) {
    std::optional<std::string> value = string_value(s[lo + 2]);
    if (!value) return std::nullopt;
    return set.has(name.text(), *value);
  }
  // Any other shape is malformed, for example `version("1.0")` or two names in a row.
  return std::nullopt;
}

}  // namespace

CfgSet CfgSet::host_defaults() {
  std::optional<CfgSet> known = builtin(host_triple());
  // builtin gives nothing both for a triple without a row and for a row whose text does not parse;
  // the guess covers either.
  return known ? *known : guessed_host();
}

std::optional<CfgSet> CfgSet::builtin(std::string_view triple) {
  for (const BuiltinTarget& t : kBuiltinTargets) {
    if (triple == t.triple) return from_print_cfg(t.print_cfg);
  }
  return std::nullopt;
}

// One bad line discards the whole set, so a caller never gets part of a configuration.
std::optional<CfgSet> CfgSet::from_print_cfg(std::string_view text) {
  CfgSet set;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    // Without a newline `eol` is npos: the line is all that remains, and the next statement
    // empties `text`, which ends the loop.
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      if (!is_name(line)) return std::nullopt;
      set.add(std::string(line));
      continue;
    }
    std::string value;
    // The first `=` splits the line and the value keeps its quotes until decoded:
    // `target_os="linux"` gives `target_os` and `linux`. Spaces around the `=` make the name fail,
    // unlike in add_spec.
    if (!is_name(line.substr(0, eq)) || !string_literal_value(line.substr(eq + 1), value)) {
      return std::nullopt;
    }
    set.add(std::string(line.substr(0, eq)), std::move(value));
  }
  return set;
}

// An empty value still makes a pair, distinct from the bare name. A pair never replaces another of
// the same name, so one key can hold several values, as `feature` does.
void CfgSet::add(std::string name, std::optional<std::string> value) {
  if (value) {
    pairs_.emplace(std::move(name), std::move(*value));
  } else {
    names_.insert(std::move(name));
  }
}

// A plain union: options can be added this way but not unset.
void CfgSet::add_all(const CfgSet& other) {
  names_.insert(other.names_.begin(), other.names_.end());
  pairs_.insert(other.pairs_.begin(), other.pairs_.end());
}

// The set is unchanged when this returns false, as each check comes before the add.
bool CfgSet::add_spec(std::string_view spec) {
  const size_t eq = spec.find('=');
  const std::optional<std::string_view> name = spec_name(spec.substr(0, eq));
  if (!name) return false;
  if (eq == std::string_view::npos) {
    add(std::string(*name));
    return true;
  }
  // The value is one string literal, as the lexer reads it.
  const Result<TokenStream> value = lex(spec.substr(eq + 1));
  // Exactly one token is accepted: `feature="a" "b"` is refused.
  if (!value.ok() || value->size() != 1) return false;
  std::optional<std::string> text = string_value((*value)[0]);
  if (!text) return false;
  add(std::string(*name), std::move(*text));
  return true;
}

// Looks at bare names only: with just `feature = "std"` added, `has("feature")` is false.
bool CfgSet::has(std::string_view name) const { return names_.find(name) != names_.end(); }

bool CfgSet::has(std::string_view name, std::string_view value) const {
  // The elements are pairs of strings, so the key is built as one, copying both parts on each
  // lookup.
  return pairs_.find(std::pair<std::string, std::string>(name, value)) != pairs_.end();
}

CfgSource::CfgSource(CfgSet set) : set_(std::move(set)) {}

// Runs nothing yet; rustc is asked on the first get().
CfgSource CfgSource::from_rustc(std::string target, CfgSet extra) {
  CfgSource source;
  source.ask_rustc_ = true;
  source.target_ = std::move(target);
  source.extra_ = std::move(extra);
  return source;
}

// The result is kept, so rustc is run at most once per source, and the returned reference points
// into this object.
const CfgSet& CfgSource::get() {
  if (set_) return *set_;
  CfgSet set;
  std::optional<std::string> printed = rustc_print_cfg(target_);
  // Output that does not parse is treated like a rustc that could not be run.
  std::optional<CfgSet> parsed = printed ? CfgSet::from_print_cfg(*printed) : std::nullopt;
  if (parsed) {
    set = std::move(*parsed);
  } else if (target_.empty()) {
    set = CfgSet::host_defaults();
    note_ = "rustc could not be run: `cfg` is judged on the built-in configuration of the host";
  } else if (std::optional<CfgSet> known = CfgSet::builtin(target_)) {
    set = std::move(*known);
    note_ = "rustc could not be run for target `" + target_ +
            "`: `cfg` is judged on its built-in configuration";
  } else {
    note_ = "unknown target `" + target_ +
            "`: rustc could not print its configuration and no built-in one names it";
    // The set stays empty here but still receives `extra_` and is kept, so get() returns normally;
    // callers must check failed().
    failed_ = true;
  }
  // Added last, so the extra options apply whichever base was chosen.
  set.add_all(extra_);
  set_ = std::move(set);
  return *set_;
}

// A group counts as one tree, its contents reached through `stream()`.
std::vector<TokenTree> trees_of(TokenView view) {
  std::vector<TokenTree> out;
  for (TokenTree t : view) out.push_back(t);
  return out;
}

// Compares the whole name, case included; callers decide whether the word stands where an option
// name would.
bool is_gated_cfg(std::string_view name) {
  // As rustc 1.95 refuses them on the stable channel (tests/scripts/gated_cfgs.sh
  // asks it about each).
  static constexpr std::string_view kGated[] = {
      "overflow_checks",
      "ub_checks",
      "contract_checks",
      "target_thread_local",
      "target_has_atomic_equal_alignment",
      "target_has_atomic_load_store",
      "sanitize",
      "version",
      "relocation_model",
      "sanitizer_cfi_generalize_pointers",
      "sanitizer_cfi_normalize_integers",
      "fmt_debug",
      "emscripten_wasm_eh",
      "target_has_reliable_f16",
      "target_has_reliable_f16_math",
      "target_has_reliable_f128",
      "target_has_reliable_f128_math",
  };
  for (std::string_view g : kGated) {
    if (g == name) return true;
  }
  return false;
}

std::optional<TokenTree> gated_cfg_in(TokenView predicate) {
  // Names stand first in a predicate and after each comma of `all`, `any`
  // and `not`; the operators' groups are read within.
  const std::vector<TokenTree> s = trees_of(predicate);
  // In `all(unix, version("1"))`, `all` leads into its group, `unix` is not gated, the comma sets
  // this again, and `version` is returned.
  bool at_start = true;
  for (size_t i = 0; i < s.size(); ++i) {
    const TokenTree t = s[i];
    if (at_start && t.is_ident()) {
      const std::string_view name = t.text();
      const bool op = name == "all" || name == "any" || name == "not";
      if (op && i + 1 < s.size() && s[i + 1].is_group(Delimiter::Parenthesis)) {
        // Returns only on a find, so entries after a group without one are still read.
        if (std::optional<TokenTree> inner = gated_cfg_in(s[i + 1].stream())) return inner;
      } else if (is_gated_cfg(name)) {
        return t;
      }
    }
    // Trees after an entry's first are passed over, so a value is not mistaken for a name.
    at_start = t.is_punct(',');
  }
  return std::nullopt;
}

std::vector<size_t> gated_cfg_mentions(std::string_view text) {
  auto word_char = [](char c) {
    // Bytes from 0x80 up count as word characters so that a non-ASCII identifier is not cut in
    // two. The cast is needed because isalnum is undefined for negative values.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // A predicate longer than this is read no further.
  constexpr size_t kMaxPredicate = 4096;
  std::vector<size_t> out;
  for (size_t from = 0;;) {
    size_t at = text.find("cfg", from);
    if (at == std::string_view::npos) break;
    // Moved on before any `continue`, so each round makes progress.
    from = at + 3;
    // Rejects the tail of a longer word, such as `mycfg`; the test after `_attr` does the same for
    // `cfgs`.
    if (at > 0 && word_char(text[at - 1])) continue;
    at += 3;
    if (text.substr(at, 5) == "_attr") at += 5;
    if (at < text.size() && word_char(text[at])) continue;
    while (at < text.size() && blank(text[at])) ++at;
    if (at < text.size() && text[at] == '!') ++at;
    while (at < text.size() && blank(text[at])) ++at;
    if (at >= text.size() || text[at] != '(') continue;
    size_t depth = 0;
    const size_t end = std::min(text.size(), at + kMaxPredicate);
    for (size_t i = at; i < end;) {
      const char c = text[i];
      if (c == '(') ++depth;
      // The scan starts on the opening parenthesis, so `depth` is at least 1 before it is lowered
      // here.
      if (c == ')' && --depth == 0) break;
      if (!word_char(c) || (i > 0 && word_char(text[i - 1]))) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < end && word_char(text[j])) ++j;
      if (is_gated_cfg(text.substr(i, j - i))) out.push_back(i);
      i = j;
    }
    // Resumes at the opening parenthesis, not past the closing one, so a `cfg(...)` nested in a
    // `cfg_attr(...)` is scanned again and its offsets can appear twice in the result.
    from = std::max(from, at);
  }
  return out;
}

std::optional<bool> eval_cfg(TokenView trees, const CfgSet& set) {
  const std::vector<TokenTree> predicate = trees_of(trees);
  if (!predicate.empty() && predicate.back().is_punct(',')) {
    // `cfg(x,)` is allowed.
    return eval_range(predicate, 0, predicate.size() - 1, set, 0);
  }
  // An empty predicate, or a lone comma with its comma taken off, reaches eval_range as an empty
  // range and is malformed.
  return eval_range(predicate, 0, predicate.size(), set, 0);
}

}  // namespace tamblor::cli
