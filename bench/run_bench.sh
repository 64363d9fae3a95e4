#!/bin/bash
# Extraction speed and memory on a full 1 GiB cache, against cat, cp and
# dd bs=2M copying the same number of bytes into a fresh file on the same
# file system, and against the same extraction handing each payload to
# write() from a mapping of the cache (extract-mapped), and against the
# tool's chain plan copied with copy_file_range (copy-range); the scan
# of a cache with 500 titles; the reads the scan makes.
# Method and caveats: docs/benchmark.md.
#   bench/run_bench.sh [BUILD_DIR] [WORK_DIR]
# ROUNDS (default 7) sets the rounds of the warm comparison; COLD=0 skips the
# cold-cache runs, which need root (they drop the page cache of the machine).
# Everything is written into a fresh folder made inside WORK_DIR (default
# BUILD_DIR), and only that folder is removed at the end, on failure too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
parent=${2:-$build}
rounds=${ROUNDS:-7}
cold=${COLD:-1}
cli=$build/zorva-cache
for tool in "$cli" "$build/bench/scan_reads" "$build/bench/extract_mapped" "$build/bench/payload_copy" /usr/bin/time; do
  [ -x "$tool" ] || { echo "run_bench.sh: $tool is missing (build first)" >&2; exit 2; }
done

mkdir -p "$parent"
work=$(mktemp -d "$parent/zorva-bench.XXXXXX")
cleanup() { rm -rf -- "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

cache=$work/full.pgf
many=$work/titles500.pgf
python3 "$here/bench/make_full_cache.py" "$cache"
python3 "$here/bench/make_full_cache.py" "$many" --titles 500

echo "== Machine"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
echo "Memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "Kernel: $(uname -sr)"
echo "File system of the work folder: $(df -T "$work" | awk 'NR == 2 {print $2 " on " $1}')"
echo "Commit: $(git -C "$here" rev-parse --short HEAD)$(git -C "$here" diff --quiet HEAD -- cache extract cli bench || echo ' (with local changes)')"
echo "Load at start: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== Reads and scan time"
echo "-- full cache, 3 titles, 511 blocks"
"$build/bench/scan_reads" "$cache"
echo "-- full cache, 500 titles, 509 blocks"
"$build/bench/scan_reads" "$many" | sed "/Open and scan/ s/$/   (target under 50 ms)/"

# Extraction writes all 511 payloads; the others copy as many bytes.
total=$((511 * 2097152))
reference=$work/reference.bin
head -c "$total" "$cache" > "$reference"
out=$work/out
mkdir "$out"

now() { echo "$EPOCHREALTIME"; }
# Removes what the last run wrote, lets the freed memory settle, flushes
# the write-back of earlier runs: none of it is timed.
prepare() {
  rm -rf -- "$out"; mkdir "$out"
  sync; sleep 2; sync
}
run_tool() {
  case $1 in
    extract) "$cli" extract "$cache" "$out" > /dev/null ;;
    extract-mapped) "$build/bench/extract_mapped" "$cache" "$out" ;;
    copy-range) "$build/bench/payload_copy" "$cache" "$out/copy.bin" ;;
    cat) cat "$reference" > "$out/copy.bin" ;;
    cp) cp "$reference" "$out/copy.bin" ;;
    dd) dd if="$reference" of="$out/copy.bin" bs=2M status=none ;;
  esac
}
written() { du -cb "$out" | tail -1 | cut -f1; }
timed() {
  prepare
  local start end
  start=$(now); run_tool "$1"; end=$(now)
  local bytes; bytes=$(written)
  # du counts the folder itself too (a few KiB).
  if [ "$bytes" -lt "$total" ]; then
    echo "run_bench.sh: $1 wrote $bytes bytes, expected $total" >&2; exit 1
  fi
  echo "$end - $start" | bc -l
}

# median, min and max of a list of numbers, one per line
stats() { sort -g | awk '{a[NR] = $1} END {printf "%.3f %.3f %.3f\n", a[int((NR + 1) / 2)], a[1], a[NR]}'; }

echo "== Warm page cache: $rounds rounds, the order rotating each round"
cat "$cache" "$reference" > /dev/null
tools=(extract extract-mapped copy-range cat cp dd)
declare -A times
for ((round = 0; round < rounds; round++)); do
  line="round $((round + 1)):"
  for ((i = 0; i < ${#tools[@]}; i++)); do
    tool=${tools[$(((i + round) % ${#tools[@]}))]}
    t=$(timed "$tool")
    times[$tool]+="$t "
    line+=$(printf ' %s %.3f s' "$tool" "$t")
  done
  echo "$line"
done

ratio_stats() {
  local e=(${times[$1]}) o=(${times[$2]})
  for ((r = 0; r < rounds; r++)); do echo "${e[$r]} / ${o[$r]}" | bc -l; done | stats
}
for tool in "${tools[@]}"; do
  read -r med lo hi < <(tr ' ' '\n' <<< "${times[$tool]}" | grep . | stats)
  printf '%-14s median %.3f s (%.3f-%.3f s), %d MiB\n' "$tool" "$med" "$lo" "$hi" $((total / 1048576))
done
for pair in extract/cat extract/cp extract/dd extract-mapped/extract copy-range/cat; do
  read -r med lo hi < <(ratio_stats "${pair%/*}" "${pair#*/}")
  target=""
  [ "$pair" = extract/cat ] && target="   (target at most 1.00)"
  printf '%-22s time ratio: median %.2f (%.2f-%.2f over %d rounds)%s\n' \
    "$pair" "$med" "$lo" "$hi" "$rounds" "$target"
done

if [ "$cold" = 1 ] && [ -w /proc/sys/vm/drop_caches ]; then
  echo "== Cold page cache: extract, and cat of the same cache file, each after dropping the caches"
  : > "$work/cold-extract"; : > "$work/cold-cat"
  cold_once() {
    prepare
    echo 3 > /proc/sys/vm/drop_caches
    local start end
    start=$(now)
    if [ "$1" = extract ]; then "$cli" extract "$cache" "$out" > /dev/null
    else cat "$cache" > "$out/copy.bin"; fi
    end=$(now)
    echo "$end - $start" | bc -l
  }
  for ((round = 0; round < 3; round++)); do
    if ((round % 2 == 0)); then order=(extract cat); else order=(cat extract); fi
    for tool in "${order[@]}"; do cold_once "$tool" >> "$work/cold-$tool"; done
  done
  read -r emed elo ehi < <(stats < "$work/cold-extract")
  read -r cmed clo chi < <(stats < "$work/cold-cat")
  printf 'extract (1022 MiB of the cache) cold: median %.3f s (%.3f-%.3f s, 3 runs)\n' "$emed" "$elo" "$ehi"
  printf 'cat of the cache (1024 MiB) cold:     median %.3f s (%.3f-%.3f s, 3 runs)\n' "$cmed" "$clo" "$chi"
  printf 'cold extract/cat time ratio: %.2f   (target at most 1.05)\n' "$(echo "$emed / $cmed" | bc -l)"
else
  echo "== Cold page cache: skipped (needs root to drop the caches; COLD=$cold)"
fi

echo "== Peak memory"
prepare
cat "$cache" > /dev/null
/usr/bin/time -v "$cli" extract "$cache" "$out" > /dev/null 2> "$work/time-v"
peak_kib=$(awk -F: '/Maximum resident set size/ {print $2}' "$work/time-v")
printf 'peak memory (maximum resident set) of zorva-cache extract: %.1f MiB   (target under 16 MiB)\n' \
  "$(echo "$peak_kib / 1024" | bc -l)"
echo "Load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
