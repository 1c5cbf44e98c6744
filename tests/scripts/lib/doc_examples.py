#!/usr/bin/env python3
"""Checks the examples of the user documentation against the macro.

The documents are Markdown files and the doc comments (`//!`, `///`) of Rust
files. Their code blocks are read the way rustdoc reads them: a line `# code`
is compiled but not shown.

    doc_examples.py fixtures OUT_DIR DOC...
        Writes each `compile_fail` block as a fixture for run_fixtures.py,
        compiled the way rustdoc compiles it (inside `fn main` unless it has
        one). The block names the errors it must give, one line each:

            // error at `TEXT`: MESSAGE
            // error at the second `TEXT`: MESSAGE

        MESSAGE is the whole message; the error starts where TEXT first (or
        second, ...) occurs in the code from the `#[invocation_handler`
        attribute on. A block without such a line is refused.

    doc_examples.py expansions --rustc RUSTC --extern NAME=PATH DOC...
        Blocks holding `// expansion-input: NAME` and `// expansion-output:
        NAME` come in pairs: the input, expanded by the compiler, must be the
        output, compared token text by token text (whitespace and comment
        lines ignored). Uses `-Zunpretty=expanded`, so RUSTC_BOOTSTRAP=1 is set
        for a stable compiler.

    doc_examples.py catalogue SOURCE_DIR
        Every message that the macro raises (the string literals of the
        handler rules, the type classifier, the attribute reader and the
        whole-input parse, and the glue's internal error) has a `###` heading
        in docs/diagnostics.md, or, for the run-time messages of the
        generated code, appears in the crate documentation.

Exit status 0 when everything checked passed.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^(\s*)```(.*)$")
MARKER = re.compile(r"^\s*// error at (?:the (\w+) )?`(.+?)`: (.+?)\s*$")
ORDINALS = ["first", "second", "third", "fourth", "fifth"]
EXPANSION = re.compile(r"^\s*// expansion-(input|output): (\S+)\s*$")


class Block:
    def __init__(self, doc, line, info, code_lines):
        self.doc = doc  # path of the document
        self.line = line  # 1-based line of the opening fence in the document
        self.attrs = [a.strip() for a in info.split(",") if a.strip()]
        self.code_lines = code_lines  # as compiled, hidden lines included

    @property
    def is_rust(self):
        known = {"rust", "compile_fail", "should_panic", "no_run", "ignore", "edition2018",
                 "edition2021"}
        return not self.attrs or all(a in known for a in self.attrs)

    @property
    def where(self):
        return f"{os.path.relpath(self.doc)}:{self.line}"


def doc_lines(path):
    """The documentation text of a file, as (line number, text) pairs."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if not path.endswith(".rs"):
        return list(enumerate(lines, 1))
    out = []
    for n, line in enumerate(lines, 1):
        stripped = line.lstrip()
        for prefix in ("//!", "///"):
            if stripped.startswith(prefix) and not stripped.startswith("////"):
                text = stripped[len(prefix):]
                out.append((n, text[1:] if text.startswith(" ") else text))
                break
    return out


def unhide(line):
    """A code line as rustdoc compiles it."""
    if line == "#":
        return ""
    if line.startswith("# "):
        return line[2:]
    if line.startswith("##"):
        return line[1:]
    return line


def read_blocks(path):
    blocks, current = [], None
    for n, text in doc_lines(path):
        m = FENCE.match(text)
        if current is None:
            if m:
                current = Block(path, n, m.group(2), [])
            continue
        if m and not m.group(2).strip():
            blocks.append(current)
            current = None
            continue
        current.code_lines.append(unhide(text))
    return [b for b in blocks if b.is_rust]


def wrap_like_rustdoc(code_lines):
    """The crate rustdoc compiles, and the line offset of the code in it."""
    code = "\n".join(code_lines)
    if re.search(r"\bfn\s+main\s*\(", code):
        return "#![allow(unused)]\n" + code + "\n", 1
    return "#![allow(unused)]\nfn main() {\n" + code + "\n}\n", 2


def expectations(block):
    """The `expect-error` lines of a compile_fail block, or a list of problems."""
    lines = block.code_lines
    start = next((i for i, l in enumerate(lines) if "#[invocation_handler" in l), 0)
    expected, problems = [], []
    for marker in (l for l in lines if MARKER.match(l)):
        ordinal, text, message = MARKER.match(marker).groups()
        wanted = ORDINALS.index(ordinal) + 1 if ordinal in ORDINALS else 1
        if ordinal and ordinal not in ORDINALS:
            problems.append(f"unknown ordinal {ordinal!r} in: {marker.strip()}")
            continue
        found = 0
        position = None
        for i in range(start, len(lines)):
            if MARKER.match(lines[i]):
                continue
            col = lines[i].find(text)
            while col >= 0:
                found += 1
                if found == wanted:
                    position = (i, col)
                    break
                col = lines[i].find(text, col + 1)
            if position:
                break
        if not position:
            problems.append(f"`{text}` does not occur {ordinal or 'once'} in the code")
            continue
        expected.append((position[0], position[1] + 1, message))
    if not expected and not problems:
        problems.append("a compile_fail example without an `// error at` line")
    return expected, problems


