#!/usr/bin/env python3
"""Cold build of the example module with our macro and with the syn-based
baseline.

For each profile (debug, release) and job count (2 and all cores), builds
examples/greeting from an empty target directory with tamblor_sdk_macro and
the same module with syn_baseline in its place (renamed to
tamblor_sdk_macro), runs interleaved, and prints the median wall time, the
CPU time (user + system of every process cargo started) and, from cargo's
--timings, how long the C++ library's compile (our build script's run) and
the build of syn, quote and proc-macro2 took. One more build per
configuration runs the C++ compiler under a timer to give the library's
compile CPU time and each compiler run's times. A second build after each
cold one must compile nothing. With --json FILE, the figures are also written
to FILE, one object per configuration.

--source says how the modules get their macro. `path` (the default): as path
dependencies, the way examples/greeting names ours, the baseline's syn, quote
and proc-macro2 from Debian's packaged sources (.cargo/config.toml beside this
script). `registry`: as module authors get a macro, version 0.1.0 of a
registry package. Our two crates are packaged with `cargo package` from the
working tree of --repo (default: the repository holding this script) and the
baseline the same way; each module is written to the work folder with a
.cargo/config.toml that replaces crates-io by one directory source of the
unpacked packages and of the Debian crates the baseline needs. Cargo then
builds every crate of the macros as it builds a registry's: not
incrementally, lints capped.

Usage: cold_build.py [--runs N] [--work DIR] [--json FILE]
                     [--source path|registry] [--repo DIR]
"""

import argparse
import glob
import hashlib
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tarfile
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DEBIAN = "/usr/share/cargo/registry"
# How examples/greeting names our macro.
OUR_DEPENDENCY = 'tamblor_sdk_macro = { path = "../../crates/tamblor_sdk_macro" }'


def module_copy(example, path, dependency):
    """Writes to `path` the example module with `dependency` in place of its
    dependency on our macro."""
    shutil.rmtree(path, ignore_errors=True)
    shutil.copytree(os.path.join(example, "src"), os.path.join(path, "src"))
    with open(os.path.join(example, "Cargo.toml")) as f:
        manifest = f.read()
    if OUR_DEPENDENCY not in manifest:
        sys.exit(f"{example}/Cargo.toml no longer names the macro as expected")
    with open(os.path.join(path, "Cargo.toml"), "w") as f:
        f.write(manifest.replace(OUR_DEPENDENCY, dependency))
    return path


def path_modules(work, repo):
    """name -> (module folder, folder cargo runs in): the example module as it
    stands and its copy with the syn-based baseline as its macro, both run
    here, where the baseline's dependencies come from Debian's sources."""
    example = os.path.join(repo, "examples", "greeting")
    theirs = ('tamblor_sdk_macro = { path = "%s", package = "syn_baseline" }' %
              os.path.join(HERE, "syn_baseline"))
    return {"ours": (example, HERE),
            "syn": (module_copy(example, os.path.join(work, "greeting_syn"), theirs), HERE)}


