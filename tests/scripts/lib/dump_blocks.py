#!/usr/bin/env python3
"""Compares two dumps of macro calls (the stream probe's, on the compiler's
standard error, and `tamblor-expand --streams`): the blocks from a
`call_site` line to its `end` line, in the order of their call sites.

Usage: dump_blocks.py COMPILER_DUMP EXPANDER_DUMP
Exit status 0 when they are the same; otherwise the difference is printed.
"""

import difflib
import sys


def blocks(path):
    found, current = [], None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("call_site "):
                current = [line]
            elif current is not None:
                current.append(line)
                if line == "end":
                    found.append(current)
                    current = None
    return sorted(found, key=lambda b: int(b[0].split()[1].split("..")[0]))


def main():
    compiler, expander = blocks(sys.argv[1]), blocks(sys.argv[2])
    a = [line for b in compiler for line in b]
    b = [line for b in expander for line in b]
    if a == b and compiler:
        print(f"{len(compiler)} macro calls, the same streams")
        return 0
    print(f"the compiler made {len(compiler)} macro calls, the expander {len(expander)}")
    for line in difflib.unified_diff(a, b, "compiler", "tamblor-expand", lineterm="", n=3):
        print(line)
    return 1


if __name__ == "__main__":
    sys.exit(main())