def cmd_fixtures(args):
    os.makedirs(args.out_dir, exist_ok=True)
    failed = written = 0
    for doc in args.docs:
        for block in read_blocks(doc):
            if "compile_fail" not in block.attrs:
                continue
            expected, problems = expectations(block)
            if problems:
                failed += 1
                print(f"FAILED {block.where}: " + "; ".join(problems))
                continue
            source, offset = wrap_like_rustdoc(block.code_lines)
            source += f"// example at {block.where}\n"
            for line, col, message in expected:
                source += f"// expect-error: {line + 1 + offset}:{col}: {message}\n"
            stem = re.sub(r"\W", "_", os.path.basename(doc).split(".")[0])
            name = os.path.join(args.out_dir, f"{stem}_line{block.line:04d}.rs")
            with open(name, "w", encoding="utf-8") as f:
                f.write(source)
            written += 1
    print(f"{written} compile_fail examples extracted, {failed} refused")
    return 1 if failed or not written else 0


PRELUDE = re.compile(r"^(#!\[feature\(prelude_import\)\]|extern crate std;|#\[prelude_import\]|"
                     r"use std::prelude::rust_20\d\d::\*;|#\[macro_use\])$")


def normalize(code):
    kept = [l for l in code.split("\n")
            if not l.strip().startswith("//") and not PRELUDE.match(l.strip())]
    return re.sub(r"\s+", "", "\n".join(kept))


def cmd_expansions(args):
    pairs = {}
    for doc in args.docs:
        for block in read_blocks(doc):
            for line in block.code_lines:
                m = EXPANSION.match(line)
                if m:
                    pairs.setdefault(m.group(2), {})[m.group(1)] = block
    failed = checked = 0
    env = dict(os.environ, RUSTC_BOOTSTRAP="1")
    with tempfile.TemporaryDirectory() as tmp:
        for name, pair in sorted(pairs.items()):
            if set(pair) != {"input", "output"}:
                failed += 1
                print(f"FAILED expansion {name}: needs one input and one output block")
                continue
            path = os.path.join(tmp, f"{name}.rs")
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(pair["input"].code_lines) + "\n")
            cmd = [args.rustc, "-Zunpretty=expanded", "--edition", "2021", "--crate-type", "lib",
                   "--crate-name", "expansion"]
            for e in args.externs:
                cmd += ["--extern", e]
            proc = subprocess.run(cmd + [path], capture_output=True, text=True, env=env)
            if proc.returncode != 0:
                failed += 1
                print(f"FAILED expansion {name}: the compiler failed\n{proc.stderr.strip()}")
                continue
            shown = "\n".join(pair["output"].code_lines)
            if normalize(proc.stdout) != normalize(shown):
                failed += 1
                print(f"FAILED expansion {name} ({pair['output'].where}) differs from the "
                      f"macro's output:\n--- shown\n{shown}\n--- expanded\n{proc.stdout}")
                continue
            checked += 1
            print(f"ok expansion {name} ({pair['output'].where})")
    print(f"{checked} expansions match, {failed} failed")
    return 1 if failed or not checked else 0


def string_literals(text):
    """The string literals of C++ source, adjacent ones joined."""
    text = re.sub(r"//[^\n]*", "", text)
    literals, run = [], None
    for m in re.finditer(r'"((?:[^"\\\n]|\\.)*)"|(\S)', text):
        if m.group(1) is not None:
            run = (run or "") + m.group(1)
            continue
        if run is not None:
            literals.append(run)
            run = None
    if run is not None:
        literals.append(run)
    return literals


def cmd_catalogue(args):
    src = os.path.join(args.source_dir, "src")
    files = [os.path.join(src, "syntax", "parse.h")]
    for layer in ("lib", "macro_input_parser", "macro_attr_parser"):
        folder = os.path.join(src, layer)
        files += [os.path.join(folder, f) for f in sorted(os.listdir(folder))
                  if f.endswith((".cc", ".h"))]
    messages = set()
    for path in files:
        with open(path, encoding="utf-8") as f:
            for lit in string_literals(f.read()):
                if " " in lit and re.match(r"[A-Za-z]", lit):
                    messages.add(lit)

    glue = os.path.join(args.source_dir, "crates", "tamblor_sdk_macro", "src", "lib.rs")
    tokens = os.path.join(args.source_dir, "crates", "tamblor_sdk_macro_glue", "src", "lib.rs")
    with open(tokens, encoding="utf-8") as f:
        glue_text = f.read()
    internal = re.search(r'"(internal error of [^"]*)"', glue_text)
    if internal:
        messages.add(internal.group(1).replace("{}", "…"))
    else:
        print("FAILED: the glue's internal error message was not found")
        return 1

    catalogue = os.path.join(args.source_dir, "docs", "diagnostics.md")
    with open(catalogue, encoding="utf-8") as f:
        headings = {l[4:].strip().replace("\\<", "<") for l in f if l.startswith("### ")}
    crate_docs = "\n".join(t for _, t in doc_lines(glue))

    failed = 0
    for message in sorted(messages):
        if message in headings:
            continue
        if re.search(r"\s".join(map(re.escape, message.split())), crate_docs):
            continue
        failed += 1
        print(f"FAILED: the message {message!r} is not in docs/diagnostics.md")
    print(f"{len(messages)} messages of the macro, {failed} missing from the documentation")
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    p = sub.add_parser("fixtures")
    p.add_argument("out_dir")
    p.add_argument("docs", nargs="+")
    p = sub.add_parser("expansions")
    p.add_argument("--rustc", required=True)
    p.add_argument("--extern", action="append", default=[], dest="externs")
    p.add_argument("docs", nargs="+")
    p = sub.add_parser("catalogue")
    p.add_argument("source_dir")
    args = ap.parse_args()
    return {"fixtures": cmd_fixtures, "expansions": cmd_expansions,
            "catalogue": cmd_catalogue}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
