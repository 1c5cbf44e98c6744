#!/usr/bin/env bash
# A C++ compiler that appends "wall user system" seconds of each run to
# $TAMBLOR_CXX_TIME_LOG; used by cold_build.py to time the library's compile.
exec /usr/bin/time -a -o "$TAMBLOR_CXX_TIME_LOG" -f "%e %U %S" "${TAMBLOR_REAL_CXX:-c++}" "$@"
