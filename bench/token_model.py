#!/usr/bin/env python3
"""The token model's figures, each measured side by side with its baseline in
one run: medians of interleaved runs, with the machine's core count and load.

Figures (names for --only):
  tokens     memory a token: peak RSS of `tamblor-expand --tokens FILE` less
             the input's size, over the file's token trees, on a generated
             50 MiB file (bench/gen_large_source.py, 2,000 handlers)
  lexer      lexing speed, our lexer (bench/lexer_bench) against
             proc-macro2's fallback lexer (bench/rust/proc_macro2_lexer, built
             from Debian's librust-proc-macro2-dev), on the same files of the
             Debian crate corpus
  body       one handler with a 100 MiB body through `tamblor-expand --check`
             against the compiler's parse of the file
             (`rustc +nightly -Zparse-crate-root-only`): time and peak RSS
  cold       cold `cargo build` of the macro and the example module against
             the syn baseline, -j2 and all cores (bench/cold_build.sh), with
             the macros as path dependencies and then as registry packages
  expansion  cost per call inside the compiler: 1,000 handlers against the
             fixed-output floor, the 100,000-token handler against the
             identity macro (bench/expansion.sh)
  params     peak memory of the macro on a handler with a million parameters:
             inside the compiler (ours against the identity macro) and at the
             library's entry (bench/hostile_input_bench)
  file       a generated 50 MiB file with 2,000 handlers through
             `tamblor-expand` against the compiler's parse of it

Peak RSS is the kernel's count for the process and the children it waited
for (wait4), so no other tool stands between; times are wall times. The
binaries come from the CMake build directory (default build/default, built
here with the `default` preset when needed: tamblor-expand, lexer_bench,
hostile_input_bench); the compiler figures use the nightly toolchain and
Debian's syn, quote and proc-macro2 sources. Generated inputs (written anew
each run), the lexers' file lists and the figures with their commands
(results.json) stay in the work directory.

Usage: token_model.py [--only NAME]... [--runs N] [--build DIR] [--work DIR]
                      [--lexer-files LIST]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
RUST = os.path.join(HERE, "rust")
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, RUST)
import expansion  # noqa: E402  (the crate writer and the macros of the compiler figures)

CORPUS = "/usr/share/cargo/registry"
MIB = 1024 * 1024
GIB = 1024 * MIB
# Wall seconds of lexing a round of each lexer runs at the least (whole
# passes over the files), so that one pass's noise weighs less.
LEX_SECONDS = 2


# --- measuring ---------------------------------------------------------------

def measure(cmd, stdout=subprocess.DEVNULL, cwd=None, env=None, ok=(0,)):
    """Runs `cmd`; returns (wall seconds, peak RSS bytes, stderr text). Exits
    when its status is not in `ok`."""
    with tempfile.TemporaryFile() as err:
        t0 = time.monotonic()
        proc = subprocess.Popen(cmd, stdout=stdout, stderr=err, cwd=cwd, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - t0
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read().decode(errors="replace")
    if proc.returncode not in ok:
        sys.exit(f"{' '.join(cmd)}: exit status {proc.returncode}\n{text[-3000:]}")
    return wall, usage.ru_maxrss * 1024, text


def interleaved(runs, sides):
    """Runs each of `sides` (name -> function returning a dict of figures)
    once a round, `runs` rounds; returns name -> list of the dicts."""
    samples = {name: [] for name in sides}
    for _ in range(runs):
        for name, run in sides.items():
            samples[name].append(run())
    return samples


def median(samples, key):
    return statistics.median(s[key] for s in samples)


def spread(samples, key, scale=1.0, fmt="{:.2f}"):
    values = [s[key] * scale for s in samples]
    return (fmt + " ({}..{})").format(statistics.median(values), fmt.format(min(values)),
                                      fmt.format(max(values)))


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def nightly_rustc():
    """The nightly toolchain's rustc itself, not rustup's proxy, so that the
    peak memory and time are the compiler's."""
    path = subprocess.run(["rustup", "which", "rustc", "--toolchain", "nightly"],
                          capture_output=True, text=True, check=True).stdout.strip()
    version = subprocess.run([path, "--version"], capture_output=True, text=True,
                             check=True).stdout.strip()
    return path, version


