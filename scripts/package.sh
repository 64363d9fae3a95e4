#!/bin/bash
# Builds the release archives a user downloads, into dist/:
#
#   dist/ZorvaCacheParser-VERSION-win64.zip
#       ZorvaCacheParser-VERSION/ZorvaCacheParser.exe   the window
#       ZorvaCacheParser-VERSION/zorva-cache.exe        the command-line tool
#       ZorvaCacheParser-VERSION/使用说明.txt            a short guide
#   dist/zorva-cache-VERSION-linux-x86_64.tar.gz
#       zorva-cache-VERSION/zorva-cache
#       zorva-cache-VERSION/README.md
#       zorva-cache-VERSION/docs/          the reference pages it links
#
# VERSION is the program's own, from the version block of
# res/ZorvaCacheParser.rc. The programs are built (Release) in the README's
# trees, build/ and build/win, and stripped of their symbols in the copies
# packed. ZORVA_NATIVE_BUILD, ZORVA_WIN_BUILD and ZORVA_DIST_DIR change the
# folders.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
native=${ZORVA_NATIVE_BUILD:-build}
win=${ZORVA_WIN_BUILD:-build/win}
dist=${ZORVA_DIST_DIR:-dist}
jobs=$(nproc)

version=$(sed -n 's/^ *VALUE "ProductVersion", "\([0-9.]*\)".*/\1/p' res/ZorvaCacheParser.rc)
if [ -z "$version" ]; then
  echo "package.sh: no ProductVersion in res/ZorvaCacheParser.rc" >&2
  exit 1
fi

echo "== building zorva-cache (Linux) in $native"
[ -f "$native/CMakeCache.txt" ] ||
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$native" -j"$jobs" --target zorva-cache > /dev/null
echo "== building ZorvaCacheParser.exe and zorva-cache.exe in $win"
[ -f "$win/CMakeCache.txt" ] ||
  cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake > /dev/null
cmake --build "$win" -j"$jobs" --target ZorvaCacheParser zorva-cache > /dev/null

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
windows=ZorvaCacheParser-$version
linux=zorva-cache-$version
mkdir -p "$stage/$windows" "$stage/$linux" "$dist"
x86_64-w64-mingw32-strip --strip-all -o "$stage/$windows/ZorvaCacheParser.exe" \
  "$win/ZorvaCacheParser.exe"
x86_64-w64-mingw32-strip --strip-all -o "$stage/$windows/zorva-cache.exe" \
  "$win/zorva-cache.exe"
# Notepad reads UTF-8 with its mark and Windows line ends.
{
  printf '\xEF\xBB\xBF'
  sed "s/@VERSION@/$version/; s/\$/\r/" scripts/release/使用说明.txt
} > "$stage/$windows/使用说明.txt"
strip --strip-all -o "$stage/$linux/zorva-cache" "$native/zorva-cache"
cp README.md "$stage/$linux/README.md"
# The README is short and links its reference pages and pictures.
mkdir -p "$stage/$linux/docs"
cp docs/*.md docs/*.png "$stage/$linux/docs/"

zip_file=$dist/$windows-win64.zip
tar_file=$dist/$linux-linux-x86_64.tar.gz
rm -f "$zip_file" "$tar_file"
# Python's zipfile marks the Chinese file name as UTF-8, which Windows'
# own zip folders read.
python3 - "$stage" "$windows" "$zip_file" <<'EOF'
import os, sys, zipfile
stage, folder, out = sys.argv[1:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
    for name in sorted(os.listdir(os.path.join(stage, folder))):
        path = os.path.join(stage, folder, name)
        info = zipfile.ZipInfo(folder + "/" + name, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        with open(path, "rb") as data:
            archive.writestr(info, data.read())
EOF
tar -C "$stage" --owner=0 --group=0 --numeric-owner --mode=u+rwX,go+rX,go-w \
  --mtime=2026-01-01 --sort=name -czf "$tar_file" "$linux"

echo "== release $version"
ls -l "$zip_file" "$tar_file"
