#!/bin/sh
# Benchmark, not a test: decoding speed and peak memory of the MSZIP and LZX methods, each folder
# decoded straight through its method slot by decode_folder (blocks read from the cabinet file,
# output discarded):
#   - the large fixture's three ~2 GiB folders (MSZIP, LZX 2^15, LZX 2^21);
#   - a realistic corpus (CMake's data files and programs on this kind of machine, about 37 MB)
#     packed by cahost pack as one MSZIP folder;
#   - the same corpus packed by cahost pack as lzx:21 (one folder);
#   - beside them, the physical limits on the same machine in the same run: libdeflate's
#     whole-buffer inflate of the corpus as one raw Deflate stream (zlib level 6), and a memory
#     copy of the corpus (both through python3's ctypes; Debian's libdeflate0, left out when absent).
# With "check" it instead hashes the large fixture's three files and compares them with the
# SHA-256 its README gives.
# Builds the linux-release preset (no sanitizers). Usage: tools/bench/bench-mszip-lzx.sh [check]
# Environment: BUILD (build tree, default build/linux-release), WORK (scratch folder),
# FIXTURES (default ../shared/fixtures/cab beside the repository), BENCH_SMOKE=1 (the large fixture
# left out and 20 files of the corpus: checks that the benchmark still runs, its figures mean nothing).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/linux-release}
WORK=${WORK:-${TMPDIR:-/tmp}/mox-bench-mszip-lzx.$$}
FIXTURES=${FIXTURES:-$ROOT/../shared/fixtures/cab}
LARGE_SHA=6fe55ea50905e45679ffae00547c2d1f4b58b8ac3556be0a14df05ef21c6b588

cmake --preset linux-release -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target decode_folder cahost -j2 >/dev/null
DECODE="$BUILD/bin/decode_folder"
CAHOST="$BUILD/bin/cahost"

mkdir -p "$WORK"
# shellcheck source=common.sh
. "$ROOT/tools/bench/common.sh"
remove_work_on_exit

CORPUS_FILES=100000
[ -z "${BENCH_SMOKE:-}" ] || CORPUS_FILES=20
# The large fixture is several GiB to read; a smoke run goes straight to the corpus.
[ -n "${BENCH_SMOKE:-}" ] || "$DECODE" "$FIXTURES/large/large-files-cab.cab" 0 - >"$WORK/large-files.cab" 2>/dev/null

if [ "${1:-}" = check ]; then
  status=0
  for folder in 0 1 2; do
    sum=$("$DECODE" "$WORK/large-files.cab" "$folder" - 2>/dev/null | sha256sum | cut -d' ' -f1)
    if [ "$sum" = "$LARGE_SHA" ]; then verdict=ok; else verdict=MISMATCH; status=1; fi
    echo "large-files.cab folder $folder: $sum $verdict"
  done
  exit $status
fi

if [ -n "${BENCH_SMOKE:-}" ]; then
  echo "Large fixture: left out in a smoke run"
else
  echo "Large fixture (each folder 2,147,450,880 bytes):"
  for folder in 0 1 2; do
    /usr/bin/time -f "  process: %e s elapsed, %U s user, peak memory %M KiB" "$DECODE" "$WORK/large-files.cab" "$folder" none
  done
fi

echo "Realistic corpus as MSZIP:"
FILES=$(write_cmake_corpus "$CORPUS_FILES" "$WORK/corpus.bin")
"$BUILD/bin/cahost" pack --quiet --method mszip "$WORK/corpus.cab" "$WORK/corpus.bin"
echo "  $FILES files, $(wc -c <"$WORK/corpus.bin") bytes, $(wc -c <"$WORK/corpus.cab") bytes packed"
sha256sum "$WORK/corpus.bin" | cut -d' ' -f1 >"$WORK/corpus.cab.sha256"
sum=$("$DECODE" "$WORK/corpus.cab" 0 - 2>/dev/null | sha256sum | cut -d' ' -f1)
if [ "$sum" != "$(cat "$WORK/corpus.cab.sha256")" ]; then echo "  corpus decoded WRONG: $sum"; exit 1; fi
echo "  corpus decodes to its SHA-256 $sum"
for _ in 1 2 3; do
  /usr/bin/time -f "  process: %e s elapsed, %U s user, peak memory %M KiB" "$DECODE" "$WORK/corpus.cab" 0 none
done

echo "Realistic corpus as lzx:21, packed by cahost pack:"
"$CAHOST" pack --quiet --method lzx:21 "$WORK/corpus-lzx.cab" "$WORK/corpus.bin"
"$CAHOST" test --quiet "$WORK/corpus-lzx.cab"
echo "  $(wc -c <"$WORK/corpus-lzx.cab") bytes, checked by cahost test"
for _ in 1 2 3; do
  /usr/bin/time -f "  process: %e s elapsed, %U s user, peak memory %M KiB" "$DECODE" "$WORK/corpus-lzx.cab" 0 none
done

echo "Anchors on the same corpus (best of 5, processor time):"
measure_anchors "$WORK/corpus.bin" | awk '{
  printf "  memory copy: %.0f MB/s\n", $1
  if ($2 == 0) print "  libdeflate: not installed (Debian libdeflate0), left out"
  else printf "  libdeflate whole-buffer inflate (zlib level 6, one stream): %.0f MB/s\n", $2
}'
