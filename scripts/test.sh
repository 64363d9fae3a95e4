#!/bin/bash
# Installs what is missing, builds every tree and runs every test:
#   native (build/), sanitizers (build/asan), Windows under Wine (build/win).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/install-deps.sh || exit 1

jobs=$(nproc)
failed_suites=()
passed=0
failed=0

run_ctest() {  # name build_dir
  local name=$1 dir=$2 log
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure --timeout 900 "${@:3}") 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    local total bad
    total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed.*/\1/')
    passed=$((passed + total - bad)); failed=$((failed + bad))
  fi
  [ "$status" -eq 0 ] || failed_suites+=("$name")
  rm -f "$log"
}

build() {  # dir cmake-args...
  local dir=$1; shift
  local log=build/configure-${dir//\//-}.log
  cmake -S . -B "$dir" "$@" > "$log" 2>&1 || { cat "$log"; return 1; }
  cmake --build "$dir" -j"$jobs" 2>&1 | grep -Ev '^\[ *[0-9]+%\]|^-- ' ; return "${PIPESTATUS[0]}"
}

# Xvfb for the window tests: the first display number from 87 on that no
# other server holds (the server itself refuses one in use), so two runs
# or another developer's display never meet. Sets display and xvfb_pid.
xvfb_pid=
start_xvfb() {
  local n ready=build/xvfb.ready
  for n in $(seq 87 150); do
    rm -f "$ready"
    # -displayfd: the server writes its number there once it takes clients.
    Xvfb ":$n" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
      3>"$ready" > build/xvfb.log 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      if [ -s "$ready" ]; then display=:$n; return 0; fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  done
  return 1
}
# Ends Wine's server and Xvfb; also when the run is interrupted.
stop_display() {
  if [ -n "$xvfb_pid" ]; then
    WINEPREFIX=$here/build/wineprefix /usr/lib/wine/wineserver -k > /dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
  rm -f build/xvfb.ready
}
trap stop_display EXIT
trap 'exit 130' INT TERM

mkdir -p build
echo "== native build and tests"
if build build -DCMAKE_BUILD_TYPE=Release; then run_ctest native build -j"$jobs"; else failed_suites+=(native-build); fi

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
# The media tests' clips and their decodes come from ffmpeg, not from this
# build: the sanitizer tree takes the ones the native tree made.
if build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVA_SANITIZE=ON \
    -DZORVA_MEDIA_MADE="$here/build/media-made"; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest sanitizers build/asan -j"$jobs"
else failed_suites+=(sanitizer-build); fi

echo "== fuzz target: build and a one-minute run"
if scripts/fuzz.sh 60; then passed=$((passed + 1)); else failed=$((failed + 1)); failed_suites+=(fuzz); fi

echo "== Windows build (mingw-w64) and tests under Wine"
if build build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake; then
  # The window tests get a display of their own, never the user's.
  start_xvfb || { echo "no free display for Xvfb (build/xvfb.log)"; exit 1; }
  export DISPLAY=$display
  # Wine prepares its prefix on first use; do it once, outside the timings.
  scripts/wine-run.sh wineboot -i > /dev/null 2>&1
  # Debian keeps Wine's Marlett outside the prefix; without it the caption
  # buttons draw as letters.
  fonts=build/wineprefix/drive_c/windows/Fonts
  if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ ! -f "$fonts/marlett.ttf" ]; then
    mkdir -p "$fonts" && cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
  fi
  run_ctest windows build/win
  stop_display
else failed_suites+=(windows-build); fi

echo
echo "== summary"
if [ ${#failed_suites[@]} -gt 0 ]; then echo "failing: ${failed_suites[*]}"; fi
echo "all suites: $passed passed, $failed failed"
[ ${#failed_suites[@]} -eq 0 ]
