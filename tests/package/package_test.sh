#!/bin/bash
# Runs scripts/package.sh and checks what a user downloads: each archive
# holds exactly the named files, the programs carry no debug sections, and
# the packed zorva-cache.exe answers --help under Wine.
#   package_test.sh SOURCE NATIVE_BUILD WIN_BUILD DIST
set -uo pipefail
source=$1 native=$2 win=$3 dist=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$dist"
ZORVA_NATIVE_BUILD=$native ZORVA_WIN_BUILD=$win ZORVA_DIST_DIR=$dist \
  "$source/scripts/package.sh" || { echo "FAIL: package.sh"; exit 1; }

version=$(sed -n 's/^ *VALUE "ProductVersion", "\([0-9.]*\)".*/\1/p' \
  "$source/res/ZorvaCacheParser.rc")
zip_file=$dist/ZorvaCacheParser-$version-win64.zip
tar_file=$dist/zorva-cache-$version-linux-x86_64.tar.gz
[ -f "$zip_file" ] || fail "no $zip_file"
[ -f "$tar_file" ] || fail "no $tar_file"
[ "$(ls "$dist" | wc -l)" -eq 2 ] || fail "dist holds more than the two archives: $(ls "$dist")"

# The zip's names, each marked as UTF-8 (flag bit 11) when not ASCII.
names=$(python3 - "$zip_file" <<'PY'
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    utf8 = bool(info.flag_bits & 0x800) or info.filename.isascii()
    print(info.filename + ("" if utf8 else " (not marked UTF-8)"))
PY
)
expected="ZorvaCacheParser-$version/ZorvaCacheParser.exe
ZorvaCacheParser-$version/zorva-cache.exe
ZorvaCacheParser-$version/使用说明.txt"
[ "$names" = "$expected" ] || fail "zip holds:
$names"
tar_names=$(tar -tzf "$tar_file" | sort)
expected_tar=$(printf '%s\n' "zorva-cache-$version/" "zorva-cache-$version/README.md" \
  "zorva-cache-$version/docs/" \
  $(cd "$source/docs" && ls *.md *.png | sed "s|^|zorva-cache-$version/docs/|") \
  "zorva-cache-$version/zorva-cache" | sort)
[ "$tar_names" = "$expected_tar" ] || fail "tar.gz holds:
$tar_names"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && python3 -c "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall()" "$zip_file" &&
  tar -xzf "$tar_file") || fail "cannot unpack"
packed=$work/ZorvaCacheParser-$version
for exe in ZorvaCacheParser.exe zorva-cache.exe; do
  sections=$(x86_64-w64-mingw32-objdump -h "$packed/$exe" | awk '$2 ~ /^\.debug/ {print $2}')
  [ -z "$sections" ] || fail "$exe has debug sections: $sections"
  symbols=$(x86_64-w64-mingw32-nm "$packed/$exe" 2>&1 | grep -vc "no symbols")
  [ "$symbols" -eq 0 ] || fail "$exe keeps $symbols symbols"
done
linux_sections=$(readelf -S "$work/zorva-cache-$version/zorva-cache" | grep -c '\.debug\|\.symtab')
[ "$linux_sections" -eq 0 ] || fail "zorva-cache keeps debug or symbol sections"
[ -x "$work/zorva-cache-$version/zorva-cache" ] || fail "zorva-cache is not executable"
# Captured whole: grep -q stops reading at its first match, and the tool
# rightly reports the broken pipe that leaves it.
linux_help=$("$work/zorva-cache-$version/zorva-cache" --help)
[ $? -eq 0 ] || fail "zorva-cache --help exits non-zero"
grep -q "zorva-cache extract" <<<"$linux_help" || fail "zorva-cache --help prints: $linux_help"

# The guide: UTF-8 with its mark and Windows line ends, with the version.
guide=$packed/使用说明.txt
[ "$(head -c 3 "$guide" | od -An -tx1 | tr -d ' ')" = "efbbbf" ] || fail "the guide has no UTF-8 mark"
grep -q $'\r$' "$guide" || fail "the guide has no Windows line ends"
grep -q "$version" "$guide" || fail "the guide does not name version $version"
for word in 打开文件 保存目录 .pgf 按媒体实际长度保存 跳过缺失的片段继续保存 "保存为 MP4"; do
  grep -q -- "$word" "$guide" || fail "the guide does not mention $word"
done

help=$("$source/scripts/wine-run.sh" "$packed/zorva-cache.exe" --help 2>/dev/null)
status=$?
[ "$status" -eq 0 ] || fail "zorva-cache.exe --help exits $status under Wine"
echo "$help" | grep -q "zorva-cache extract" || fail "zorva-cache.exe --help prints: $help"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "release $version: both archives hold what they should"
