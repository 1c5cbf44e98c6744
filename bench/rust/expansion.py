#!/usr/bin/env python3
"""In-compiler expansion cost of #[invocation_handler], against two baselines.

Two generated crates: one handler whose body holds about 100,000 tokens, and
1,000 small handlers in 1,000 modules. Each is checked with five attributes
of the same name: none (the attribute line left out), identity_macro
(returns the item unchanged), floor (fixed_output_macro: the item unchanged
and the same `invoke` as ours, lexed from text in one call: what emitting
the wrapper costs the compiler), ours (tamblor_sdk_macro) and syn_baseline
(parses a syn::ItemFn and prints it back). The figure is the
nightly compiler's `-Z time-passes` `expand_crate` time; the runs of all
variants are interleaved, and the medians and the ratios ours / identity and
ours / syn are printed at the end.

The crates are only checked (`--profile=check`): expansion happens before
code generation, and the 1,000 handlers each export `invoke`, which a linked
crate could not hold. The macros are built as cargo builds them by default
for a module author, unoptimised.

With --macro-opt-level N, every macro and its build script are built at that
optimisation level (cargo's build-override), as a module author can ask for.
With --json FILE, every run's figures are also written to FILE.

Usage: expansion.py [--runs N] [--work DIR] [--body-tokens N] [--handlers N]
                    [--macro-opt-level N] [--json FILE]
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(HERE))
from gen_large_source import body_statements  # noqa: E402

MACROS = {
    "ours": os.path.join(REPO, "crates", "tamblor_sdk_macro"),
    "identity": os.path.join(HERE, "identity_macro"),
    "syn": os.path.join(HERE, "syn_baseline"),
    "floor": os.path.join(HERE, "fixed_output_macro"),
}
VARIANTS = ["none", "identity", "floor", "ours", "syn"]

MEMORY = """
pub mod memory {
    pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> {
        Vec::new()
    }
    pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> {
        Err(())
    }
}
"""

HEADER = "#![allow(unused, dead_code, unused_imports)]\n"

TOKEN = re.compile(
    r"""[A-Za-z_][A-Za-z0-9_]*|[0-9][A-Za-z0-9_]*|"(?:[^"\\]|\\.)*"|'[a-z]+|[^\sA-Za-z0-9_]""")


def count_token_trees(text):
    """Token trees at every depth: leaves and groups (a closing delimiter
    belongs to its group's opening one). Multi-character punctuation counts
    one per character, as the compiler hands it to a macro."""
    return sum(1 for t in TOKEN.findall(text) if t not in ")]}")


def big_body(target_tokens):
    """Ordinary statements, some in nested blocks, until the body holds about
    `target_tokens` token trees."""
    lines = ["    let mut acc: u64 = input.len() as u64;"]
    tokens = count_token_trees(lines[0])
    i = 0
    while tokens < target_tokens:
        stmt = body_statements(i)
        for s in stmt:
            tokens += count_token_trees(s)
        lines.extend(stmt)
        i += 1
    lines.append("    format!(\"{}\", acc)")
    return "\n".join(lines), tokens


def big_crate(attr, body):
    return (HEADER + MEMORY + "\nuse memory as _;\n\n" + attr +
            "fn big_handler(input: String) -> String {\n" + body + "\n}\n")


def many_crate(attr, handlers):
    out = [HEADER, MEMORY]
    for i in range(handlers):
        out.append(f"""
pub mod m{i} {{
    use super::memory;

    {attr}fn handler_{i}(input: String) -> String {{
        let mut text = input;
        text.push_str("{i}");
        text
    }}
}}
""")
    return "".join(out)


def write_crate(root, name, variant, source):
    path = os.path.join(root, name)
    os.makedirs(os.path.join(path, "src"), exist_ok=True)
    macro = MACROS.get(variant)
    dependency = ""
    if macro:
        package = "" if variant == "ours" else f', package = "{os.path.basename(macro)}"'
        dependency = f'tamblor_sdk_macro = {{ path = "{macro}"{package} }}\n'
    with open(os.path.join(path, "Cargo.toml"), "w") as f:
        f.write(f"""[package]
name = "{name}"
version = "0.1.0"
edition = "2021"
publish = false

[lib]
path = "src/lib.rs"

[dependencies]
{dependency}
[workspace]
""")
    with open(os.path.join(path, "src", "lib.rs"), "w") as f:
        f.write(source)
    return path


