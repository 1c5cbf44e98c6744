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

tables OUT_DIR: the differential test on the generated tables of
    expander_tables.py (see `run_tables`): each case is compiled by rustc with
    the macro and with an identity macro (--probe), and run through
    `tamblor-expand`; the errors, the items handed to the macro and the
    compiled expansion must agree.

Usage: expander_vs_rustc.py --rustc RUSTC --extern NAME=PATH --expand BIN
                            (fail FIXTURE... | pass OUT_DIR FIXTURE...
                             | tables --probe PATH --memory RS OUT_DIR)
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import expander_tables  # noqa: E402  (the tables, next to this file)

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


# Errors without a code that the compiler's parser reports itself, on syntax
# it reads and hands to the macro all the same: the compiler's to report,
# not the expander's.
PARSER_REFUSALS = {"negative bounds are not supported"}


def errors_of(json_lines, with_codes):
    return sorted((d.line, d.column, d.message) for d in diagnostics(json_lines)
                  if d.level == "error" and (with_codes or not d.code)
                  and (with_codes or d.message not in PARSER_REFUSALS))


def expand_command(args, edition, *options):
    """The expander's command line for a file of that edition."""
    return [args.expand, "--edition", edition] + list(options)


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
        # (2021), which printed text cannot keep: a 2024 file is compiled as
        # 2021 (older editions take it as it is).
        if edition == "2024":
            text = EDITION.sub("// edition: 2021", text)
        with open(os.path.join(out_dir, "pass", name), "w", encoding="utf-8") as f:
            f.write(text)
        print(f"expanded {name}")
    return failed


# ---------------------------------------------------------------------------
# The differential test on generated tables.
#
# Every case of expander_tables.py is a module file (cases/cNNNN.rs). Cases
# that the compiler accepts apart from the macro's verdict (`valid`) are
# compiled many to a crate, one crate per edition; every other case is a
# crate of its own, so that its errors cannot hide another case's. Each crate
# is compiled twice: with the macro, and with an identity macro of the same
# name (the stream probe: it hands the item back unchanged and prints the
# streams it was given). The identity run tells
# - whether a case is valid Rust as its table says (a macro that refuses an
#   item deletes it, so the run with the macro cannot tell);
# - which of the errors of the run with the macro are the compiler's own
#   (they are in both runs) and which are the macro's;
# - which items the compiler hands the macro, by the names in them: every
#   name a table gives ends in the case's id (`h_c0042`).
# Each case file also goes through `tamblor-expand` three times: `--check
# --error-format=json`, plain expansion, and `--streams`. Of the compiler's
# errors (with the macro) in a case's file, in the order it reports them,
# those with an error code that only the macro's output causes are left out
# (the compiler's checks of the generated code, which `--check` does not do),
# and so are those inside a macro's tokens that the expander warns it leaves
# to the compiler. A case agrees when
# - the first error is the same (message, line, column), or both report none;
#   where the compiler's first error is its own (an input that fails to lex
#   or parse, a feature gate), what it reports after recovering is not asked
#   of the expander, which may report any of the compiler's errors or none
#   (unless the case is `strict`: its first error then too);
# - the expander reports no error that the compiler does not, nothing at
#   line 0, and exits with 0 without errors, 1 with an error of the macro;
# - when the compiler with the macro reports no error at all, the expanded
#   text (without the macro's import) compiles with plain rustc;
# - when the compiler reports no error of the macro, the expander hands the
#   macro the same items.

CASE_TAG = re.compile(r"_(c\d{4,})$")
TREE_LINE = re.compile(r"^( *)(ident|punct|literal|group) (.*) (\d+\.\.\d+)$")


