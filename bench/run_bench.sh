#!/bin/bash
# Extraction speed and memory on a full 1 GiB cache against cat copying the
# same number of bytes into a fresh file on the same file system, and the
# ways a payload can be copied (bench/payload_copy) timed side by side in
# the same rounds; extract --to mp4 against extract --trim on a full cache
# of H.264 FLV titles; the scan of a cache with 500 titles; the reads the
# scan and a save make.
# Method and caveats: docs/benchmark.md.
#   bench/run_bench.sh [BUILD_DIR] [WORK_DIR]
# ROUNDS (default 6, every order of the three tools once) sets the rounds of
# the warm comparison, COLD_ROUNDS (default 6) those of the cold one; COLD=0
# skips the cold-cache runs, which need root (they drop the page cache of
# the machine). ONLY=mp4 runs the MP4 comparison alone, for development;
# it needs ffmpeg with libx264 (without it the full run skips that part).
# ONLY=carve runs the carve row alone: carve of an image in the page cache
# against cat reading it (the image is the FLV cache when ffmpeg can make
# its clip, else the full cache).
# ONLY=folder runs the crowded-folder row alone: extract of a cache of 200
# titles into a folder that holds 100,000 files against into an empty one.
# ONLY=check runs the check row alone: check of a 1 GiB FLV that is noise
# after its first tags (bench/make_noise_flv.py) against cat reading it.
# Everything is written into a fresh folder made inside WORK_DIR (default
# BUILD_DIR), and only that folder is removed at the end, on failure too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
parent=${2:-$build}
rounds=${ROUNDS:-6}
cold=${COLD:-1}
cold_rounds=${COLD_ROUNDS:-6}
only=${ONLY:-}
case $only in
  "" | mp4 | carve | folder | check) ;;
  *) echo "run_bench.sh: ONLY takes mp4, carve, folder or check, not $only" >&2; exit 2 ;;
esac
cli=$build/zorva-cache
needed=("$cli")
[ -n "$only" ] || needed+=("$build/bench/scan_reads" "$build/bench/payload_copy" /usr/bin/time)
[ "$only" != check ] || needed+=(/usr/bin/time)
for tool in "${needed[@]}"; do
  [ -x "$tool" ] || { echo "run_bench.sh: $tool is missing (build first)" >&2; exit 2; }
done

