#!/bin/bash
# Extraction speed and memory on a full 1 GiB cache, against cat of a file
# of the same size on the same file system. Prints the time ratio and the
# peak memory of zorva-cache extract.
#   bench/run_bench.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
work=${2:-$build/bench-work}
cli=$build/zorva-cache
runs=5
mkdir -p "$work"
cache=$work/full.pgf
python3 "$here/bench/make_full_cache.py" "$cache"

"$build/bench/scan_reads" "$cache"

# The same number of bytes as extraction writes, for cat to copy.
total=$((511 * 2097152))
reference=$work/reference.bin
head -c "$total" "$cache" > "$reference"

seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

extract_once() {
  rm -rf "$work/out"; mkdir -p "$work/out"
  "$cli" extract "$cache" "$work/out" > /dev/null
}
cat_once() { cat "$reference" > "$work/copy.bin"; }

# Warm the page cache for both inputs, then alternate the runs.
cat "$cache" > /dev/null; cat "$reference" > /dev/null
: > "$work/t-extract"; : > "$work/t-cat"
for _ in $(seq $runs); do
  seconds extract_once >> "$work/t-extract"
  seconds cat_once >> "$work/t-cat"
done
extract_time=$(median < "$work/t-extract")
cat_time=$(median < "$work/t-cat")
written=$(du -cb "$work"/out/* | tail -1 | cut -f1)
[ "$written" -eq "$total" ] || { echo "extract wrote $written bytes, expected $total"; exit 1; }

rm -rf "$work/out"; mkdir -p "$work/out"
peak_kib=$(/usr/bin/time -f %M "$cli" extract "$cache" "$work/out" 2>&1 >/dev/null | tail -1)

printf 'extract: %.3f s   cat: %.3f s   (median of %d runs, %d MiB each)\n' \
  "$extract_time" "$cat_time" "$runs" $((total / 1048576))
printf 'extract/cat time ratio: %.2f (target at most 1.10)\n' "$(echo "$extract_time / $cat_time" | bc -l)"
printf 'peak memory of zorva-cache extract: %.1f MiB (target under 16 MiB)\n' "$(echo "$peak_kib / 1024" | bc -l)"
rm -rf "$work"
