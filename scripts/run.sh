#!/bin/bash
# Installs what is missing, builds the command-line tool and the Windows
# program, makes a sample cache from freshly made clips and recovers them;
# then opens the window on the same cache under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/install-deps.sh

echo "== building"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j"$(nproc)" > /dev/null
cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake > /dev/null
cmake --build build/win -j"$(nproc)" > /dev/null
echo "built build/zorva-cache and build/win/ZorvaCacheParser.exe"

scripts/sample_demo.sh build

if [ -x scripts/ui-run.sh ]; then
  echo "== the window, on the sample cache"
  scripts/ui-run.sh build/sample/sample.pgf
fi
