"""tamblor-expand's diagnostics against the compiler's own, for the same files.

For every compile_fail example of docs/diagnostics.md (the macro's catalogue)
and for each file of the expander's own errors given on the command line,
the compiler (with the real macro) and `tamblor-expand --check` are run in
three forms: `--error-format=json` (the first diagnostic compared field by
field), the human form (the first diagnostic's text), and the human form in
colour (`--color always`, the ANSI sequences compared byte for byte).

Examples whose first error the compiler reports from its own later passes
(name resolution, type checking, a duplicate `invoke`) are not the
expander's to give and are left out; so are those whose first error is the
compiler's parser's, which the expander words as the macro's (listed in
KNOWN_DIFFERENT, each printed).

Usage: diagnostics_vs_rustc.py --rustc RUSTC --extern NAME=PATH --expand BIN
                               --catalogue docs/diagnostics.md --work DIR [FILE.rs ...]
"""
import argparse
import json
import os
import re
import subprocess
import sys

# Messages of the compiler's later passes: the expander prints what they
# would check, and does not check it.
LATER_PASSES = ("cannot find function", "the name `invoke` is defined multiple times",
                "no method named")
# The compiler's parser refuses these items before the macro sees them, with
# its own message; the expander gives the macro's.
KNOWN_DIFFERENT = ("expected type, found `)`", "expected `::`, found `)`")


def diagnostics(stderr):
    out = []
    for line in stderr.splitlines():
        if line.startswith("{"):
            d = json.loads(line)
            if d.get("$message_type", "diagnostic") == "diagnostic" and \
                    not d["message"].startswith("aborting due to"):
                out.append(d)
    return out


def first_human(stderr):
    """The first diagnostic of a human-form stderr: up to its blank line."""
    text = stderr.split("\n\n")[0] + "\n\n"
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rustc", required=True)
    ap.add_argument("--extern", required=True)
    ap.add_argument("--expand", required=True)
    ap.add_argument("--catalogue", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    cases = []
    text = open(args.catalogue, encoding="utf-8").read()
    for i, block in enumerate(re.findall(r"```rust,compile_fail\n(.*?)```", text, re.S)):
        path = os.path.join(args.work, "catalogue_%02d.rs" % i)
        with open(path, "w", encoding="utf-8") as f:
            f.write(block)
        cases.append(path)
    cases.extend(args.files)
    failures = 0
    compared = 0
    for path in cases:
        name = os.path.basename(path)
        here = os.path.dirname(os.path.abspath(path))

        def rustc(*extra):
            return subprocess.run([args.rustc, "--edition", "2021", "--crate-type", "lib",
                                   "--emit", "metadata", "--extern", args.extern,
                                   "--out-dir", args.work, *extra, name],
                                  cwd=here, capture_output=True).stderr.decode("utf-8", "replace")

        def ours(*extra):
            return subprocess.run([args.expand, "--check", *extra, name], cwd=here,
                                  capture_output=True).stderr.decode("utf-8", "replace")

        theirs = diagnostics(rustc("--error-format=json"))
        if not theirs:
            print("FAILED %s: the compiler reports no error" % name)
            failures += 1
            continue
        message = theirs[0]["message"]
        if message.startswith(LATER_PASSES):
            continue
        if message in KNOWN_DIFFERENT:
            print("known difference %s: %s" % (name, message))
            continue
        compared += 1
        mine = diagnostics(ours("--error-format=json"))
        problems = []
        if not mine:
            problems.append("no JSON diagnostic")
        elif mine[0] != theirs[0]:
            for key in theirs[0]:
                if theirs[0][key] != mine[0].get(key):
                    problems.append("%s: compiler %s, expander %s" % (
                        key, json.dumps(theirs[0][key])[:400], json.dumps(mine[0].get(key))[:400]))
            for key in mine[0]:
                if key not in theirs[0]:
                    problems.append("%s: only the expander has it" % key)
        for form in ((), ("--color", "always")):
            want = first_human(rustc(*form))
            got = first_human(ours(*form))
            if want != got:
                problems.append("human form %s differs:\n  compiler: %r\n  expander: %r" %
                                (" ".join(form) or "plain", want[:600], got[:600]))
        if problems:
            failures += 1
            print("FAILED %s (%s)" % (name, message))
            for p in problems:
                print("  " + p)
        else:
            print("ok %s: %s" % (name, message))
    print("%d compared, %d failed" % (compared, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
