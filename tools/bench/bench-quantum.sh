#!/bin/sh
# Benchmark, not a test: decoding speed and peak memory of the Quantum method on a realistic corpus
# (CMake's module files and binaries on this kind of machine, about 37 MB), packed as one folder's
# blocks by the decoder tests' own Quantum encoder (not cahost pack's, so that the decoding figures
# do not move with the writer's choices) at window sizes 2^15 and 2^21. The figures count processor
# time of the decoding calls only, so that a loaded machine does not distort them; the digest
# printed by the decode must equal the encoder's.
# Then the same stream wrapped in a cabinet through `cahost test --sha256` (the whole decoder, elapsed
# time and the process's peak memory).
# Builds the linux-release preset (no sanitizers). Usage: tools/bench/bench-quantum.sh [passes]
# Environment: BUILD (build tree, default build/linux-release), WORK (scratch folder), BENCH_SMOKE=1
# (20 of the corpus's files and one pass: checks that the benchmark still runs, its figures mean
# nothing).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/linux-release}
WORK=${WORK:-${TMPDIR:-/tmp}/mox-bench-quantum.$$}
PASSES=${1:-3}
CORPUS_FILES=100000
if [ -n "${BENCH_SMOKE:-}" ]; then
  PASSES=1
  CORPUS_FILES=20
fi

cmake --preset linux-release -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target quantum_bench -j2 >/dev/null
CAHOST=""
if cmake --build "$BUILD" --target cahost -j2 >/dev/null 2>&1; then
  CAHOST="$BUILD/bin/cahost"
else
  echo "cahost does not build in $BUILD: the whole-decoder figures are left out"
fi

mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT INT TERM

CMAKE_SHARE=$(ls -d /usr/share/cmake-* 2>/dev/null | head -n 1)
{
  find "$CMAKE_SHARE" -type f | sort
  for tool in cmake ctest cpack; do command -v "$tool" || true; done
} | head -n "$CORPUS_FILES" >"$WORK/files"

for exponent in 15 21; do
  # shellcheck disable=SC2046
  "$BUILD/bin/quantum_bench" encode "$exponent" "$WORK/corpus.qtm" $(cat "$WORK/files")
  "$BUILD/bin/quantum_bench" decode "$WORK/corpus.qtm" "$PASSES"
  /usr/bin/time -f "  whole decode process: %e s elapsed, peak memory %M KiB" \
    "$BUILD/bin/quantum_bench" decode "$WORK/corpus.qtm" 1 >/dev/null
  [ -n "$CAHOST" ] || continue
  # One Quantum folder, one file, blocks without checksums.
  python3 - "$WORK/corpus.qtm" "$WORK/corpus.cab" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
exponent, at, blocks, total = data[0], 1, [], 0
while at < len(data):
    size, stored = struct.unpack_from("<II", data, at)
    blocks.append(struct.pack("<IHH", 0, stored, size) + data[at + 8:at + 8 + stored])
    at += 8 + stored
    total += size
name = b"corpus.bin\0"
first_file = 36 + 8
first_block = first_file + 16 + len(name)
size = first_block + sum(len(b) for b in blocks)
header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, size, 0, first_file, 0, 3, 1, 1, 1, 0, 0x5157, 0)
folder = struct.pack("<IHH", first_block, len(blocks), 2 | exponent << 8)
entry = struct.pack("<IIHHHH", total, 0, 0, 0x5A8C, 0x6000, 0x20) + name
with open(sys.argv[2], "wb") as out:
    out.write(header + folder + entry + b"".join(blocks))
PY
  /usr/bin/time -f "  cahost test: %e s elapsed (%U s user), peak memory %M KiB" \
    "$CAHOST" test --sha256 "$WORK/corpus.cab"
done