mkdir -p "$parent"
work=$(mktemp -d "$parent/zorva-bench.XXXXXX")
cleanup() { rm -rf -- "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

cache=$work/full.pgf
many=$work/titles500.pgf
if [ -z "$only" ]; then
  python3 "$here/bench/make_full_cache.py" "$cache"
  python3 "$here/bench/make_full_cache.py" "$many" --titles 500
fi
# The clip the FLV titles repeat: H.264 with B-frames and AAC, its tags the
# size of a typical recording's, since the MP4 path's cost is per tag.
clip=$work/clip.flv
flvcache=$work/flv.pgf
mp4_skipped=""
if [ "$only" = check ]; then
  mp4_skipped="not asked for"
elif ! command -v ffmpeg > /dev/null; then
  mp4_skipped="needs ffmpeg"
elif ! ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 \
    -f lavfi -i sine=sample_rate=44100 -t 20 -c:v libx264 -preset veryfast \
    -b:v 2M -bf 2 -g 50 -c:a aac -b:a 128k "$clip" 2> "$work/ffmpeg.log"; then
  mp4_skipped="ffmpeg could not make the clip: $(head -1 "$work/ffmpeg.log")"
fi
if [ -n "$mp4_skipped" ] && [ "$only" = mp4 ]; then
  echo "run_bench.sh: $mp4_skipped" >&2; exit 2
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "== Machine"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
echo "Memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "Kernel: $(uname -sr)"
echo "File system of the work folder: $(df -T "$work" | awk 'NR == 2 {print $2 " on " $1}')"
echo "Commit: $(git -C "$here" rev-parse --short HEAD)$(git -C "$here" diff --quiet HEAD -- cache extract media cli bench || echo ' (with local changes)')"
echo "Load at start: $(load)"

out=$work/out
mkdir "$out"
if [ -z "$only" ]; then
  echo "== Reads of the scan and of a save, scan time"
  echo "-- full cache, 3 titles, 511 blocks"
  "$build/bench/scan_reads" "$cache" 21 "$out"
  rm -rf -- "$out"; mkdir "$out"
  echo "-- full cache, 500 titles, 509 blocks"
  "$build/bench/scan_reads" "$many" 21 "$out" | sed "/Open and scan/ s/$/   (target under 50 ms)/"
  rm -f "$many"
fi

# Extraction writes all 511 payloads; cat copies as many bytes.
total=$((511 * 2097152))
reference=$work/reference.bin
if [ -z "$only" ]; then
  head -c "$total" "$cache" > "$reference"
  sync
fi

now() { echo "$EPOCHREALTIME"; }
run_tool() {
  case $1 in
    extract) "$cli" extract "$cache" "$out" > /dev/null ;;
    cat) cat "$reference" > "$out/copy.bin" ;;
    copy-*) "$build/bench/payload_copy" "${1#copy-}" "$cache" "$out/copy.bin" ;;
    extract-trim) "$cli" extract --trim "$flvcache" "$out" > /dev/null || failed "$1" ;;
    extract-mp4) "$cli" extract --to mp4 "$flvcache" "$out" > /dev/null || failed "$1" ;;
    carve) "$cli" carve "$image" > /dev/null || failed "$1" ;;
    cat-image) cat "$image" > /dev/null ;;
    extract-empty) "$cli" extract "$titles200" "$out" > /dev/null || failed "$1" ;;
    extract-crowded) "$cli" extract "$titles200" "$crowded" > /dev/null || failed "$1" ;;
    # The noise makes the verdict "trailing bytes", exit 1.
    check-noise) "$cli" check "$noise" > /dev/null || [ $? -eq 1 ] || failed "$1" ;;
    cat-noise) cat "$noise" > /dev/null ;;
  esac
}
failed() { echo "run_bench.sh: $1 failed" >&2; exit 1; }
written() { du -cb "$out" | tail -1 | cut -f1; }
# Per tool, the fewest bytes a run must write, so that a broken run stops
# the benchmark, and the bytes its summary line names; $total for both
# unless set.
declare -A least size
check_written() {
  local bytes floor=${least[$1]:-$total}; bytes=$(written)
  # du counts the folder itself too (a few KiB).
  if [ "$bytes" -lt "$floor" ]; then
    echo "run_bench.sh: $1 wrote $bytes bytes, expected at least $floor" >&2; exit 1
  fi
}
# One run, timed from right after the previous output is deleted: memory
# freed long before may have gone back to the virtual machine's host, and
# taking it back while writing costs whoever runs then. Deleting the output
# also drops its unwritten pages, so no write-back of one run spills into
# the next.
once() {
  rm -rf -- "$out"; mkdir "$out"
  [ "$1" != extract-crowded ] || clear_crowded
  local start end
  start=$(now); run_tool "$1"; end=$(now)
  check_written "$1"
  echo "$end - $start" | bc -l
}
# Once untimed, then the faster of two timed runs.
best_of_two() {
  once "$1" > /dev/null
  local a b
  a=$(once "$1"); b=$(once "$1")
  if (($(echo "$a < $b" | bc -l))); then echo "$a"; else echo "$b"; fi
}

# median (of the middle two for an even count), min and max of a list of
# numbers, one per line
stats() {
  sort -g | awk '{a[NR] = $1} END {
    m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, a[1], a[NR]}'
}
# The spread of a ratio: (max - min) / median, in per cent.
spread() { echo "($3 - $2) / $1 * 100" | bc -l; }

