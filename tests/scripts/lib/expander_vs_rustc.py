#!/usr/bin/env python3
"""Checks tamblor-expand against the compiler on the compile fixtures.

fail FIXTURE...: `tamblor-expand --check --error-format=json` must report
    the same errors (message, line, column of the primary span) as rustc with
    the macro does, leaving out the errors that carry an error code: those
    (such as `mismatched types`) come from checking the expanded code, which
    --check does not do; and the errors inside the tokens of a macro that the
    expander warns it does not expand (a handler made by macro_rules). Its
    exit status must be 1 when it reports errors, else 0.
pass OUT_DIR FIXTURE...: `tamblor-expand FIXTURE` must succeed; the output,
    without the `use tamblor_sdk_macro...` import (the expansion no longer
    needs the macro), is written to OUT_DIR/pass/, ready to be compiled with
    plain rustc (by run_fixtures.py, which also runs its `run:` calls).

Usage: expander_vs_rustc.py --rustc RUSTC --extern NAME=PATH --expand BIN
                            (fail FIXTURE... | pass OUT_DIR FIXTURE...)
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

EDITION = re.compile(r"^\s*//\s*edition:\s*(\d+)\s*$", re.M)
IMPORT = re.compile(r"^[ \t]*(pub\s+)?use\s+(::)?tamblor_sdk_macro\b[^;]*;[ \t]*$"
                    r"|^[ \t]*extern\s+crate\s+tamblor_sdk_macro\s*;[ \t]*$", re.M)


def edition_of(text):
    m = EDITION.search(text)
    return m.group(1) if m else "2021"


class Diag:
    """One diagnostic: level, message, error code and its primary position."""

    def __init__(self, d):
        self.level = d.get("level")
        self.message = d.get("message", "")
        code = d.get("code")
        self.code = code.get("code") if isinstance(code, dict) else code
        spans = d.get("spans", [])
        primary = [s for s in spans if s.get("is_primary")]
        p = primary[0] if primary else None
        self.file = os.path.basename(p["file_name"]) if p else None
        self.line = p["line_start"] if p else 0
        self.column = p["column_start"] if p else 0
        self.secondary = [(s["line_start"], s["column_start"], s["line_end"], s["column_end"])
                          for s in spans if not s.get("is_primary")]

    def key(self):
        return (self.line, self.column, self.message)

    def __str__(self):
        code = f"[{self.code}]" if self.code else ""
        return f"{self.line}:{self.column}: {self.level}{code}: {self.message}"


def diagnostics(text):
    """The diagnostics among the JSON lines of `text`, without rustc's
    closing summary; other lines are skipped."""
    found = []
    for line in text.splitlines():
        if not line.startswith("{"):
            continue
        try:
            d = json.loads(line)
        except ValueError:
            continue
        if d.get("$message_type", "diagnostic") != "diagnostic":
            continue
        if d.get("message", "").startswith("aborting due to"):
            continue
        found.append(Diag(d))
    return found


def macro_groups(json_lines):
    """The macros' tokens that the expander warns it does not expand: the
    ranges of the secondary spans of its warnings."""
    return [s for d in diagnostics(json_lines) if d.level == "warning" for s in d.secondary]


def inside(groups, line, column):
    return any((l0, c0) <= (line, column) < (l1, c1) for l0, c0, l1, c1 in groups)


def errors_of(json_lines, with_codes):
    return sorted((d.line, d.column, d.message) for d in diagnostics(json_lines)
                  if d.level == "error" and (with_codes or not d.code))


def expand_command(args, edition, *options):
    """The expander's command line for a file of that edition: the edition
    is passed once the expander takes `--edition`."""
    if not hasattr(args, "expand_has_edition"):
        help_text = subprocess.run([args.expand, "--help"], capture_output=True,
                                   text=True).stdout
        args.expand_has_edition = "--edition" in help_text
    cmd = [args.expand]
    if args.expand_has_edition:
        cmd += ["--edition", edition]
    return cmd + list(options)


def check_fail(args, paths):
    failed = 0
    with tempfile.TemporaryDirectory() as out_dir:
        for path in paths:
            name = os.path.basename(path)
            with open(path, encoding="utf-8") as f:
                edition = edition_of(f.read())
            cmd = [args.rustc, "--edition", edition, "--crate-type", "lib", "--emit", "metadata",
                   "--error-format", "json", "--out-dir", out_dir, "--crate-name", "fixture"]
            for e in args.externs:
                cmd += ["--extern", e]
            rustc = subprocess.run(cmd + [path], capture_output=True, text=True)
            expected = errors_of(rustc.stderr, with_codes=False)
            ours = subprocess.run(expand_command(args, edition, "--check", "--error-format=json")
                                  + [path], capture_output=True, text=True)
            got = errors_of(ours.stderr, with_codes=True)
            # Handlers that a macro makes are the compiler's to expand, after
            # the macro: the expander warns of them and leaves them.
            in_macros = macro_groups(ours.stderr)
            left = [e for e in expected if inside(in_macros, e[0], e[1])]
            expected = [e for e in expected if not inside(in_macros, e[0], e[1])]
            problems = []
            if got != expected:
                problems.append(f"rustc: {expected or 'no error'}\n"
                                f"        tamblor-expand: {got or 'no error'}")
            want_status = 1 if got else 0
            if ours.returncode != want_status:
                problems.append(f"exit status {ours.returncode}, expected {want_status}")
            if ours.stdout:
                problems.append("--check wrote to standard output")
            if problems:
                failed += 1
                print(f"FAILED {name}\n    " + "\n    ".join(problems))
            else:
                note = f" (left to the compiler, in a macro: {left})" if left else ""
                print(f"ok {name}: {got or 'no macro error'}{note}")
    return failed


def expand_pass(args, out_dir, paths):
    failed = 0
    os.makedirs(os.path.join(out_dir, "pass"), exist_ok=True)
    for path in paths:
        name = os.path.basename(path)
        with open(path, encoding="utf-8") as f:
            edition = edition_of(f.read())
        ours = subprocess.run(expand_command(args, edition) + [path], capture_output=True,
                              text=True)
        if ours.returncode != 0 or ours.stderr:
            failed += 1
            print(f"FAILED {name}: exit status {ours.returncode}\n{ours.stderr}")
            continue
        text = IMPORT.sub("", ours.stdout)
        # The generated `#[no_mangle]` carries the macro crate's edition
        # (2021), which printed text cannot keep: it is compiled as 2021.
        text = EDITION.sub("// edition: 2021", text)
        with open(os.path.join(out_dir, "pass", name), "w", encoding="utf-8") as f:
            f.write(text)
        print(f"expanded {name}")
    return failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rustc", required=True)
    ap.add_argument("--extern", action="append", default=[], dest="externs")
    ap.add_argument("--expand", required=True)
    ap.add_argument("mode", choices=["fail", "pass"])
    ap.add_argument("rest", nargs="+")
    args = ap.parse_args()
    if args.mode == "fail":
        failed = check_fail(args, args.rest)
    else:
        failed = expand_pass(args, args.rest[0], args.rest[1:])
    print(f"{failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
