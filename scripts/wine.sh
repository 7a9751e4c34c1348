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
# The server and the prefix's background programs (services, device
# drivers) are started here, with no output attached: started by the
# program they would hold its standard output open after it ends (ctest
# would wait for them). The server ends 10 s after the last program; it
# refuses to start, with status 2, when one is already running.
# Programs started at once (ctest -j) take turns here.
exec 9>"$WINEPREFIX.lock"
flock 9
if "$(dirname "$wine")/wineserver" -p 10 >/dev/null 2>&1; then
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
flock -u 9
exec 9>&-
exec "$wine" "$@"