def rustc_parse(rustc, path):
    """The compiler's own parse of one file: lexing and parsing the crate root
    (and dropping the syntax tree), no expansion, no analysis."""
    return [rustc, "-Zparse-crate-root-only", "--edition", "2021", "--crate-type", "lib", path]


def generate(ctx, name, *args):
    """Writes work/name with bench/gen_large_source.py, given its arguments
    but the output's path (which goes after a leading --body)."""
    path = os.path.join(ctx.work, name)
    flags = [a for a in args if a.startswith("--")]
    rest = [a for a in args if not a.startswith("--")]
    subprocess.run([sys.executable, os.path.join(HERE, "gen_large_source.py"), *flags, path,
                    *rest], check=True)
    return path


def large_file(ctx):
    """50 MiB of generated Rust with 2,000 handlers, written once a run."""
    if not ctx.large_file:
        ctx.large_file = generate(ctx, "large_50MiB_2000.rs", "50", "2000")
    return ctx.large_file


def count_token_trees(expand, path):
    """Token trees of the file as `--tokens` dumps them: one line a leaf
    (`ident`, `punct` one character each, `literal`) or a group (`group`,
    whose `end` line is not a tree). Refuses a dump with any other line, such
    as a literal spanning lines, which would make the count inexact."""
    kinds = {b"ident": 0, b"punct": 0, b"literal": 0, b"group": 0, b"end": 0}
    proc = subprocess.Popen([expand, "--tokens", path], stdout=subprocess.PIPE)
    for line in proc.stdout:
        word = line.lstrip(b" ").split(b" ", 1)[0].rstrip(b"\n")
        if word not in kinds:
            sys.exit(f"--tokens printed a line this count cannot read: {line[:200]!r}")
        kinds[word] += 1
    if proc.wait() != 0 or kinds[b"end"] != kinds[b"group"]:
        sys.exit(f"--tokens {path} failed or its groups do not match their ends")
    del kinds[b"end"]
    return {k.decode(): v for k, v in kinds.items()}


# --- the figures --------------------------------------------------------------

def figure_tokens(ctx, runs):
    path = large_file(ctx)
    size = os.path.getsize(path)
    kinds = count_token_trees(ctx.expand, path)
    tokens = sum(kinds.values())
    cmd = [ctx.expand, "--tokens", path]

    def run():
        wall, rss, _ = measure(cmd)
        return {"wall": wall, "rss": rss, "bytes_per_token": (rss - size) / tokens}

    s = interleaved(runs, {"ours": run})["ours"]
    print(f"  {os.path.basename(path)}: {size} bytes, {tokens} token trees "
          + ", ".join(f"{v} {k}" for k, v in kinds.items()))
    print(f"  --tokens >/dev/null: peak RSS MiB {spread(s, 'rss', 1 / MIB, '{:.0f}')},"
          f" wall s {spread(s, 'wall')}")
    b = median(s, "bytes_per_token")
    ctx.row("tokens", "memory a token (--tokens peak RSS less input, over token trees)",
            f"{b:.1f} B/token", "<= 24", " ".join(cmd) + " >/dev/null",
            input_bytes=size, tokens=tokens, kinds=kinds, peak_rss=median(s, "rss"),
            bytes_per_token=b, samples=s)


def corpus_files():
    """The .rs files of the crate corpus as lexer_bench walks it: regular files
    (symbolic links followed), directories named build, target and .git
    skipped."""
    out = []
    for root, dirs, files in os.walk(CORPUS):
        dirs[:] = sorted(d for d in dirs if d not in ("build", "target", ".git"))
        for name in sorted(files):
            path = os.path.join(root, name)
            if name.endswith(".rs") and os.path.isfile(path):
                out.append(path)
    return out


def rejected(stderr):
    return {line.split(": ", 2)[1]: line for line in stderr.splitlines()
            if line.startswith("rejected: ")}