# One warm comparison: ROUNDS rounds of the given tools. Every tool of a
# round runs once untimed, then twice timed, the faster counting; the order
# of the tools changes every round, so no tool always follows the same one.
declare -A times
warm_rounds() {
  local count=$1; shift
  local tools=("$@") n=$# round i tool t line
  for tool in "${tools[@]}"; do times[$tool]=""; done
  for ((round = 0; round < count; round++)); do
    line="round $((round + 1)) (load $(cut -d' ' -f1 /proc/loadavg)):"
    for ((i = 0; i < n; i++)); do
      # Rotate by the round, and run every other round backwards.
      if ((round % 2 == 0)); then tool=${tools[$(((i + round / 2) % n))]}
      else tool=${tools[$(((n - 1 - i + round / 2) % n))]}; fi
      t=$(best_of_two "$tool")
      times[$tool]+="$t "
      line+=$(printf ' %s %.3f' "$tool" "$t")
    done
    echo "$line s"
  done
  for tool in "${tools[@]}"; do
    read -r med lo hi < <(tr ' ' '\n' <<< "${times[$tool]}" | grep . | stats)
    printf '%-24s median %.3f s (%.3f-%.3f s), %d MiB\n' "$tool" "$med" "$lo" "$hi" \
      $((${size[$tool]:-$total} / 1048576))
  done
}
ratio() {
  local e=(${times[$1]}) o=(${times[$2]}) r list="" med lo hi pct target=$3 verdict
  for ((r = 0; r < ${#e[@]}; r++)); do list+="$(echo "${e[$r]} / ${o[$r]}" | bc -l) "; done
  read -r med lo hi < <(tr ' ' '\n' <<< "$list" | grep . | stats)
  pct=$(spread "$med" "$lo" "$hi")
  verdict=""
  if (($(echo "$pct > 20" | bc -l))); then verdict="   NO RESULT: the rounds spread by more than 20 %"
  elif [ -n "$target" ]; then verdict="   (target at most $target)"; fi
  printf '%-36s time ratio: median %.2f, spread %.0f %% (rounds:%s)%s\n' \
    "$1/$2" "$med" "$pct" "$(for x in $list; do printf ' %.2f' "$x"; done)" "$verdict"
}

if [ -z "$only" ]; then
  # Both files are read into memory the same way, so that neither side reads
  # from memory laid out as its writer left it (the cache was written in
  # blocks, the reference in one stream; how the kernel holds a file's pages
  # in memory follows how they came in, and copying from them is faster or
  # slower for it): each is dropped from memory, then read through once.
  for file in "$cache" "$reference"; do dd if="$file" iflag=nocache count=0 status=none; done
  cat "$cache" "$reference" > /dev/null
  echo "== Warm page cache, extraction against cat: $rounds rounds; each tool once untimed, then the faster of two timed runs; the order changes each round"
  # copy-splice-hint-reserve copies as the tool does, without the rest of a save.
  warm_rounds "$rounds" extract cat copy-splice-hint-reserve
  ratio extract cat 1.00
  ratio copy-splice-hint-reserve cat ""
  ratio extract copy-splice-hint-reserve ""

  echo "== Warm page cache, the ways to copy a payload: 3 rounds, the same method"
  warm_rounds 3 copy-splice-reserve copy-splice copy-read-reserve copy-range-reserve copy-mapped-reserve
  ratio copy-splice copy-splice-reserve ""
  ratio copy-read-reserve copy-splice-reserve ""
  ratio copy-range-reserve copy-splice-reserve ""
  ratio copy-mapped-reserve copy-splice-reserve ""
fi

if [ -n "$only" ] && [ "$only" != mp4 ]; then
  :
elif [ -n "$mp4_skipped" ]; then
  echo "== Warm page cache, extract --to mp4 against extract --trim: skipped ($mp4_skipped)"
else
  # Three titles of H.264 + AAC FLV fill every whole block, each complete;
  # bench/make_flv_cache.py prints the bytes of their streams, which is
  # what --trim writes.
  stream_bytes=$(python3 "$here/bench/make_flv_cache.py" "$flvcache" --clip "$clip")
  # Read into memory as the caches above are, for the same reason.
  dd if="$flvcache" iflag=nocache count=0 status=none
  cat "$flvcache" > /dev/null
  echo "== Warm page cache, extract --to mp4 against extract --trim of a cache of H.264 FLV titles: $rounds rounds, the same method"
  # One untimed run of each measures what it writes: --trim exactly the
  # streams; the MP4s leave out the tag headers and add sample tables, so
  # their floor is 95 % of the trimmed bytes.
  least[extract-trim]=$stream_bytes
  once extract-trim > /dev/null
  size[extract-trim]=$(written)
  least[extract-mp4]=$((size[extract-trim] * 95 / 100))
  once extract-mp4 > /dev/null
  size[extract-mp4]=$(written)
  # A title the tool kept as FLV would pass the floor, so look once.
  if compgen -G "$out/*.flv" > /dev/null || ! compgen -G "$out/*.mp4" > /dev/null; then
    echo "run_bench.sh: extract --to mp4 did not write MP4 files: $(ls "$out" | tr "\n" " ")" >&2; exit 1
  fi
  printf 'written: --trim %d MiB, --to mp4 %d MiB (%.2f %% of it)\n' \
    $((size[extract-trim] / 1048576)) $((size[extract-mp4] / 1048576)) \
    "$(echo "${size[extract-mp4]} * 100 / ${size[extract-trim]}" | bc -l)"
  warm_rounds "$rounds" extract-trim extract-mp4
  ratio extract-mp4 extract-trim 1.10
fi

if [ -z "$only" ] || [ "$only" = carve ]; then
  # A cache of real streams as the image, so that the media judge every
  # piece as they would on a disk; the full cache of random payloads when
  # no clip could be made (its first pieces fail their headers, so little
  # is judged).
  if [ -z "$mp4_skipped" ]; then
    [ -s "$flvcache" ] || python3 "$here/bench/make_flv_cache.py" "$flvcache" --clip "$clip" > /dev/null
    image=$flvcache
  else
    [ -s "$cache" ] || python3 "$here/bench/make_full_cache.py" "$cache"
    image=$cache
  fi
  image_bytes=$(stat -c %s "$image")
  least[carve]=0; least[cat-image]=0
  size[carve]=$image_bytes; size[cat-image]=$image_bytes
  dd if="$image" iflag=nocache count=0 status=none
  cat "$image" > /dev/null
  echo "== Warm page cache, carve of an image against cat reading it ($((image_bytes / 1048576)) MiB, $(basename "$image")): $rounds rounds, the same method"
  warm_rounds "$rounds" carve cat-image
  ratio carve cat-image 1.50
  /usr/bin/time -v "$cli" carve "$image" > /dev/null 2> "$work/time-v"
  peak_kib=$(awk -F: '/Maximum resident set size/ {print $2}' "$work/time-v")
  printf 'peak memory (maximum resident set) of zorva-cache carve: %.1f MiB\n' \
    "$(echo "$peak_kib / 1024" | bc -l)"
fi
rm -f "$flvcache"

if [ -z "$only" ] || [ "$only" = folder ]; then
  # Each title's save checks its name in the folder once renamed; that
  # check must not grow with the files the folder already holds.
  titles200=$work/titles200.pgf
  python3 "$here/bench/make_full_cache.py" "$titles200" --titles 200
  crowded=$work/crowded
  mkdir "$crowded"
  python3 -c 'import os, sys
for n in range(100000): open(os.path.join(sys.argv[1], "filler-%06d" % n), "wb").close()' "$crowded"
  clear_crowded() { find "$crowded" -maxdepth 1 -type f ! -name 'filler-*' -delete; }
  dd if="$titles200" iflag=nocache count=0 status=none
  cat "$titles200" > /dev/null
  least[extract-empty]=0
  once extract-empty > /dev/null
  least[extract-empty]=$(written)
  size[extract-empty]=${least[extract-empty]}
  least[extract-crowded]=0
  size[extract-crowded]=${least[extract-empty]}
  once extract-crowded > /dev/null
  saved=$(find "$crowded" -maxdepth 1 -type f ! -name 'filler-*' | wc -l)
  [ "$saved" = 200 ] || { echo "run_bench.sh: extract into the crowded folder saved $saved titles, not 200" >&2; exit 1; }
  echo "== Warm page cache, extract of 200 titles into a folder of 100,000 files against into an empty folder: $rounds rounds, the same method"
  warm_rounds "$rounds" extract-empty extract-crowded
  ratio extract-crowded extract-empty 1.20
  clear_crowded
  rm -rf -- "$crowded" "$titles200"
fi

if [ -z "$only" ] || [ "$only" = check ]; then
  # After its first tags the file is noise: check searches all of it for a
  # tag to resume at, which must go at close to the speed of reading it.
  noise=$work/noise.flv
  python3 "$here/bench/make_noise_flv.py" "$noise"
  noise_bytes=$(stat -c %s "$noise")
  least[check-noise]=0; least[cat-noise]=0
  size[check-noise]=$noise_bytes; size[cat-noise]=$noise_bytes
  dd if="$noise" iflag=nocache count=0 status=none
  cat "$noise" > /dev/null
  echo "== Warm page cache, check of an FLV of noise against cat reading it ($((noise_bytes / 1048576)) MiB, four tags then noise): $rounds rounds, the same method"
  warm_rounds "$rounds" check-noise cat-noise
  ratio check-noise cat-noise 2.00
  # Processor time does not grow with the machine's load as the time on
  # the clock does: user + system seconds of three runs of each.
  for tool in check-noise cat-noise; do
    line=""
    for _ in 1 2 3; do
      case $tool in
        check-noise) /usr/bin/time -f "%U %S" -o "$work/cpu" "$cli" check "$noise" > /dev/null || true ;;
        cat-noise) /usr/bin/time -f "%U %S" -o "$work/cpu" cat "$noise" > /dev/null ;;
      esac
      line+=$(tail -1 "$work/cpu" | awk '{printf " %.2f", $1 + $2}')
    done
    printf '%-24s processor time (user + system):%s s\n' "$tool" "$line"
  done
  /usr/bin/time -v "$cli" check "$noise" > /dev/null 2> "$work/time-v" || true
  peak_kib=$(awk -F: '/Maximum resident set size/ {print $2}' "$work/time-v")
  printf 'peak memory (maximum resident set) of zorva-cache check: %.1f MiB\n' \
    "$(echo "$peak_kib / 1024" | bc -l)"
  rm -f "$noise"
fi

if [ -z "$only" ] && [ "$cold" = 1 ] && [ -w /proc/sys/vm/drop_caches ]; then
  echo "== Cold page cache: each run after dropping the caches, $cold_rounds rounds, the order changing each round"
  echo "   (cat copies the whole cache file, 1024 MiB; the others its 511 payloads, 1022 MiB)"
  cold_tools=(extract cat copy-splice-reserve copy-splice-hint-reserve)
  cold_once() {
    rm -rf -- "$out"; mkdir "$out"
    sync
    echo 3 > /proc/sys/vm/drop_caches
    local start end
    start=$(now)
    if [ "$1" = cat ]; then cat "$cache" > "$out/copy.bin"; else run_tool "$1"; fi
    end=$(now)
    check_written "$1"
    echo "$end - $start" | bc -l
  }
  n=${#cold_tools[@]}
  for tool in "${cold_tools[@]}"; do times[$tool]=""; done
  for ((round = 0; round < cold_rounds; round++)); do
    line="round $((round + 1)) (load $(cut -d' ' -f1 /proc/loadavg)):"
    for ((i = 0; i < n; i++)); do
      if ((round % 2 == 0)); then tool=${cold_tools[$(((i + round / 2) % n))]}
      else tool=${cold_tools[$(((n - 1 - i + round / 2) % n))]}; fi
      t=$(cold_once "$tool")
      times[$tool]+="$t "
      line+=$(printf ' %s %.3f' "$tool" "$t")
    done
    echo "$line s"
  done
  for tool in "${cold_tools[@]}"; do
    read -r med lo hi < <(tr ' ' '\n' <<< "${times[$tool]}" | grep . | stats)
    printf '%-24s cold: median %.3f s (%.3f-%.3f s)\n' "$tool" "$med" "$lo" "$hi"
  done
  ratio extract cat 1.05
  ratio copy-splice-hint-reserve copy-splice-reserve ""
  echo "(copy-splice-hint-reserve/copy-splice-reserve below 1: asking for the next payload ahead helps)"
elif [ -z "$only" ]; then
  echo "== Cold page cache: skipped (needs root to drop the caches; COLD=$cold)"
fi

if [ -z "$only" ]; then
  echo "== Peak memory"
  cat "$cache" > /dev/null
  rm -rf -- "$out"; mkdir "$out"
  /usr/bin/time -v "$cli" extract "$cache" "$out" > /dev/null 2> "$work/time-v"
  peak_kib=$(awk -F: '/Maximum resident set size/ {print $2}' "$work/time-v")
  printf 'peak memory (maximum resident set) of zorva-cache extract: %.1f MiB   (target under 16 MiB)\n' \
    "$(echo "$peak_kib / 1024" | bc -l)"
fi
echo "Load at end: $(load)"
