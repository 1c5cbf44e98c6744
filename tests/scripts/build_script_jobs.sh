#!/bin/bash
# The proc-macro crate's build script among cargo's other jobs:
# - cargo's jobserver: run directly with a jobserver of K free tokens (a
#   pipe, as cargo passes it, or a named fifo), the script runs K + 1
#   compilers at most at once, on its own job and the K tokens, and gives
#   every token back; without a jobserver, all its units at once; under
#   `cargo build -j2`, beside a crate that rustc compiles at the same time,
#   never more than 2 compilers (C++ and rustc) run at once;
# - a compiler cache (CXX="ccache g++"): a second cold build into another
#   target folder, and one in the release profile, find at least 90% of the
#   C++ compiles in the cache, by ccache's own count.
# Concurrency is counted exactly: the compilers run behind a stand-in that
# logs `+` when one starts and `-` when it ends.
set -u
source "$(dirname "$0")/lib/toolchains.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
fail() {
  failures=$((failures + 1))
  echo "FAILED $*"
}
ok() { passes=$((passes + 1)); echo "ok $*"; }

build_glue stable "$(command -v cargo)" "$(command -v rustc)" >/dev/null || exit 1
script=$(ls -t "$CARGO_OUT"/stable/debug/build/tamblor_sdk_macro-*/build-script-build 2>/dev/null |
  head -1)
[ -x "$script" ] || { echo "FAILED: no build-script program under $CARGO_OUT/stable"; exit 1; }
target=$(rustc -vV | sed -n 's/^host: //p')

mkdir -p "$work/bin"
cat >"$work/bin/timed" <<SH
#!/bin/sh
echo + >>"\$TIMED_LOG"
"\$@"
status=\$?
echo - >>"\$TIMED_LOG"
exit \$status
SH
chmod +x "$work/bin/timed"

# most_at_once LOG: the most compilers that ran at once, from the log.
most_at_once() {
  awk '$1 == "+" { n++; if (n > most) most = n } $1 == "-" { n-- } END { print most + 0 }' "$1"
}

# jobserver_run NAME KIND TOKENS: runs the build script in a fresh OUT_DIR
# with NUM_JOBS=4 and a jobserver (KIND pipe, fifo, or none) holding TOKENS
# free tokens; prints the most compilers at once and the tokens the
# jobserver holds afterwards.
jobserver_run() {
  python3 - "$@" "$work" "$script" "$target" "$SOURCE_DIR" <<'PY'
import os, subprocess, sys
name, kind, tokens, work, script, target, source = sys.argv[1:]
tokens = int(tokens)
log = os.path.join(work, name + ".timed")
open(log, "w").close()
env = {"PATH": os.path.join(work, "bin") + ":" + os.environ["PATH"], "HOME": os.environ.get("HOME", "/root"),
       "CARGO_MANIFEST_DIR": os.path.join(source, "crates", "tamblor_sdk_macro"),
       "OUT_DIR": os.path.join(work, "out-" + name), "TARGET": target, "HOST": target,
       "OPT_LEVEL": "0", "DEBUG": "false", "NUM_JOBS": "4", "CARGO_CFG_TARGET_ENV": "gnu",
       "CXX": "timed g++", "TIMED_LOG": log}
os.makedirs(env["OUT_DIR"])
fds = ()
if kind == "pipe":
    r, w = os.pipe()
    fds = (r, w)
    env["CARGO_MAKEFLAGS"] = f"-j --jobserver-fds={r},{w} --jobserver-auth={r},{w}"
elif kind == "fifo":
    path = os.path.join(work, name + ".fifo")
    os.mkfifo(path)
    r = w = os.open(path, os.O_RDWR | os.O_NONBLOCK)
    env["CARGO_MAKEFLAGS"] = f"-j --jobserver-auth=fifo:{path}"
if kind != "none":
    os.write(w, b"|" * tokens)
result = subprocess.run([script], env=env, pass_fds=fds, stdin=subprocess.DEVNULL,
                        capture_output=True, text=True)
if result.returncode != 0:
    sys.exit(f"the build script failed: {result.stderr[-2000:]}")
left = 0
if kind != "none":
    os.set_blocking(r, False)
    try:
        left = len(os.read(r, 64))
    except BlockingIOError:
        pass
most = 0
n = 0
for line in open(log):
    n += 1 if line.startswith("+") else -1
    most = max(most, n)
print(most, left)
PY
}

