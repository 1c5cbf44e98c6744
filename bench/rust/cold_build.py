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

Usage: cold_build.py [--runs N] [--work DIR] [--json FILE]
"""

import argparse
import glob
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
EXAMPLE = os.path.join(REPO, "examples", "greeting")


def syn_module(work):
    """The example module with the syn-based baseline as its macro."""
    path = os.path.join(work, "greeting_syn")
    shutil.rmtree(path, ignore_errors=True)
    shutil.copytree(os.path.join(EXAMPLE, "src"), os.path.join(path, "src"))
    with open(os.path.join(EXAMPLE, "Cargo.toml")) as f:
        manifest = f.read()
    ours = 'tamblor_sdk_macro = { path = "../../crates/tamblor_sdk_macro" }'
    if ours not in manifest:
        sys.exit("examples/greeting/Cargo.toml no longer names the macro as expected")
    theirs = ('tamblor_sdk_macro = { path = "%s", package = "syn_baseline" }' %
              os.path.join(HERE, "syn_baseline"))
    with open(os.path.join(path, "Cargo.toml"), "w") as f:
        f.write(manifest.replace(ours, theirs))
    return path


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


def cargo_build(manifest_dir, target, profile, jobs, env, timings=True):
    cmd = ["cargo", "build", "--offline", "--quiet", f"-j{jobs}",
           "--manifest-path", os.path.join(manifest_dir, "Cargo.toml"), "--target-dir", target]
    if profile == "release":
        cmd.append("--release")
    if timings:
        cmd.append("--timings")
    cpu0 = children_cpu()
    t0 = time.monotonic()
    result = subprocess.run(cmd, cwd=HERE, env=env, capture_output=True, text=True)
    wall = time.monotonic() - t0
    cpu = children_cpu() - cpu0
    if result.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{result.stderr[-4000:]}")
    return wall, cpu


def nothing_rebuilt(manifest_dir, target, profile, jobs, env):
    cmd = ["cargo", "build", "--offline", "-v", f"-j{jobs}",
           "--manifest-path", os.path.join(manifest_dir, "Cargo.toml"), "--target-dir", target]
    if profile == "release":
        cmd.append("--release")
    t0 = time.monotonic()
    result = subprocess.run(cmd, cwd=HERE, env=env, capture_output=True, text=True)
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
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    modules = {"ours": EXAMPLE, "syn": syn_module(work)}
    cores = os.cpu_count()
    env = dict(os.environ)
    env.pop("CARGO_TARGET_DIR", None)
    timer_log = os.path.join(work, "cxx_times.txt")
    timed_env = dict(env, CXX=os.path.join(HERE, "timed_cxx.sh"), TAMBLOR_CXX_TIME_LOG=timer_log)

    version = subprocess.run(["cargo", "--version"], capture_output=True, text=True).stdout.strip()
    cxx = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    print(f"{version}; {cxx}; {cores} cores; median of {args.runs} cold builds, interleaved;"
          f" load average {os.getloadavg()[0]:.1f}")

    figures = []
    for profile in ["debug", "release"]:
        for jobs in [2, cores]:
            samples = {k: [] for k in modules}
            for _ in range(args.runs):
                for name, module in modules.items():
                    target = os.path.join(work, f"target-{name}")
                    shutil.rmtree(target, ignore_errors=True)
                    wall, cpu = cargo_build(module, target, profile, jobs, env)
                    samples[name].append((wall, cpu, unit_durations(target)))
            # The library's compile CPU time, with the compiler under a timer.
            target = os.path.join(work, "target-timed")
            shutil.rmtree(target, ignore_errors=True)
            if os.path.exists(timer_log):
                os.remove(timer_log)
            cargo_build(modules["ours"], target, profile, jobs, timed_env, timings=False)
            with open(timer_log) as f:
                compiles = [tuple(map(float, line.split())) for line in f if line.strip()]
            cxx_cpu = sum(u + s for _, u, s in compiles)
            units = len(glob.glob(os.path.join(target, "*", "build", "tamblor_sdk_macro-*",
                                               "out", "obj", "unit_*.o")))
            again_wall, rebuilt = nothing_rebuilt(modules["ours"], os.path.join(work, "target-ours"),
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
            json.dump({"cores": cores, "cargo": version, "cxx": cxx, "configurations": figures},
                      f, indent=1)


if __name__ == "__main__":
    main()
