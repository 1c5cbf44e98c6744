#!/bin/bash
# tamblor-expand where the shell and the file system are unkind: output that
# cannot be written (a full disk, a closed stdout, a broken pipe), inputs
# that are not regular files (FIFOs, devices, directories, under --check DIR
# and as a package's Cargo.toml), inputs past the size limit, a file cut
# while it is read, a killed --fmt, and inputs whose shape once cost memory
# without bound. Each case runs under a time limit and a memory limit
# (ulimit -v) and checks the exit status, the one message on standard error,
# and that no file or process is left behind.
set -u
EXPAND=${TAMBLOR_EXPAND_BIN:?TAMBLOR_EXPAND_BIN is not set}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
source "${TAMBLOR_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/tests/scripts/lib/checks.sh"

# Every case's temporary files go to a folder of their own, which must be
# empty after it.
mkdir tmp
export TMPDIR=$dir/tmp
# A stand-in rustfmt that never ends: only the expander's care ends it.
mkdir bin
cat >bin/rustfmt <<'SH'
#!/bin/sh
echo $$ >"$TAMBLOR_FAKE_RUSTFMT_PID"
exec sleep 300
SH
chmod +x bin/rustfmt
# And a cargo that never answers `cargo metadata`, for package mode.
cat >bin/cargo <<'SH'
#!/bin/sh
echo $$ >"$TAMBLOR_FAKE_CARGO_PID"
exec sleep 300
SH
chmod +x bin/cargo
mkdir -p cargo_pkg/src
printf '[package]\nname = "p"\nversion = "0.1.0"\nedition = "2021"\n' >cargo_pkg/Cargo.toml
echo 'fn f() {}' >cargo_pkg/src/lib.rs
# gone PID: the process has ended (a zombie not yet reaped has ended too).
gone() { [ ! -e /proc/$1 ] || [ "$(awk '{print $3}' /proc/$1/stat 2>/dev/null)" = Z ]; }
export -f gone

cat >handler.rs <<'RS'
use tamblor_sdk_macro::invocation_handler;
#[invocation_handler]
fn greet(name: String) -> String {
    format!("Hello, {}!", name)
}
RS
cat >refused.rs <<'RS'
use tamblor_sdk_macro::invocation_handler;
#[invocation_handler]
fn greet(a: String, b: String) -> String {
    a + &b
}
RS
mkfifo fifo.rs
mkdir checked
cp handler.rs checked/a.rs
mkfifo checked/b.rs
ln -s /dev/zero checked/c.rs
# A package whose Cargo.toml is a FIFO, below one whose Cargo.toml is a
# link to /dev/zero.
mkdir -p pkg/inner/src
ln -s /dev/zero pkg/Cargo.toml
mkfifo pkg/inner/Cargo.toml
cp handler.rs pkg/inner/src/lib.rs
# Past the size limit, without taking the disk: a sparse file of 4 GiB.
truncate -s 4G huge.rs
# 2 MB of output without handlers, for the broken pipe.
python3 -c "print('fn f() {}\n' * 200000, end='')" >big.rs
# Shapes that once cost memory or output without bound: 100,000 handler
# attributes on one item (2.2 MB), and a refused handler in the middle of
# a 10 MB line.
python3 - <<'PY'
open("stacked.rs", "w").write("use tamblor_sdk_macro::invocation_handler;\n"
                              + "#[invocation_handler]\n" * 100000
                              + "fn greet(name: String) -> String { name }\n")
side = " ".join("fn f%d() {}" % i for i in range(400000))
side = side[:side.rindex("} ", 0, 5000000) + 1]
open("long_line.rs", "w").write("use tamblor_sdk_macro::invocation_handler;\n" + side
                                + " #[invocation_handler] fn greet(a: String, b: String) -> String { a } "
                                + side + "\n")
# Handler bodies of parentheses and of braces 1,500,000 deep (3 MB each),
# and a handler with 120,000 parameters on one line (2 MB).
for name, (o, c) in (("deep.rs", "()"), ("deep_braces.rs", "{}")):
    open(name, "w").write("use tamblor_sdk_macro::invocation_handler;\n#[invocation_handler]\n"
                          + "fn greet(name: String) -> String {\n    " + o * 1500000 + "name"
                          + c * 1500000 + "\n}\n")
open("params.rs", "w").write("use tamblor_sdk_macro::invocation_handler;\n#[invocation_handler]\n"
                             + "fn greet(" + ", ".join("p%d: String" % i for i in range(120000))
                             + ") -> String {\n    p0\n}\n")
PY

MEMORY_KB=2000000
TIME_LIMIT=60
FULL="error: cannot write the output: No space left on device \(os error 28\)"
BADFD="error: cannot write the output: Bad file descriptor \(os error 9\)"

