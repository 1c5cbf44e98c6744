#!/bin/bash
# The C++ library as CMake users get it:
# - installed (`cmake --install` of the test build tree): the libraries, the
#   public headers, tamblor-expand and the package files, so that a project
#   calling find_package(tamblor_sdk_macro CONFIG REQUIRED) builds with
#   tamblor::macro and runs, and finds tamblor::expand; a version the package
#   does not satisfy is refused;
# - as a subproject (add_subdirectory) of a project with its own, stricter
#   warnings, built with g++ in Release with our tests on: the consumer and
#   our tests build and run, no -Werror reaches our sources, and nothing of
#   ours is installed with the consumer;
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

#include "lib/invocation_handler.h"
#include "front/lexer.h"
#include "front/printer.h"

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

# 1. Installed, found by find_package.
prefix=$work/prefix
installed() {
  cmake --install "$BUILD_DIR" --prefix "$prefix" || return 1
  local f missing=0
  for f in bin/tamblor-expand include/tamblor/lib/invocation_handler.h \
    include/tamblor/front/lexer.h include/tamblor/syntax \
    lib/cmake/tamblor_sdk_macro/tamblor_sdk_macroConfig.cmake \
    lib/cmake/tamblor_sdk_macro/tamblor_sdk_macroConfigVersion.cmake; do
    [ -e "$prefix/$f" ] || [ -e "$prefix/${f/lib\//lib64/}" ] || { echo "not installed: $f"; missing=1; }
  done
  ls "$prefix"/lib*/libtamblor_macro.a >/dev/null || missing=1
  return $missing
}
check "cmake --install: libraries, headers, tamblor-expand, package files" installed

mkdir -p "$work/found"
cat >"$work/found/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(found CXX)
find_package(tamblor_sdk_macro 0.1 CONFIG REQUIRED)
if(NOT TARGET tamblor::expand)
  message(FATAL_ERROR "the package has no tamblor::expand")
endif()
add_executable(consumer $work/src/main.cc)
target_link_libraries(consumer PRIVATE tamblor::macro)
CMAKE
found() {
  cmake -S "$work/found" -B "$work/found/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" &&
    cmake --build "$work/found/build" -j "$JOBS" && expands "$work/found/build/consumer"
}
check "a find_package consumer builds with tamblor::macro and runs" found
check "the installed tamblor-expand runs" "$prefix/bin/tamblor-expand" --version

mkdir -p "$work/too_new"
cat >"$work/too_new/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(too_new CXX)
find_package(tamblor_sdk_macro 1.0 CONFIG REQUIRED)
CMAKE
refused() {
  ! cmake -S "$work/too_new" -B "$work/too_new/build" -DCMAKE_PREFIX_PATH="$prefix"
}
check "find_package refuses a version the package does not satisfy" refused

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
