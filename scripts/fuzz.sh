#!/bin/sh
# Builds the cache fuzzer (clang, AddressSanitizer, UndefinedBehaviorSanitizer),
# makes its seed corpus and runs it for SECONDS on one core. Prints the
# executions of this run, the total over all runs kept in the build folder,
# and the findings (crash, leak or timeout inputs). Then runs the media
# reader's fuzzer briefly (a fifth of SECONDS, at least 10) the same way.
# Exits 1 on a finding.
#
#   scripts/fuzz.sh SECONDS
#
# ZORVA_FUZZ_BUILD sets the build folder (default build/fuzz).
set -eu
seconds=${1:?usage: scripts/fuzz.sh SECONDS}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZORVA_FUZZ_BUILD:-$here/build/fuzz}
case $build in /*) ;; *) build=$here/$build ;; esac

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DZORVA_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/fuzz-configure.log" 2>&1 ||
  { cat "$build/fuzz-configure.log"; exit 2; }
cmake --build "$build" --target zorva_cache_fuzzer zorva_media_fuzzer -j2 >"$build/fuzz-build.log" 2>&1 ||
  { tail -40 "$build/fuzz-build.log"; exit 2; }

seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus
findings=$build/fuzz-findings
mkdir -p "$corpus" "$findings"
python3 "$here/scripts/make_fuzz_corpus.py" "$seeds"

# Output files are written per input: keep them in memory when we can.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
before=$(ls "$findings" | wc -l)
log=$build/fuzz-last.log
status=0
"$build/fuzz/zorva_cache_fuzzer" -max_total_time="$seconds" -max_len=4096 \
  -timeout=20 -rss_limit_mb=2048 -dict="$here/fuzz/cache.dict" \
  -artifact_prefix="$findings/" -print_final_stats=1 \
  "$corpus" "$seeds" >"$log" 2>&1 || status=$?

execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
execs=${execs:-0}
echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) $execs" >>"$build/fuzz-runs.txt"
total=$(awk '{sum += $2} END {print sum + 0}' "$build/fuzz-runs.txt")
after=$(ls "$findings" | wc -l)

echo "build:       $build at $(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?')," \
  "clang $(clang -dumpversion), -fsanitize=fuzzer,address,undefined"
echo "executions:  $execs this run, $total over all runs in $build"
echo "corpus:      $(ls "$corpus" | wc -l) inputs"
echo "findings:    $((after - before)) new, $after kept in $findings"
ls "$findings" | sed 's/^/  /'
if [ "$status" -ne 0 ] || [ "$after" -ne "$before" ]; then
  echo "the fuzzer stopped on a finding; see $log"
  exit 1
fi

# The media reader: streams split into small pieces. Inputs up to 1 MiB and
# a memory limit of 512 MB, so that memory held per damaged stretch, per
# jump or per resume shows up as a finding.
media_seconds=$((seconds / 5))
[ "$media_seconds" -ge 10 ] || media_seconds=10
media_seeds=$build/media-fuzz-seeds
media_corpus=$build/media-fuzz-corpus
media_findings=$build/media-fuzz-findings
mkdir -p "$media_corpus" "$media_findings"
python3 "$here/scripts/make_media_fuzz_corpus.py" "$media_seeds"
before=$(ls "$media_findings" | wc -l)
log=$build/media-fuzz-last.log
status=0
"$build/fuzz/zorva_media_fuzzer" -max_total_time="$media_seconds" -max_len=1048576 \
  -timeout=20 -rss_limit_mb=512 -artifact_prefix="$media_findings/" \
  -print_final_stats=1 "$media_corpus" "$media_seeds" >"$log" 2>&1 || status=$?
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
after=$(ls "$media_findings" | wc -l)
echo "media:       ${execs:-0} executions in ${media_seconds} s," \
  "corpus $(ls "$media_corpus" | wc -l) inputs, findings $((after - before)) new," \
  "$after kept in $media_findings"
ls "$media_findings" | sed 's/^/  /'
if [ "$status" -ne 0 ] || [ "$after" -ne "$before" ]; then
  echo "the media fuzzer stopped on a finding; see $log"
  exit 1
fi
