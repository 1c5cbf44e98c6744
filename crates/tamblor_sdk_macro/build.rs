//! Compiles the C++ library that does the macro's work and links it into the
//! proc-macro crate. Only the system C++ compiler and archiver are used: no
//! CMake, no network.
//!
//! Environment: `CXX` (default `c++`), `CXXFLAGS` (appended last, so they can
//! override anything here), `AR` (default `ar`), each also as `<VAR>_<target>`;
//! `TAMBLOR_CXX_STDLIB` picks the C++ runtime to link (`stdc++`, `c++`, a
//! `static=` form, or `none`). Cargo's `OPT_LEVEL`, `DEBUG` and `NUM_JOBS`
//! choose the optimisation, the debug info and the number of parallel
//! compiles.
//!
//! The sources are compiled as `NUM_JOBS` units at most, each unit a
//! generated file that includes a share of the sources, all units at once.
//! The standard headers and the templates of the syntax nodes then cost once
//! per unit instead of once per source, which makes a build with few jobs
//! several times faster; with as many jobs as sources, every source is a unit
//! of its own.
//!
//! This script is compiled before anything else of the crate, unoptimised,
//! so it is written with plain loops and few generic calls: every closure,
//! iterator adaptor and sort it instantiates lengthens every cold build.
//!
//! Build-script lines use the single-colon `cargo:` form that every supported
//! cargo reads.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};

/// The source folders of the library, relative to the repository's `src`.
const LAYERS: &[&str] = &[
    "tokens",
    "syntax",
    "lib",
    "macro_attr_parser",
    "macro_input_parser",
    "ffi",
];

/// Sources of those folders that the macro never links (they serve the
/// command-line tool and the tests), relative to `src`: compiling them would
/// only lengthen the build.
const NOT_LINKED: &[&str] = &["tokens/printer.cc"];

const LIBRARY: &str = "tamblor_core";

/// GCC's flag for folding calls of std::move, std::forward and the like.
const FOLD_FLAG: &str = "-ffold-simple-inlines";

fn main() {
    let manifest_dir = match env::var_os("CARGO_MANIFEST_DIR") {
        Some(dir) => PathBuf::from(dir),
        None => fail("CARGO_MANIFEST_DIR is not set"),
    };
    let out_dir = match env::var_os("OUT_DIR") {
        Some(dir) => PathBuf::from(dir),
        None => fail("OUT_DIR is not set"),
    };
    let target = env::var("TARGET").unwrap_or_default();
    let src_root = manifest_dir.join("..").join("..").join("src");
    let src_root = match fs::canonicalize(&src_root) {
        Ok(root) => root,
        Err(e) => fail(&format!(
            "the C++ sources were not found at {} ({}); the crate must stay inside its repository",
            src_root.display(),
            e
        )),
    };

    let cxx = tool_env("CXX", &target).unwrap_or_else(|| OsString::from("c++"));
    let ar = tool_env("AR", &target).unwrap_or_else(|| OsString::from("ar"));
    let mut user_flags: Vec<String> = Vec::new();
    if let Some(f) = tool_env("CXXFLAGS", &target) {
        for flag in f.to_string_lossy().split_whitespace() {
            user_flags.push(flag.to_string());
        }
    }
    let target_underscored = underscored(&target);
    for var in ["CXX", "CXXFLAGS", "AR"] {
        println!("cargo:rerun-if-env-changed={}", var);
        println!("cargo:rerun-if-env-changed={}_{}", var, target);
        println!("cargo:rerun-if-env-changed={}_{}", var, target_underscored);
    }
    println!("cargo:rerun-if-env-changed=TAMBLOR_CXX_STDLIB");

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
        start_probe(&cxx, &obj_dir, FOLD_FLAG)
    } else {
        None
    };

    let sources = collect_sources(&src_root);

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
    if let Some(mut child) = probe {
        if let Ok(status) = child.wait() {
            if status.success() {
                flags.push(FOLD_FLAG.to_string());
            }
        }
    }
    flags.append(&mut user_flags);

    let jobs = parse_count(&env::var("NUM_JOBS").unwrap_or_default()).unwrap_or(1);
    let units = write_units(&sources, jobs.max(1), &obj_dir);
    let objects = compile_all(&cxx, &flags, &units);

    let archive = out_dir.join(format!("lib{}.a", LIBRARY));
    let _ = fs::remove_file(&archive);
    let mut cmd = Command::new(&ar);
    cmd.arg("crs").arg(&archive);
    for object in &objects {
        cmd.arg(object);
    }
    run(&mut cmd, "archiving the C++ library");

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={}", LIBRARY);
    match cxx_stdlib(&target) {
        Some(lib) if contains(&lib, "=") => println!("cargo:rustc-link-lib={}", lib),
        Some(lib) => println!("cargo:rustc-link-lib=dylib={}", lib),
        None => {}
    }
}

