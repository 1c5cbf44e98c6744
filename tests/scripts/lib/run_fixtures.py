#!/usr/bin/env python3
"""Compiles fixture files with rustc and checks the diagnostics.

A fixture is a `.rs` file; comment lines at any place in it say what to expect:

    // expect-error: LINE:COLUMN: MESSAGE
        One error whose primary span starts at LINE:COLUMN (1-based, as rustc
        reports them) with exactly MESSAGE. The errors listed must be all the
        errors: any other error, or a missing one, fails the fixture.
    // pending: REASON
        The fixture documents behaviour that is not built yet. Its failure is
        reported as skipped; once it passes, the line should go.
    // edition: YEAR
        Compile with that edition instead of 2021 (skipped by a compiler that
        does not know it).
    // min-rustc: VERSION
        Syntax that compilers older than VERSION (`1.95`) do not parse:
        skipped by them.
    // run: REQUEST => RESPONSE
        After the fixture compiles, build it as a cdylib and call its `invoke`
        with REQUEST; it must answer RESPONSE. Each side is a JSON string
        ("text") or hex:BYTES; RESPONSE may also be `panic`, for a call that
        must panic. The non-panicking calls of a fixture run in order in one
        process (so an init function is seen to run once); each panicking
        call runs in a process of its own.

A fixture without expect-error lines must compile without errors.

Usage: run_fixtures.py --rustc RUSTC --extern NAME=PATH [--extern ...]
                       [--label LABEL] [--cap-lints LEVEL] FIXTURE_OR_DIR...
(--cap-lints is passed to rustc: no lint a fixture denies is then an error.)
Exit status 0 when no fixture failed; the last line counts them.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

EXPECT = re.compile(r"^\s*//\s*expect-error:\s*(\d+):(\d+):\s*(.*?)\s*$")
PENDING = re.compile(r"^\s*//\s*pending:\s*(.*?)\s*$")
EDITION = re.compile(r"^\s*//\s*edition:\s*(\d+)\s*$")
MIN_RUSTC = re.compile(r"^\s*//\s*min-rustc:\s*(\d+)\.(\d+)\s*$")
RUN = re.compile(r"^\s*//\s*run:\s*(.*?)\s*=>\s*(.*?)\s*$")


def parse_bytes(text):
    if text.startswith("hex:"):
        return bytes.fromhex(text[4:])
    return json.loads(text).encode("utf-8")


def read_runs(path):
    runs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = RUN.match(line)
            if m:
                response = None if m.group(2) == "panic" else parse_bytes(m.group(2))
                runs.append((parse_bytes(m.group(1)), response))
    return runs


def call_invoke(library, requests):
    """In a child process: loads the module and prints the hex of each answer."""
    import ctypes
    lib = ctypes.CDLL(library)
    invoke = lib.invoke
    invoke.restype = ctypes.c_void_p
    invoke.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    for request in requests:
        buf = (ctypes.c_ubyte * max(len(request), 1)).from_buffer_copy(request or b"\0")
        block = invoke(ctypes.addressof(buf), len(request))
        length = int.from_bytes(ctypes.string_at(block, 4), "little")
        print("answer:" + ctypes.string_at(block + 4, length).hex(), flush=True)


def run_calls(rustc, externs, path, out_dir, edition, runs):
    """Builds the fixture as a cdylib and checks its answers; returns a list
    of problems."""
    stem = os.path.splitext(os.path.basename(path))[0]
    library = os.path.join(out_dir, f"lib{stem}.so")
    cmd = [rustc, "--edition", edition, "--crate-type", "cdylib", "--cap-lints", "allow",
           "--crate-name", stem, "-o", library]
    for e in externs:
        cmd += ["--extern", e]
    proc = subprocess.run(cmd + [path], capture_output=True, text=True)
    if proc.returncode != 0:
        return ["building the cdylib failed: " + proc.stderr.strip()[-500:]]

    def child(requests):
        return subprocess.run(
            [sys.executable, __file__, "--call", library],
            input="\n".join(r.hex() for r in requests), capture_output=True, text=True,
            timeout=120)

    problems = []
    normal = [(req, resp) for req, resp in runs if resp is not None]
    if normal:
        proc = child([req for req, _ in normal])
        answers = [l[7:] for l in proc.stdout.splitlines() if l.startswith("answer:")]
        for i, (req, resp) in enumerate(normal):
            got = bytes.fromhex(answers[i]) if i < len(answers) else None
            if got != resp:
                problems.append(f"invoke({req!r}) answered {got!r}, expected {resp!r}"
                                f"{' | ' + proc.stderr.strip()[-300:] if got is None else ''}")
    for req, _ in ((req, resp) for req, resp in runs if resp is None):
        proc = child([req])
        if proc.returncode == 0 or "panicked" not in proc.stderr:
            problems.append(f"invoke({req!r}) was expected to panic; exit {proc.returncode}")
    return problems


def read_expectations(path):
    errors, pending, edition = [], None, "2021"
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = EXPECT.match(line)
            if m:
                errors.append((int(m.group(1)), int(m.group(2)), m.group(3)))
            m = PENDING.match(line)
            if m:
                pending = m.group(1)
            m = EDITION.match(line)
            if m:
                edition = m.group(1)
    return sorted(errors), pending, edition


def compile_errors(rustc, externs, path, out_dir, edition, cap_lints=None):
    cmd = [rustc, "--edition", edition, "--crate-type", "lib", "--emit", "metadata",
           "--error-format", "json", "--out-dir", out_dir, "--crate-name", "fixture"]
    if cap_lints:
        cmd += ["--cap-lints", cap_lints]
    for e in externs:
        cmd += ["--extern", e]
    cmd.append(path)
    proc = subprocess.run(cmd, capture_output=True, text=True)
    errors, other = [], []
    for line in proc.stderr.splitlines():
        try:
            d = json.loads(line)
        except ValueError:
            other.append(line)
            continue
        if d.get("$message_type", "diagnostic") != "diagnostic" or d.get("level") != "error":
            continue
        message = d.get("message", "")
        # rustc's closing "aborting due to ..." summary is not a diagnostic of the code.
        if message.startswith("aborting due to"):
            continue
        primary = [s for s in d.get("spans", []) if s.get("is_primary")]
        if primary:
            errors.append((primary[0]["line_start"], primary[0]["column_start"], message))
        else:
            errors.append((0, 0, message))
    if proc.returncode != 0 and not errors:
        errors.append((0, 0, "rustc failed without a diagnostic: " + " | ".join(other[-5:])))
    if proc.returncode not in (0, 1):
        # An internal compiler error (101) or a signal: whatever it reported,
        # the compiler did not survive the fixture.
        errors.append((0, 0, f"rustc crashed (exit status {proc.returncode}): "
                       + " | ".join(other[-3:])))
    return sorted(errors)


def min_rustc(path):
    """The (major, minor) of the fixture's `min-rustc:` line, or None."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = MIN_RUSTC.match(line)
            if m:
                return (int(m.group(1)), int(m.group(2)))
    return None


