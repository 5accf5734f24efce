#!/bin/bash
# Benchmark, not a test: this tree's MSZIP and LZX decoding against an earlier commit's, on the same
# cabinets, the two builds decoding alternately so that the machine's wandering speed falls on both.
# The independent cabinet readers are not run here; a ratio to them measured once with an earlier
# build carries over to this tree through the ratio printed here, on the same kind of machine.
# Cabinets: the realistic corpus of bench-decode.sh packed as mszip and lzx:21, once by this tree's
# cahost and once by the earlier commit's (whose streams the earlier ratios were measured on).
# Per row: the fastest of ROUNDS decodes (MB/s of processor time, output discarded) for each build,
# their ratio, and whether each build's output is the corpus (an earlier build may differ where it
# had a fault since mended, or where the earlier writer put one into the stream).
# Usage: tools/bench/bench-decode-against.sh COMMIT
# Environment: BUILD (this tree's build, default build/linux-release), WORK (scratch folder),
# ROUNDS (default 21), BENCH_SMOKE=1 (20 files of the corpus).
set -eu

COMMIT=${1:?usage: tools/bench/bench-decode-against.sh COMMIT}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/linux-release}
WORK=${WORK:-${TMPDIR:-/tmp}/mox-bench-against.$$}
ROUNDS=${ROUNDS:-21}
CORPUS_FILES=100000
[ -z "${BENCH_SMOKE:-}" ] || CORPUS_FILES=20

mkdir -p "$WORK"
# shellcheck source=common.sh
. "$ROOT/tools/bench/common.sh"
remove_work_on_exit

# Builds DECODER (the folder decode driver, named differently in older trees) and cahost of TREE's
# linux-release preset into BUILD_DIR; prints the driver's path.
build_tree() {  # TREE BUILD_DIR
  driver=decode_folder
  grep -q 'decode_folder' "$1/tests/methods-mszip-lzx/CMakeLists.txt" || driver=mszip_lzx_decode
  cmake --preset linux-release -S "$1" -B "$2" >/dev/null
  cmake --build "$2" --target "$driver" cahost -j2 >/dev/null
  echo "$2/bin/$driver"
}

OLD_TREE="$WORK/tree"
mkdir -p "$OLD_TREE"
git -C "$ROOT" archive "$COMMIT" | tar -x -C "$OLD_TREE"
NEW_DECODE=$(build_tree "$ROOT" "$BUILD")
OLD_DECODE=$(build_tree "$OLD_TREE" "$OLD_TREE/build")

FILES=$(write_cmake_corpus "$CORPUS_FILES" "$WORK/corpus.bin")
CORPUS_SHA=$(sha256sum <"$WORK/corpus.bin" | cut -d' ' -f1)
CABINETS=""
for packer in this "$COMMIT"; do
  cahost="$BUILD/bin/cahost"
  [ "$packer" = this ] || cahost="$OLD_TREE/build/bin/cahost"
  for method in mszip lzx:21; do
    cabinet="$WORK/$method by $packer.cab"
    "$cahost" pack --quiet --method "$method" "$cabinet" "$WORK/corpus.bin"
    CABINETS="$CABINETS$cabinet
"
  done
done

# The decode rate of one run, in MB/s of processor time.
rate() {  # DECODER CABINET
  "$1" "$2" 0 none 2>&1 | sed -n 's/.*, \([0-9.]*\) MB\/s,.*/\1/p'
}

same_output() {  # DECODER CABINET
  if [ "$("$1" "$2" 0 - 2>/dev/null | sha256sum | cut -d' ' -f1)" = "$CORPUS_SHA" ]; then echo yes; else echo no; fi
}

declare -A FASTEST
for _ in $(seq "$ROUNDS"); do
  while IFS= read -r cabinet; do
    [ -n "$cabinet" ] || continue
    for build in old new; do
      decoder=$OLD_DECODE
      [ "$build" = old ] || decoder=$NEW_DECODE
      key="$build $cabinet"
      FASTEST[$key]=$(awk -v a="${FASTEST[$key]:-0}" -v b="$(rate "$decoder" "$cabinet")" 'BEGIN { print (b > a ? b : a) }')
    done
  done <<EOF
$CABINETS
EOF
done

echo "Corpus: $FILES files, $(wc -c <"$WORK/corpus.bin") bytes; the fastest of $ROUNDS alternating decodes each;" \
  "load average before the table: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| cabinet (method by packer) | bytes | $COMMIT MB/s | this tree MB/s | ratio | output right ($COMMIT / this) |"
echo "|---|---|---|---|---|---|"
while IFS= read -r cabinet; do
  [ -n "$cabinet" ] || continue
  old=${FASTEST["old $cabinet"]}
  new=${FASTEST["new $cabinet"]}
  printf '| %s | %d | %.1f | %.1f | %.2f | %s / %s |\n' "$(basename "$cabinet" .cab)" "$(wc -c <"$cabinet")" \
    "$old" "$new" "$(awk -v a="$old" -v b="$new" 'BEGIN { print b / a }')" \
    "$(same_output "$OLD_DECODE" "$cabinet")" "$(same_output "$NEW_DECODE" "$cabinet")"
done <<EOF
$CABINETS
EOF