def figure_lexer(ctx, runs):
    if ctx.lexer_files:
        with open(ctx.lexer_files) as f:
            files = [l.strip() for l in f if l.strip()]
    else:
        if not os.path.isdir(CORPUS):
            sys.exit(f"{CORPUS} is missing: install Debian's librust-*-dev packages")
        files = corpus_files()
    target = os.path.join(ctx.work, "target")
    subprocess.run(["cargo", "build", "--offline", "--quiet", "--release", "--manifest-path",
                    os.path.join(RUST, "proc_macro2_lexer", "Cargo.toml"), "--target-dir", target],
                   cwd=RUST, check=True)
    theirs = os.path.join(target, "release", "proc_macro2_lexer")
    ours = os.path.join(ctx.build, "bench", "lexer_bench")

    def write_list(name, paths):
        path = os.path.join(ctx.work, name)
        with open(path, "w") as f:
            f.writelines(p + "\n" for p in paths)
        return path

    def run_ours(listing):
        env = dict(os.environ, TAMBLOR_LEXER_FILES=listing)
        with tempfile.TemporaryFile() as out:
            _, _, err = measure([ours, "--benchmark_filter=^BM_LexCorpus/",
                                 f"--benchmark_min_time={LEX_SECONDS}",
                                 "--benchmark_format=json"], stdout=out, env=env)
            out.seek(0)
            b = json.load(out)["benchmarks"][0]
        return {"files": int(b["files"]), "bytes": int(b["bytes"]),
                "mb_s": b["bytes_per_second"] / 1e6, "rejected": rejected(err)}

    def run_theirs(listing, min_seconds=str(LEX_SECONDS)):
        with tempfile.TemporaryFile() as out:
            _, _, err = measure([theirs, listing, min_seconds], stdout=out)
            out.seek(0)
            r = json.load(out)
        return {"files": r["files"], "bytes": r["bytes"], "mb_s": r["bytes_per_second"] / 1e6,
                "rejected": rejected(err)}

    # Left out: every file that either lexer refuses, so both lex the same bytes.
    everything = write_list("lexer_all.txt", files)
    excluded = {**run_ours(everything)["rejected"], **run_theirs(everything, "0")["rejected"]}
    kept = write_list("lexer_files.txt", [p for p in files if p not in excluded])
    s = interleaved(runs, {"ours": lambda: run_ours(kept), "proc-macro2": lambda: run_theirs(kept)})
    for side in s.values():
        for sample in side:
            if (sample["files"], sample["bytes"]) != (s["ours"][0]["files"],
                                                      s["ours"][0]["bytes"]):
                sys.exit(f"the two lexers did not lex the same files: {sample}")
    ratio = median(s["ours"], "mb_s") / median(s["proc-macro2"], "mb_s")
    print(f"  {len(files)} files under {CORPUS if not ctx.lexer_files else ctx.lexer_files};"
          f" left out {len(excluded)}:")
    for line in excluded.values():
        print(f"    {line}")
    print(f"  lexed by both: {s['ours'][0]['files']} files, {s['ours'][0]['bytes']} bytes"
          f" (list: {kept})")
    for name, side in s.items():
        print(f"  {name:12} MB/s {spread(side, 'mb_s', fmt='{:.1f}')}")
    for side in s.values():
        for sample in side:
            del sample["rejected"]
    ctx.row("lexer", "lexing speed / proc-macro2 fallback (same files)",
            f"{ratio:.2f}x ({median(s['ours'], 'mb_s'):.1f} vs"
            f" {median(s['proc-macro2'], 'mb_s'):.1f} MB/s)", ">= 5x",
            f"TAMBLOR_LEXER_FILES={kept} {ours} --benchmark_filter=^BM_LexCorpus/"
            f" --benchmark_min_time={LEX_SECONDS}  vs  {theirs} {kept} {LEX_SECONDS}",
            excluded=sorted(excluded), files=s["ours"][0]["files"], bytes=s["ours"][0]["bytes"],
            ratio=ratio, samples=s)