# jobserver_case NAME KIND TOKENS MOST: at most MOST compilers at once (and
# exactly MOST, which the script reaches with 4 units), all tokens back.
jobserver_case() {
  local name=$1 kind=$2 tokens=$3 want=$4 got most left
  got=$(jobserver_run "$name" "$kind" "$tokens") || { fail "$name: $got"; return; }
  read -r most left <<<"$got"
  if [ "$most" -ne "$want" ]; then
    fail "$name: $most compilers at once, not $want"
  elif [ "$kind" != none ] && [ "$left" -ne "$tokens" ]; then
    fail "$name: the jobserver holds $left tokens afterwards, not $tokens"
  else
    ok "$name: with $tokens token(s) in a jobserver of kind $kind, $most compiler(s) at once"
  fi
}
jobserver_case pipe_no_token pipe 0 1
jobserver_case pipe_one_token pipe 1 2
jobserver_case fifo_two_tokens fifo 2 3
jobserver_case no_jobserver none 0 4

# A crate using ours beside a crate that takes rustc a while, so that cargo
# compiles that one while the build script runs.
mkdir -p "$work/module/src" "$work/slow/src"
cat >"$work/slow/Cargo.toml" <<'TOML'
[package]
name = "slow"
version = "0.1.0"
edition = "2021"
TOML
python3 -c '
for i in range(3000):
    print(f"pub fn f{i}(x: u64) -> u64 {{ x.wrapping_mul({i}).rotate_left({i % 64}) ^ {i} }}")
' >"$work/slow/src/lib.rs"
cat >"$work/module/Cargo.toml" <<TOML
[package]
name = "module"
version = "0.1.0"
edition = "2021"

[dependencies]
tamblor_sdk_macro = { path = "$SOURCE_DIR/crates/tamblor_sdk_macro" }
slow = { path = "../slow" }
TOML
cat >"$work/module/src/lib.rs" <<'RS'
pub use tamblor_sdk_macro::invocation_handler;

pub fn g() -> u64 {
    slow::f1(1)
}
RS

# cargo -j2: the C++ compilers and rustc together never exceed 2.
log=$work/cargo.timed
: >"$log"
if TIMED_LOG=$log CXX="timed g++" RUSTC_WRAPPER="$work/bin/timed" PATH="$work/bin:$PATH" \
  cargo build --offline --quiet -j2 --manifest-path "$work/module/Cargo.toml" \
  --target-dir "$work/jobs-target" >"$work/cargo.log" 2>&1; then
  most=$(most_at_once "$log")
  if [ "$most" -le 2 ]; then
    ok "cargo build -j2: at most $most compilers at once, C++ and rustc together"
  else
    fail "cargo build -j2: $most compilers at once"
  fi
else
  fail "cargo build -j2 of the module failed"
  tail -20 "$work/cargo.log" | sed 's/^/    /'
fi

# ccache: cold builds into other target folders find the first one's compiles.
if ! command -v ccache >/dev/null; then
  echo "SKIPPED the compiler cache: ccache is not installed (scripts/setup.sh installs it)"
else
  export CCACHE_DIR=$work/ccache CCACHE_CONFIGPATH=$work/ccache.conf
  : >"$CCACHE_CONFIGPATH"
  # cached_build NAME CARGO-ARGS...: a cold build; prints "hits misses".
  cached_build() {
    local name=$1
    shift
    ccache -z >/dev/null
    CXX="ccache g++" cargo build --offline --quiet -j2 --manifest-path "$work/module/Cargo.toml" \
      --target-dir "$work/cache-$name" "$@" >"$work/$name.log" 2>&1 ||
      { tail -20 "$work/$name.log" >&2; return 1; }
    ccache --print-stats | awk '
      $1 ~ /^(direct|preprocessed)_cache_hit$/ { hits += $2 } $1 == "cache_miss" { misses += $2 }
      END { print hits + 0, misses + 0 }'
  }
  cached_build first >/dev/null || fail "the first build with CXX=\"ccache g++\" failed"
  for case in "another_target_folder" "release --release"; do
    read -r name args <<<"$case"
    # shellcheck disable=SC2086 # the arguments are words
    if stats=$(cached_build "$name" $args); then
      read -r hits misses <<<"$stats"
      if [ $((hits + misses)) -gt 0 ] && [ $((hits * 100)) -ge $(((hits + misses) * 90)) ]; then
        ok "ccache, $name: $hits of $((hits + misses)) compiles found in the cache"
      else
        fail "ccache, $name: $hits of $((hits + misses)) compiles found in the cache"
      fi
    else
      fail "ccache, $name: the build failed"
    fi
  done
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
