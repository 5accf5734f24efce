#!/bin/sh
# Benchmark, not a test: compressed size and packing speed of cahost pack for each method, on a corpus
# found on every machine of this kind: CMake's program and its module files (wherever this CMake
# keeps them). Every cabinet is decoded
# again with cahost test, so a figure never comes from a broken cabinet. The reference for MSZIP is
# zlib at level 9 on the same 32 KiB blocks, each with the previous block as preset dictionary
# (computed with python3's zlib), plus the 2-byte "CK" per block.
# Builds the linux-release preset (no sanitizers). Usage: tools/bench/bench-pack.sh [METHOD[/LEVEL]...],
# e.g. lzx:21/best; without arguments every method at every level.
# Environment: BUILD (build tree, default build/linux-release), WORK (scratch folder), BENCH_SMOKE=1
# (20 module files instead of the corpus: checks that the benchmark still runs, its figures mean nothing),
# WIDE=1 (CMake's cpack and ctest too, so that no one file holds most of the corpus),
# FOLDERS=N (split the corpus into N folders of equal uncompressed size with --folder-size; default one),
# THREADS="1 2" (a row for each --threads value, its cabinet compared with the first row's, which must
# be the same bytes; default: cahost's own choice, one thread per processor), REPEAT=N (packs each row
# N times, default 3, and shows the fastest run: a shared machine only ever adds time).
# Speed is shown twice: "cpu MB/s" divides by the processor time (user+sys) of cahost pack, which stays
# meaningful on a shared, loaded machine; "wall MB/s" divides by elapsed time; "peak MiB" is the
# largest resident size of cahost pack.
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/linux-release}
WORK=${WORK:-${TMPDIR:-/tmp}/mox-bench-pack.$$}
REPEAT=${REPEAT:-3}
METHODS=${*:-none mszip/fast mszip mszip/best lzx:15 lzx:18 lzx:21/fast lzx:21 lzx:21/best quantum:15 quantum:21/fast quantum:21 quantum:21/best}

cmake --preset linux-release -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target cahost -j2 >/dev/null
CAHOST="$BUILD/bin/cahost"

mkdir -p "$WORK/corpus"
# shellcheck source=common.sh
. "$ROOT/tools/bench/common.sh"
remove_work_on_exit
MODULES="$(cmake_root)/Modules"
if [ -n "${BENCH_SMOKE:-}" ]; then
  mkdir -p "$WORK/corpus/Modules"
  find "$MODULES" -maxdepth 1 -type f | sort | head -n 20 | xargs cp -t "$WORK/corpus/Modules"
else
  cp "$(command -v cmake)" "$WORK/corpus/"
  if [ -n "${WIDE:-}" ]; then cp "$(command -v cpack)" "$(command -v ctest)" "$WORK/corpus/"; fi
  cp -r "$MODULES" "$WORK/corpus/Modules"
fi
find "$WORK/corpus" -type f | sort >"$WORK/list"
TOTAL=$(xargs cat <"$WORK/list" | wc -c)
echo "corpus: $(wc -l <"$WORK/list") files, $TOTAL bytes"
FOLDER_OPTION=
if [ -n "${FOLDERS:-}" ]; then
  FOLDER_OPTION="--folder-size $(((TOTAL + FOLDERS - 1) / FOLDERS))"
  echo "folders: $FOLDERS ($FOLDER_OPTION)"
fi

# The reference: the corpus as one folder stream, in the writer's order (files sorted by path).
python3 - "$WORK/list" <<'PYEOF'
import sys, zlib
paths = [line.rstrip("\n") for line in open(sys.argv[1])]
stream = b"".join(open(p, "rb").read() for p in paths)
total, previous = 0, b""
for at in range(0, len(stream), 32768):
    block = stream[at:at + 32768]
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_DEFAULT_STRATEGY, zdict=previous) if previous \
        else zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    total += 2 + len(c.compress(block) + c.flush())
    previous = block
print(f"zlib level 9 on the same blocks: {total} bytes")
PYEOF

# Packs the corpus REPEAT times into out.cab, appending each run's times to the file "times"; every run
# must write the same bytes. Fails with the message in the file "error".
pack_repeatedly() {  # METHOD LEVEL THREAD_OPTION
  : >"$WORK/times"
  run=0
  while [ "$run" -lt "$REPEAT" ]; do
    # shellcheck disable=SC2086 # the options are words of their own
    run_timed "$WORK/time" "$CAHOST" pack --method "$1" --level "$2" $FOLDER_OPTION $3 "$WORK/run.cab" \
      "$WORK/corpus" 2>"$WORK/error" || return 1
    cat "$WORK/time" >>"$WORK/times"
    if [ "$run" -gt 0 ] && ! cmp -s "$WORK/run.cab" "$WORK/out.cab"; then
      echo "run $((run + 1)) wrote other bytes than the first" >"$WORK/error"
      return 1
    fi
    mv "$WORK/run.cab" "$WORK/out.cab"
    run=$((run + 1))
  done
}

printf '%-16s %7s %12s %8s %10s %10s %8s %8s %9s\n' method threads bytes ratio "cpu MB/s" "wall MB/s" "cpu s" \
  "wall s" "peak MiB"
for row in $METHODS; do
  method=${row%/*}
  level=default
  case $row in */*) level=${row#*/} ;; esac
  for threads in ${THREADS:-auto}; do
    thread_option=
    [ "$threads" = auto ] || thread_option="--threads $threads"
    if ! pack_repeatedly "$method" "$level" "$thread_option"; then
      printf '%-16s %7s %s\n' "$row" "$threads" "$(cat "$WORK/error")"
      continue
    fi
    "$CAHOST" test --quiet "$WORK/out.cab"
    size=$(wc -c <"$WORK/out.cab")
    if [ "$row" = mszip ] && [ ! -f "$WORK/first.cab" ]; then
      python3 - "$WORK/out.cab" <<'PYEOF'
import struct, sys
cab = open(sys.argv[1], "rb").read()
folders, flags = struct.unpack_from("<HxxH", cab, 26)
at = 36 + (4 + struct.unpack_from("<H", cab, 36)[0] if flags & 4 else 0)
data = 0
for folder in range(folders):
    start, blocks = struct.unpack_from("<IH", cab, at + 8 * folder)
    for _ in range(blocks):
        stored = struct.unpack_from("<H", cab, start + 4)[0]
        data += stored
        start += 8 + stored
print(f"  mszip data blocks alone: {data} bytes (the rest of the cabinet is headers and file entries)")
PYEOF
    fi
    awk -v m="$row" -v n="$threads" -v s="$size" -v t="$TOTAL" '
      NR == 1 || $1 < wall { wall = $1 }
      NR == 1 || $2 < cpu { cpu = $2 }
      $3 > peak { peak = $3 }
      END {
        printf "%-16s %7s %12d %8.4f %10.1f %10.1f %8.2f %8.2f %9.1f\n", m, n, s, s / t, t / 1e6 / cpu, t / 1e6 / wall,
          cpu, wall, peak / 1024
      }' "$WORK/times"
    [ -f "$WORK/first.cab" ] || mv "$WORK/out.cab" "$WORK/first.cab"
    rm -f "$WORK/out.cab"
  done
  rm -f "$WORK/first.cab"
done
