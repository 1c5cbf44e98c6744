#!/bin/bash
# The proc-macro crate's build script reads CXX, CXXFLAGS and AR as the `cc`
# crate reads them: a program followed by arguments, a known wrapper first
# (ccache g++), a path with spaces taken whole, the target-specific and HOST_
# forms winning over the plain one, the flags of every form combined (the
# most specific last, split as a shell would with CC_SHELL_ESCAPED_FLAGS), an
# sccache RUSTC_WRAPPER wrapping a compiler that has no wrapper of its own.
# It fails with one error naming the variable when the compiler or archiver
# cannot start, on an MSVC target, and when the crate has no C++ sources,
# printing no cargo lines then. CXXSTDLIB picks the C++ runtime as `cc`
# picks it (TAMBLOR_CXX_STDLIB, for this crate alone, wins). The compiler's
# warnings come through as cargo:warning= lines, and a flag that every unit
# refuses gives one error, each text once however many units give it.
#
# The script is the build-script program that cargo built, run directly with
# the environment cargo gives it, so that each case costs one compile of the
# library and nothing else. The wrappers are stand-ins that log their
# arguments, one per line, and run the rest.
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

build_glue stable "$(command -v cargo)" "$(command -v rustc)" >/dev/null || exit 1
script=$(ls -t "$CARGO_OUT"/stable/debug/build/tamblor_sdk_macro-*/build-script-build 2>/dev/null |
  head -1)
