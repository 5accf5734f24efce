#!/bin/sh
# Benchmark, not a test: decoding, one table row per method and folder, all measured in one run:
#   - a realistic corpus (CMake's data files and programs on this kind of machine, about 37 MB)
#     packed by `cahost pack` as mszip, lzx:21 and quantum:21 (one folder each);
#   - the large fixture's three folders of 2,147,450,880 bytes (MSZIP, LZX 2^15, LZX 2^21).
# Per row: MB/s of processor time of the folder decoded through its method slot (decode_folder,
# best of REPEAT, default 15, output discarded), that speed as a share of libdeflate's whole-buffer
# inflate and of a memory copy of the same corpus in the same run, the cabinet's size, and the peak
# memory of `cahost test` on the cabinet (the whole decoder and its container, every folder); below
# the table, libdeflate on the mszip cabinet's own blocks, the same Deflate data the mszip row
# decodes, where zlib's one stream is other data that decodes faster. The
# anchors are measured before every row and after the last, and the fastest of each is the one divided
# by: this machine's speed wanders within minutes, and a slow moment of the anchors must not flatter a
# row.
# With "check" it instead hashes the large fixture's three files and compares them with the
# SHA-256 its README gives.
# Builds the linux-release preset (no sanitizers). Usage: tools/bench/bench-decode.sh [check]
# Environment: BUILD (build tree, default build/linux-release), WORK (scratch folder), FIXTURES
# (default ../shared/fixtures/cab beside the repository; its rows are left out when absent),
# BENCH_SMOKE=1 (20 files of the corpus and no large fixture: checks that the benchmark still runs),
# REPEAT=N (decodes of each folder, the fastest shown).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/linux-release}
WORK=${WORK:-${TMPDIR:-/tmp}/mox-bench-decode.$$}
FIXTURES=${FIXTURES:-$ROOT/../shared/fixtures/cab}
LARGE_SHA=6fe55ea50905e45679ffae00547c2d1f4b58b8ac3556be0a14df05ef21c6b588
CORPUS_FILES=100000
REPEAT=${REPEAT:-15}
[ -z "${BENCH_SMOKE:-}" ] || CORPUS_FILES=20

cmake --preset linux-release -S "$ROOT" -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target decode_folder cahost -j2 >/dev/null
DECODE="$BUILD/bin/decode_folder"
CAHOST="$BUILD/bin/cahost"

mkdir -p "$WORK"
# shellcheck source=common.sh
. "$ROOT/tools/bench/common.sh"
remove_work_on_exit

check_large_fixture() {
  "$DECODE" "$FIXTURES/large/large-files-cab.cab" 0 - >"$WORK/large-files.cab" 2>/dev/null
  status=0
  for folder in 0 1 2; do
    sum=$("$DECODE" "$WORK/large-files.cab" "$folder" - 2>/dev/null | sha256sum | cut -d' ' -f1)
    if [ "$sum" = "$LARGE_SHA" ]; then verdict=ok; else verdict=MISMATCH; status=1; fi
    echo "large-files.cab folder $folder: $sum $verdict"
  done
  exit $status
}
[ "${1:-}" != check ] || check_large_fixture

# The fastest of REPEAT decodes of one folder, in MB/s of processor time.
best_rate() {  # CABINET FOLDER
  best=0
  for _ in $(seq "$REPEAT"); do
    "$DECODE" "$1" "$2" none 2>"$WORK/decode.txt" || {
      cat "$WORK/decode.txt" >&2
      exit 1
    }
    rate=$(sed -n 's/.*, \([0-9.]*\) MB\/s,.*/\1/p' "$WORK/decode.txt")
    best=$(awk -v a="$best" -v b="$rate" 'BEGIN { print (b > a ? b : a) }')
  done
  echo "$best"
}

# Peak resident memory of `cahost test` decoding every folder of the cabinet, in KiB.
test_peak() {  # CABINET
  /usr/bin/time -f "%M" -o "$WORK/peak.txt" "$CAHOST" test --quiet "$1"
  cat "$WORK/peak.txt"
}

