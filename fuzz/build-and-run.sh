#!/bin/sh
# Builds a fuzz target with clang outside the main build and runs it.
#   fuzz/build-and-run.sh [SECONDS] [BUILD_FOLDER] [TARGET]
#                                                       fuzz TARGET for SECONDS (default 60): cabinet (the
#                                                       whole decoder, the default), or one method alone:
#                                                       mszip, lzx, quantum
#   fuzz/build-and-run.sh --seeds                       rewrite the seed corpora fuzz/corpus/TARGET from the
#                                                       seed writer (needs zlib's headers, as the cabinet
#                                                       writer does)
# The committed seeds are read, never changed; new inputs go to a scratch corpus in the build folder, and
# a crash leaves its input there as crash-*.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DECODER="$ROOT/Executables/moxCabinet/decoder"
FORMAT="$ROOT/Executables/moxCabinet/format"
SUPPORT="$ROOT/tests/support"
WRITER="$ROOT/tools/cabwriter"
SEEDS="$ROOT/fuzz/corpus"

if [ "${1:-}" = "--seeds" ]; then
  OUT=$(mktemp -d)
  trap 'rm -rf "$OUT"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  clang++ -std=c++17 -O1 -I"$SUPPORT" -I"$DECODER" -I"$FORMAT" -I"$WRITER" "$ROOT/fuzz/make_seeds.cpp" \
    "$SUPPORT/TestCabinet.cpp" "$SUPPORT/MemoryFiles.cpp" "$WRITER"/*.cpp "$DECODER"/*.cpp "$FORMAT"/*.cpp -lz \
    -o "$OUT/make_seeds"
  "$OUT/make_seeds" "$OUT/corpus"
  rm -rf "$SEEDS"
  mv "$OUT/corpus" "$SEEDS"
  exit 0
fi

SECONDS_TO_RUN=${1:-60}
BUILD=${2:-$ROOT/build/fuzz}
TARGET=${3:-cabinet}
case "$TARGET" in
  cabinet) MAX_LEN=65536 ;;
  mszip|lzx|quantum) MAX_LEN=70000 ;;
  *) echo "unknown fuzz target '$TARGET': use cabinet, mszip, lzx or quantum" >&2; exit 2 ;;
esac
mkdir -p "$BUILD/$TARGET-corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$DECODER" -I"$FORMAT" -I"$SUPPORT" \
  "$ROOT/fuzz/${TARGET}_fuzz.cpp" "$SUPPORT/MemoryFiles.cpp" "$DECODER"/*.cpp "$FORMAT"/*.cpp \
  -o "$BUILD/$TARGET-fuzz"
cd "$BUILD"
exec "./$TARGET-fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len="$MAX_LEN" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$TARGET-corpus" "$SEEDS/$TARGET"
