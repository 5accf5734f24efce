#!/bin/sh
# Benchmark, not a test: throughput and peak memory of `cahost extract` on a 1 GiB stored cabinet,
# extracted into a RAM-backed folder so that the figure shows the driver and the decoder, not a disk.
# Builds the linux-release preset (no sanitizers). Usage: tools/bench/bench-extract.sh
# Environment: BUILD (build tree, default build/linux-release), WORK (scratch folder, default below
# /dev/shm; needs 2 GiB), BENCH_SMOKE=1 (a 2 MiB cabinet through the same steps: checks that the
# benchmark still runs, its figures mean nothing).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/linux-release}
WORK=${WORK:-/dev/shm/mox-bench-extract.$$}
BLOCKS=32768
[ -z "${BENCH_SMOKE:-}" ] || BLOCKS=64

cmake --preset linux-release -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target cahost -j2 >/dev/null

mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT INT TERM

# One stored folder of 32768 full blocks (32 KiB each, with checksums) holding eight 128 MiB files.
python3 - "$WORK/bench.cab" "$BLOCKS" <<'PY'
import random, struct, sys

BLOCK = 32768
BLOCKS = int(sys.argv[2])
FILES = 8
PATTERNS = 16

def checksum(data, header_word):
    value = int.from_bytes(data, "little")
    bits = len(data) * 8
    while bits > 32:
        bits //= 2
        value = (value >> bits) ^ (value & ((1 << bits) - 1))
    return value ^ header_word

random.seed(1)
patterns = []
for _ in range(PATTERNS):
    data = bytes(random.getrandbits(8) for _ in range(BLOCK))
    csum = checksum(data, BLOCK | (BLOCK << 16))
    patterns.append(struct.pack("<IHH", csum, BLOCK, BLOCK) + data)

names = [b"bench\\part%02d.bin" % i for i in range(FILES)]
file_size = BLOCK * BLOCKS // FILES
entries = b"".join(struct.pack("<IIHHHH", file_size, i * file_size, 0, 0x5A8C, 0x6000, 0x20) + name + b"\0"
                   for i, name in enumerate(names))
header_size, folder_size = 36, 8
first_file = header_size + folder_size
first_block = first_file + len(entries)
total = first_block + BLOCKS * (8 + BLOCK)
header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, total, 0, first_file, 0, 3, 1, 1, FILES, 0, 0x1234, 0)
folder = struct.pack("<IHH", first_block, BLOCKS, 0)
with open(sys.argv[1], "wb") as out:
    out.write(header + folder + entries)
    for i in range(BLOCKS):
        out.write(patterns[i % PATTERNS])
PY

BYTES=$(stat -c %s "$WORK/bench.cab")
START=$(date +%s.%N)
/usr/bin/time -v "$BUILD/bin/cahost" extract --quiet "$WORK/bench.cab" "$WORK/out" 2>"$WORK/time.txt" || {
  cat "$WORK/time.txt" >&2
  exit 1
}
END=$(date +%s.%N)
PEAK_KB=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt")
OUT_BYTES=$(du -sb "$WORK/out" | cut -f1)

awk -v start="$START" -v end="$END" -v bytes="$BYTES" -v out="$OUT_BYTES" -v peak="$PEAK_KB" 'BEGIN {
  seconds = end - start
  printf "cahost extract: %.0f MiB cabinet -> %.0f MiB written in %.2f s: %.0f MB/s; peak memory %.1f MiB\n",
         bytes / 1048576, out / 1048576, seconds, out / seconds / 1e6, peak / 1024
}'