def call_names(text):
    """The items of the macro calls dumped in `text` (the stream probe's or
    `tamblor-expand --streams`): of each call, the outermost name that ends in
    a case id, else the first in its attribute, else `?`."""
    names, block = [], None
    for line in text.splitlines():
        if line.startswith("call_site "):
            block = {"attr": [], "item": [], "part": None}
        elif block is None:
            continue
        elif line in ("attr", "item"):
            block["part"] = line
        elif line == "end":
            best = None
            for part in ("item", "attr"):
                tagged = [(depth, i, n) for i, (depth, n) in enumerate(block[part])]
                if tagged:
                    best = min(tagged)[2]
                    break
            names.append(best or "?")
            block = None
        else:
            m = TREE_LINE.match(line)
            if m and m.group(2) == "ident" and block["part"]:
                name = m.group(3)
                name = name[2:] if name.startswith("r#") else name
                if CASE_TAG.search(name):
                    block[block["part"]].append((len(m.group(1)), name))
    return names


def span_text(text, l0, c0, l1, c1):
    """The text between two 1-based line:column positions (columns in
    characters, as both the compiler and the expander count them)."""
    lines = text.split("\n")
    if l0 == l1:
        return lines[l0 - 1][c0 - 1:c1 - 1]
    parts = [lines[l0 - 1][c0 - 1:]] + lines[l0:l1 - 1] + [lines[l1 - 1][:c1 - 1]]
    return "\n".join(parts)


class Compiled:
    """What one rustc run reported, by case file."""

    def __init__(self, proc):
        self.status = proc.returncode
        self.diags = diagnostics(proc.stderr)
        self.calls = call_names(proc.stderr)
        self.other = [l for l in proc.stderr.splitlines()
                      if l and not l.startswith("{") and not TREE_LINE.match(l)
                      and l not in ("attr", "item", "end") and not l.startswith("call_site ")]

    def errors_in(self, file):
        return [d for d in self.diags if d.level == "error" and d.file == file]


def crate_root(cases, edition, dir_of_cases, macro_crate):
    lines = ["// Generated by expander_vs_rustc.py: one module per case."]
    if edition == "2015" and macro_crate:
        # Before 2018, `use` paths start at the crate root: the macro crate
        # must be an item there.
        lines.append("extern crate tamblor_sdk_macro;")
    for c in cases:
        lines.append(f'#[path = "{os.path.join(dir_of_cases, c.file)}"]')
        lines.append(f"pub mod {c.id};")
    return "\n".join(lines) + "\n"


def rustc_run(args, root, edition, name, out_dir, macro):
    cmd = [args.rustc, "--edition", edition, "--crate-type", "lib", "--emit", "metadata",
           "--error-format", "json", "--crate-name", name, "--out-dir",
           os.path.join(out_dir, "target", name), "--extern", "memory=" + args.memory_rmeta]
    if macro:
        cmd += ["--extern", "tamblor_sdk_macro=" + macro]
    return Compiled(subprocess.run(cmd + [root], capture_output=True, text=True))


def expander_run(args, path, edition, *options):
    return subprocess.run(expand_command(args, edition, *options) + [path], capture_output=True,
                          text=True)


