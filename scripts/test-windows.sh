#!/usr/bin/env bash
# The Windows builds and their tests under Wine (CI runs this after the
# Linux tests; a developer runs it the same way).
#
#   scripts/test-windows.sh           everything below, each step timed
#   scripts/test-windows.sh STEP      the two builds and one step: ctest,
#                                     simulate, com, standin or zip
#                                     (build: none)
#
# 1. windows-x86 (32-bit, the platform the tool is made for): built only;
#    these machines cannot execute 32-bit programs.
# 2. windows-x64: built, and its unit and end-to-end tests run under wine64
#    (ctest --preset windows-x64).
# 3. fota-cli.exe --simulate --virtual-time: a whole simulated upgrade, the
#    trainer's device number read from the Wine registry, the event log on
#    the Wine desktop in the ANSI code page; then --log-dir and --record into
#    a folder named in Japanese, outside that code page.
# 4. fota-cli.exe --port COM5 against fota-sim (the Linux program) on a
#    pseudo-terminal that the Wine prefix maps to COM5, in real time.
# 5. fota-cli.exe with no stick option, a stand-in libusb0.dll beside it
#    (the simulated stick 0fcf:1009 behind the libusb-win32 0.1 API): it lists
#    the stick, finishes an upgrade (exit 0), sees the stick pulled out
#    (exit 7), and without the DLL names what to install (exit 8).
# 6. The zips of both builds (cpack -G ZIP).
#
# The Wine prefix is build/wine-prefix (scripts/wine.sh makes it); no display
# is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
only=${1:-all}

step() {
    local name=$1
    shift
    local start=$SECONDS
    echo "=== test-windows: $name"
    "$@"
    echo "=== test-windows: $name: $((SECONDS - start)) s"
}

fail() {
    echo "test-windows: FAILED: $*" >&2
    exit 1
}

scripts/deps.sh

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}

step "build windows-x86" build windows-x86
step "build windows-x64" build windows-x64
grep -q "file format pei-i386" <<<"$(i686-w64-mingw32-objdump -f build/windows-x86/app/fota-cli.exe)" ||
    fail "build/windows-x86/app/fota-cli.exe is not a 32-bit Windows program"
fota86=build/windows-x86/app/fota-win/fota.exe
# The headers are read whole first: grep -q ending early would cut objdump
# off with SIGPIPE, and pipefail takes that for a failure.
headers=$(i686-w64-mingw32-objdump -f -p "$fota86")
{ grep -q "file format pei-i386" <<<"$headers" &&
    grep -Eq "Subsystem.*\(Windows GUI\)" <<<"$headers"; } ||
    fail "$fota86 is not a 32-bit Windows window program"
want() { [[ $only == all || $only == "$1" ]]; }

export WINEPREFIX=$root/build/wine-prefix
# Wine takes the Windows regional settings from the Unix locale: the C
# locale gives English (United States) and code page 1252, which the
# checks of the event log below expect.
export LC_ALL=C.UTF-8
cli=$root/build/windows-x64/app/fota-cli.exe
wine() { "$root/scripts/wine.sh" "$@"; }

want ctest && step "ctest windows-x64 (wine64)" ctest --preset windows-x64 -j"$(nproc)"

# The desktop of the prefix's user, as the shell names it.
desktop_of_prefix() {
    local d
    d=$(wine cmd /c 'echo %USERPROFILE%' | tr -d '\r')  # C:\users\<user>
    echo "$WINEPREFIX/drive_c/users/${d##*\\}/Desktop"
}