def against_rustc(ctx, runs, path, ours_args):
    """Runs tamblor-expand with `ours_args` on `path` and the compiler's parse
    of it, interleaved; returns the samples and the commands."""
    ours = [ctx.expand, *ours_args, path]
    theirs = rustc_parse(ctx.rustc, path)

    def side(cmd):
        def run():
            wall, rss, _ = measure(cmd)
            return {"wall": wall, "rss": rss}
        return run

    s = interleaved(runs, {"ours": side(ours), "rustc": side(theirs)})
    size = os.path.getsize(path)
    print(f"  {os.path.basename(path)}: {size} bytes; {ctx.rustc_version}")
    for name, cmd in (("ours", ours), ("rustc", theirs)):
        print(f"  {name:5} wall s {spread(s[name], 'wall')}, peak RSS MiB"
              f" {spread(s[name], 'rss', 1 / MIB, '{:.0f}')}   {' '.join(cmd)}")
    figures = {
        "time_ratio": median(s["ours"], "wall") / median(s["rustc"], "wall"),
        "rss_ratio": median(s["ours"], "rss") / median(s["rustc"], "rss"),
        "rss_input": median(s["ours"], "rss") / size,
        "rustc_rss_input": median(s["rustc"], "rss") / size,
        "wall": median(s["ours"], "wall"), "rustc_wall": median(s["rustc"], "wall"),
        "input_bytes": size, "samples": s}
    print(f"  ours / rustc: time {figures['time_ratio']:.3f}x, peak RSS {figures['rss_ratio']:.2f}x;"
          f" peak RSS / input: ours {figures['rss_input']:.2f}x,"
          f" rustc {figures['rustc_rss_input']:.2f}x")
    return figures, " ".join(ours) + "  vs  " + " ".join(theirs)


def figure_body(ctx, runs):
    path = generate(ctx, "body_100MiB.rs", "--body", "100")
    f, cmd = against_rustc(ctx, runs, path, ["--check"])
    ctx.row("body_time", "100 MiB body, --check time / rustc parse",
            f"{f['time_ratio']:.3f}x ({f['wall']:.1f} s vs {f['rustc_wall']:.1f} s)", "<= 0.1x",
            cmd, **f)
    ctx.row("body_memory", "100 MiB body, --check peak RSS / input",
            f"{f['rss_input']:.1f}x (rustc {f['rustc_rss_input']:.1f}x)", "<= 3x", cmd)


def figure_file(ctx, runs):
    f, cmd = against_rustc(ctx, runs, large_file(ctx), [])
    ctx.row("file_time", "50 MiB, 2,000 handlers: expansion time / rustc parse",
            f"{f['time_ratio']:.3f}x ({f['wall']:.2f} s vs {f['rustc_wall']:.2f} s)",
            "<= 0.05x", cmd + "  (output to /dev/null)", **f)
    ctx.row("file_memory", "50 MiB, 2,000 handlers: peak RSS / input (/ rustc's)",
            f"{f['rss_input']:.2f}x ({f['rss_ratio']:.3f}x rustc's)", "<= 3x", cmd)


def run_script(ctx, name, runs, *args, label=None):
    """Runs bench/NAME.sh with `args`, which prints its own report and writes
    its figures as JSON (to LABEL.json, by default NAME.json); returns them
    and the command."""
    out = os.path.join(ctx.work, (label or name) + ".json")
    cmd = [os.path.join(HERE, name + ".sh"), *args, "--json", out]
    if runs:
        cmd += ["--runs", str(runs)]
    subprocess.run(cmd, check=True)
    with open(out) as f:
        return json.load(f), " ".join(cmd)


def figure_cold(ctx, runs):
    # The path figures keep the names and the file they had before the
    # registry mode, so that earlier results stay comparable.
    for source, key, label, out in (("path", "cold", "", None),
                                    ("registry", "cold_registry", "registry ",
                                     "cold_build_registry")):
        print(f"  the macros as {source} dependencies:")
        result, cmd_text = run_script(ctx, "cold_build", runs, "--source", source, label=out)
        for c in result["configurations"]:
            all_cores = c["jobs"] == result["cores"]
            ctx.row(f"{key}_{c['profile']}_j{c['jobs']}",
                    f"cold build {label}{c['profile']} -j{c['jobs']}: ours / syn",
                    f"{c['ratio']:.2f}x ({c['ours_wall']:.1f} vs {c['syn_wall']:.1f} s)",
                    "<= 0.35x" if all_cores else "<= 0.5x", cmd_text, **c)
        debug = [c for c in result["configurations"] if c["profile"] == "debug"]
        ctx.row(f"{key}_cxx_cpu", f"C++ compile at -O0, CPU s ({label}debug builds)",
                " / ".join(f"{c['cxx_cpu']:.2f} s (-j{c['jobs']})" for c in debug), "report",
                cmd_text)


