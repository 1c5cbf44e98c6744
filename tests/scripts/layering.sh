#!/bin/bash
# Every #include under src/ against the layer manifest, src/layers.txt (both
# forms, "layer/x.h" and, as the public headers write it, "../layer/x.h"): a
# folder includes only from folders of a lower rank (so no two folders
# include each other), and no folder that the macro compiles includes one
# that it does not. Fails naming each include that breaks a rule.
set -u
SOURCE_DIR=${TAMBLOR_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
python3 - "$SOURCE_DIR" <<'PY'
import os, re, sys

root = sys.argv[1]
layers = {}
for line in open(os.path.join(root, "src", "layers.txt")):
    fields = line.split()
    if fields and fields[0].isdigit():
        layers[fields[1]] = (int(fields[0]), fields[3])

bad = []
for folder in sorted(os.listdir(os.path.join(root, "src"))):
    path = os.path.join(root, "src", folder)
    if not os.path.isdir(path):
        continue
    if folder not in layers:
        bad.append("src/%s: a folder that src/layers.txt does not name" % folder)
        continue
    rank, built = layers[folder]
    for dirpath, _, files in os.walk(path):
        for name in sorted(files):
            file = os.path.join(dirpath, name)
            for n, text in enumerate(open(file, errors="replace"), 1):
                # "layer/x.h", or "../layer/x.h" relative to the including
                # file, as the public headers name each other.
                m = re.match(r'\s*#\s*include\s+"(\.\./)?([^"/]+)/[^"]*"', text)
                if not m:
                    continue
                where = "%s:%d: %s" % (os.path.relpath(file, root), n, text.strip())
                included = m.group(0).split('"')[1]
                if m.group(1) and not os.path.isfile(os.path.join(dirpath, included)):
                    bad.append("%s (no such file relative to the including file)" % where)
                    continue
                other = m.group(2)
                if other == folder:
                    continue
                if other not in layers:
                    bad.append("%s (no such layer)" % where)
                elif layers[other][0] >= rank:
                    bad.append("%s (%s does not rank below %s)" % (where, other, folder))
                elif built == "macro" and layers[other][1] != "macro":
                    bad.append("%s (the macro does not compile %s)" % (where, other))
for line in bad:
    print(line)
if bad:
    print("FAILED: %d include(s) break the layer order of src/layers.txt" % len(bad))
    sys.exit(1)
print("ok every include under src/ keeps the layer order of src/layers.txt")
PY
