#!/bin/sh
# Benchmark, not a test: every figure of the speed table in one run, so that the ratios compare
# figures measured under one load. Each section is a benchmark script of its own that prints its
# rows; a section is added with one more run_section line. Prints the machine's load before each.
# Builds the linux-release preset (no sanitizers). Usage: tools/bench/bench-all.sh
# Environment: as the sections' scripts (BUILD, FIXTURES, BENCH_SMOKE=1 for a quick check that every
# section still runs).
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)

run_section() {  # TITLE SCRIPT [ARGUMENT...]
  title=$1
  shift
  printf '\n## %s (load average %s)\n' "$title" "$(cut -d' ' -f1-3 /proc/loadavg)"
  "$@"
}

run_section "Decoding" "$HERE/bench-decode.sh"
run_section "Extracting many files into one folder (moxExtractCab)" "$HERE/bench-extract-many.sh"
run_section "Packing (cahost pack, every method and level)" "$HERE/bench-pack.sh"
run_section "Packing CMake's three programs and modules as four folders, on one and on two threads" \
  env WIDE=1 FOLDERS=4 THREADS="1 2" "$HERE/bench-pack.sh" mszip lzx:21 lzx:21/best quantum:21
