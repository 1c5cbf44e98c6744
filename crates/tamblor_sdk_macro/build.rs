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
//! Build-script lines use the single-colon `cargo:` form that every supported
//! cargo reads.

use std::env;
use std::ffi::OsString;
use std::fs;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};
use std::time::SystemTime;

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

fn main() {
    let manifest_dir = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    let target = env::var("TARGET").unwrap_or_default();
    let src_root = manifest_dir.join("..").join("..").join("src");
    let src_root = fs::canonicalize(&src_root).unwrap_or_else(|e| {
        fail(&format!(
            "the C++ sources were not found at {} ({}); the crate must stay inside its repository",
            src_root.display(),
            e
        ))
    });

    let cxx = tool_env("CXX", &target).unwrap_or_else(|| OsString::from("c++"));
    let ar = tool_env("AR", &target).unwrap_or_else(|| OsString::from("ar"));
    let user_flags: Vec<String> = tool_env("CXXFLAGS", &target)
        .map(|f| f.to_string_lossy().split_whitespace().map(String::from).collect())
        .unwrap_or_default();
    for var in ["CXX", "CXXFLAGS", "AR"] {
        println!("cargo:rerun-if-env-changed={}", var);
        println!("cargo:rerun-if-env-changed={}_{}", var, target);
        println!("cargo:rerun-if-env-changed={}_{}", var, target.replace('-', "_"));
    }
    println!("cargo:rerun-if-env-changed=TAMBLOR_CXX_STDLIB");

    let sources = collect_sources(&src_root);

    let mut flags: Vec<String> = vec![
        "-std=c++20".into(),
        "-fPIC".into(),
        "-DNDEBUG".into(),
        format!("-I{}", src_root.display()),
    ];
    flags.push(opt_flag(&env::var("OPT_LEVEL").unwrap_or_else(|_| "0".into())).into());
    if let Some(g) = debug_flag(&env::var("DEBUG").unwrap_or_default()) {
        flags.push(g.into());
    }
    flags.extend(user_flags);

    let obj_dir = out_dir.join("obj");
    fs::create_dir_all(&obj_dir)
        .unwrap_or_else(|e| fail(&format!("cannot create {}: {}", obj_dir.display(), e)));
    let jobs: usize = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse().ok())
        .unwrap_or(1);
    let units = write_units(&sources, jobs.max(1), &obj_dir);
    let objects = compile_all(&cxx, &flags, &units);

    let archive = out_dir.join(format!("lib{}.a", LIBRARY));
    let _ = fs::remove_file(&archive);
    let mut cmd = Command::new(&ar);
    cmd.arg("crs").arg(&archive).args(&objects);
    run(&mut cmd, "archiving the C++ library");

    println!("cargo:rustc-link-search=native={}", out_dir.display());
    println!("cargo:rustc-link-lib=static={}", LIBRARY);
    match cxx_stdlib(&target) {
        Some(lib) if lib.contains('=') => println!("cargo:rustc-link-lib={}", lib),
        Some(lib) => println!("cargo:rustc-link-lib=dylib={}", lib),
        None => {}
    }
}

/// `VAR_<target>` (as given or with underscores), then `VAR`; empty counts as unset.
fn tool_env(var: &str, target: &str) -> Option<OsString> {
    let names = [
        format!("{}_{}", var, target),
        format!("{}_{}", var, target.replace('-', "_")),
        var.to_string(),
    ];
    names
        .iter()
        .filter_map(env::var_os)
        .find(|v| !v.is_empty())
}

fn cxx_stdlib(target: &str) -> Option<String> {
    match env::var("TAMBLOR_CXX_STDLIB") {
        Ok(v) if v == "none" => None,
        Ok(v) if !v.is_empty() => Some(v),
        _ if target.contains("apple") || target.contains("freebsd") || target.contains("openbsd") => {
            Some("c++".into())
        }
        _ => Some("stdc++".into()),
    }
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
        let mut files: Vec<PathBuf> = entries.filter_map(|e| e.ok()).map(|e| e.path()).collect();
        files.sort();
        for path in files {
            let ext = path.extension().and_then(|e| e.to_str()).unwrap_or("");
            if ext != "cc" && ext != "h" {
                continue;
            }
            println!("cargo:rerun-if-changed={}", path.display());
            let name = path.file_name().and_then(|n| n.to_str()).unwrap_or("");
            let linked = !NOT_LINKED
                .iter()
                .any(|skip| *skip == format!("{}/{}", layer, name));
            if ext == "cc" && linked {
                sources.push(path);
            }
        }
    }
    sources
}

