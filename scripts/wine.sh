#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine, headless, in the project's own
# prefix (made on first use): the emulator of the windows-x64 preset, so that
# ctest and test discovery run the .exe files.
#
#   scripts/wine.sh PROGRAM.exe [ARGS...]
#   WINEPREFIX=... scripts/wine.sh ...     another prefix
#
# The prefix (default build/wine-prefix) is created with `wineboot -i`; its
# desktop is C:\users\<user>\Desktop, its registry is changed with
# `scripts/wine.sh reg add ...`. No display is needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine=${FOTA_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko download prompts, no display: none is needed by a console program.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY

if [[ ! -x $wine ]]; then
    echo "wine.sh: $wine not found (Debian package wine64; scripts/deps.sh installs it)" >&2
    exit 127
fi
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Two builds may start at once: the first makes the prefix, the other waits.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        "$wine" wineboot -i </dev/null >/dev/null 2>&1
        "$(dirname "$wine")/wineserver" -w
    fi
    flock -u 9
fi
exec "$wine" "$@"
