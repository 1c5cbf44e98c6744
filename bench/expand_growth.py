#!/usr/bin/env python3
"""How tamblor-expand's time and peak memory grow with its input, shape by
shape: from 1 KB to 100 MB, ten times larger at each step. Each shape is one
way an input can be large (one long identifier, many parameters, deep
nesting of each delimiter, nested block comments, a long escaped string,
many handlers, stacked attributes, one long line). For each step it prints
the median wall time and peak resident memory of RUNS runs of
`tamblor-expand FILE >/dev/null`, the ratio of each to the step before, and
the peak memory as a multiple of the input; it flags a time ratio above 12
(growth worse than linear) and, at the largest step, a peak above 3 times
the input.

Usage: bench/expand_growth.py [--expand BIN] [--runs N] [--max-mb MB] [--only SHAPE,...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HEAD = "use tamblor_sdk_macro::invocation_handler;\n"
FN = "#[invocation_handler]\nfn h(x: String) -> String {\n    %s\n}\n"


def fill(unit, size, fixed=0):
    """How many `unit`s make up `size` bytes, after `fixed` bytes."""
    return max(1, (size - fixed) // len(unit))


def long_identifier(size):
    n = max(1, (size - 120) // 2)
    name = "a" * n
    return HEAD + FN % ("let %s = x;\n    %s" % (name, name))


def many_parameters(size):
    k = fill("p000000: String, ", size, 120)
    params = ", ".join("p%d: String" % i for i in range(k))
    return HEAD + "#[invocation_handler]\nfn h(%s) -> String {\n    p0\n}\n" % params


def nested(open_, close):
    def gen(size):
        d = fill(open_ + close, size, 120)
        return HEAD + FN % (open_ * d + "x" + close * d)
    return gen


def nested_block_comments(size):
    d = fill("/**/", size, 120)
    return HEAD + FN % ("/*" * d + "*/" * d + " x")


def escaped_string(size):
    k = fill("\\n\\t\\\\\\\"", size, 140)
    return HEAD + FN % ('let _s = "%s";\n    x' % ("\\n\\t\\\\\\\"" * k))


def many_handlers(size):
    one = "#[invocation_handler]\nfn h%d(x: String) -> String {\n    x\n}\n\n"
    k = fill(one % 100000, size, len(HEAD))
    return HEAD + "".join(one % i for i in range(k))


def stacked_attributes(size):
    k = fill("#[invocation_handler]\n", size, 100)
    return HEAD + "#[invocation_handler]\n" * k + "fn h(x: String) -> String {\n    x\n}\n"


def long_line(size):
    one = "#[invocation_handler] fn h%d(x: String) -> String { x } "
    k = fill(one % 100000, size, len(HEAD))
    return HEAD + "".join(one % i for i in range(k)) + "\n"


SHAPES = {
    "long_identifier": long_identifier,
    "many_parameters": many_parameters,
    "nested_parens": nested("(", ")"),
    "nested_brackets": nested("[", "]"),
    "nested_braces": nested("{", "}"),
    "nested_block_comments": nested_block_comments,
    "escaped_string": escaped_string,
    "many_handlers": many_handlers,
    "stacked_attributes": stacked_attributes,
    "long_line": long_line,
}


def measure(expand, path):
    """Wall seconds, peak KB and exit status of one run."""
    out = subprocess.run(["/usr/bin/time", "-f", "%e %M", expand, path],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    last = out.stderr.strip().splitlines()[-1].split()
    return float(last[0]), int(last[1]), out.returncode


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--expand", default=os.path.join(here, "..", "build", "default", "tamblor-expand"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--max-mb", type=int, default=100)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    shapes = [s for s in SHAPES if not args.only or s in args.only.split(",")]
    sizes = []
    size = 1000
    while size <= args.max_mb * 1000 * 1000:
        sizes.append(size)
        size *= 10
    print("%d cores, load %s" % (os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
    print("%-22s %10s %6s %9s %7s %10s %7s %7s" %
          ("shape", "bytes", "exit", "seconds", "x prev", "peak KB", "x prev", "x input"))
    problems = []
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "input.rs")
        for shape in shapes:
            prev = None
            for size in sizes:
                text = SHAPES[shape](size)
                with open(path, "w") as f:
                    f.write(text)
                real = os.path.getsize(path)
                del text
                runs = [measure(args.expand, path) for _ in range(args.runs)]
                secs = statistics.median(r[0] for r in runs)
                peak = statistics.median(r[1] for r in runs)
                status = runs[0][2]
                t_ratio = secs / prev[0] if prev and prev[0] > 0 else float("nan")
                m_ratio = peak / prev[1] if prev else float("nan")
                of_input = peak * 1024 / real
                flag = ""
                # Below 50 ms the clock's 10 ms resolution decides the ratio.
                if prev and prev[0] >= 0.05 and t_ratio > 12:
                    flag += " TIME"
                    problems.append("%s at %d bytes: time x%.1f" % (shape, real, t_ratio))
                if size == sizes[-1] and size >= 100 * 1000 * 1000 and of_input > 3:
                    flag += " MEMORY"
                    problems.append("%s at %d bytes: peak %.1fx the input" % (shape, real, of_input))
                if status >= 128 or status < 0:
                    flag += " CRASH"
                    problems.append("%s at %d bytes: exit status %d" % (shape, real, status))
                print("%-22s %10d %6d %9.3f %7.1f %10d %7.1f %7.1f%s" %
                      (shape, real, status, secs, t_ratio, peak, m_ratio, of_input, flag), flush=True)
                prev = (secs, peak)
    for p in problems:
        print("over target:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