/// `VAR_<target>` (as given or with underscores), then `VAR`; empty counts as unset.
fn tool_env(var: &str, target: &str) -> Option<OsString> {
    let names = [
        format!("{}_{}", var, target),
        format!("{}_{}", var, underscored(target)),
        var.to_string(),
    ];
    for name in &names {
        if let Some(value) = env::var_os(name) {
            if !value.is_empty() {
                return Some(value);
            }
        }
    }
    None
}

fn cxx_stdlib(target: &str) -> Option<String> {
    match env::var("TAMBLOR_CXX_STDLIB") {
        Ok(v) if v == "none" => None,
        Ok(v) if !v.is_empty() => Some(v),
        _ if contains(target, "apple")
            || contains(target, "freebsd")
            || contains(target, "openbsd") =>
        {
            Some("c++".to_string())
        }
        _ => Some("stdc++".to_string()),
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

/// `text` with every `-` replaced by `_`.
fn underscored(text: &str) -> String {
    let mut out = String::with_capacity(text.len());
    for c in text.chars() {
        out.push(if c == '-' { '_' } else { c });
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

/// Every `.cc` of the layers that the macro links, sorted; tells cargo to
/// rerun when a folder, a source or a header changes (a folder's change
/// covers added files).
fn collect_sources(src_root: &Path) -> Vec<PathBuf> {
    let mut sources = Vec::new();
    for layer in LAYERS {
        let dir = src_root.join(layer);
        let entries = match fs::read_dir(&dir) {
            Ok(entries) => entries,
            Err(_) => {
                // Cargo counts a missing path as changed, so watch the parent,
                // which changes when the folder appears.
                println!("cargo:rerun-if-changed={}", src_root.display());
                continue;
            }
        };
        println!("cargo:rerun-if-changed={}", dir.display());
        let mut files: Vec<PathBuf> = Vec::new();
        let mut order: Vec<usize> = Vec::new();
        for entry in entries {
            if let Ok(entry) = entry {
                order.push(files.len());
                files.push(entry.path());
            }
        }
        insertion_sort(&mut order, &|a, b| files[a] < files[b]);
        for i in order {
            let path = &files[i];
            let ext = path.extension().and_then(|e| e.to_str()).unwrap_or("");
            if ext != "cc" && ext != "h" {
                continue;
            }
            println!("cargo:rerun-if-changed={}", path.display());
            let name = path.file_name().and_then(|n| n.to_str()).unwrap_or("");
            let relative = format!("{}/{}", layer, name);
            let mut linked = true;
            for skip in NOT_LINKED {
                if *skip == relative.as_str() {
                    linked = false;
                }
            }
            if ext == "cc" && linked {
                sources.push(path.clone());
            }
        }
    }
    sources
}

/// Splits the sources, in their sorted order, into at most `jobs` runs of
/// consecutive sources of about equal weight and writes each run's unit
/// file, `unit_<n>.cc`, which includes its sources. A layer's sources are
/// neighbours in that order, and a unit that holds one layer instantiates
/// that layer's templates once, where mixing the layers over the units made
/// every unit instantiate most of them: with 2 to 4 jobs, consecutive runs
/// compile about 10% faster. A file is rewritten only when its text changes,
/// so an unchanged unit stays up to date. Returns the unit files.
fn write_units(sources: &[PathBuf], jobs: usize, obj_dir: &Path) -> Vec<PathBuf> {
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
        let n = units.len();
        let mut text =
            String::from("// Generated by build.rs: one compilation unit of the library.\n");
        for source in &sources[begin..end] {
            text.push_str("#include \"");
            for c in source.display().to_string().chars() {
                if c == '\\' {
                    text.push('\\');
                }
                text.push(c);
            }
            text.push_str("\"\n");
        }
        begin = end;
        let file = obj_dir.join(format!("unit_{}.cc", n));
        let unchanged = match fs::read_to_string(&file) {
            Ok(old) => old == text,
            Err(_) => false,
        };
        if !unchanged {
            if let Err(e) = fs::write(&file, text) {
                fail(&format!("cannot write {}: {}", file.display(), e));
            }
        }
        units.push(file);
    }
    units
}

/// Compiles the units that are out of date, all at once (there are no more
/// of them than jobs), and returns the objects of all units.
fn compile_all(cxx: &OsString, flags: &[String], units: &[PathBuf]) -> Vec<PathBuf> {
    let mut command_line = format!("{:?}", cxx);
    for f in flags {
        command_line.push(' ');
        command_line.push_str(f);
    }
    let mut running: Vec<(&PathBuf, Child)> = Vec::new();
    let mut failures = String::new();
    for unit in units {
        if up_to_date(unit, &command_line) {
            continue;
        }
        match start_compile(cxx, flags, unit) {
            Ok(child) => running.push((unit, child)),
            Err(message) => add_failure(&mut failures, &message),
        }
    }
    for (unit, child) in running {
        if let Err(message) = finish_compile(unit, child, &command_line) {
            add_failure(&mut failures, &message);
        }
    }
    if !failures.is_empty() {
        fail(&failures);
    }
    let mut objects = Vec::new();
    for unit in units {
        objects.push(unit.with_extension("o"));
    }
    objects
}

fn add_failure(failures: &mut String, message: &str) {
    if !failures.is_empty() {
        failures.push('\n');
    }
    failures.push_str(message);
}

/// Starts checking whether the compiler accepts `flag`, on an empty source;
/// None when the compiler cannot be run (its compiles will say so).
fn start_probe(cxx: &OsString, obj_dir: &Path, flag: &str) -> Option<Child> {
    let source = obj_dir.join("probe.cc");
    if fs::metadata(&source).is_err() && fs::write(&source, "").is_err() {
        return None;
    }
    let mut cmd = Command::new(cxx);
    cmd.arg(flag)
        .arg("-fsyntax-only")
        .arg(&source)
        .stdin(Stdio::null())
        .stdout(Stdio::null())
        .stderr(Stdio::null());
    cmd.spawn().ok()
}

/// Starts compiling `unit` and returns the compiler's process.
fn start_compile(cxx: &OsString, flags: &[String], unit: &Path) -> Result<Child, String> {
    let _ = fs::remove_file(unit.with_extension("cmd"));
    let mut cmd = Command::new(cxx);
    for f in flags {
        cmd.arg(f);
    }
    cmd.arg("-MMD")
        .arg("-MF")
        .arg(unit.with_extension("d"))
        .arg("-c")
        .arg(unit)
        .arg("-o")
        .arg(unit.with_extension("o"))
        .stdin(Stdio::null())
        .stdout(Stdio::piped())
        .stderr(Stdio::piped());
    match cmd.spawn() {
        Ok(child) => Ok(child),
        Err(e) => Err(format!(
            "cannot run the C++ compiler {:?}: {} (set CXX to choose one)",
            cxx, e
        )),
    }
}

/// Waits for the compile of `unit`; on success records its command line.
fn finish_compile(unit: &Path, child: Child, command_line: &str) -> Result<(), String> {
    let output = match child.wait_with_output() {
        Ok(output) => output,
        Err(e) => return Err(format!("compiling {} failed: {}", unit.display(), e)),
    };
    if !output.status.success() {
        return Err(format!(
            "compiling {} failed:\n{}{}",
            unit.display(),
            String::from_utf8_lossy(&output.stdout),
            String::from_utf8_lossy(&output.stderr)
        ));
    }
    let stamp = unit.with_extension("cmd");
    match fs::write(&stamp, command_line) {
        Ok(()) => Ok(()),
        Err(e) => Err(format!("cannot write {}: {}", stamp.display(), e)),
    }
}

/// True when the object of `unit` was made by the same command line and no
/// file it depends on (per the compiler's dependency file) is newer than it.
fn up_to_date(unit: &Path, command_line: &str) -> bool {
    let built = match fs::metadata(unit.with_extension("o")).and_then(|m| m.modified()) {
        Ok(t) => t,
        Err(_) => return false,
    };
    match fs::read_to_string(unit.with_extension("cmd")) {
        Ok(s) if s == command_line => {}
        _ => return false,
    }
    let deps = match fs::read_to_string(unit.with_extension("d")) {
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

fn run(cmd: &mut Command, what: &str) {
    match cmd.output() {
        Ok(out) if out.status.success() => {}
        Ok(out) => fail(&format!(
            "{} failed: {:?}\n{}{}",
            what,
            cmd,
            String::from_utf8_lossy(&out.stdout),
            String::from_utf8_lossy(&out.stderr)
        )),
        Err(e) => fail(&format!(
            "{} failed: cannot run {:?}: {} (set AR to choose one)",
            what, cmd, e
        )),
    }
}

fn fail(message: &str) -> ! {
    eprintln!("error: {}", message);
    std::process::exit(1);
}