def judge(case, real, probe, check, streams, text):
    """The disagreements of one case (a list of strings), the answers of both
    sides for the catalogue, whether the compiler accepts the case and
    whether the expander leaves handlers in a macro's tokens."""
    problems, notes = [], {}
    ours = diagnostics(check.stderr)
    groups = macro_groups(check.stderr)
    real_errors = real.errors_in(case.file)
    probe_keys = {d.key() for d in probe.errors_in(case.file)}
    theirs = [d for d in real_errors if not inside(groups, d.line, d.column)
              and (d.key() in probe_keys or not d.code)]
    own_keys = {d.key() for d in theirs if d.key() in probe_keys}
    macro_errors = [d for d in theirs if d.key() not in own_keys]
    errors = [d for d in ours if d.level == "error"]
    notes["rustc"] = [("(its own) " if d.key() in own_keys else "") + str(d)
                      for d in theirs] or ["no error"]
    notes["expander"] = [str(d) for d in errors] or ["no error"]
    notes["expander"].append(f"exit status {check.returncode}")

    their_keys = {d.key() for d in theirs}
    if errors and theirs:
        same_first = errors[0].key() == theirs[0].key()
    else:
        same_first = not errors and not theirs
    if not same_first and (case.strict or not (theirs and theirs[0].key() in own_keys)):
        problems.append("first error differs")
    if any(d.key() not in their_keys for d in errors):
        problems.append("an error the compiler does not report")
    if any(d.line == 0 for d in ours):
        problems.append("a diagnostic at line 0")
    if not errors:
        statuses = (0,)
    elif any(d.key() not in own_keys for d in errors):
        statuses = (1,)
    else:
        # Only errors of the compiler's own: an input it cannot use.
        statuses = (1, 2)
    if check.returncode not in statuses:
        problems.append(f"exit status {check.returncode}")
    if check.stdout:
        problems.append("--check wrote to standard output")

    if not macro_errors and check.returncode != 2:
        left = set()
        for l0, c0, l1, c1 in groups:
            left |= set(re.findall(r"\w+", span_text(text, l0, c0, l1, c1)))
        # A crate of one case: its calls without a case's name are its own.
        handed = sorted(n for n in probe.calls if n not in left and (
            (not case.valid and n == "?") or
            (CASE_TAG.search(n) and CASE_TAG.search(n).group(1) == case.id)))
        mine = sorted(call_names(streams.stdout))
        notes["calls"] = f"rustc hands the macro {handed or 'nothing'}, " \
                         f"the expander {mine or 'nothing'}"
        if handed != mine:
            problems.append("items handed to the macro differ")
    return problems, notes, not real_errors, bool(groups)


