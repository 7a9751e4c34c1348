#!/usr/bin/env bash
# Runs a 64-bit Windows program that opens windows under Wine, on a virtual
# X display of its own (Xvfb), in the project's window prefix (made on first
# use, apart from scripts/wine.sh's prefix, whose programs run without a
# display). No window manager runs there: Wine draws the windows' frames
# itself (pictures of windows show their title bars) and places its windows
# without waiting for a manager.
#
# The prefix is never the caller's WINEPREFIX: a Wine server that a headless
# program started there (scripts/wine.sh keeps it for 10 s after the last
# program) holds a desktop without a display, and a window program that joins
# it never shows a window.
#
#   scripts/wine-window.sh PROGRAM.exe [ARGS...]
#   FOTA_WINDOW_PREFIX=... scripts/wine-window.sh ...     another prefix
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine=${FOTA_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=${FOTA_WINDOW_PREFIX:-$root/build/wine-prefix-window}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset WAYLAND_DISPLAY

if [[ ! -x $wine ]]; then
    echo "wine-window.sh: $wine not found (Debian package wine64; scripts/deps.sh installs it)" >&2
    exit 127
fi
server=$(dirname "$wine")/wineserver
export FOTA_WINESERVER=$server
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        DISPLAY='' "$wine" wineboot -i </dev/null >/dev/null 2>&1
        # No window manager runs on Xvfb: Wine draws the frames itself and
        # does not wait for a manager to map and unmap its windows.
        for setting in Decorated Managed; do
            DISPLAY='' "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v "$setting" /t REG_SZ \
                /d N /f >/dev/null 2>&1
        done
        "$server" -w
    fi
    flock -u 9
fi
# One display per run; Wine's server goes with it, so that the next run does
# not find a server tied to a display that is gone (nor one left by a run
# that was killed before it could end its server).
"$server" -k 2>/dev/null || true
"$server" -w 2>/dev/null || true
exec xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
    bash -c 'status=0; "$0" "$@" || status=$?; "$FOTA_WINESERVER" -k 2>/dev/null; exit $status' \
    "$wine" "$@"
