#!/bin/bash
# The C++ library as CMake users get it:
# - installed (`cmake --install` of the test build tree, static libraries):
#   the libraries, the public headers under include/tamblor/ and no other,
#   tamblor-expand, the CMake package and the pkg-config file, so that a
#   project calling find_package(tamblor_sdk_macro CONFIG REQUIRED) builds
#   with tamblor::macro and runs, includes <tamblor/...> with only include/
#   on its path, even when it has a lib/ and a base/ of its own, and finds
#   tamblor::expand; a version the package does not satisfy is refused;
#   `pkg-config --cflags --libs tamblor_sdk_macro` builds a one-file program;
# - configured at the top level without GoogleTest and Google Benchmark, with
#   BUILD_SHARED_LIBS: it says how to get the tests and the benchmarks, builds
#   the libraries, shared with a soname of the 0.x version, and
#   tamblor-expand, and installed, the same consumers build against the shared
#   libraries and run, as does the installed tamblor-expand;
# - as a subproject (add_subdirectory) of a project with its own, stricter
#   warnings, built with g++ in Release with our tests on: the consumer and
#   our tests build and run, the consumer includes the public headers as
#   <tamblor/...> and reaches no internal one, no -Werror reaches our
#   sources, and nothing of ours is installed with the consumer;
# - the presets: warnings are errors, and a test run that finds no tests
#   fails.
set -u
SOURCE_DIR=${TAMBLOR_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
BUILD_DIR=${TAMBLOR_BUILD_DIR:?TAMBLOR_BUILD_DIR is not set}
JOBS=${TAMBLOR_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
passes=0
check() {  # check DESCRIPTION COMMAND...: runs the command, records the result.
  local what=$1
  shift
  if "$@" >"$work/log" 2>&1; then
    passes=$((passes + 1))
    echo "ok $what"
  else
    failures=$((failures + 1))
    echo "FAILED $what"
    tail -n 30 "$work/log" | sed 's/^/    /'
  fi
}
if ! command -v g++ >/dev/null; then
  echo "SKIPPED: g++ is not installed (scripts/setup.sh installs it)"
  exit 77
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# The README's embedding example, the consumer in both cases.
mkdir -p "$work/src"
cat >"$work/src/main.cc" <<'CC'
#include <cstdio>

#include <tamblor/front/lexer.h>
#include <tamblor/front/printer.h>
#include <tamblor/lib/invocation_handler.h>

int main() {
  tamblor::Result<tamblor::TokenStream> attr = tamblor::lex("init_fn = setup");
  tamblor::Result<tamblor::TokenStream> item =
      tamblor::lex("fn greeting(name: String) -> String { name }");
  if (!attr || !item) return 1;
  tamblor::TokenStream out = tamblor::invocation_handler(*attr, *item, tamblor::Span{});
  std::puts(tamblor::print(out).c_str());
}
CC
expands() {  # expands PROGRAM: it prints the handler and invoke.
  local out
  out=$("$1") || return 1
  grep -q 'fn greeting' <<<"$out" && grep -q 'pub unsafe fn invoke' <<<"$out" ||
    { echo "printed: $out"; return 1; }
}

# A consumer's own headers of the names the library's folders have: the
# library's headers must never reach them, nor a consumer's include of them
# reach the library's.
mkdir -p "$work/own/lib" "$work/own/base"
echo '#error "the consumer'"'"'s own lib/invocation_handler.h was included"' \
  >"$work/own/lib/invocation_handler.h"
echo '#error "the consumer'"'"'s own base/span.h was included"' >"$work/own/base/span.h"

# 1. Installed, found by find_package, or by pkg-config.
static_prefix=$work/prefix
shared_prefix=$work/shared-prefix
libdir() {  # libdir PREFIX: where the libraries went (lib, lib64, lib/<multiarch>).
  dirname "$(find "$1" -name 'libtamblor_macro.*' -print -quit)"
}
installed() {  # installed PREFIX KIND: the files of a static or a shared install.
  local prefix=$1 kind=$2 f missing=0
  for f in bin/tamblor-expand include/tamblor/lib/invocation_handler.h \
    include/tamblor/front/lexer.h include/tamblor/front/printer.h \
    include/tamblor/tokens/token_stream.h; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; missing=1; }
  done
  local lib
  lib=$(libdir "$prefix")
  for f in cmake/tamblor_sdk_macro/tamblor_sdk_macroConfig.cmake \
    cmake/tamblor_sdk_macro/tamblor_sdk_macroConfigVersion.cmake pkgconfig/tamblor_sdk_macro.pc; do
    [ -e "$lib/$f" ] || { echo "not installed: $lib/$f"; missing=1; }
  done
  if [ "$kind" = static ]; then
    ls "$lib"/libtamblor_{macro,syntax,tokens}.a || missing=1
    [ -z "$(find "$prefix" -name '*.so*' -print -quit)" ] || { echo "a shared library in a static install"; missing=1; }
  else
    for f in macro syntax tokens; do
      [ -L "$lib/libtamblor_$f.so" ] && [ -f "$lib/libtamblor_$f.so.0.1.0" ] ||
        { echo "no libtamblor_$f.so -> .so.0.1.0"; missing=1; }
      readelf -d "$lib/libtamblor_$f.so" | grep -q "SONAME.*\[libtamblor_$f\.so\.0\.1\]" ||
        { echo "libtamblor_$f.so: not the soname libtamblor_$f.so.0.1"; missing=1; }
    done
    [ -z "$(find "$prefix" -name '*.a' -print -quit)" ] || { echo "a static library in a shared install"; missing=1; }
  fi
  return $missing
}
install_static() {
  cmake --install "$BUILD_DIR" --prefix "$static_prefix" >/dev/null && installed "$static_prefix" static
}
check "cmake --install (static): libraries, headers, tamblor-expand, package files" install_static

# The headers installed are the public ones exactly: each compiles alone with
# only include/ on the path (none is missing), and each is one that the
# entry, the token model, the lexer or the printer includes (no internal one
# is installed).
public_headers() {
  local include=$static_prefix/include header reached status=0
  for header in $(cd "$include" && find tamblor -name '*.h' | sort); do
    echo "#include <$header>" | g++ -std=c++20 -fsyntax-only -I "$include" -x c++ - ||
      { echo "$header does not compile alone"; status=1; }
  done
  reached=$(printf '#include <tamblor/%s>\n' lib/invocation_handler.h tokens/token_stream.h \
    front/lexer.h front/printer.h | g++ -std=c++20 -MM -I "$include" -x c++ - |
    tr ' \\' '\n\n' | grep '\.h$' | xargs realpath -m) || return 1
  for header in $(cd "$include" && find tamblor -name '*.h' | sort); do
    grep -qxF -- "$(realpath -m "$include/$header")" <<<"$reached" ||
      { echo "$header is installed, but no public header includes it"; status=1; }
  done
  return $status
}
check "the installed headers: the public ones, each complete alone, no internal one" public_headers

mkdir -p "$work/found"
cat >"$work/found/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(found CXX)
find_package(tamblor_sdk_macro 0.1 CONFIG REQUIRED)
if(NOT TARGET tamblor::expand)
  message(FATAL_ERROR "the package has no tamblor::expand")
endif()
add_executable(consumer $work/src/main.cc)
target_include_directories(consumer BEFORE PRIVATE $work/own)
target_link_libraries(consumer PRIVATE tamblor::macro)
CMAKE
found() {  # found PREFIX: a find_package consumer of the install in PREFIX.
  rm -rf "$work/found/build"
  cmake -S "$work/found" -B "$work/found/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$1" &&
    cmake --build "$work/found/build" -j "$JOBS" && expands "$work/found/build/consumer"
}
check "a find_package consumer with <tamblor/...> and a lib/ of its own builds, static, and runs" \
  found "$static_prefix"
check "the installed tamblor-expand runs" "$static_prefix/bin/tamblor-expand" --version

pkg_config() {  # pkg_config PREFIX: a one-file program built with pkg-config's flags.
  local flags
  flags=$(PKG_CONFIG_PATH="$(libdir "$1")/pkgconfig" pkg-config --cflags --libs tamblor_sdk_macro) ||
    return 1
  echo "pkg-config: $flags"
  # shellcheck disable=SC2086 # the flags are words
  g++ -std=c++20 -I "$work/own" "$work/src/main.cc" $flags -o "$work/pc_consumer" &&
    LD_LIBRARY_PATH="$(libdir "$1")" expands "$work/pc_consumer"
}
if command -v pkg-config >/dev/null; then
  check "pkg-config --cflags --libs tamblor_sdk_macro builds a one-file consumer, static" \
    pkg_config "$static_prefix"
else
  echo "skipped pkg-config (not installed: scripts/setup.sh installs it)"
fi

mkdir -p "$work/too_new"
cat >"$work/too_new/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(too_new CXX)
find_package(tamblor_sdk_macro 1.0 CONFIG REQUIRED)
CMAKE
refused() {
  ! cmake -S "$work/too_new" -B "$work/too_new/build" -DCMAKE_PREFIX_PATH="$static_prefix"
}
check "find_package refuses a version the package does not satisfy" refused

# The top level without GoogleTest and Google Benchmark (as if not
# installed), shared libraries.
top=$work/top
top_level() {
  local configured
  configured=$(cmake -S "$SOURCE_DIR" -B "$top" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON 2>&1) || { echo "$configured"; return 1; }
  grep -q 'GoogleTest was not found' <<<"$configured" &&
    grep -q 'libgtest-dev' <<<"$configured" &&
    grep -q 'Google Benchmark was not found' <<<"$configured" ||
    { echo "configuring says nothing of the tests: $configured"; return 1; }
  cmake --build "$top" -j "$JOBS" && [ -x "$top/tamblor-expand" ] &&
    ls "$top"/libtamblor_macro.so.0.1.0 && "$top/tamblor-expand" --version
}
check "cmake -S . -B b without GoogleTest: says how to get the tests, builds the library and tamblor-expand" \
  top_level
install_shared() {
  cmake --install "$top" --prefix "$shared_prefix" >/dev/null && installed "$shared_prefix" shared
}
check "cmake --install (shared): libraries with a soname, headers, tamblor-expand, package files" \
  install_shared
linked_shared() {
  found "$shared_prefix" && readelf -d "$work/found/build/consumer" | grep -q 'NEEDED.*libtamblor_macro\.so\.0\.1'
}
check "a find_package consumer builds against the shared libraries and runs" linked_shared
check "the installed tamblor-expand finds its shared libraries" \
  env -u LD_LIBRARY_PATH "$shared_prefix/bin/tamblor-expand" --version
if command -v pkg-config >/dev/null; then
  check "pkg-config --cflags --libs tamblor_sdk_macro builds a one-file consumer, shared" \
    pkg_config "$shared_prefix"
fi

# 2. A subproject with stricter warnings of its own, g++, Release, our tests on.
mkdir -p "$work/sub"
cat >"$work/sub/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(sub CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_FLAGS "\${CMAKE_CXX_FLAGS} -Wall -Wextra -Wshadow")
set(TAMBLOR_BUILD_TESTS ON)
add_subdirectory($SOURCE_DIR tamblor)
add_executable(consumer $work/src/main.cc)
target_link_libraries(consumer PRIVATE tamblor::macro)
target_compile_options(consumer PRIVATE -Werror)
install(TARGETS consumer)
# Internal headers, which the consumer must not reach.
foreach(header IN ITEMS lib/driver.h tamblor/lib/driver.h)
  string(MAKE_C_IDENTIFIER \${header} name)
  file(WRITE $work/sub/\${name}.cc "#include <\${header}>\\n")
  add_library(\${name} OBJECT EXCLUDE_FROM_ALL $work/sub/\${name}.cc)
  target_link_libraries(\${name} PRIVATE tamblor::macro)
endforeach()
CMAKE
sub=$work/sub/build
subproject() {
  cmake -S "$work/sub" -B "$sub" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER=g++ && cmake --build "$sub" -j "$JOBS" && expands "$sub/consumer"
}
check "an add_subdirectory consumer with -Wshadow, g++ Release, tests on, builds and runs" subproject
no_werror() {
  ! grep '"command"' "$sub/compile_commands.json" | grep -- "$SOURCE_DIR/src/" | grep -q -- -Werror
}
check "no -Werror on our sources in the subproject" no_werror
internal_hidden() {
  local t
  for t in lib_driver_h tamblor_lib_driver_h; do
    ! cmake --build "$sub" --target "$t" >"$work/internal.log" 2>&1 ||
      { echo "$t: an internal header was found"; return 1; }
    grep -q 'driver\.h: No such file' "$work/internal.log" || { cat "$work/internal.log"; return 1; }
  done
}
check "the subproject's consumer sees no internal header" internal_hidden
check "our unit tests pass in the subproject's build" \
  ctest --test-dir "$sub/tamblor" -L unit -j "$JOBS" --no-tests=error
nothing_of_ours() {
  cmake --install "$sub" --prefix "$work/sub-prefix" &&
    [ -x "$work/sub-prefix/bin/consumer" ] &&
    [ -z "$(find "$work/sub-prefix" -name '*tamblor*' -print -quit)" ]
}
check "installing the consumer installs nothing of ours" nothing_of_ours

# 3. The presets, in a copy of the project without tests.
mkdir -p "$work/presets"
cp "$SOURCE_DIR/CMakePresets.json" "$work/presets/"
cat >"$work/presets/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(presets NONE)
enable_testing()
message(STATUS "warnings as errors: ${TAMBLOR_WARNINGS_AS_ERRORS}")
CMAKE
presets() {
  local configured
  configured=$(cd "$work/presets" && cmake --preset default) || return 1
  grep -q 'warnings as errors: ON' <<<"$configured" || { echo "$configured"; return 1; }
  ! (cd "$work/presets" && ctest --preset default)
}
check "the default preset: warnings are errors; ctest finding no tests fails" presets

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