# run COMMAND...: runs the shell command line COMMAND under the limits, with
# its output in out.txt and err.txt; sets $status.
run() {
  (ulimit -v $MEMORY_KB; timeout -k 5 $TIME_LIMIT bash -c "$1") >out.txt 2>err.txt </dev/null
  status=$?
}

# expect NAME STATUS STDERR COMMAND: runs COMMAND; its exit status must be
# STATUS and its standard error the one line matching the grep -E pattern
# STDERR (or empty for ''), and nothing may be left in $TMPDIR.
expect() {
  local name=$1 want=$2 pattern=$3 command=$4
  run "$command"
  local ok=1
  if [ "$status" -ne "$want" ]; then
    echo "    exit status $status, expected $want"
    ok=0
  fi
  if [ -z "$pattern" ]; then
    if [ -s err.txt ]; then
      echo "    standard error is not empty: $(head -c 300 err.txt)"
      ok=0
    fi
  elif [ "$(grep -cE -- "$pattern" err.txt)" -ne 1 ] ||
      [ "$(grep -cE '(^|: )(error|warning)' err.txt)" -ne 1 ]; then
    echo "    standard error is not the one message /$pattern/:"
    head -c 600 err.txt | sed 's/^/      /'
    ok=0
  fi
  if [ -n "$(ls -A tmp)" ]; then
    echo "    left in the temporary folder: $(ls -A tmp)"
    rm -rf tmp/*
    ok=0
  fi
  check "$name" [ "$ok" -eq 1 ]
}

E=$EXPAND
# name | status | the one message on standard error | command
while IFS='|' read -r name want pattern command; do
  [ -z "$name" ] && continue
  expect "$(echo $name)" "$(echo $want)" "$(echo $pattern)" "$command"
done <<TABLE
expand to a full disk          | 2 | ^$FULL\$ | '$E' handler.rs >/dev/full
--streams to a full disk       | 2 | ^$FULL\$ | '$E' --streams handler.rs >/dev/full
--fmt to a full disk           | 2 | ^$FULL\$ | '$E' --fmt handler.rs >/dev/full
json, refused, to a full disk  | 2 | ^$FULL\$ | '$E' --error-format=json refused.rs >/dev/full
--help to a full disk          | 2 | ^$FULL\$ | '$E' --help >/dev/full
--version to a full disk       | 2 | ^$FULL\$ | '$E' --version >/dev/full
--tokens to a full disk        | 2 | ^$FULL\$ | '$E' --tokens handler.rs >/dev/full
--tokens --edition, full disk  | 2 | ^$FULL\$ | '$E' --edition 2018 --tokens handler.rs >/dev/full
no handler, to a full disk     | 2 | ^$FULL\$ | '$E' big.rs >/dev/full
expand to a closed stdout      | 2 | ^$BADFD\$ | '$E' handler.rs >&-
--help to a closed stdout      | 2 | ^$BADFD\$ | '$E' --help >&-
--tokens to a closed stdout    | 2 | ^$BADFD\$ | '$E' --tokens handler.rs >&-
broken pipe, SIGPIPE ignored   | 2 |  | trap '' PIPE; '$E' big.rs | head -c 1 >/dev/null; exit \${PIPESTATUS[0]}
broken pipe, SIGPIPE default   | 141 |  | '$E' big.rs | head -c 1 >/dev/null; exit \${PIPESTATUS[0]}
a FIFO named                   | 2 | couldn't read .fifo.rs.: not a regular file \(a FIFO\) | '$E' fifo.rs
a FIFO named, --check          | 2 | couldn't read .fifo.rs.: not a regular file \(a FIFO\) | '$E' --check fifo.rs
a FIFO named, --tokens         | 2 | fifo.rs: error: cannot read file: not a regular file \(a FIFO\) | '$E' --tokens fifo.rs
/dev/zero named                | 2 | couldn't read ./dev/zero.: not a regular file \(a character device\) | '$E' /dev/zero
/dev/zero named, --check       | 2 | couldn't read ./dev/zero.: not a regular file \(a character device\) | '$E' --check /dev/zero
/dev/zero named, --tokens      | 2 | error: cannot read file: not a regular file \(a character device\) | '$E' --tokens /dev/zero
a directory named              | 2 | couldn't read .checked.: Is a directory \(os error 21\) | '$E' checked
a directory as stdin           | 2 | couldn't read .<stdin>.: Is a directory \(os error 21\) | '$E' - <checked
/dev/zero as stdin             | 2 | couldn't read .<stdin>.: out of memory | '$E' - </dev/zero
--check DIR with FIFO, device  | 0 | warning: .checked/b.rs. is not checked: not a regular file \(a FIFO\) | '$E' --check checked 2>&1 | grep -v 'checked/c.rs' >&2; exit \${PIPESTATUS[0]}
--check DIR, device link       | 0 | warning: .checked/c.rs. is not checked: not a regular file \(a character device\) | '$E' --check checked 2>&1 | grep -v 'checked/b.rs' >&2; exit \${PIPESTATUS[0]}
Cargo.toml a FIFO              | 0 | warning: the manifest .*pkg/inner/Cargo.toml.: not a regular file \(a FIFO\): passed over | '$E' --check pkg/inner/src/lib.rs 2>&1 | grep -v 'pkg/Cargo.toml' >&2; exit \${PIPESTATUS[0]}
Cargo.toml a link to /dev/zero | 0 | warning: the manifest .*pkg/Cargo.toml.: not a regular file \(a character device\): passed over | '$E' --check pkg/inner/src/lib.rs 2>&1 | grep -v 'inner/Cargo.toml' >&2; exit \${PIPESTATUS[0]}
a 4 GiB file                   | 2 | couldn't read .huge.rs.: the file is larger than the 4294967294 bytes | '$E' huge.rs
a 4 GiB file, --check          | 2 | couldn't read .huge.rs.: the file is larger than the 4294967294 bytes | '$E' --check huge.rs
a 4 GiB file, --tokens         | 2 | huge.rs: error: cannot read file: the file is larger than the 4294967294 bytes | '$E' --tokens huge.rs
--fmt, rustfmt left running    | 0 |  | export PATH='$dir/bin':\$PATH TAMBLOR_FAKE_RUSTFMT_PID='$dir/rustfmt.pid'; rm -f '$dir/rustfmt.pid'; '$E' --fmt handler.rs >/dev/null & e=\$!; for i in \$(seq 100); do [ -s '$dir/rustfmt.pid' ] && break; sleep 0.1; done; kill -KILL \$e; { wait \$e; } 2>/dev/null; p=\$(cat '$dir/rustfmt.pid'); for i in \$(seq 50); do kill -0 \$p 2>/dev/null || exit 0; sleep 0.1; done; echo "rustfmt \$p still runs" >&2; kill \$p; exit 1
package mode, cargo left running | 0 |  | export PATH='$dir/bin':\$PATH TAMBLOR_FAKE_CARGO_PID='$dir/cargo.pid'; rm -f '$dir/cargo.pid'; cd cargo_pkg; '$E' --check & e=\$!; for i in \$(seq 100); do [ -s '$dir/cargo.pid' ] && break; sleep 0.1; done; kill -KILL \$e; { wait \$e; } 2>/dev/null; p=\$(cat '$dir/cargo.pid'); for i in \$(seq 50); do gone \$p && exit 0; sleep 0.1; done; echo "cargo \$p still runs" >&2; kill \$p; exit 1
stacked attributes             | 1 | ^error\[E0428\]: the name .invoke. is defined multiple times | '$E' stacked.rs 2>&1 >/dev/null | sed -n 1p >&2; exit \${PIPESTATUS[0]}
stacked attributes in 64 MB    | 1 | ^error\[E0428\]: the name .invoke. is defined multiple times | ulimit -v 64000; '$E' stacked.rs 2>&1 >/dev/null | sed -n 1p >&2; exit \${PIPESTATUS[0]}
a body 1,500,000 parentheses deep in 40 MB | 0 |  | ulimit -v 40000; '$E' deep.rs >/dev/null
a body 1,500,000 braces deep in 40 MB | 0 |  | ulimit -v 40000; '$E' deep_braces.rs >/dev/null
120,000 parameters in 45 MB    | 1 | ^error: The invocation handler shouldn.t have more than one argument | ulimit -v 45000; '$E' params.rs 2>&1 >/dev/null | sed -n 1p >&2; exit \${PIPESTATUS[0]}
a refused handler on a 10 MB line | 1 | The invocation handler shouldn't have more than one argument | '$E' --check long_line.rs 2>long_err.txt; s=\$?; cat long_err.txt >&2; [ \$(wc -c <long_err.txt) -lt 1000 ] || s=9; exit \$s
TABLE

# A file cut by another process while it is read: never a crash (SIGBUS
# was one), and a cut seen is the one message.
python3 -c "print('fn f() {}\n' * 3000000, end='')" >cut.rs
cp cut.rs whole.rs
crashes=0
for i in 1 2 3 4 5 6; do
  cp whole.rs cut.rs
  (sleep 0.0$i; truncate -s 1000 cut.rs) &
  run "'$E' --check cut.rs"
  wait
  if [ "$status" -ge 128 ] || { [ -s err.txt ] && ! grep -q "the file changed while it was read\|couldn't read" err.txt &&
      [ "$status" -eq 2 ]; }; then
    crashes=$((crashes + 1))
    echo "    cut while read: exit status $status: $(head -c 300 err.txt)"
  fi
done
check "a file cut while it is read" [ "$crashes" -eq 0 ]

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