def snapshot(repo, dest):
    """Copies the working tree of `repo` as it stands (untracked files too,
    ignored ones such as build folders not) to `dest`, so that packaging
    writes nothing, not even a Cargo.lock, into the tree."""
    result = subprocess.run(["git", "-C", repo, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True)
    if result.returncode != 0:
        sys.exit(f"{repo} is not a git checkout: {result.stderr.decode(errors='replace')}")
    listing = result.stdout
    for name in filter(None, listing.split(b"\0")):
        name = os.fsdecode(name)
        src, dst = os.path.join(repo, name), os.path.join(dest, name)
        if not os.path.lexists(src):  # deleted, not yet committed
            continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.islink(src):
            os.symlink(os.readlink(src), dst)
        else:
            shutil.copy2(src, dst)


def package(manifest_dir, cwd, target, *flags):
    """`cargo package` of the package or workspace in `manifest_dir`, run in
    `cwd` (whose cargo configuration applies)."""
    cmd = ["cargo", "package", "--offline", "--allow-dirty", "--no-verify", "--quiet", *flags,
           "--manifest-path", os.path.join(manifest_dir, "Cargo.toml"), "--target-dir", target]
    result = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{result.stderr[-4000:]}")


def unpack(crate, registry):
    """Unpacks a .crate into the directory source `registry`, with the
    checksum file such a source needs."""
    with tarfile.open(crate) as tar:
        tar.extractall(registry, filter="data")
    with open(crate, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    name = os.path.basename(crate)[:-len(".crate")]
    with open(os.path.join(registry, name, ".cargo-checksum.json"), "w") as f:
        json.dump({"files": {}, "package": digest}, f)


def registry_modules(work, repo):
    """name -> (module folder, folder cargo runs in): the example module
    depending on version 0.1.0 of our macro and of the baseline (renamed),
    from a directory source of the packaged crates; each module runs in its
    own folder, whose .cargo/config.toml names that source."""
    root = os.path.join(work, "registry")
    shutil.rmtree(root, ignore_errors=True)
    tree = os.path.join(root, "tree")
    snapshot(repo, tree)
    target = os.path.join(root, "package-target")
    # Both crates at once, in the copy (which has no cargo configuration),
    # so that the macro's packaged lock resolves the glue to its package.
    crates_dir = os.path.join(tree, "crates")
    package(crates_dir, crates_dir, target, "--workspace")
    # A copy, so that the baseline's Cargo.lock is written here; run here,
    # where its dependencies resolve to Debian's sources.
    baseline = os.path.join(root, "syn_baseline")
    shutil.copytree(os.path.join(HERE, "syn_baseline"), baseline)
    package(baseline, HERE, target)

    registry = os.path.join(root, "crates")
    os.makedirs(registry)
    crates = glob.glob(os.path.join(target, "package", "*.crate"))
    for crate in crates:
        unpack(crate, registry)
    names = sorted(os.path.basename(c)[:-len(".crate")] for c in crates)
    # The Debian crates the baseline's package resolved to, as its lock names them.
    with open(os.path.join(registry, "syn_baseline-0.1.0", "Cargo.lock"), "rb") as f:
        lock = tomllib.load(f)
    for dep in lock["package"]:
        if "source" not in dep:
            continue
        name = f"{dep['name']}-{dep['version']}"
        if not os.path.isdir(os.path.join(DEBIAN, name)):
            sys.exit(f"the baseline needs {name}, which is not under {DEBIAN}")
        shutil.copytree(os.path.join(DEBIAN, name), os.path.join(registry, name))
        names.append(name)
    print(f"directory source {registry}: {', '.join(names)}")

    example = os.path.join(repo, "examples", "greeting")
    modules = {}
    for name, dependency in (
            ("ours", 'tamblor_sdk_macro = "0.1.0"'),
            ("syn", 'tamblor_sdk_macro = { version = "0.1.0", package = "syn_baseline" }')):
        path = module_copy(example, os.path.join(root, f"greeting_{name}"), dependency)
        os.makedirs(os.path.join(path, ".cargo"))
        with open(os.path.join(path, ".cargo", "config.toml"), "w") as f:
            f.write(f'[source.crates-io]\nreplace-with = "packaged"\n\n'
                    f'[source.packaged]\ndirectory = "{registry}"\n\n[net]\noffline = true\n')
        # Resolved now, so that no timed build resolves.
        cmd = ["cargo", "generate-lockfile", "--offline", "--quiet"]
        result = subprocess.run(cmd, cwd=path, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"{' '.join(cmd)} in {path} failed:\n{result.stderr[-4000:]}")
        modules[name] = (path, path)
    return modules


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def unit_durations(target):
    """(name, target kind) -> seconds, from cargo's --timings report."""
    report = os.path.join(target, "cargo-timings", "cargo-timing.html")
    with open(report) as f:
        html = f.read()
    start = html.index("const UNIT_DATA = ") + len("const UNIT_DATA = ")
    end = html.index("];", start) + 1
    out = {}
    for unit in json.loads(html[start:end]):
        key = (unit["name"], unit["target"].strip())
        out[key] = out.get(key, 0.0) + unit["duration"]
    return out


def cargo_build(manifest_dir, cwd, target, profile, jobs, env, timings=True):
    cmd = ["cargo", "build", "--offline", "--quiet", f"-j{jobs}",
           "--manifest-path", os.path.join(manifest_dir, "Cargo.toml"), "--target-dir", target]
    if profile == "release":
        cmd.append("--release")
    if timings:
        cmd.append("--timings")
    cpu0 = children_cpu()
    t0 = time.monotonic()
    result = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    wall = time.monotonic() - t0
    cpu = children_cpu() - cpu0
    if result.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{result.stderr[-4000:]}")
    return wall, cpu


def nothing_rebuilt(manifest_dir, cwd, target, profile, jobs, env):
    cmd = ["cargo", "build", "--offline", "-v", f"-j{jobs}",
           "--manifest-path", os.path.join(manifest_dir, "Cargo.toml"), "--target-dir", target]
    if profile == "release":
        cmd.append("--release")
    t0 = time.monotonic()
    result = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    wall = time.monotonic() - t0
    # "Dirty" lines say why cargo rebuilt (a source edited meanwhile, say).
    rebuilt = [l.strip()[:200] for l in result.stderr.splitlines()
               if l.strip().startswith(("Dirty", "Compiling"))]
    return wall, rebuilt


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=os.path.join(REPO, "build", "bench", "cold_build"))
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--source", choices=["path", "registry"], default="path",
                        help="how the modules get their macro (default: path)")
    parser.add_argument("--repo", default=REPO,
                        help="the repository whose crates and example module are built"
                        " (default: the one holding this script)")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    repo = os.path.abspath(args.repo)
    os.makedirs(work, exist_ok=True)
    make_modules = registry_modules if args.source == "registry" else path_modules
    modules = make_modules(work, repo)
    cores = os.cpu_count()
    env = dict(os.environ)
    env.pop("CARGO_TARGET_DIR", None)
    timer_log = os.path.join(work, "cxx_times.txt")
    timed_env = dict(env, CXX=os.path.join(HERE, "timed_cxx.sh"), TAMBLOR_CXX_TIME_LOG=timer_log)

    version = subprocess.run(["cargo", "--version"], capture_output=True, text=True).stdout.strip()
    cxx = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    commit = subprocess.run(["git", "-C", repo, "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip()
    print(f"{version}; {cxx}; {cores} cores; median of {args.runs} cold builds, interleaved;"
          f" load average {os.getloadavg()[0]:.1f}")
    print(f"{repo} at {commit}; the macros as {args.source} dependencies")

    figures = []
    for profile in ["debug", "release"]:
        for jobs in [2, cores]:
            samples = {k: [] for k in modules}
            for _ in range(args.runs):
                for name, module in modules.items():
                    target = os.path.join(work, f"target-{name}")
                    shutil.rmtree(target, ignore_errors=True)
                    wall, cpu = cargo_build(*module, target, profile, jobs, env)
                    samples[name].append((wall, cpu, unit_durations(target)))
            # The library's compile CPU time, with the compiler under a timer.
            target = os.path.join(work, "target-timed")
            shutil.rmtree(target, ignore_errors=True)
            if os.path.exists(timer_log):
                os.remove(timer_log)
            cargo_build(*modules["ours"], target, profile, jobs, timed_env, timings=False)
            with open(timer_log) as f:
                compiles = [tuple(map(float, line.split())) for line in f if line.strip()]
            cxx_cpu = sum(u + s for _, u, s in compiles)
            units = len(glob.glob(os.path.join(target, "*", "build", "tamblor_sdk_macro-*",
                                               "out", "obj", "unit_*.o")))
            again_wall, rebuilt = nothing_rebuilt(*modules["ours"],
                                                  os.path.join(work, "target-ours"),
                                                  profile, jobs, env)

            print(f"\n{profile}, -j{jobs} (load average now {os.getloadavg()[0]:.1f}):")
            med = {}
            for name in modules:
                walls = [s[0] for s in samples[name]]
                cpus = [s[1] for s in samples[name]]
                med[name] = statistics.median(walls)
                line = (f"  {name:5} wall {med[name]:6.2f} s ({min(walls):.2f}..{max(walls):.2f})"
                        f"   cpu {statistics.median(cpus):6.2f} s")
                if name == "ours":
                    run = statistics.median(
                        [s[2].get(("tamblor_sdk_macro", "build-script (run)"), 0.0)
                         for s in samples[name]])
                    script = statistics.median(
                        [s[2].get(("tamblor_sdk_macro", "build-script"), 0.0)
                         for s in samples[name]])
                    line += (f"   C++ library (build script run) {run:.2f} s wall"
                             f" = {100 * run / med[name]:.0f}%, {units} units,"
                             f" {cxx_cpu:.2f} s cpu; build script compile {script:.2f} s")
                else:
                    deps = statistics.median(
                        [sum(v for (n, _), v in s[2].items() if n in ("syn", "quote", "proc-macro2"))
                         for s in samples[name]])
                    line += f"   syn + quote + proc-macro2 units {deps:.2f} s"
                print(line)
            # Every compiler run of the timed build, the longest first: the
            # units, and any probe of the compiler's flags (well under 0.1 s).
            runs = sorted(compiles, reverse=True)
            print("  C++ compiler runs, wall/cpu s: " +
                  " ".join(f"{w:.2f}/{u + s:.2f}" for w, u, s in runs))
            print(f"  ours / syn = {med['ours'] / med['syn']:.2f}")
            state = "nothing rebuilt" if not rebuilt else "REBUILT: " + "; ".join(rebuilt)
            print(f"  second build of ours: {again_wall:.2f} s, {state}")
            figures.append({
                "profile": profile, "jobs": jobs, "runs": args.runs,
                "ours_wall": med["ours"], "syn_wall": med["syn"],
                "ours_walls": [s[0] for s in samples["ours"]],
                "syn_walls": [s[0] for s in samples["syn"]],
                "ratio": med["ours"] / med["syn"], "cxx_cpu": cxx_cpu, "units": units,
                "nothing_rebuilt": not rebuilt, "load": os.getloadavg()[0]})

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"cores": cores, "cargo": version, "cxx": cxx, "source": args.source,
                       "repo": repo, "commit": commit, "configurations": figures}, f, indent=1)


if __name__ == "__main__":
    main()
