#!/bin/sh
# Benchmark, not a test: throughput and peak memory of `cahost test` (decoding into a sink that writes
# nothing) on a 1 GiB stored cabinet written here, with and without data-block checksums. Builds the
# linux-release preset (no sanitizers). Usage: tools/bench/bench-stored.sh
# Environment: BUILD (build tree, default build/linux-release), WORK (scratch folder, default below
# /dev/shm; needs 2.1 GiB), BENCH_SMOKE=1 (2 MiB cabinets through the same steps: checks that the
# benchmark still runs, its figures mean nothing).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/linux-release}
WORK=${WORK:-/dev/shm/mox-bench-stored.$$}
BLOCKS=32768
[ -z "${BENCH_SMOKE:-}" ] || BLOCKS=64

if [ -z "${SKIP_BUILD:-}" ]; then
  cmake --preset linux-release -S "$ROOT" -B "$BUILD" >/dev/null
  cmake --build "$BUILD" --target cahost -j2 >/dev/null
fi

mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT INT TERM

# One stored folder of 32768 blocks of 32 KiB, four 256 MiB files; one cabinet with checksums, one without.
python3 - "$WORK" "$BLOCKS" <<'PY'
import array, os, struct, sys

BLOCK, BLOCKS, FILES, PATTERNS = 32768, int(sys.argv[2]), 4, 8

def checksum(data, seed=0):
    words = array.array("I", data[: len(data) // 4 * 4])
    if sys.byteorder != "little":
        words.byteswap()
    value = seed
    for word in words:
        value ^= word
    return value

def write(path, with_checksums):
    patterns = []
    for p in range(PATTERNS):
        data = os.urandom(BLOCK)
        header = struct.pack("<HH", BLOCK, BLOCK)
        csum = checksum(header, checksum(data)) if with_checksums else 0
        patterns.append(struct.pack("<I", csum) + header + data)
    size = BLOCK * BLOCKS // FILES
    entries = b"".join(struct.pack("<IIHHHH", size, i * size, 0, 0x5A8C, 0x6A2F, 0x20) + b"bench%d.bin\0" % i
                       for i in range(FILES))
    first_block = 36 + 8 + len(entries)
    total = first_block + BLOCKS * (8 + BLOCK)
    with open(path, "wb") as out:
        out.write(struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, total, 0, 44, 0, 3, 1, 1, FILES, 0, 0x2BE, 0))
        out.write(struct.pack("<IHH", first_block, BLOCKS, 0) + entries)
        for i in range(BLOCKS):
            out.write(patterns[i % PATTERNS])

write(sys.argv[1] + "/checksums.cab", True)
write(sys.argv[1] + "/nochecksums.cab", False)
PY

# Wall time depends on what else the machine runs; processor time (user + system) is printed beside it.
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time.txt" "$BUILD/bin/cahost" test --quiet "$@"
  awk -v b="$BYTES" -v what="$LABEL" '{ cpu = $2 + $3; if (cpu < 0.01) cpu = 0.01;
    printf "%-28s wall %6.2f s %7.0f MB/s   cpu %6.2f s %7.0f MB/s   peak memory %d KiB\n",
           what, $1, b / $1 / 1e6, cpu, b / cpu / 1e6, $4 }' "$WORK/time.txt"
}

uptime
for CABINET in checksums nochecksums; do
  FILE="$WORK/$CABINET.cab"
  BYTES=$(stat -c %s "$FILE")
  cat "$FILE" >/dev/null
  LABEL="$CABINET"
  measure "$FILE"
  LABEL="$CABINET --sha256"
  measure --sha256 "$FILE"
done
