//! Compiles the C++ library that does the macro's work and links it into the
//! proc-macro crate. Only the system C++ compiler and archiver are used: no
//! CMake, no network.
//!
//! The sources are the crate's own `cpp` folder: in the repository a link to
//! its `src`, in a packaged crate the files themselves. Nothing outside the
//! package is read.
//!
//! Environment, read as the `cc` crate reads it, each variable also as
//! `<VAR>_<target>`, `<VAR>_<target with underscores>` and `HOST_<VAR>`
//! (`TARGET_<VAR>` when cross-compiling), the first one set winning:
//! `CXX` (default `c++`) and `AR` (default `ar`) are a program and its
//! arguments split at whitespace, unless the whole value names an existing
//! file; a known wrapper (`ccache g++`, `sccache clang++`, `distcc`, ...)
//! comes first, and without one an `sccache`-like `RUSTC_WRAPPER` wraps the
//! compiler. `CXXFLAGS` and `ARFLAGS` are collected from all four forms, the
//! plain one first, and appended last, so they can override anything here
//! (split as a shell would with `CC_SHELL_ESCAPED_FLAGS` set).
//! `CXXSTDLIB` names the C++ runtime to link (`stdc++`, `c++`, a `static=`
//! form; empty for none), and `TAMBLOR_CXX_STDLIB`, which wins, does the
//! same for this crate alone (`none` for none). Cargo's `OPT_LEVEL`, `DEBUG`
//! and `NUM_JOBS` choose the optimisation, the debug info and the number of
//! parallel compiles. As with `cc`, the compiler's warnings are passed on as
//! `cargo:warning=` lines, and its errors in the one error of the script.
//!
//! The sources are compiled as `NUM_JOBS` units at most, each unit a run of
//! the sources compiled as one: its last source is the compiler's input and
//! the others come first as `-include`s. The standard headers and the
//! templates of the syntax nodes then cost once per unit instead of once per
//! source, which makes a build with few jobs several times faster; with as
//! many jobs as sources, every source is a unit of its own. A compile names
//! no generated file, only the sources (under the crate, the same from any
//! target folder) and its object, so that a compiler cache (`ccache`,
//! `sccache`) finds it again from another target folder or profile.
//!
//! The units share cargo's jobserver (`CARGO_MAKEFLAGS`) with rustc: the
//! first runs on the job cargo took for this script, each further one at the
//! same time on a token taken from the jobserver and given back when it
//! ends, so that `cargo build -jN` runs N compilers at most, C++ and Rust
//! together. The client is plain `std` (Linux: the pipe reopened, not
//! blocking, through `/proc/self/fd`); elsewhere, or without a jobserver,
//! all units run at once, as many as `NUM_JOBS`.
//!
//! This script is compiled before anything else of the crate, unoptimised,
//! so it is written with plain loops and few generic calls: every closure,
//! iterator adaptor and sort it instantiates lengthens every cold build.
//!
//! Build-script lines use the single-colon `cargo:` form that every supported
//! cargo reads. They are printed only once the library is built: on a
//! failure cargo shows the script's output, and its one error message should
//! not follow a screenful of `rerun-if-changed` lines (a failed script is
//! run again anyway).

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};

/// The library's layer manifest, relative to the crate's `cpp`: one line a
/// folder, `rank folder library built-into`; the macro compiles the folders
/// built into `macro` (the others serve the command-line tool and the tests:
/// the compiler lends the macro its lexer).
const MANIFEST: &str = "layers.txt";

const LIBRARY: &str = "tamblor_core";

/// GCC's flag for folding calls of std::move, std::forward and the like.
const FOLD_FLAG: &str = "-ffold-simple-inlines";

/// The compiler wrappers that the `cc` crate recognises at the start of
/// `CXX`, and those of them it also takes from `RUSTC_WRAPPER`.
const WRAPPERS: &[&str] = &[
    "ccache",
    "distcc",
    "sccache",
    "icecc",
    "cachepot",
    "buildcache",
    "kache",
];
const RUSTC_WRAPPERS: &[&str] = &["sccache", "cachepot", "buildcache", "kache"];