EXPAND = re.compile(r"time:\s+([0-9.]+);.*\sexpand_crate$")


def expand_time(crate, target_dir, env):
    """One check of the crate's own code; the expand_crate seconds."""
    os.utime(os.path.join(crate, "src", "lib.rs"))
    result = subprocess.run(
        ["cargo", "+nightly", "rustc", "--quiet", "--offline", "--profile=check", "--lib",
         "--manifest-path", os.path.join(crate, "Cargo.toml"), "--target-dir", target_dir,
         "--", "-Z", "time-passes"],
        cwd=HERE, env=env, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"checking {crate} failed:\n{result.stderr[-4000:]}")
    for line in result.stderr.splitlines():
        m = EXPAND.search(line.strip())
        if m:
            return float(m.group(1))
    sys.exit(f"no expand_crate figure in the output of {crate}:\n{result.stderr[-2000:]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--work", default=os.path.join(REPO, "build", "bench", "expansion"))
    parser.add_argument("--body-tokens", type=int, default=100_000)
    parser.add_argument("--handlers", type=int, default=1000)
    parser.add_argument("--macro-opt-level", default=None)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    crates_dir = os.path.join(work, "crates")
    shutil.rmtree(crates_dir, ignore_errors=True)
    target_dir = os.path.join(work, "target")
    # Debian's proc-macro2 turns on unstable proc_macro features when it sees a
    # nightly compiler, and today's nightly no longer has them; an empty
    # allow-features list keeps it on its stable code, as on a stable compiler.
    env = dict(os.environ, CARGO_INCREMENTAL="0", RUSTFLAGS="-Zallow-features=")
    if args.macro_opt_level is not None:
        env["CARGO_PROFILE_DEV_BUILD_OVERRIDE_OPT_LEVEL"] = args.macro_opt_level
        target_dir += "-opt" + args.macro_opt_level

    body, body_tokens = big_body(args.body_tokens)
    suites = [
        (f"one handler, {body_tokens} body tokens", "big",
         lambda attr: big_crate(attr, body)),
        (f"{args.handlers} handlers in {args.handlers} modules", "many",
         lambda attr: many_crate(attr, args.handlers)),
    ]
    crates = {}
    for _, key, make in suites:
        for variant in VARIANTS:
            attr = "" if variant == "none" else "#[tamblor_sdk_macro::invocation_handler]\n"
            crates[key, variant] = write_crate(crates_dir, f"bench_{key}_{variant}", variant,
                                               make(attr))

    version = subprocess.run(["rustc", "+nightly", "--version"], capture_output=True,
                             text=True).stdout.strip()
    level = args.macro_opt_level or "cargo's default (0)"
    print(f"{version}; macros built at opt-level {level}")
    print(f"{os.cpu_count()} cores; {args.runs} runs per variant, interleaved;"
          f" load average {os.getloadavg()[0]:.1f}")
    # A first check builds the macros and their dependencies; not counted.
    for crate in crates.values():
        expand_time(crate, target_dir, env)

    times = {k: [] for k in crates}
    for _ in range(args.runs):
        for k, crate in crates.items():
            times[k].append(expand_time(crate, target_dir, env))

    for title, key, _ in suites:
        med = {v: statistics.median(times[key, v]) * 1000 for v in VARIANTS}
        print(f"\n{title}: expand_crate, median ms (min..max)")
        for v in VARIANTS:
            runs = [t * 1000 for t in times[key, v]]
            print(f"  {v:9} {med[v]:8.1f}   ({min(runs):.1f}..{max(runs):.1f})")
        print(f"  ours / identity = {med['ours'] / med['identity']:.2f}"
              f"   (floor / identity = {med['floor'] / med['identity']:.2f})")
        print(f"  ours / syn      = {med['ours'] / med['syn']:.2f}")

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"compiler": version, "cores": os.cpu_count(), "runs": args.runs,
                       "suites": {key: {"title": title,
                                        "seconds": {v: times[key, v] for v in VARIANTS}}
                                  for title, key, _ in suites}}, f, indent=1)


if __name__ == "__main__":
    main()
