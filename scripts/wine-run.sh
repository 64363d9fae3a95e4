#!/bin/sh
# Runs a Windows program under Wine the way our tests need it: a private
# prefix under build/, the simplified Chinese locale (display language and
# ANSI code page 936), no debug noise. WINEPREFIX may be set by the caller to
# use another prefix, ZORVA_WINE_LOCALE another locale (en_US.UTF-8,
# zh_TW.UTF-8): Wine takes both per process from LANG and LC_ALL.
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$here/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
locale="${ZORVA_WINE_LOCALE:-zh_CN.UTF-8}"
export LANG="$locale" LC_ALL="$locale"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
exec /usr/lib/wine/wine64 "$@"