fn main() {
    let mut lines = String::new();
    let manifest_dir = match env::var_os("CARGO_MANIFEST_DIR") {
        Some(dir) => PathBuf::from(dir),
        None => fail("CARGO_MANIFEST_DIR is not set"),
    };
    let out_dir = match env::var_os("OUT_DIR") {
        Some(dir) => PathBuf::from(dir),
        None => fail("OUT_DIR is not set"),
    };
    let target = env::var("TARGET").unwrap_or_default();
    let host = env::var("HOST").unwrap_or_default();
    if env::var("CARGO_CFG_TARGET_ENV").map_or(false, |e| e == "msvc") {
        fail(&format!(
            "the C++ library needs a GCC- or Clang-style compiler and archiver, and {} \
             is an MSVC target, which this crate does not support; build with a GNU \
             target instead (for example x86_64-pc-windows-gnu, with MinGW-w64)",
            target
        ));
    }
    let src_root = source_root(&manifest_dir);

    let vars = EnvNames::new(&target, &host);
    let cxx = tool(&vars, "CXX", "c++", true, &mut lines);
    let ar = tool(&vars, "AR", "ar", false, &mut lines);
    let shell_escaped = flag_var("CC_SHELL_ESCAPED_FLAGS", &mut lines);
    let mut user_flags = flags(&vars, "CXXFLAGS", shell_escaped, &mut lines);
    let ar_flags = flags(&vars, "ARFLAGS", shell_escaped, &mut lines);
    let stdlib = cxx_stdlib(&vars, &target, &mut lines);

    let obj_dir = out_dir.join("obj");
    if let Err(e) = fs::create_dir_all(&obj_dir) {
        fail(&format!("cannot create {}: {}", obj_dir.display(), e));
    }
    let opt = opt_flag(&env::var("OPT_LEVEL").unwrap_or_default());
    // Unoptimised, GCC calls std::move and std::forward like any other
    // function, thousands of them, unless told to fold them. Only GCC knows
    // the flag, so the compiler is asked whether it takes it, while the
    // sources are listed.
    let probe = if opt == "-O0" {
        Some(start_probe(&cxx, &obj_dir, FOLD_FLAG))
    } else {
        None
    };

    let sources = collect_sources(&src_root, &mut lines);

    let mut flags: Vec<String> = vec![
        "-std=c++20".to_string(),
        "-fPIC".to_string(),
        "-DNDEBUG".to_string(),
        format!("-I{}", src_root.display()),
    ];
    flags.push(opt.to_string());
    if let Some(g) = debug_flag(&env::var("DEBUG").unwrap_or_default()) {
        flags.push(g.to_string());
    }
    if let Some(probe) = probe {
        if let Ok(status) = probe.and_then(|mut child| child.wait()) {
            if status.success() {
                flags.push(FOLD_FLAG.to_string());
            }
        }
    }
    flags.append(&mut user_flags);

    let jobs = parse_count(&env::var("NUM_JOBS").unwrap_or_default()).unwrap_or(1);
    let units = plan_units(&sources, jobs.max(1), &obj_dir);
    let mut jobserver = Jobserver::from_env();
    let objects = compile_all(&cxx, &flags, &units, &mut jobserver, &mut lines);

    let archive = out_dir.join(format!("lib{}.a", LIBRARY));
    let _ = fs::remove_file(&archive);
    let mut cmd = ar.command();
    for flag in &ar_flags {
        cmd.arg(flag);
    }
    cmd.arg("crs").arg(&archive);
    for object in &objects {
        cmd.arg(object);
    }
    match cmd.output() {
        Ok(out) if out.status.success() => {}
        Ok(out) => fail(&format!(
            "archiving the C++ library failed: {:?}\n{}{}",
            cmd,
            String::from_utf8_lossy(&out.stdout),
            String::from_utf8_lossy(&out.stderr)
        )),
        Err(e) => fail(&ar.cannot_start(&e)),
    }

    cargo_line(
        &mut lines,
        &format!("rustc-link-search=native={}", out_dir.display()),
    );
    cargo_line(&mut lines, &format!("rustc-link-lib=static={}", LIBRARY));
    match stdlib {
        Some(lib) if contains(&lib, "=") => {
            cargo_line(&mut lines, &format!("rustc-link-lib={}", lib));
        }
        Some(lib) => {
            cargo_line(&mut lines, &format!("rustc-link-lib=dylib={}", lib));
        }
        None => {}
    }
    print!("{}", lines);
}

/// Appends the build-script line `cargo:<line>` to `lines`.
fn cargo_line(lines: &mut String, line: &str) {
    lines.push_str("cargo:");
    lines.push_str(line);
    lines.push('\n');
}

/// The crate's `cpp` folder, resolved; fails with one message naming what
/// is missing when it does not hold the library's sources.
fn source_root(manifest_dir: &Path) -> PathBuf {
    let root = manifest_dir.join("cpp");
    if let Ok(resolved) = fs::canonicalize(&root) {
        if resolved.join(MANIFEST).is_file() {
            return resolved;
        }
    }
    let link = match fs::symlink_metadata(&root) {
        Ok(m) if m.file_type().is_file() => {
            " (it is a plain file: in the repository `cpp` is a symbolic link to `src`, \
             so check the repository out with symbolic links, git's core.symlinks)"
        }
        _ => "",
    };
    fail(&format!(
        "the C++ sources of the library are missing: {} has no `{}`{}",
        root.display(),
        MANIFEST,
        link
    ))
}

