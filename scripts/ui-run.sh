#!/bin/bash
# Opens the Windows program under Wine with CACHE listed in its window (the
# cache is opened through the program's own file dialog). On your display
# when DISPLAY reaches one; otherwise on a private Xvfb, where it saves a
# screenshot to build/ui-run.png instead.
#
#   scripts/ui-run.sh CACHE.pgf
#
# Uses the Windows build in build/win (ZORVA_WIN_BUILD to change it) and
# builds what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: scripts/ui-run.sh CACHE.pgf  (an existing cache file)" >&2
  exit 2
fi
cache=$(realpath "$1")
cd "$here"
build=${ZORVA_WIN_BUILD:-build/win}

if [ ! -f "$build/ZorvaCacheParser.exe" ] || [ ! -f "$build/zorva_ui_open.exe" ]; then
  echo "building the Windows program in $build"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake > /dev/null
  cmake --build "$build" -j"$(nproc)" --target ZorvaCacheParser zorva_ui_open > /dev/null
fi

xvfb_pid=
screenshot=()
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo > /dev/null 2>&1; then
  export DISPLAY=:95
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.2; done
  screenshot=(--screenshot "$here/build/ui-run.png")
  echo "no display: using Xvfb $DISPLAY"
fi

# A new Wine prefix prepares itself first; that takes a while once.
prefix=${WINEPREFIX:-$here/build/wineprefix}
if [ ! -f "$prefix/system.reg" ]; then
  echo "preparing the Wine prefix $prefix"
  scripts/wine-run.sh wineboot -i > /dev/null 2>&1
fi

echo "opening $cache in ZorvaCacheParser.exe (close the window to end)"
build=$(realpath "$build")
scripts/wine-run.sh "$build/zorva_ui_open.exe" "${screenshot[@]}" \
  "$build/ZorvaCacheParser.exe" "$cache"
if [ -n "$xvfb_pid" ]; then echo "screenshot of the window: build/ui-run.png"; fi