def run_tables(args, out_dir):
    # `#[path]` attributes resolve from the crate roots' folder.
    out_dir = os.path.abspath(out_dir)
    cases = expander_tables.cases()
    if args.only:
        only = re.compile(args.only)
        cases = [c for c in cases if only.search(f"{c.group}/{c.name}")]
    if os.path.isdir(out_dir):
        shutil.rmtree(out_dir)
    cases_dir = os.path.join(out_dir, "cases")
    crates_dir = os.path.join(out_dir, "crates")
    expanded_dir = os.path.join(out_dir, "expanded")
    for d in (cases_dir, crates_dir, expanded_dir):
        os.makedirs(d)
    texts = {}
    for c in cases:
        texts[c.id] = c.text.replace("{ID}", c.id)
        with open(os.path.join(cases_dir, c.file), "w", encoding="utf-8") as f:
            f.write(texts[c.id])

    # The `memory` runtime, an extern crate under that name: its paths then
    # resolve from every module of every edition.
    deps = os.path.join(out_dir, "deps")
    proc = subprocess.run([args.rustc, "--edition", "2021", "--crate-type", "rlib",
                           "--crate-name", "memory", "--emit", "metadata", "--out-dir", deps,
                           args.memory], capture_output=True, text=True)
    if proc.returncode != 0:
        print("FAILED: building the memory runtime\n" + proc.stderr)
        return 1
    args.memory_rmeta = os.path.join(deps, "libmemory.rmeta")
    macro = args.externs[0].split("=", 1)[1]

    crates = []  # (name, edition, cases)
    for edition in sorted({c.edition for c in cases}):
        valid = [c for c in cases if c.edition == edition and c.valid]
        if valid:
            crates.append((f"valid_{edition}", edition, valid))
    crates += [(f"single_{c.id}", c.edition, [c]) for c in cases if not c.valid]
    for name, edition, members in crates:
        with open(os.path.join(crates_dir, name + ".rs"), "w", encoding="utf-8") as f:
            f.write(crate_root(members, edition, cases_dir, True))

    real, probe, check, expanded, streams = {}, {}, {}, {}, {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = {}
        for name, edition, members in crates:
            root = os.path.join(crates_dir, name + ".rs")
            for which, lib, into in (("real", macro, real), ("probe", args.probe, probe)):
                fut = pool.submit(rustc_run, args, root, edition, f"{name}_{which}", out_dir, lib)
                jobs[fut] = (into, members)
        for c in cases:
            path = os.path.join(cases_dir, c.file)
            for into, options in ((check, ("--check", "--error-format=json")),
                                  (expanded, ()), (streams, ("--streams",))):
                jobs[pool.submit(expander_run, args, path, c.edition, *options)] = (into, c)
        for fut in concurrent.futures.as_completed(jobs):
            into, key = jobs[fut]
            if isinstance(key, list):
                for c in key:
                    into[c.id] = fut.result()
            else:
                into[key.id] = fut.result()

        harness = []  # faults of the tables or of the run, not disagreements
        for name, edition, members in crates:
            for which, runs in (("with the macro", real), ("with the identity macro", probe)):
                r = runs[members[0].id]
                files = {c.file for c in members}
                stray = [d for d in r.diags if d.level == "error" and d.file not in files]
                if r.status not in (0, 1) or stray:
                    harness.append(f"crate {name} {which}: exit status {r.status}; "
                                   + "; ".join(map(str, stray)) + " | " + " | ".join(r.other[-3:]))
            if len(members) > 1 and "?" in probe[members[0].id].calls:
                harness.append(f"crate {name}: the compiler hands the macro an item without a "
                               "case's name")
        results = {}
        for c in cases:
            probe_errors = probe[c.id].errors_in(c.file)
            if c.valid and probe_errors:
                harness.append(f"{c.id} ({c.label()}) is not valid Rust: {probe_errors[0]}")
            if not c.valid and not probe_errors:
                harness.append(f"{c.id} ({c.label()}) is valid Rust, its table says it is not")
            results[c.id] = judge(c, real[c.id], probe[c.id], check[c.id], streams[c.id],
                                  texts[c.id])

        # The expansions of the cases the compiler accepts with the macro,
        # compiled without it (or with it, when a macro's tokens still hold
        # handlers, which the compiler expands after that macro).
        batches = {}
        for c in cases:
            problems, notes, accepted, left = results[c.id]
            if not accepted:
                continue
            out = expanded[c.id]
            if out.returncode != 0:
                problems.append(f"the expansion of a case the compiler accepts failed "
                                f"(exit status {out.returncode})")
                continue
            text = out.stdout if left else IMPORT.sub("", out.stdout)
            with open(os.path.join(expanded_dir, c.file), "w", encoding="utf-8") as f:
                f.write(text)
            # The generated `#[no_mangle]` carries the macro crate's edition
            # (2021), which printed text cannot keep: 2024 is compiled as 2021.
            edition = "2021" if c.edition == "2024" else c.edition
            batches.setdefault((edition, left), []).append(c)

        def compile_expanded(name, edition, members, left):
            root = os.path.join(crates_dir, name + ".rs")
            with open(root, "w", encoding="utf-8") as f:
                f.write(crate_root(members, edition, expanded_dir, left))
            return rustc_run(args, root, edition, name, out_dir, macro if left else None)

        batch_runs = []
        for (edition, left), members in batches.items():
            name = f"expanded_{edition}" + ("_macro" if left else "")
            fut = pool.submit(compile_expanded, name, edition, members, left)
            batch_runs.append((fut, edition, left, members))
        runs = []  # (case, its compilation)
        for fut, edition, left, members in batch_runs:
            if len(members) > 1 and any(d.level == "error" for d in fut.result().diags):
                # One case's fault can hide another's: each alone.
                runs += [(c, pool.submit(compile_expanded, f"expanded_{c.id}", edition, [c],
                                         left)) for c in members]
            else:
                runs += [(c, fut) for c in members]
        for c, fut in runs:
            r = fut.result()
            errors = r.errors_in(c.file)
            if errors or r.status != 0:
                results[c.id][0].append("the expansion does not compile: "
                                        + (str(errors[0]) if errors else " | ".join(r.other[-3:])))

    failed = [c for c in cases if results[c.id][0]]
    for c in cases:
        problems, notes, _, _ = results[c.id]
        if problems:
            print(f"DISAGREE {c.id} {c.label()}: " + "; ".join(problems))
            for side in ("rustc", "expander"):
                print(f"    {side}: " + " | ".join(notes[side]))
            if "calls" in notes and "items handed to the macro differ" in problems:
                print("    " + notes["calls"])
        elif args.verbose:
            print(f"ok {c.id} {c.label()}")
    for h in harness:
        print("FAILED (tables) " + h)
    if args.catalogue:
        write_catalogue(args.catalogue, cases, texts, results, expander_tables.GROUPS)
    by_group = {}
    for c in failed:
        by_group[c.group] = by_group.get(c.group, 0) + 1
    print("disagreements by group: " +
          (", ".join(f"{g}: {n}" for g, n in by_group.items()) or "none"))
    accepted = sum(1 for c in cases if results[c.id][2])
    compared = sum(1 for c in cases if "calls" in results[c.id][1])
    print(f"{len(cases)} cases ({accepted} accepted by the compiler, whose expansions are "
          f"compiled; the items handed to the macro compared in {compared}), "
          f"{len(failed)} disagree, {len(harness)} faults of the tables")
    return 1 if failed or harness else 0


def write_catalogue(path, cases, texts, results, groups):
    out = ["# tamblor-expand against rustc: the disagreements of the generated tables", "",
           "Generated by `tests/scripts/lib/expander_vs_rustc.py tables`. Each entry: the case",
           "(its module file), what disagrees, the compiler's errors with the macro in the order",
           "it reports them (\"its own\": also there with an identity macro in place of the",
           "macro) and the expander's (`--check --error-format=json`).", ""]
    failed = [c for c in cases if results[c.id][0]]
    out.append(f"{len(cases)} cases, {len(failed)} disagree.")
    out.append("")
    for group in groups:
        members = [c for c in failed if c.group == group]
        total = sum(1 for c in cases if c.group == group)
        out += [f"## {group} ({len(members)} of {total} cases disagree)", ""]
        for c in members:
            problems, notes, _, _ = results[c.id]
            out.append(f"### {c.id}: {c.name} (edition {c.edition})")
            out.append("")
            out += ["```rust", texts[c.id].rstrip("\n"), "```", ""]
            out.append("- disagreement: " + "; ".join(problems))
            out.append("- rustc: " + "; ".join(notes["rustc"]))
            out.append("- tamblor-expand: " + "; ".join(notes["expander"]))
            if "calls" in notes:
                out.append("- " + notes["calls"])
            out.append("")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rustc", required=True)
    ap.add_argument("--extern", action="append", default=[], dest="externs")
    ap.add_argument("--expand", required=True)
    ap.add_argument("--probe", help="tables: the identity macro, a proc-macro library")
    ap.add_argument("--memory", help="tables: the source of the `memory` runtime")
    ap.add_argument("--only", help="tables: the cases whose GROUP/NAME matches this regex")
    ap.add_argument("--catalogue", help="tables: write the disagreements to this file")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    ap.add_argument("--verbose", action="store_true", help="tables: list the agreeing cases")
    ap.add_argument("mode", choices=["fail", "pass", "tables"])
    ap.add_argument("rest", nargs="+")
    args = ap.parse_args()
    if args.mode == "tables":
        if not (args.probe and args.memory and args.externs):
            ap.error("tables needs --probe, --memory and --extern tamblor_sdk_macro=PATH")
        return run_tables(args, args.rest[0])
    if args.mode == "fail":
        failed = check_fail(args, args.rest)
    else:
        failed = expand_pass(args, args.rest[0], args.rest[1:])
    print(f"{failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
