#!/usr/bin/env bash
# Pictures of the Win32 window (fota.exe's) under Wine on a virtual display:
# the window's tests save them as they go (FOTA_SCREENSHOTS) into
# docs/screenshots/windows/.
#   tools/screenshots-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/screenshots/windows

scripts/deps.sh
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 --target test_win32_window
mkdir -p "$out"
FOTA_SCREENSHOTS="Z:$(pwd -P | tr / '\\')\\${out//\//\\}" \
    scripts/wine-window.sh build/windows-x64/tests/win32/test_win32_window.exe \
    --gtest_filter='Win32*'
echo "Pictures in $out:"
ls "$out"