[ -x "$script" ] || { echo "FAILED: no build-script program under $CARGO_OUT/stable"; exit 1; }
target=$(rustc -vV | sed -n 's/^host: //p')
target_u=${target//[-.]/_}
gxx=$(command -v g++ || command -v c++)

mkdir -p "$work/bin" "$work/my tools"
for w in ccache sccache arlog; do
  cat >"$work/bin/$w" <<SH
#!/bin/sh
{ echo "== \$*"; for a in "\$@"; do printf '%s\n' "\$a"; done; } >>"$work/$w.log"
exec "\$@"
SH
  chmod +x "$work/bin/$w"
done
printf '#!/bin/sh\nexec %s "$@"\n' "$gxx" >"$work/my tools/c++"
chmod +x "$work/my tools/c++"

# run NAME VAR=VALUE...: runs the build script in a fresh OUT_DIR with
# cargo's variables for a native build and the given ones; its output goes
# to $work/NAME.out and $work/NAME.err. With out_name set, the OUT_DIR is
# that one's, so that runs with the same flags compile the library once.
run() {
  local name=$1
  shift
  rm -f "$work"/*.log
  mkdir -p "$work/out-$name"
  env -i PATH="$work/bin:$PATH" HOME="${HOME:-/root}" \
    CARGO_MANIFEST_DIR="${manifest_dir:-$SOURCE_DIR/crates/tamblor_sdk_macro}" \
    OUT_DIR="$work/out-${out_name:-$name}" TARGET="$target" HOST="$target" OPT_LEVEL=0 DEBUG=false \
    NUM_JOBS=4 CARGO_CFG_TARGET_ENV=gnu "$@" "$script" >"$work/$name.out" 2>"$work/$name.err"
}

# succeeds NAME VAR=VALUE...: the script succeeds and links the library.
succeeds() {
  local name=$1
  if run "$@" && grep -qx 'cargo:rustc-link-lib=static=tamblor_core' "$work/$name.out"; then
    return 0
  fi
  fail "$name: the build script failed"
  sed 's/^/    /' "$work/$name.err" | head -20
  return 1
}

# logged NAME LOG PATTERN...: LOG has a line matching each grep -E pattern.
logged() {
  local name=$1 log=$work/$2.log p
  shift 2
  for p in "$@"; do
    if ! grep -qE -- "$p" "$log" 2>/dev/null; then
      fail "$name: no line of $(basename "$log") matches /$p/"
      return 1
    fi
  done
}

# compiles_with NAME LOG ARGS: every compile of a unit, as LOG saw it,
# starts with the words ARGS (one line of the log's "== " form).
compiles_with() {
  local name=$1 log=$work/$2.log want=$3 n
  n=$(grep -c '^== .* -c .*unit_' "$log" 2>/dev/null)
  if [ "${n:-0}" -eq 0 ] || grep '^== .* -c .*unit_' "$log" | grep -qvF -- "== $want "; then
    fail "$name: the units were not compiled as \`$want ...\`"
    grep '^== ' "$log" 2>/dev/null | head -3 | sed 's/^/    /'
    return 1
  fi
}

ok() { passes=$((passes + 1)); echo "ok $*"; }

# A program followed by arguments, behind a known wrapper.
succeeds wrapper CXX="ccache g++ -DTAMBLOR_FROM_CXX" &&
  compiles_with wrapper ccache "g++ -DTAMBLOR_FROM_CXX -std=c++20" &&
  ok "CXX=\"ccache g++ -DTAMBLOR_FROM_CXX\": the wrapper runs the compiler with the argument"

# The most specific name wins: CXX_<target>, then CXX_<target_u>, HOST_CXX, CXX.
succeeds target CXX=/nonexistent/c++ HOST_CXX=/nonexistent/c++ "CXX_$target=ccache g++" &&
  compiles_with target ccache "g++ -std=c++20" && ok "CXX_$target wins over HOST_CXX and CXX"
succeeds target_u CXX=/nonexistent/c++ "CXX_$target_u=ccache g++" &&
  compiles_with target_u ccache "g++ -std=c++20" && ok "CXX_$target_u wins over CXX"
succeeds host CXX=/nonexistent/c++ "HOST_CXX=ccache g++" &&
  compiles_with host ccache "g++ -std=c++20" && ok "HOST_CXX wins over CXX"

# A path with a space, taken whole.
succeeds spaced "CXX=$work/my tools/c++" && ok "CXX naming a program whose path has a space"

# The flags of every form, the most specific last; then shell-split.
succeeds flags CXX="ccache g++" CXXFLAGS=-DTAMBLOR_A HOST_CXXFLAGS=-DTAMBLOR_B \
  "CXXFLAGS_$target_u=-DTAMBLOR_C" "CXXFLAGS_$target=-DTAMBLOR_D" &&
  logged flags ccache '^== g\+\+ .*-DTAMBLOR_A -DTAMBLOR_B -DTAMBLOR_C -DTAMBLOR_D -MMD ' &&
  ok "CXXFLAGS of all four forms, the most specific last"
succeeds shell CXX="ccache g++" CC_SHELL_ESCAPED_FLAGS=1 CXXFLAGS="-DTAMBLOR_S='\"a b\"' -O0" &&
  logged shell ccache '^-DTAMBLOR_S="a b"$' '^-O0$' &&
  ok "CC_SHELL_ESCAPED_FLAGS: CXXFLAGS split as a shell would"

# RUSTC_WRAPPER wraps a compiler that has no wrapper, and only then.
succeeds rustc_wrapper CXX=g++ RUSTC_WRAPPER="$work/bin/sccache" &&
  compiles_with rustc_wrapper sccache "g++ -std=c++20" &&
  ok "an sccache RUSTC_WRAPPER wraps CXX"
if succeeds both_wrappers CXX="ccache g++" RUSTC_WRAPPER="$work/bin/sccache"; then
  if [ -s "$work/sccache.log" ]; then
    fail "both_wrappers: RUSTC_WRAPPER wrapped a compiler that had a wrapper"
  else
    ok "RUSTC_WRAPPER leaves a CXX with its own wrapper alone"
  fi
fi

# AR: a program followed by arguments.
succeeds ar AR="arlog ar" &&
  logged ar arlog '^== ar crs .*libtamblor_core\.a ' && ok "AR=\"arlog ar\""

# links_runtime NAME WANT VAR=VALUE...: the script succeeds and links the
# C++ runtime by the line `cargo:rustc-link-lib=WANT`, or none when WANT is
# empty. The cases share one OUT_DIR.
links_runtime() {
  local name=$1 want=$2 got
  shift 2
  out_name=stdlib succeeds "$name" "$@" || return
  got=$(grep '^cargo:rustc-link-lib=' "$work/$name.out" | grep -v '=static=tamblor_core$' |
    sed 's/^cargo:rustc-link-lib=//')
  if [ "$got" != "$want" ]; then
    fail "$name: the C++ runtime linked is \`$got\`, not \`$want\`"
  elif [ "$name" = stdlib_default ] &&
    ! grep -qx "cargo:rerun-if-env-changed=CXXSTDLIB_$target" "$work/$name.out"; then
    fail "$name: no rerun-if-env-changed line for CXXSTDLIB_$target"
  else
    ok "$name: ${*:-no variable set} links \`${want:-no runtime}\`"
  fi
}
links_runtime stdlib_default dylib=stdc++
links_runtime stdlib_plain dylib=c++ CXXSTDLIB=c++
links_runtime stdlib_empty "" CXXSTDLIB=
links_runtime stdlib_target static=stdc++ CXXSTDLIB=c++ "CXXSTDLIB_$target=static=stdc++"
links_runtime stdlib_target_u dylib=c++ CXXSTDLIB= "CXXSTDLIB_$target_u=c++"
links_runtime stdlib_host dylib=stdc++ CXXSTDLIB=c++ HOST_CXXSTDLIB=stdc++
links_runtime stdlib_ours_none "" CXXSTDLIB=c++ TAMBLOR_CXX_STDLIB=none
links_runtime stdlib_ours static=stdc++ "CXXSTDLIB_$target=" TAMBLOR_CXX_STDLIB=static=stdc++

# The compiler's warnings, as cargo:warning= lines. Redefining NDEBUG,
# which the script defines, warns in each of the four units: the warning
# comes once.
if succeeds warnings CXX=g++ CXXFLAGS=-DNDEBUG=2; then
  n=$(grep -c '^cargo:warning=.*NDEBUG.* redefined' "$work/warnings.out")
  if [ "$n" -eq 1 ]; then
    ok "warnings: the compiler's warning, once: $(grep -m1 '^cargo:warning=' "$work/warnings.out")"
  else
    fail "warnings: the compiler's warning came $n times"
    sed 's/^/    /' "$work/warnings.out" | grep warning | head -10
  fi
fi

# fails_once NAME PATTERN VAR=VALUE...: the script fails with exactly one
# error line, matching PATTERN, and prints no cargo line.
fails_once() {
  local name=$1 pattern=$2 errors
  shift 2
  if run "$name" "$@"; then
    fail "$name: the build script succeeded"
    return
  fi
  errors=$(grep -c '^error' "$work/$name.err")
  if [ "$errors" -ne 1 ] || ! grep -qE -- "$pattern" "$work/$name.err"; then
    fail "$name: not one error matching /$pattern/:"
    sed 's/^/    /' "$work/$name.err" | head -10
  elif [ -s "$work/$name.out" ]; then
    fail "$name: cargo lines printed on failure: $(head -2 "$work/$name.out")"
  else
    ok "$name: $(head -1 "$work/$name.err")"
  fi
}
fails_once missing_cxx '^error: cannot start "/nonexistent/c\+\+" .*CXX="/nonexistent/c\+\+".*; set CXX' \
  CXX=/nonexistent/c++
fails_once missing_wrapper '^error: cannot start "nosuch-ccache" .*CXX_'"$target"'=.*; set CXX' \
  "CXX_$target=nosuch-ccache g++"
fails_once missing_ar '^error: cannot start "/nonexistent/ar" .*AR=.*; set AR' AR=/nonexistent/ar
fails_once msvc '^error: .*MSVC target' CARGO_CFG_TARGET_ENV=msvc
# A flag that every unit refuses: one error, the compiler's message once.
fails_once bad_flag '^error: compiling the C\+\+ library failed, with the same output for 4 of its 4 units' \
  CXX=g++ CXXFLAGS=-fno-such-flag-tamblor &&
  if [ "$(grep -c 'unrecognized command-line option' "$work/bad_flag.err")" -ne 1 ]; then
    fail "bad_flag: the compiler's message is not there exactly once"
    sed 's/^/    /' "$work/bad_flag.err" | head -10
  fi

# A copy of the crate without its C++ sources: the one error says so.
mkdir -p "$work/no_sources"
cp -r "$SOURCE_DIR/crates/tamblor_sdk_macro/src" "$SOURCE_DIR/crates/tamblor_sdk_macro/Cargo.toml" \
  "$work/no_sources/"
manifest_dir=$work/no_sources fails_once no_sources '^error: the C\+\+ sources of the library are missing: .*/cpp has no'

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
