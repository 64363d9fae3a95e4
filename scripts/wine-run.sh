#!/bin/sh
# Runs a Windows program under Wine the way our tests need it: a private
# prefix under build/, the simplified Chinese ANSI code page (936), no debug
# noise. WINEPREFIX may be set by the caller to use another prefix.
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$here/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
exec /usr/lib/wine/wine64 "$@"
