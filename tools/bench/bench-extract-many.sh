#!/bin/sh
# Benchmark, not a test: moxExtractCab extracting cabinets of many small files into one folder of
# the simulated Windows, so that any work per file that grows with the folder shows as a time that
# grows faster than the count. Each cabinet is planned by moxSetCabData and extracted by
# moxExtractCab through `cahost run` (the test package deployment-basic, both of its cabinets
# extracting into one folder, as a cabinet holds at most 65,535 files); prints, per count, the
# seconds of the whole run, the files written and the peak memory.
# Builds the linux-release preset (no sanitizers).
# Usage: tools/bench/bench-extract-many.sh [COUNT...]   (default 2000 16000 100000)
# Environment: BUILD (build tree, default build/linux-release), WORK (scratch folder, default below
# /dev/shm), BENCH_SMOKE=1 (200 files unless counts are given: checks that the benchmark still runs).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/linux-release}
WORK=${WORK:-/dev/shm/mox-bench-many.$$}
if [ $# -eq 0 ]; then
  if [ -n "${BENCH_SMOKE:-}" ]; then set -- 200; else set -- 2000 16000 100000; fi
fi

cmake --preset linux-release -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target cahost moxCabinet -j2 >/dev/null

mkdir -p "$WORK"
# shellcheck source=common.sh
. "$ROOT/tools/bench/common.sh"
remove_work_on_exit

# The first install of deployment-basic with the folders of both features made one.
write_scenario() {  # FILE
  cat >"$1" <<'EOF'
[properties]
SUPRESELECTED = LIBDIR;SAMPLEDIR;
LIBDIR = D:\Data\Library\
SAMPLEDIR = D:\Data\Library\
UserDataCacheFolder = S:\Cache\

[features]
Library = absent local
Samples = absent local

[source]
path = S:\Media\

[drives]
C: = {work}/c, fixed, SYSTEM
D: = {work}/d, fixed, DATA
S: = {work}/s, fixed, SOURCE

[temp]
folder = C:\Temp\

[deferred]
moxExtractCab
EOF
}

# The files numbered FIRST to LAST, 64 bytes each, named file000001.txt and so on, in one folder.
write_files() {  # FIRST LAST FOLDER
  mkdir -p "$3"
  (cd "$3" && awk -v first="$1" -v last="$2" 'BEGIN {
    for (i = first; i <= last; ++i) {
      name = sprintf("file%06d.txt", i)
      printf "%063d\n", i > name
      close(name)
    }
  }')
}

printf '%-8s %10s %10s %12s\n' files seconds written "peak MiB"
for count in "$@"; do
  run="$WORK/$count"
  mkdir -p "$run/c/Temp" "$run/d" "$run/s/Media/Content"
  half=$((count / 2))
  write_files 1 "$half" "$run/library"
  write_files $((half + 1)) "$count" "$run/samples"
  "$BUILD/bin/cahost" pack --quiet --method mszip "$run/s/Media/Content/Library.cab" "$run/library"
  "$BUILD/bin/cahost" pack --quiet --method mszip "$run/s/Media/Content/Samples.cab" "$run/samples"
  rm -rf "$run/library" "$run/samples"
  write_scenario "$run/bench.scenario"
  START=$(date +%s.%N)
  /usr/bin/time -v "$BUILD/bin/cahost" run --quiet --package "$ROOT/tests/packages/deployment-basic" \
    --scenario "$run/bench.scenario" --registry "$run/registry.reg" --work "$run" \
    moxCabinet moxSetCabData moxExtractCab >"$run/run.txt" 2>"$run/time.txt" || {
    cat "$run/run.txt" "$run/time.txt" >&2
    exit 1
  }
  END=$(date +%s.%N)
  WRITTEN=$(find "$run/d/Data/Library" -type f | wc -l)
  PEAK_KB=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$run/time.txt")
  awk -v count="$count" -v start="$START" -v end="$END" -v written="$WRITTEN" -v peak="$PEAK_KB" \
    'BEGIN { printf "%-8d %10.2f %10d %12.1f\n", count, end - start, written, peak / 1024 }'
  rm -rf "$run"
done