/// The names that the `cc` crate reads a variable by, most specific first:
/// `VAR_<target>`, `VAR_<target with - and . as _>`, `HOST_VAR` (or
/// `TARGET_VAR` when cross-compiling), `VAR`.
struct EnvNames {
    target: String,
    target_underscored: String,
    kind: &'static str,
}

impl EnvNames {
    fn new(target: &str, host: &str) -> EnvNames {
        EnvNames {
            target: target.to_string(),
            target_underscored: underscored(target),
            kind: if !host.is_empty() && host != target {
                "TARGET"
            } else {
                "HOST"
            },
        }
    }

    fn names(&self, var: &str) -> [String; 4] {
        [
            format!("{}_{}", var, self.target),
            format!("{}_{}", var, self.target_underscored),
            format!("{}_{}", self.kind, var),
            var.to_string(),
        ]
    }
}

/// The value of `name`, telling cargo to rerun when it changes.
fn read_var(name: &str, lines: &mut String) -> Option<OsString> {
    cargo_line(lines, &format!("rerun-if-env-changed={}", name));
    env::var_os(name)
}

/// A `cc`-style boolean variable: set and not empty, `0`, `false` or `no`.
fn flag_var(name: &str, lines: &mut String) -> bool {
    match read_var(name, lines) {
        Some(v) => !(v.is_empty() || v == "0" || v == "false" || v == "no"),
        None => false,
    }
}

/// A program to run, with the arguments that go before any of ours, and
/// what to say when it cannot be started.
struct Tool {
    words: Vec<OsString>,
    /// "the C++ compiler" and where it came from.
    what: String,
    /// What to set instead.
    hint: String,
}

impl Tool {
    fn command(&self) -> Command {
        let mut cmd = Command::new(&self.words[0]);
        for word in &self.words[1..] {
            cmd.arg(word);
        }
        cmd
    }

    fn cannot_start(&self, e: &std::io::Error) -> String {
        format!(
            "cannot start {:?} ({}): {}; {}",
            self.words[0], self.what, e, self.hint
        )
    }
}

/// The tool `var` names (the first of its names that is set, as the `cc`
/// crate takes it), or `default`. For the compiler, a known wrapper may come
/// first, and without one an `sccache`-like `RUSTC_WRAPPER` is put first.
fn tool(vars: &EnvNames, var: &str, default: &str, compiler: bool, lines: &mut String) -> Tool {
    let names = vars.names(var);
    let mut chosen: Option<(String, String)> = None;
    for name in &names {
        if let Some(value) = read_var(name, lines) {
            chosen = Some((name.clone(), value.to_string_lossy().trim().to_string()));
            break;
        }
    }
    let mut what = String::from(if compiler {
        "the C++ compiler"
    } else {
        "the archiver"
    });
    let hint = format!(
        "set {} (or {}) to {}",
        var,
        names[0],
        if compiler {
            "a C++20 compiler such as g++ or clang++, or install one"
        } else {
            "an archiver such as ar or llvm-ar"
        }
    );
    let mut words: Vec<OsString> = Vec::new();
    let mut wrapped = false;
    match chosen {
        Some((name, value)) if !value.is_empty() => {
            what.push_str(&format!(" of {}={:?}", name, value));
            if Path::new(&value).is_file() {
                // A path to a program is taken whole, spaces and all.
                words.push(OsString::from(value));
            } else {
                for word in value.split_whitespace() {
                    words.push(OsString::from(word));
                }
                if compiler && words.len() > 1 {
                    let stem = Path::new(&words[0])
                        .file_stem()
                        .and_then(|s| s.to_str())
                        .unwrap_or("");
                    wrapped = known(stem, WRAPPERS)
                        || env::var("CC_KNOWN_WRAPPER_CUSTOM").map_or(false, |w| w == stem);
                }
            }
        }
        _ => {
            // A loop, where `join` instantiates a generic joiner here.
            what.push_str(" (the default, none of ");
            let mut first = true;
            for name in &names {
                if !first {
                    what.push_str(", ");
                }
                what.push_str(name);
                first = false;
            }
            what.push_str(" being set)");
            words.push(OsString::from(default));
        }
    }
    if compiler && !wrapped {
        if let Some(wrapper) = env::var_os("RUSTC_WRAPPER") {
            let stem = Path::new(&wrapper)
                .file_stem()
                .and_then(|s| s.to_str())
                .unwrap_or("");
            if known(stem, RUSTC_WRAPPERS) {
                what.push_str(&format!(" behind RUSTC_WRAPPER={:?}", wrapper));
                words.insert(0, wrapper);
            }
        }
    }
    Tool { words, what, hint }
}

fn known(name: &str, list: &[&str]) -> bool {
    for item in list {
        if *item == name {
            return true;
        }
    }
    false
}