def rustc_version(rustc, cache={}):
    """(major, minor) of `rustc --version`."""
    if rustc not in cache:
        out = subprocess.run([rustc, "--version"], capture_output=True, text=True).stdout
        m = re.match(r"rustc (\d+)\.(\d+)", out)
        cache[rustc] = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
    return cache[rustc]


def edition_supported(rustc, edition, out_dir, cache={}):
    """Whether `rustc` compiles code of that edition (1.63 lists 2024 in its
    help text but refuses it)."""
    key = (rustc, edition)
    if key not in cache:
        proc = subprocess.run(
            [rustc, "--edition", edition, "--crate-type", "lib", "--emit", "metadata",
             "--crate-name", "edition_probe", "--out-dir", out_dir, "-"],
            input="", capture_output=True, text=True)
        cache[key] = proc.returncode == 0
    return cache[key]


def main():
    ap = argparse.ArgumentParser()
    if len(sys.argv) == 3 and sys.argv[1] == "--call":
        call_invoke(sys.argv[2], [bytes.fromhex(l) for l in sys.stdin.read().split("\n")])
        return 0
    ap.add_argument("--rustc", required=True)
    ap.add_argument("--extern", action="append", default=[], dest="externs")
    ap.add_argument("--label", default="")
    ap.add_argument("--cap-lints")
    ap.add_argument("paths", nargs="+")
    args = ap.parse_args()

    files = []
    for p in args.paths:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, f) for f in os.listdir(p) if f.endswith(".rs"))
        else:
            files.append(p)

    passed = failed = skipped = 0
    prefix = f"[{args.label}] " if args.label else ""
    with tempfile.TemporaryDirectory() as out_dir:
        for path in files:
            expected, pending, edition = read_expectations(path)
            name = os.path.join(os.path.basename(os.path.dirname(path)), os.path.basename(path))
            if not edition_supported(args.rustc, edition, out_dir):
                skipped += 1
                print(f"{prefix}skipped {name} (edition {edition} unknown to this compiler)")
                continue
            needs = min_rustc(path)
            if needs and rustc_version(args.rustc) < needs:
                skipped += 1
                print(f"{prefix}skipped {name} (parsed by rustc {needs[0]}.{needs[1]} and later)")
                continue
            got = compile_errors(args.rustc, args.externs, path, out_dir, edition, args.cap_lints)
            runs = read_runs(path)
            if got == expected and runs and not expected:
                problems = run_calls(args.rustc, args.externs, path, out_dir, edition, runs)
                if problems:
                    failed += 1
                    print(f"{prefix}FAILED {name}\n" + "\n".join("    " + p for p in problems))
                    continue
            if got == expected:
                passed += 1
                if pending:
                    print(f"{prefix}ok {name} (passes now: remove its `pending:` line)")
                else:
                    print(f"{prefix}ok {name}")
                continue
            detail = (f"    expected: {expected or 'no error'}\n"
                      f"    got:      {got or 'no error'}")
            if pending:
                skipped += 1
                print(f"{prefix}skipped {name} (pending: {pending})\n{detail}")
            else:
                failed += 1
                print(f"{prefix}FAILED {name}\n{detail}")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
