#!/usr/bin/env bash
# Batch speed: 16 sheets at 600 dpi, composed at random from real photographs
# (two to six prints of any kind on any bed), split in one call with one worker
# a core, and again with -j 1. Prints both times, the
# speed-up, and the ideal for this machine, 16 / ceil(16 / cores). Run it from a
# release build:
#   cmake --preset release && cmake --build --preset release && bash bench/batch_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${SHEETSPLIT_BIN:-build/release/tools/sheetsplit}
sheets=16
work=$(mktemp -d "${TMPDIR:-/tmp}/sheetsplit-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

cores=$(nproc)
mkdir -p "$work/scans"
photos=${SHEETSPLIT_PHOTOS:-/usr/lib/python3/dist-packages/skimage/data}
[ -d "$photos" ] || { echo "no photographs in $photos: install python3-skimage" >&2; exit 1; }
seq 1 "$sheets" | xargs -P "$cores" -I{} "$bin/sheetsplit-gen" --photos "$photos" --random --seed {} --dpi 600 \
  "$work/scans/sheet{}.jpg" >/dev/null 2>&1

# Seconds, wall clock, of one sheetsplit call into a fresh folder.
timed() {
  local out=$1; shift
  rm -rf "$out"
  local start end
  start=$(date +%s.%N)
  # Outlines to check are the detection's business, not the benchmark's.
  "$bin/sheetsplit" -q -o "$out" "$@" "$work/scans" 2> >(grep -v '^check: ' >&2)
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# The page cache warmed, so both calls read the same way.
cat "$work"/scans/*.jpg >/dev/null
one=$(timed "$work/one" -j 1)
all=$(timed "$work/all")
cmp -s <(cd "$work/one" && find . -name '*.png' | sort | xargs md5sum) \
       <(cd "$work/all" && find . -name '*.png' | sort | xargs md5sum) ||
  { echo "the photographs differ between -j 1 and the default" >&2; exit 1; }

awk -v one="$one" -v all="$all" -v cores="$cores" -v n="$sheets" 'BEGIN {
  rounds = int((n + cores - 1) / cores)
  ideal = n / rounds
  speedup = one / all
  printf "%d sheets of real photographs at 600 dpi on %d cores\n", n, cores
  printf "  -j 1:         %6.2f s\n", one
  printf "  default -j:   %6.2f s\n", all
  printf "  speed-up:     %6.2f (ideal %.2f, half the ideal %.2f): %s\n", speedup, ideal, ideal / 2,
         ((speedup >= ideal / 2) ? "met" : "NOT met")
}'