/// The flags of every name of `var` that is set, least specific first, so
/// that `CXXFLAGS_<target>` comes last and wins.
fn flags(vars: &EnvNames, var: &str, shell_escaped: bool, lines: &mut String) -> Vec<String> {
    let names = vars.names(var);
    let mut out = Vec::new();
    let mut i = names.len();
    while i > 0 {
        i -= 1;
        if let Some(value) = read_var(&names[i], lines) {
            let value = value.to_string_lossy();
            if shell_escaped {
                shell_words(&value, &mut out);
            } else {
                for word in value.split_ascii_whitespace() {
                    out.push(word.to_string());
                }
            }
        }
    }
    out
}

/// Splits `text` into words as a POSIX shell does, without expansions:
/// whitespace separates, quotes group, a backslash escapes.
fn shell_words(text: &str, out: &mut Vec<String>) {
    let mut word = String::new();
    let mut in_word = false;
    let mut chars = text.chars();
    while let Some(c) = chars.next() {
        match c {
            ' ' | '\t' | '\n' => {
                if in_word {
                    out.push(std::mem::take(&mut word));
                    in_word = false;
                }
            }
            '\'' => {
                in_word = true;
                for q in chars.by_ref() {
                    if q == '\'' {
                        break;
                    }
                    word.push(q);
                }
            }
            '"' => {
                in_word = true;
                while let Some(q) = chars.next() {
                    match q {
                        '"' => break,
                        '\\' => match chars.next() {
                            Some(e) if e == '"' || e == '\\' || e == '$' || e == '`' => {
                                word.push(e)
                            }
                            Some('\n') => {}
                            Some(e) => {
                                word.push('\\');
                                word.push(e);
                            }
                            None => word.push('\\'),
                        },
                        _ => word.push(q),
                    }
                }
            }
            '\\' => {
                in_word = true;
                match chars.next() {
                    Some('\n') => {}
                    Some(e) => word.push(e),
                    None => {}
                }
            }
            _ => {
                in_word = true;
                word.push(c);
            }
        }
    }
    if in_word {
        out.push(word);
    }
}

/// The C++ runtime to link, as the `cc` crate picks it: the first of the
/// `CXXSTDLIB` names that is set (empty: none), else `c++` on Apple and the
/// BSDs, `c++_shared` on Android and `stdc++` elsewhere. A non-empty
/// `TAMBLOR_CXX_STDLIB` wins, for this crate alone where `CXXSTDLIB` reaches
/// every crate built with `cc`, and `none` there links none (an empty value
/// cannot be set everywhere: Windows' `set` removes the variable).
fn cxx_stdlib(vars: &EnvNames, target: &str, lines: &mut String) -> Option<String> {
    cargo_line(lines, "rerun-if-env-changed=TAMBLOR_CXX_STDLIB");
    match env::var("TAMBLOR_CXX_STDLIB") {
        Ok(v) if v == "none" => return None,
        Ok(v) if !v.is_empty() => return Some(v),
        _ => {}
    }
    for name in &vars.names("CXXSTDLIB") {
        cargo_line(lines, &format!("rerun-if-env-changed={}", name));
        if let Ok(v) = env::var(name.as_str()) {
            return if v.is_empty() { None } else { Some(v) };
        }
    }
    if contains(target, "apple") || contains(target, "freebsd") || contains(target, "openbsd") {
        Some("c++".to_string())
    } else if contains(target, "android") {
        Some("c++_shared".to_string())
    } else {
        Some("stdc++".to_string())
    }
}

/// Whether `needle` occurs in `haystack`: a short loop, where `str::contains`
/// with a string pattern instantiates a whole substring searcher here.
fn contains(haystack: &str, needle: &str) -> bool {
    let (h, n) = (haystack.as_bytes(), needle.as_bytes());
    let mut i = 0;
    while i + n.len() <= h.len() {
        if &h[i..i + n.len()] == n {
            return true;
        }
        i += 1;
    }
    false
}

/// `text` with every `-` and `.` replaced by `_`.
fn underscored(text: &str) -> String {
    let mut out = String::with_capacity(text.len());
    for c in text.chars() {
        out.push(if c == '-' || c == '.' { '_' } else { c });
    }
    out
}

/// A decimal count such as `NUM_JOBS` (an optional `+`, then digits), or None.
fn parse_count(text: &str) -> Option<usize> {
    let digits = text.strip_prefix('+').unwrap_or(text);
    if digits.is_empty() {
        return None;
    }
    let mut n: usize = 0;
    for b in digits.bytes() {
        if !b.is_ascii_digit() {
            return None;
        }
        n = n.checked_mul(10)?.checked_add(usize::from(b - b'0'))?;
    }
    Some(n)
}

fn opt_flag(level: &str) -> &'static str {
    match level {
        "1" => "-O1",
        "2" => "-O2",
        "3" => "-O3",
        "s" | "z" => "-Os",
        _ => "-O0",
    }
}

fn debug_flag(debug: &str) -> Option<&'static str> {
    match debug {
        "" | "false" | "0" | "none" => None,
        "1" | "limited" | "line-tables-only" | "line-directives-only" => Some("-g1"),
        _ => Some("-g"),
    }
}