def figure_expansion(ctx, runs):
    result, cmd_text = run_script(ctx, "expansion", runs)
    med = {key: {v: statistics.median(t) for v, t in suite["seconds"].items()}
           for key, suite in result["suites"].items()}
    many, big = med["many"], med["big"]
    ctx.row("calls_1000", "1,000 handlers: expand_crate ours / fixed-output floor",
            f"{many['ours'] / many['floor']:.2f}x ({many['ours'] * 1e3:.0f} vs"
            f" {many['floor'] * 1e3:.0f} ms)", "<= 1.5x", cmd_text, medians=many)
    ctx.row("calls_big", "100,000-token handler: expand_crate ours / identity",
            f"{big['ours'] / big['identity']:.2f}x ({big['ours'] * 1e3:.0f} vs"
            f" {big['identity'] * 1e3:.0f} ms)", "<= 1.2x", cmd_text, medians=big)


def figure_params(ctx, runs):
    # Inside the compiler: a crate whose handler has a million parameters,
    # checked up to the end of expansion (-Zno-analysis) with our macro and
    # with the identity macro. Both end in an error (ours refuses the handler,
    # the compiler then refuses a million parameters); the figure is the
    # compiler's peak memory, ours less the identity macro's being what our
    # macro's call adds.
    source = (expansion.HEADER + expansion.MEMORY + "\n#[tamblor_sdk_macro::invocation_handler]\n"
              "fn h(" + "".join(f"a{i}: u8, " for i in range(1000000)) +
              ") -> String {\n    String::new()\n}\n")
    crates = os.path.join(ctx.work, "params_crates")
    target = os.path.join(ctx.work, "params_target")
    env = dict(os.environ, CARGO_INCREMENTAL="0", RUSTFLAGS="-Zallow-features=")
    sides = {}
    for variant in ("ours", "identity"):
        crate = expansion.write_crate(crates, f"params_{variant}", variant, source)
        cmd = ["cargo", "+nightly", "rustc", "--quiet", "--offline", "--profile=check", "--lib",
               "--manifest-path", os.path.join(crate, "Cargo.toml"), "--target-dir", target,
               "--", "-Zno-analysis"]

        def run(cmd=cmd, crate=crate, variant=variant):
            os.utime(os.path.join(crate, "src", "lib.rs"))
            wall, rss, err = measure(cmd, cwd=RUST, env=env, ok=(101,))
            # The macro built, and the crate itself failed as it should.
            if (f"could not compile `params_{variant}`" not in err or
                    variant == "ours" and "shouldn't have more than one argument" not in err):
                sys.exit(f"checking params_{variant} did not fail as expected:\n{err[-2000:]}")
            return {"wall": wall, "rss": rss}

        run()  # builds the macro and its dependencies; not counted
        sides[variant] = run
    s = interleaved(runs, sides)
    for name in s:
        print(f"  compiler, {name:8} wall s {spread(s[name], 'wall')}, peak RSS MiB"
              f" {spread(s[name], 'rss', 1 / MIB, '{:.0f}')}")
    ours, identity = median(s["ours"], "rss"), median(s["identity"], "rss")
    ctx.row("params_compiler", "1M parameters in rustc: peak RSS ours (identity macro)",
            f"{ours / GIB:.2f} GiB ({identity / GIB:.2f} GiB)", "linear",
            f"cargo +nightly rustc --profile=check -- -Zno-analysis on {crates}/params_*",
            samples=s)

    # At the library's entry, as tests/lib/hostile_input_test.cc calls it and
    # bench/hostile_input_bench measures it: the peak of the calls alone.
    bench = os.path.join(ctx.build, "bench", "hostile_input_bench")
    for name in ("BM_LexAndExpand", "BM_Boundary"):
        cmd = [bench, f"--benchmark_filter=^{name}/2/", "--benchmark_format=json"]

        def run(cmd=cmd):
            with tempfile.TemporaryFile() as out:
                measure(cmd, stdout=out)
                out.seek(0)
                b = json.load(out)["benchmarks"][0]
            if b["label"] != "params_1M":
                sys.exit(f"{' '.join(cmd)} ran {b['label']}, not params_1M")
            return {"call_rss": b["call_peak_rss_mb"] * MIB, "rss": b["peak_rss_mb"] * MIB,
                    "ms": b["real_time"]}

        s = interleaved(runs, {name: run})[name]
        print(f"  {name}/params_1M: peak RSS of the call MiB {spread(s, 'call_rss', 1 / MIB, '{:.0f}')},"
              f" of the process {spread(s, 'rss', 1 / MIB, '{:.0f}')}, ms {spread(s, 'ms', fmt='{:.0f}')}")
        ctx.row(f"params_{name}", f"1M parameters, {name}: peak RSS of the call",
                f"{median(s, 'call_rss') / GIB:.2f} GiB", "linear", " ".join(cmd), samples=s)