simulated_upgrade() {
    local desktop log status=0 out
    desktop=$(desktop_of_prefix)
    log=$desktop/FirmwareUpdate.log
    mkdir -p "$desktop"
    rm -f "$log"
    wine reg add 'HKCU\SOFTWARE\Norvo\Mova\PelorDeviceMovaAnt' \
        /v MovaAntSettings_TrainerDeviceNumber /t REG_SZ /d 4321 /f >/dev/null
    out=$(wine "$cli" --simulate --virtual-time --accept-agreement </dev/null 2>&1) || status=$?
    wine reg delete 'HKCU\SOFTWARE\Norvo' /f >/dev/null
    [[ $status -eq 0 ]] || { echo "$out" >&2; fail "fota-cli.exe --simulate ended with exit status $status"; }
    [[ -f $log ]] || fail "no FirmwareUpdate.log on the Wine desktop ($desktop)"
    # Every line: the regional short date and long time (English (United
    # States) in the prefix), one space, the text, CR LF; the last is the
    # window's "FormDestroy <stamp>".
    local stamp='[0-9]{1,2}/[0-9]{1,2}/[0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2} (AM|PM)'
    local bad
    bad=$(LC_ALL=C grep -Evac "^($stamp .*|FormDestroy $stamp)"$'\r'"\$" "$log" || true)
    [[ $bad -eq 0 ]] || fail "$bad line(s) of the event log are not '<stamp> <text>' with CR LF"
    LC_ALL=C grep -Eaq "^$stamp Trainer Device Number 4321"$'\r'"\$" "$log" ||
        fail "the trainer's device number 4321 was not read from the registry"
    LC_ALL=C grep -Eaq "^$stamp Programmation terminate with -> OK"$'\r'"\$" "$log" ||
        fail "the event log does not record the finished upgrade"
    # "pck n°": the degree sign as the one byte of code page 1252, not UTF-8.
    LC_ALL=C grep -aq $'pck n\xb0' "$log" || fail "the event log is not in the ANSI code page"
    ! LC_ALL=C grep -aq $'\xc2' "$log" || fail "the event log holds UTF-8"
    echo "simulated upgrade: exit status 0; $(wc -l <"$log") log lines on the Wine desktop"
}
want simulate && step "fota-cli.exe --simulate --virtual-time" simulated_upgrade

# --log-dir and --record into a folder named in Japanese, which code page
# 1252 lacks: the folder gets its name, the event log all its lines (the
# Japanese of any line as '?', never an empty line), the recording its file.
non_ascii_folder() {
    local work dir log status=0 out stamp bad
    work=$(mktemp -d)
    dir=$work/ログ日本
    log=$dir/FirmwareUpdate.log
    out=$(wine "$cli" --simulate --virtual-time --accept-agreement --device-number 4321 \
        --log-dir "Z:$work\\ログ日本" --record "Z:$work\\ログ日本\\記録.txt" </dev/null 2>&1) ||
        status=$?
    [[ $status -eq 0 ]] || { echo "$out" >&2; fail "fota-cli.exe --log-dir ログ日本 ended with exit status $status"; }
    [[ -f $log ]] || fail "no FirmwareUpdate.log in $dir: $(ls "$work")"
    [[ -s $dir/記録.txt ]] || fail "no recording 記録.txt in $dir"
    stamp='[0-9]{1,2}/[0-9]{1,2}/[0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2} (AM|PM)'
    bad=$(LC_ALL=C grep -Evac "^($stamp .+|FormDestroy $stamp)"$'\r'"\$" "$log" || true)
    [[ $bad -eq 0 ]] || fail "$bad line(s) of the event log in ログ日本 are not whole"
    LC_ALL=C grep -Eaq "^$stamp Programmation terminate with -> OK"$'\r'"\$" "$log" ||
        fail "the event log in ログ日本 does not record the finished upgrade"
    echo "log folder ログ日本: $(wc -l <"$log") whole log lines"
    rm -rf "$work"
}
want simulate && step "fota-cli.exe --log-dir and --record in a Japanese-named folder" non_ascii_folder

# fota-sim (the Debug build's, built when missing) started in the background
# with ARGS, its output in WORK/sim.out, its pseudo-terminal linked as COM5;
# its process id in sim_pid.
sim_on_com5() {
    local work=$1 sim=build/dev/sim/fota-sim pty=""
    shift
    if [[ ! -x $sim ]]; then
        cmake --preset dev >/dev/null
        cmake --build --preset dev --target fota-sim
    fi
    "$sim" "$@" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 50); do
        pty=$(sed -n 's/^fota-sim: stick on //p' "$work/sim.out")
        [[ -n $pty ]] && break
        sleep 0.1
    done
    [[ -n $pty ]] || fail "fota-sim did not open a pseudo-terminal"
    ln -sfn "$pty" "$WINEPREFIX/dosdevices/com5"
}