/// Sorts `items` in place so that `before(a, b)` holds for no later `a`
/// ahead of an earlier `b`: an insertion sort, stable and plenty for a few
/// dozen items, where the slice sorts would be instantiated for each type.
fn insertion_sort(items: &mut [usize], before: &dyn Fn(usize, usize) -> bool) {
    for i in 1..items.len() {
        let mut j = i;
        while j > 0 && before(items[j], items[j - 1]) {
            items.swap(j, j - 1);
            j -= 1;
        }
    }
}

/// The folders of the manifest's layers that the macro compiles, in the
/// manifest's order; fails when it cannot be read.
fn macro_layers(src_root: &Path, lines: &mut String) -> Vec<String> {
    let path = src_root.join(MANIFEST);
    let text = match fs::read_to_string(&path) {
        Ok(text) => text,
        Err(e) => fail(&format!("cannot read {}: {}", path.display(), e)),
    };
    cargo_line(lines, &format!("rerun-if-changed={}", path.display()));
    let mut layers = Vec::new();
    for line in text.lines() {
        let mut fields = line.split_whitespace();
        let rank = fields.next().unwrap_or("");
        if rank.is_empty() || !rank.as_bytes()[0].is_ascii_digit() {
            continue;
        }
        let folder = fields.next().unwrap_or("");
        let _library = fields.next();
        if fields.next() == Some("macro") {
            layers.push(folder.to_string());
        }
    }
    layers
}

/// Every `.cc` of the layers that the macro compiles, sorted; tells cargo to
/// rerun when a folder or any file in it changes (a folder's change covers
/// added and removed files).
fn collect_sources(src_root: &Path, lines: &mut String) -> Vec<PathBuf> {
    let mut sources = Vec::new();
    for layer in macro_layers(src_root, lines) {
        let dir = src_root.join(&layer);
        let entries = match fs::read_dir(&dir) {
            Ok(entries) => entries,
            Err(_) => {
                // Cargo counts a missing path as changed, so watch the parent,
                // which changes when the folder appears.
                cargo_line(lines, &format!("rerun-if-changed={}", src_root.display()));
                continue;
            }
        };
        cargo_line(lines, &format!("rerun-if-changed={}", dir.display()));
        let mut files: Vec<PathBuf> = Vec::new();
        let mut order: Vec<usize> = Vec::new();
        for entry in entries.flatten() {
            order.push(files.len());
            files.push(entry.path());
        }
        insertion_sort(&mut order, &|a, b| files[a] < files[b]);
        for i in order {
            let path = &files[i];
            if !path.is_file() {
                continue;
            }
            cargo_line(lines, &format!("rerun-if-changed={}", path.display()));
            if path.extension().map_or(false, |e| e == "cc") {
                sources.push(path.clone());
            }
        }
    }
    sources
}

/// One compile of the library: its sources, included in order as one
/// translation unit, and its object, beside which lie its dependency file
/// (`.d`), the command that made it (`.cmd`) and what the compiler printed
/// (`.log`).
struct Unit {
    sources: Vec<PathBuf>,
    object: PathBuf,
}

/// Splits the sources, in their sorted order, into at most `jobs` runs of
/// consecutive sources of about equal weight, the units. A layer's sources
/// are neighbours in that order, and a unit that holds one layer
/// instantiates that layer's templates once, where mixing the layers over
/// the units made every unit instantiate most of them: with 2 to 4 jobs,
/// consecutive runs compile about 10% faster.
fn plan_units(sources: &[PathBuf], jobs: usize, obj_dir: &Path) -> Vec<Unit> {
    let count = jobs.min(sources.len()).max(1);
    // A source's size, plus what the headers it includes cost when it is
    // compiled alone, about as much as 16 KB of code: without that, many
    // small sources would pile up in one unit. The token layer's sources
    // (the lexer above all) are plain code that compiles in about half the
    // time per byte of the others, whose node templates instantiate much, so
    // they count half their size.
    let mut prefix: Vec<u64> = vec![0];
    for source in sources {
        let mut size = match fs::metadata(source) {
            Ok(m) => m.len(),
            Err(_) => 0,
        };
        let layer = source.parent().and_then(|d| d.file_name());
        if layer.map_or(false, |l| l == "tokens") {
            size /= 2;
        }
        let last = prefix[prefix.len() - 1];
        prefix.push(last + size + 16 * 1024);
    }
    // Unit `u` ends where the running weight comes nearest to `u` shares of
    // the total, leaving at least one source for each unit after it.
    let n = sources.len();
    let total = prefix[n];
    let mut ends: Vec<usize> = Vec::new();
    let mut previous = 0;
    for u in 1..count {
        let share = total * u as u64 / count as u64;
        let mut end = previous + 1;
        while end < n && prefix[end] < share {
            end += 1;
        }
        if end > previous + 1 && share - prefix[end - 1] < prefix[end].saturating_sub(share) {
            end -= 1;
        }
        end = end.min(n - (count - u));
        ends.push(end);
        previous = end;
    }
    ends.push(n);
    let mut units = Vec::new();
    let mut begin = 0;
    for &end in &ends {
        let object = obj_dir.join(format!("unit_{}.o", units.len()));
        // A loop, where `to_vec` instantiates the slice's cloning here.
        let mut run = Vec::new();
        for source in &sources[begin..end] {
            run.push(source.clone());
        }
        units.push(Unit {
            sources: run,
            object,
        });
        begin = end;
    }
    units
}