FIGURES = {
    "tokens": (figure_tokens, 5),
    "lexer": (figure_lexer, 7),
    "body": (figure_body, 3),
    "file": (figure_file, 5),
    "params": (figure_params, 3),
    "expansion": (figure_expansion, None),  # its own default (7)
    "cold": (figure_cold, None),  # its own default (3)
}


class Context:
    def __init__(self, args):
        self.work = os.path.abspath(args.work)
        self.build = os.path.abspath(args.build)
        self.expand = os.path.join(self.build, "tamblor-expand")
        self.lexer_files = args.lexer_files and os.path.abspath(args.lexer_files)
        self.rustc, self.rustc_version = nightly_rustc()
        self.large_file = None
        self.rows = []
        self.results = {}

    def row(self, key, what, value, target, command, **figures):
        self.rows.append((what, value, target))
        self.results[key] = {"what": what, "value": value, "target": target,
                             "command": command, "load_after": os.getloadavg(), **figures}


def build(build_dir):
    """Configures (with the `default` preset, for its directory) and builds the
    binaries these figures run."""
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        if os.path.abspath(build_dir) != os.path.join(REPO, "build", "default"):
            sys.exit(f"{build_dir} is not a configured CMake build directory")
        subprocess.run(["cmake", "--preset", "default"], cwd=REPO, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "tamblor-expand", "lexer_bench",
                    "hostile_input_bench"], check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", action="append", choices=list(FIGURES),
                        help="measure this figure only (repeatable)")
    parser.add_argument("--runs", type=int, help="runs of each side (default: per figure)")
    parser.add_argument("--build", default=os.path.join(REPO, "build", "default"))
    parser.add_argument("--work", default=os.path.join(REPO, "build", "bench", "token_model"))
    parser.add_argument("--lexer-files",
                        help="lex the files this list names instead of the whole corpus"
                        " (for example a lexer_files.txt kept from an earlier run)")
    args = parser.parse_args()

    build(args.build)
    os.makedirs(args.work, exist_ok=True)
    ctx = Context(args)
    commit = subprocess.run(["git", "-C", REPO, "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip()
    print(f"commit {commit}; {os.cpu_count()} cores; {load()}")
    for name in args.only or FIGURES:
        run, default_runs = FIGURES[name]
        runs = args.runs or default_runs
        print(f"\n{name} ({runs or 'default'} runs a side; {load()})")
        run(ctx, runs)
    print(f"\nend: {load()}")

    with open(os.path.join(ctx.work, "results.json"), "w") as f:
        json.dump({"commit": commit, "cores": os.cpu_count(), "rustc": ctx.rustc_version,
                   "figures": ctx.results}, f, indent=1)
    width = max(len(r[0]) for r in ctx.rows)
    vwidth = max(len(r[1]) for r in ctx.rows)
    print(f"\n{'figure':{width}}  {'measured':{vwidth}}  target")
    for what, value, target in ctx.rows:
        print(f"{what:{width}}  {value:{vwidth}}  {target}")
    print(f"\nfigures and commands: {os.path.join(ctx.work, 'results.json')}")


if __name__ == "__main__":
    main()