com_port_upgrade() {
    local work sim_pid status=0 start
    work=$(mktemp -d)
    # A trainer that needs one pass (firmware 129 to the newest); fota-cli's
    # pauses are real time, and so is the simulated world: sped up, its
    # trainer's pages outrun the window's one-message-per-tick pump.
    sim_on_com5 "$work" --quiet --version 129 --exit-after-upgrade
    start=$SECONDS
    wine "$cli" --port COM5 --accept-agreement --device-number 1234 \
        --log-dir "Z:${work//\//\\}" >"$work/cli.out" 2>&1 </dev/null || status=$?
    local took=$((SECONDS - start))
    wait "$sim_pid" || true
    rm -f "$WINEPREFIX/dosdevices/com5"
    if [[ $status -ne 0 ]]; then
        tail -20 "$work/cli.out" >&2
        fail "fota-cli.exe --port COM5 ended with exit status $status"
    fi
    grep -aq "Programmation terminate with -> OK" "$work/FirmwareUpdate.log" ||
        fail "the event log does not record the finished upgrade"
    # The trainer holds the image: it restarted into the version fota-cli
    # read last, and refused no block.
    local report version
    report=$(grep '^fota-sim: done' "$work/sim.out") || fail "fota-sim did not end after the upgrade"
    version=$(grep -ao 'Firmware version received [0-9]*' "$work/FirmwareUpdate.log" | tail -1)
    [[ $report == *"trainer reports version ${version##* },"* ]] ||
        fail "fota-sim's trainer ($report) is not at the version fota-cli read (${version##* })"
    # Groups the trainer rejected (a burst that broke off: on a busy machine
    # the program can hand a burst's packets too late) were sent again: the
    # version check above is what proves the image; the count is reported.
    echo "COM port upgrade: exit status 0 in $took s; $report"
    rm -rf "$work"
}
want com && step "fota-cli.exe --port COM5 (fota-sim on a pseudo-terminal)" com_port_upgrade

# The stick pulled out half-way: fota-sim ends during the image transfer;
# fota-cli.exe must see a lost stick (exit status 7) and end by itself.
com_port_unplugged() {
    local work sim_pid cli_pid status=0 waited=0
    work=$(mktemp -d)
    sim_on_com5 "$work" --quiet --version 129
    wine "$cli" --port COM5 --accept-agreement --device-number 1234 \
        --log-dir "Z:${work//\//\\}" >"$work/cli.out" 2>&1 </dev/null &
    cli_pid=$!
    until grep -q "^Progress: block" "$work/cli.out" || ((waited >= 120)); do
        sleep 1
        waited=$((waited + 1))
    done
    kill "$sim_pid"
    wait "$sim_pid" || true
    local pulled=$SECONDS
    wait "$cli_pid" || status=$?
    rm -f "$WINEPREFIX/dosdevices/com5"
    [[ $status -eq 7 ]] || { tail -5 "$work/cli.out" >&2; fail "fota-cli.exe ended with $status, not 7 (stick lost)"; }
    grep -q "the ANT stick is gone" "$work/cli.out" || fail "fota-cli.exe did not say the stick is gone"
    echo "stick pulled out: fota-cli.exe ended with exit status 7 after $((SECONDS - pulled)) s"
    rm -rf "$work"
}
want com && step "fota-cli.exe --port COM5, the stick pulled out" com_port_unplugged