/// Splits the sources into at most `jobs` units of about equal weight
/// (heaviest first, each to the lightest unit so far) and writes each unit's
/// file,
/// `unit_<n>.cc`, which includes its sources in their sorted order. A file is
/// rewritten only when its text changes, so an unchanged unit stays up to
/// date. Returns the unit files.
fn write_units(sources: &[PathBuf], jobs: usize, obj_dir: &Path) -> Vec<PathBuf> {
    let count = jobs.min(sources.len()).max(1);
    // A source's size, plus what the headers it includes cost when it is
    // compiled alone, about as much as 16 KB of code: without that, many
    // small sources would pile up in one unit.
    let weight = |p: &PathBuf| fs::metadata(p).map(|m| m.len()).unwrap_or(0) + 16 * 1024;
    let mut order: Vec<usize> = (0..sources.len()).collect();
    order.sort_by_key(|&i| std::cmp::Reverse(weight(&sources[i])));
    let mut members: Vec<Vec<usize>> = vec![Vec::new(); count];
    let mut loads = vec![0u64; count];
    for i in order {
        let lightest = (0..count).min_by_key(|&u| (loads[u], u)).unwrap();
        loads[lightest] += weight(&sources[i]);
        members[lightest].push(i);
    }
    let mut units = Vec::new();
    for (n, mut unit) in members.into_iter().enumerate() {
        unit.sort();
        let mut text = String::from("// Generated by build.rs: one compilation unit of the library.\n");
        for i in unit {
            let path = sources[i].display().to_string();
            text.push_str(&format!("#include \"{}\"\n", path.replace('\\', "\\\\")));
        }
        let file = obj_dir.join(format!("unit_{}.cc", n));
        if fs::read_to_string(&file).ok().as_deref() != Some(text.as_str()) {
            fs::write(&file, text)
                .unwrap_or_else(|e| fail(&format!("cannot write {}: {}", file.display(), e)));
        }
        units.push(file);
    }
    units
}

/// Compiles the units that are out of date, all at once (there are no more
/// of them than jobs), and returns the objects of all units.
fn compile_all(cxx: &OsString, flags: &[String], units: &[PathBuf]) -> Vec<PathBuf> {
    let mut running: Vec<(&PathBuf, Child, String)> = Vec::new();
    let mut failures = Vec::new();
    for unit in units {
        match start_compile(cxx, flags, unit) {
            Ok(Some((child, command_line))) => running.push((unit, child, command_line)),
            Ok(None) => {}
            Err(message) => failures.push(message),
        }
    }
    for (unit, child, command_line) in running {
        if let Err(message) = finish_compile(unit, child, &command_line) {
            failures.push(message);
        }
    }
    if !failures.is_empty() {
        fail(&failures.join("\n"));
    }
    units.iter().map(|u| u.with_extension("o")).collect()
}

/// Starts compiling `unit` unless its object was made by the same command
/// line from dependencies no newer than it. Returns the compiler's process
/// and the command line to record when it succeeds.
fn start_compile(
    cxx: &OsString,
    flags: &[String],
    unit: &Path,
) -> Result<Option<(Child, String)>, String> {
    let object = unit.with_extension("o");
    let depfile = unit.with_extension("d");
    let stamp = unit.with_extension("cmd");
    let mut command_line = format!("{:?}", cxx);
    for f in flags {
        command_line.push(' ');
        command_line.push_str(f);
    }
    if up_to_date(&object, &depfile, &stamp, &command_line) {
        return Ok(None);
    }
    let _ = fs::remove_file(&stamp);
    let child = Command::new(cxx)
        .args(flags)
        .arg("-MMD")
        .arg("-MF")
        .arg(&depfile)
        .arg("-c")
        .arg(unit)
        .arg("-o")
        .arg(&object)
        .stdin(Stdio::null())
        .stdout(Stdio::piped())
        .stderr(Stdio::piped())
        .spawn()
        .map_err(|e| {
            format!(
                "cannot run the C++ compiler {:?}: {} (set CXX to choose one)",
                cxx, e
            )
        })?;
    Ok(Some((child, command_line)))
}

/// Waits for the compile of `unit`; on success records its command line.
fn finish_compile(unit: &Path, child: Child, command_line: &str) -> Result<(), String> {
    let output = child
        .wait_with_output()
        .map_err(|e| format!("compiling {} failed: {}", unit.display(), e))?;
    if !output.status.success() {
        return Err(format!(
            "compiling {} failed:\n{}{}",
            unit.display(),
            String::from_utf8_lossy(&output.stdout),
            String::from_utf8_lossy(&output.stderr)
        ));
    }
    let stamp = unit.with_extension("cmd");
    fs::write(&stamp, command_line).map_err(|e| format!("cannot write {}: {}", stamp.display(), e))
}

fn mtime(path: &Path) -> Option<SystemTime> {
    fs::metadata(path).and_then(|m| m.modified()).ok()
}

/// True when the object was made by the same command line and no file it
/// depends on (per the compiler's dependency file) is newer than it.
fn up_to_date(object: &Path, depfile: &Path, stamp: &Path, command_line: &str) -> bool {
    let built = match mtime(object) {
        Some(t) => t,
        None => return false,
    };
    match fs::read_to_string(stamp) {
        Ok(s) if s == command_line => {}
        _ => return false,
    }
    let deps = match fs::read_to_string(depfile) {
        Ok(d) => d,
        Err(_) => return false,
    };
    // `object: dep dep \` lines; a dependency that cannot be read (a path
    // with spaces split apart, a removed header) means recompiling.
    let mut words = deps.split_whitespace().filter(|w| *w != "\\");
    let first_dep_follows = words.next().map_or(false, |w| w.ends_with(':'));
    if !first_dep_follows {
        return false;
    }
    words.all(|dep| mtime(Path::new(dep)).map_or(false, |t| t <= built))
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