/// Compiles the units that are out of date and returns the objects of all
/// units. The first compile runs on the job that cargo gave this script;
/// each one more at a time takes a token of cargo's jobserver, and gives it
/// back when it ends, so that `-jN` bounds the C++ compiles and rustc
/// together (without a jobserver, all units at once: there are no more of
/// them than jobs). What the compiler says about a unit it compiles goes to
/// `lines` as warnings, and about one it fails to compile into the one error
/// that fails the build; each only once when several units get the same text
/// (a flag that every unit refuses). A compiler that cannot be started fails
/// the build with one message.
fn compile_all(
    cxx: &Tool,
    flags: &[String],
    units: &[Unit],
    jobserver: &mut Option<Jobserver>,
    lines: &mut String,
) -> Vec<PathBuf> {
    let mut command_line = format!("{:?}", cxx.words);
    for f in flags {
        command_line.push(' ');
        command_line.push_str(f);
    }
    let mut todo: Vec<usize> = Vec::new();
    let mut outcomes: Vec<Option<Compiled>> = Vec::new();
    for unit in units {
        if !up_to_date(unit, &command_line) {
            todo.push(outcomes.len());
        }
        outcomes.push(None);
    }
    // The compiles under way: the unit, the compiler, the token it holds,
    // and whether it runs on this script's own job.
    let mut running: Vec<(usize, Child, Option<u8>, bool)> = Vec::new();
    let mut own_job_free = true;
    let mut next = 0;
    loop {
        while next < todo.len() {
            let own = own_job_free;
            let mut token = None;
            if !own {
                if let Some(jobserver) = jobserver.as_mut() {
                    match jobserver.acquire() {
                        Some(t) => token = Some(t),
                        None => break,
                    }
                }
            }
            match start_compile(cxx, flags, &units[todo[next]]) {
                Ok(child) => running.push((todo[next], child, token, own)),
                Err(e) => {
                    if let (Some(t), Some(jobserver)) = (token, jobserver.as_mut()) {
                        jobserver.release(t);
                    }
                    while let Some((_, mut child, token, _)) = running.pop() {
                        let _ = child.kill();
                        let _ = child.wait();
                        if let (Some(t), Some(jobserver)) = (token, jobserver.as_mut()) {
                            jobserver.release(t);
                        }
                    }
                    fail(&cxx.cannot_start(&e));
                }
            }
            own_job_free = false;
            next += 1;
        }
        if running.is_empty() {
            break;
        }
        let mut ended = false;
        let mut i = 0;
        while i < running.len() {
            let status = match running[i].1.try_wait() {
                Ok(None) => {
                    i += 1;
                    continue;
                }
                Ok(Some(status)) => Ok(status),
                Err(e) => Err(e),
            };
            let (u, _, token, own) = running.swap_remove(i);
            if let (Some(t), Some(jobserver)) = (token, jobserver.as_mut()) {
                jobserver.release(t);
            }
            own_job_free |= own;
            outcomes[u] = Some(finish_compile(&units[u], status, &command_line));
            ended = true;
        }
        if !ended {
            std::thread::sleep(std::time::Duration::from_millis(2));
        }
    }
    // The distinct texts of the compiler: warnings, and errors with the
    // first unit that gave each and how many did.
    let mut warnings: Vec<String> = Vec::new();
    let mut errors: Vec<String> = Vec::new();
    let mut refused_first: Vec<String> = Vec::new();
    let mut refused_count: Vec<usize> = Vec::new();
    let mut failures = String::new();
    let compiled = todo.len();
    for u in 0..units.len() {
        match outcomes[u].take() {
            Some(Compiled::Built(text))
                if !text.is_empty() && index_of(&warnings, &text).is_none() =>
            {
                warnings.push(text);
            }
            None | Some(Compiled::Built(_)) => {}
            Some(Compiled::Refused(text)) => match index_of(&errors, &text) {
                Some(i) => refused_count[i] += 1,
                None => {
                    errors.push(text);
                    refused_first.push(describe(&units[u]));
                    refused_count.push(1);
                }
            },
            Some(Compiled::Failed(message)) => add_failure(&mut failures, &message),
        }
    }
    for text in &warnings {
        // One warning line per line of text, as `cc` gives them.
        let bytes = text.as_bytes();
        let (mut start, mut i) = (0, 0);
        while i <= bytes.len() {
            if i == bytes.len() || bytes[i] == b'\n' {
                if i > start {
                    cargo_line(lines, &format!("warning={}", &text[start..i]));
                }
                start = i + 1;
            }
            i += 1;
        }
    }
    for i in 0..errors.len() {
        let message = if refused_count[i] == 1 {
            format!("compiling {} failed:\n{}", refused_first[i], errors[i])
        } else {
            format!(
                "compiling the C++ library failed, with the same output for {} of its {} \
                 units; the compiler and flags: {}\n{}",
                refused_count[i], compiled, command_line, errors[i]
            )
        };
        add_failure(&mut failures, &message);
    }
    if !failures.is_empty() {
        fail(&failures);
    }
    let mut objects = Vec::new();
    for unit in units {
        objects.push(unit.object.clone());
    }
    objects
}