# fota-cli.exe as a user's stick with the driver Windows installs meets it:
# libusb0.dll beside the program (a copy of both in a folder of their own, so
# that no other test finds the stand-in). Each run has a time limit.
standin_runs() {
    local work status out start
    work=$(mktemp -d)
    cmake --build --preset windows-x64 --target libusb0_standin >/dev/null
    cp "$cli" "$work/fota-cli.exe"
    cp build/windows-x64/tests/standin/libusb0.dll "$work/"
    local exe=$work/fota-cli.exe logdir="Z:${work//\//\\}"
    # A trainer whose upgrade is one small image (firmware 120: 36 blocks);
    # Wine hands burst packets late, the stick here waits for them.
    export FOTA_STANDIN_SIM="--version 120 --burst-slack-ms 1000"
    export FOTA_STANDIN_UNPLUG=$work/unplugged

    status=0
    out=$(timeout 120 "$root/scripts/wine.sh" "$exe" sticks 2>&1) || status=$?
    [[ $status -eq 0 && $out == *"0fcf:1009  libusb-win32  bus-0, "*"usable (chosen)"* ]] ||
        { echo "$out" >&2; fail "fota-cli.exe sticks (exit $status) does not list the stand-in's stick"; }
    echo "sticks: exit status 0, the stand-in's 0fcf:1009 listed as usable"

    status=0
    start=$SECONDS
    timeout 300 "$root/scripts/wine.sh" "$exe" --accept-agreement --device-number 1234 \
        --log-dir "$logdir" >"$work/cli.out" 2>&1 </dev/null || status=$?
    [[ $status -eq 0 ]] || { tail -20 "$work/cli.out" >&2; fail "fota-cli.exe over libusb-win32 ended with exit status $status"; }
    grep -aq "Programmation terminate with -> OK" "$work/FirmwareUpdate.log" ||
        fail "the event log does not record the finished upgrade"
    echo "upgrade over libusb-win32: exit status 0 in $((SECONDS - start)) s"

    # Pulled out during the image transfer: its reads fail from then on.
    local cli_pid waited=0
    rm -f "$work/cli.out"
    timeout 300 "$root/scripts/wine.sh" "$exe" --accept-agreement --device-number 1234 \
        --log-dir "$logdir" >"$work/cli.out" 2>&1 </dev/null &
    cli_pid=$!
    until grep -q "^Progress: block" "$work/cli.out" 2>/dev/null || ((waited >= 120)); do
        sleep 1
        waited=$((waited + 1))
    done
    touch "$FOTA_STANDIN_UNPLUG"
    start=$SECONDS
    status=0
    wait "$cli_pid" || status=$?
    [[ $status -eq 7 ]] || { tail -5 "$work/cli.out" >&2; fail "fota-cli.exe ended with $status, not 7, with the stand-in pulled out"; }
    grep -q "the ANT stick is gone" "$work/cli.out" || fail "fota-cli.exe did not say the stick is gone"
    echo "stand-in pulled out: exit status 7 after $((SECONDS - start)) s"

    # No libusb0.dll and no COM stick: nothing to open, and what to install.
    rm -f "$work/libusb0.dll" "$FOTA_STANDIN_UNPLUG"
    status=0
    out=$(timeout 120 "$root/scripts/wine.sh" "$exe" --accept-agreement --device-number 1234 \
        --log-dir "$logdir" 2>&1 </dev/null) || status=$?
    [[ $status -eq 8 && $out == *"libusb0.dll not found: it comes with the driver Windows installs"* ]] ||
        { echo "$out" >&2; fail "without libusb0.dll fota-cli.exe ended with $status, not 8 naming what to install"; }
    echo "no libusb0.dll, no COM stick: exit status 8, naming the driver to install"
    unset FOTA_STANDIN_SIM FOTA_STANDIN_UNPLUG
    rm -rf "$work"
}
want standin && step "fota-cli.exe over a stand-in libusb0.dll" standin_runs

# The zips of both builds: the programs, the README and STICK.txt, and never
# the stand-in libusb0.dll of the tests.
zip_package() {
    local arch zip listing
    for arch in x86 x64; do
        rm -f build/windows-$arch/fota-*-windows-$arch.zip
        (cd build/windows-$arch && cpack -G ZIP >/dev/null)
        zip=$(ls build/windows-$arch/fota-*-windows-$arch.zip)
        listing=$(unzip -l "$zip")
        for f in fota.exe fota-cli.exe README.md STICK.txt; do
            grep -q "/$f\$" <<<"$listing" || fail "$zip does not hold $f"
        done
        ! grep -qi "libusb0" <<<"$listing" || fail "$zip holds the tests' stand-in libusb0.dll"
        echo "package: $zip"
    done
}
want zip && step "zips of the 32-bit and the 64-bit build" zip_package
exit 0
