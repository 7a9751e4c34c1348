#!/usr/bin/env bash
# A block's time in real time against sticks that report a burst's start at
# different moments (fota-sim --burst-start), through the serial-port code on a
# pseudo-terminal, as bench/measure_realtime.sh runs it.
#
# For each habit, one after the other, a one-pass firmware upgrade (a KOV
# trainer at firmware version 95: FW_KOV_128) runs in real time: fota-sim with
# --burst-start HABIT, fota-cli --port on its pseudo-terminal. Reported per
# habit: the blocks sent, the groups sent again (burst tries after the first),
# the block acknowledgements that did not come in time, and the mean time per
# block while the image goes out ("Start Transmission" to "Trasmission End").
# Goal: within 0.1 s of three channel periods (2.913 s, the radio's floor with
# the 300 ms pump), with no group sent again. Each run takes about 3 minutes (51 blocks).
#
#   bench/measure_burst_start.sh                       slot, whole, never; builds build/release
#   bench/measure_burst_start.sh BUILD_DIR [HABIT...]  fota-cli and fota-sim of BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
if [[ $# -eq 0 ]]; then
    scripts/deps.sh
    cmake --preset release >/dev/null
    cmake --build --preset release --target fota-cli fota-sim
fi
shift || true
habits=("$@")
[[ ${#habits[@]} -gt 0 ]] || habits=(slot whole never)
cli=$build/app/fota-cli
simulator=$build/sim/fota-sim
[[ -x $cli && -x $simulator ]] || { echo "measure: no fota-cli and fota-sim in $build" >&2; exit 1; }

# FOTA_MEASURE_KEEP=DIR keeps each run's --json output and fota-sim's trace there.
# FOTA_MEASURE_NICE=N runs fota-sim and fota-cli at that nice value (root may
# give a negative one): on a build machine shared with other work, a stick and
# a program that wait 100 ms for a core are the machine's figures, not the
# program's.
prio=()
[[ -z ${FOTA_MEASURE_NICE:-} ]] || prio=(nice -n "$FOTA_MEASURE_NICE")
keep=${FOTA_MEASURE_KEEP:-}
work=$(mktemp -d)
sim_pid=
cleanup() {
    if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid"
        wait "$sim_pid" 2>/dev/null || true
    fi
    if [[ -n $keep ]]; then
        mkdir -p "$keep" && cp -r "$work"/. "$keep"/
    fi
    rm -rf "$work"
}
trap cleanup EXIT

trainer=(--model KOV --version 95 --unit-type 14)
common=(--accept-agreement --device-number 1234 --json)

# The --json log's texts and times, one "time<TAB>text" line each.
log_lines() {
    grep -F '"event":"log"' "$1" |
        sed 's/.*"text":"\(.*\)".*"time_s":\([0-9.]*\).*/\2\t\1/; s/.*"time_s":\([0-9.]*\).*"text":"\(.*\)".*/\1\t\2/'
}

printf "%-6s %7s %10s %6s %14s %10s\n" habit blocks "sent again" NACKs "s per block" "vs 2.913"
for habit in "${habits[@]}"; do
    quiet=(--quiet)
    [[ -z $keep ]] || quiet=()
    "${prio[@]}" "$simulator" "${trainer[@]}" --burst-start "$habit" "${quiet[@]}" --exit-after-upgrade \
        >"$work/sim-$habit.out" 2>"$work/sim-$habit.trace" &
    sim_pid=$!
    pty=
    for _ in $(seq 50); do
        pty=$(sed -n 's/^fota-sim: stick on //p' "$work/sim-$habit.out")
        [[ -n $pty ]] && break
        sleep 0.1
    done
    [[ -n $pty ]] || { echo "measure: fota-sim did not open a pseudo-terminal" >&2; exit 1; }
    status=0
    "${prio[@]}" "$cli" --port "$pty" "${common[@]}" --log-dir "$work/log-$habit" >"$work/$habit.json" \
        </dev/null || status=$?
    # fota-sim ends once the trainer runs the new firmware; not after a failed upgrade.
    for _ in $(seq 50); do
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
    if [[ $status -ne 0 ]]; then
        echo "measure: fota-cli --port ($habit) ended with exit status $status:" >&2
        grep -E '"event":"(status|message|error|end)"' "$work/$habit.json" >&2 || true
        exit 1
    fi
    log_lines "$work/$habit.json" >"$work/$habit.tsv"
    awk -F'\t' -v habit="$habit" '
        $2 == "Start Transmission" { start = $1 }
        $2 == "Trasmission End" { end = $1 }
        index($2, "ANT_SendBurstTransfer (Try 0)") == 1 { ++blocks }
        index($2, "ANT_SendBurstTransfer (Try ") == 1 && index($2, "(Try 0)") == 0 { ++again }
        index($2, "NACK for pck") == 1 { ++nacks }
        END {
            if (blocks == 0 || end == "") { print "measure: " habit ": the transfer did not finish" > "/dev/stderr"; exit 1 }
            per = (end - start) / blocks
            printf "%-6s %7d %10d %6d %14.3f %+10.3f\n", habit, blocks, again, nacks, per, per - 2.913
        }' "$work/$habit.tsv"
done
