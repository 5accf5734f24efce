#!/bin/sh
# Benchmark, not a test: moxSetCabData planning 10,000 zdCabinet rows over 1,000 features with a user
# copy that already records 10,000 cabinets and 100,000 files; prints the time of the whole action and
# of its registry save, at full and at quarter size. Builds the linux-release preset (no sanitizers).
# Usage: tools/bench/bench-planning.sh [ROWS FEATURES FILES_PER_CABINET]
# Environment: BUILD (build tree, default build/linux-release), BENCH_SMOKE=1 (100 rows over 10
# features with 10 files per cabinet unless sizes are given: checks that the benchmark still runs).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/linux-release}

cmake --preset linux-release -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target moxCabinet_core platform -j2 >/dev/null

EXE="$BUILD/bench-planning"
E="$ROOT/Executables"
c++ -std=c++17 -O2 -DNDEBUG -o "$EXE" "$ROOT/tools/bench/bench-planning.cpp" "$E/moxCabinet/SessionFlavor.cpp" \
  -I"$E/moxCabinet" -I"$E/session" -I"$E/platform" -I"$E/platform/substitute" \
  "$BUILD/lib/libmoxCabinet_core.a" "$BUILD/lib/libsession.a" "$BUILD/lib/libcabdecoder.a" \
  -L"$BUILD/bin" -lwinsim -Wl,-rpath,"$BUILD/bin"
if [ -n "${BENCH_SMOKE:-}" ] && [ $# -eq 0 ]; then
  set -- 100 10 10
fi
"$EXE" "$@"