# Notes the anchors, then a row's figures, in the files "anchors" and "rows", to be printed at the end.
row() {  # LABEL CABINET FOLDER PEAK_KIB
  measure_anchors "$WORK/corpus.bin" "$WORK/corpus-mszip.cab" >>"$WORK/anchors"
  printf '%s\t%s\t%s\t%s\n' "$1" "$(best_rate "$2" "$3")" "$(wc -c <"$2")" "$4" >>"$WORK/rows"
}

print_table() {
  measure_anchors "$WORK/corpus.bin" "$WORK/corpus-mszip.cab" >>"$WORK/anchors"
  read -r copy inflate blocks <<EOF
$(awk '$1 > copy { copy = $1 } $2 > inflate { inflate = $2 } $3 > blocks { blocks = $3 }
       END { print copy, inflate, blocks + 0 }' "$WORK/anchors")
EOF
  echo "Corpus: $FILES files, $(wc -c <"$WORK/corpus.bin") bytes; memory copy $copy MB/s, libdeflate inflate" \
    "$inflate MB/s (the fastest of $(wc -l <"$WORK/anchors") measurements, before every row and after the last:" \
    "$(cut -d' ' -f2 "$WORK/anchors" | tr '\n' ' ')MB/s)"
  echo "| what | MB/s | of libdeflate | of memory copy | cabinet bytes | peak MiB (cahost test) |"
  echo "|---|---|---|---|---|---|"
  awk -F '\t' -v copy="$copy" -v inflate="$inflate" '{
    printf "| %s | %.0f | %s | %.3f | %d | %.1f |\n", $1, $2,
           (inflate > 0 ? sprintf("%.2f", $2 / inflate) : "-"), $2 / copy, $3, $4 / 1024
  }' "$WORK/rows"
  [ "$blocks" = 0 ] || awk -F '\t' -v blocks="$blocks" '$1 == "corpus, mszip" {
    printf "libdeflate on the mszip cabinet'"'"'s own Deflate blocks, each after its 32 KiB history: %d MB/s (the fastest" \
           " of the same measurements); the mszip row is %.2f of it\n", blocks, $2 / blocks
  }' "$WORK/rows"
}

FILES=$(write_cmake_corpus "$CORPUS_FILES" "$WORK/corpus.bin")
: >"$WORK/rows"
: >"$WORK/anchors"
CORPUS_SHA=$(sha256sum <"$WORK/corpus.bin" | cut -d' ' -f1)
# Every cabinet is packed before the first row, since each row's anchors read the mszip one.
for method in mszip lzx:21 quantum:21; do
  cabinet="$WORK/corpus-$(echo "$method" | tr -d :).cab"
  "$CAHOST" pack --quiet --method "$method" "$cabinet" "$WORK/corpus.bin"
  sum=$("$DECODE" "$cabinet" 0 - 2>/dev/null | sha256sum | cut -d' ' -f1)
  [ "$sum" = "$CORPUS_SHA" ] || {
    echo "corpus as $method decoded WRONG: $sum" >&2
    exit 1
  }
done
for method in mszip lzx:21 quantum:21; do
  cabinet="$WORK/corpus-$(echo "$method" | tr -d :).cab"
  row "corpus, $method" "$cabinet" 0 "$(test_peak "$cabinet")"
done

if [ -n "${BENCH_SMOKE:-}" ] || [ ! -f "$FIXTURES/large/large-files-cab.cab" ]; then
  print_table
  echo "Large fixture: left out"
  exit 0
fi
"$DECODE" "$FIXTURES/large/large-files-cab.cab" 0 - >"$WORK/large-files.cab" 2>/dev/null
PEAK=$(test_peak "$WORK/large-files.cab")
row "large fixture, MSZIP" "$WORK/large-files.cab" 0 "$PEAK"
row "large fixture, LZX 2^15" "$WORK/large-files.cab" 1 "$PEAK"
row "large fixture, LZX 2^21" "$WORK/large-files.cab" 2 "$PEAK"
print_table