/// "the C++ sources layer/a.cc, layer/b.cc" of a unit, for a message.
fn describe(unit: &Unit) -> String {
    let mut text = String::from("the C++ sources");
    let mut first = true;
    for source in &unit.sources {
        text.push_str(if first { " " } else { ", " });
        first = false;
        if let Some(dir) = source.parent().and_then(|d| d.file_name()) {
            text.push_str(&dir.to_string_lossy());
            text.push('/');
        }
        if let Some(name) = source.file_name() {
            text.push_str(&name.to_string_lossy());
        }
    }
    text
}

/// The position of `text` in `texts`.
fn index_of(texts: &[String], text: &str) -> Option<usize> {
    let mut i = 0;
    while i < texts.len() {
        if texts[i] == text {
            return Some(i);
        }
        i += 1;
    }
    None
}

fn add_failure(failures: &mut String, message: &str) {
    if !failures.is_empty() {
        failures.push('\n');
    }
    failures.push_str(message);
}

/// Starts checking whether the compiler accepts `flag`, on an empty source:
/// `/dev/null` where there is one, a path that a compiler cache finds again
/// from any target folder.
/// A compiler that cannot be started fails the build here, with one message.
fn start_probe(cxx: &Tool, obj_dir: &Path, flag: &str) -> std::io::Result<Child> {
    let source = if cfg!(unix) {
        PathBuf::from("/dev/null")
    } else {
        obj_dir.join("probe.cc")
    };
    if !cfg!(unix) && fs::metadata(&source).is_err() {
        fs::write(&source, "")?;
    }
    let mut cmd = cxx.command();
    cmd.arg(flag)
        .arg("-fsyntax-only")
        .arg("-x")
        .arg("c++")
        .arg(&source)
        .stdin(Stdio::null())
        .stdout(Stdio::null())
        .stderr(Stdio::null());
    match cmd.spawn() {
        Ok(child) => Ok(child),
        Err(e) => fail(&cxx.cannot_start(&e)),
    }
}

/// Starts compiling `unit`, its output to its log, and returns the
/// compiler's process. The unit is the compiler's input file, its last
/// source, with the others given as `-include`s: the command names only
/// files of the sources and the object, so that a compiler cache (`ccache`,
/// `sccache`) finds the same compile in another target folder or profile,
/// where a generated file under `OUT_DIR` would differ in its path.
fn start_compile(cxx: &Tool, flags: &[String], unit: &Unit) -> std::io::Result<Child> {
    let _ = fs::remove_file(unit.object.with_extension("cmd"));
    let log = fs::File::create(unit.object.with_extension("log"))?;
    let log_too = log.try_clone()?;
    let mut cmd = cxx.command();
    for f in flags {
        cmd.arg(f);
    }
    cmd.arg("-MMD")
        .arg("-MF")
        .arg(unit.object.with_extension("d"));
    let last = unit.sources.len() - 1;
    for source in &unit.sources[..last] {
        cmd.arg("-include").arg(source);
    }
    cmd.arg("-c")
        .arg(&unit.sources[last])
        .arg("-o")
        .arg(&unit.object)
        .stdin(Stdio::null())
        .stdout(Stdio::from(log))
        .stderr(Stdio::from(log_too));
    cmd.spawn()
}

/// How the compile of a unit ended.
enum Compiled {
    /// Compiled, with what the compiler printed (its warnings).
    Built(String),
    /// The compiler failed, and printed this.
    Refused(String),
    /// The build script failed: the whole message.
    Failed(String),
}

/// What the stamp of a unit's object holds: the command line and the
/// sources, which the object is up to date with.
fn stamp_text(unit: &Unit, command_line: &str) -> String {
    let mut text = String::from(command_line);
    for source in &unit.sources {
        text.push('\n');
        text.push_str(&source.to_string_lossy());
    }
    text
}

/// The end of the compile of `unit`, with the compiler's exit `status`; on
/// success records its command line.
fn finish_compile(
    unit: &Unit,
    status: std::io::Result<std::process::ExitStatus>,
    command_line: &str,
) -> Compiled {
    let status = match status {
        Ok(status) => status,
        Err(e) => return Compiled::Failed(format!("compiling {} failed: {}", describe(unit), e)),
    };
    let text = match fs::read(unit.object.with_extension("log")) {
        Ok(bytes) => String::from_utf8_lossy(&bytes).into_owned(),
        Err(_) => String::new(),
    };
    if !status.success() {
        return Compiled::Refused(text);
    }
    let stamp = unit.object.with_extension("cmd");
    match fs::write(&stamp, stamp_text(unit, command_line)) {
        Ok(()) => Compiled::Built(text),
        Err(e) => Compiled::Failed(format!("cannot write {}: {}", stamp.display(), e)),
    }
}

/// True when the object of `unit` was made by the same command line from
/// the same sources and no file it depends on (per the compiler's
/// dependency file) is newer than it.
fn up_to_date(unit: &Unit, command_line: &str) -> bool {
    let built = match fs::metadata(&unit.object).and_then(|m| m.modified()) {
        Ok(t) => t,
        Err(_) => return false,
    };
    match fs::read_to_string(unit.object.with_extension("cmd")) {
        Ok(s) if s == stamp_text(unit, command_line) => {}
        _ => return false,
    }
    let deps = match fs::read_to_string(unit.object.with_extension("d")) {
        Ok(d) => d,
        Err(_) => return false,
    };
    // `object: dep dep \` lines; a dependency that cannot be read (a path
    // with spaces split apart, a removed header) means recompiling.
    let mut first = true;
    for word in deps.split_whitespace() {
        if word == "\\" {
            continue;
        }
        if first {
            if word.as_bytes().last() != Some(&b':') {
                return false;
            }
            first = false;
            continue;
        }
        match fs::metadata(word).and_then(|m| m.modified()) {
            Ok(t) if t <= built => {}
            _ => return false,
        }
    }
    !first
}

/// A client of cargo's jobserver, GNU make's protocol: `CARGO_MAKEFLAGS`
/// names a pipe, `--jobserver-auth=R,W` (its two descriptors, inherited) or
/// `--jobserver-auth=fifo:PATH`, that holds one byte per free job; reading a
/// byte takes a job, writing it back returns it. The script itself runs on
/// the job cargo took for it. The pipe is opened anew, not blocking (a
/// descriptor through `/proc/self/fd`), so that taking a job never waits
/// and never changes the descriptor that cargo and rustc share: that needs
/// Linux; elsewhere there is no client, and the units all run at once.
struct Jobserver {
    pipe: fs::File,
}

impl Jobserver {
    #[cfg(target_os = "linux")]
    fn from_env() -> Option<Jobserver> {
        use std::os::unix::fs::{FileTypeExt, OpenOptionsExt};
        let makeflags = env::var("CARGO_MAKEFLAGS").ok()?;
        let mut auth = "";
        for word in makeflags.split_ascii_whitespace() {
            // The last one counts; make before 4.2 wrote `--jobserver-fds`.
            if let Some(value) = word.strip_prefix("--jobserver-auth=") {
                auth = value;
            } else if let Some(value) = word.strip_prefix("--jobserver-fds=") {
                auth = value;
            }
        }
        let path = match auth.strip_prefix("fifo:") {
            Some(path) => PathBuf::from(path),
            None => {
                let bytes = auth.as_bytes();
                let mut comma = 0;
                while comma < bytes.len() && bytes[comma] != b',' {
                    comma += 1;
                }
                let read = parse_count(&auth[..comma])?;
                parse_count(auth.get(comma + 1..)?)?;
                PathBuf::from(format!("/proc/self/fd/{}", read))
            }
        };
        // Only a pipe: a descriptor that was not inherited may be another file.
        if !fs::metadata(&path).ok()?.file_type().is_fifo() {
            return None;
        }
        const O_NONBLOCK: i32 = 0o4000;
        let pipe = fs::OpenOptions::new()
            .read(true)
            .write(true)
            .custom_flags(O_NONBLOCK)
            .open(&path)
            .ok()?;
        Some(Jobserver { pipe })
    }

    #[cfg(not(target_os = "linux"))]
    fn from_env() -> Option<Jobserver> {
        None
    }

    /// A job's token, if one is free now.
    fn acquire(&mut self) -> Option<u8> {
        use std::io::Read;
        let mut token = [0u8; 1];
        match self.pipe.read(&mut token) {
            Ok(1) => Some(token[0]),
            _ => None,
        }
    }

    /// Gives back a token that `acquire` returned.
    fn release(&mut self, token: u8) {
        use std::io::Write;
        let _ = self.pipe.write(&[token]);
    }
}

fn fail(message: &str) -> ! {
    eprintln!("error: {}", message);
    std::process::exit(1);
}
