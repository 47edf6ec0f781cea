#!/usr/bin/env bash
# The benchmarks that need a real X display, on an Xvfb of their own without a window manager
# (nothing here is about one, and a window manager would only add its own wake-ups):
# - the measured second on the player's clock (bench_xsecond), in batches that alternate
#   between an idle machine and one with a busy loop on every core;
# - tap to screen (bench_tapscreen tapping bench_xgame and bench_bare_counter in turns): idle,
#   busy, and idle again with the button held down a moment, timed from the release alone.
# Taps are XTest input, so the X server stamps them as a mouse's.
#
# Usage: xinput.sh <bench_xsecond> <bench_xgame> <bench_bare_counter> <bench_tapscreen>
#                  <measured seconds under each load> <taps of each window under each load>
# Prints "key value" lines: medians, nearest-rank p99s and maxima in ms, and counts.

set -u

xsecond=${1:?usage: xinput.sh <xsecond> <xgame> <bare_counter> <tapscreen> <seconds> <taps>}
xgame=${2:?}
bare_counter=${3:?}
tapscreen=${4:?}
seconds=${5:-300}
taps=${6:-300}

if ! command -v Xvfb >/dev/null; then
    echo "xinput.sh: Xvfb is not installed" >&2
    exit 1
fi

work=$(mktemp -d)
xvfb_pid=
busy_pids=()
window_pids=()
stop_busy() {
    ((${#busy_pids[@]})) || return 0
    kill "${busy_pids[@]}" 2>/dev/null
    wait "${busy_pids[@]}" 2>/dev/null
    busy_pids=()
}
stop_windows() {
    ((${#window_pids[@]})) || return 0
    kill "${window_pids[@]}" 2>/dev/null
    wait "${window_pids[@]}" 2>/dev/null
    window_pids=()
}
cleanup() {
    stop_busy
    stop_windows
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A busy loop on every core, at the programs' own priority: each wake-up of the game, of
# its X connection's thread and of the X server waits for a core.
start_busy() {
    local i
    for ((i = 0; i < $(nproc); i++)); do
        (while :; do :; done) &
        busy_pids+=($!)
    done
}

: >"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
if [[ ! -s $work/display ]]; then
    echo "xinput.sh: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
export QT_QPA_PLATFORM=xcb
# No screen reader listens here, for the game or the reference.
export QT_ACCESSIBILITY=0
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# Median, nearest-rank p99, maximum and minimum of the numbers on stdin.
stats() { sort -g | awk '{ v[NR] = $1 } END {
    if (!NR) { print "nan nan nan nan"; exit }
    r = int(0.99 * NR); if (r < 0.99 * NR) r++; if (r < 1) r = 1
    print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[r], v[NR], v[1] }'; }
# column <file> <key> <field>: that field of the lines starting with key, "nan" left out.
column() { awk -v k="$2" -v f="$3" '$1 == k && $f != "nan" && $f != "-nan" { print $f }' "$1"; }

# ------------------------------------------------------------- the measured second

batch=$((seconds < 50 ? seconds : 50))
rounds=$(((seconds + batch - 1) / batch))
echo "== Measured second on an X display: $rounds turns of $batch idle and $batch busy (~$((rounds * 2 * batch * 11 / 10)) s)" >&2
: >"$work/second"
loads=(idle busy)
for ((round = 0; round < rounds; round++)); do
    for ((i = 0; i < 2; i++)); do
        load=${loads[(round + i) % 2]}
        [[ $load == busy ]] && start_busy
        timeout 300 "$xsecond" "$load" "$batch" >>"$work/second" 2>"$work/xsecond.log"
        status=$?
        stop_busy
        if ((status != 0)); then
            echo "bench_xsecond $load failed:" >&2
            cat "$work/xsecond.log" >&2
            exit 1
        fi
        # The loops' last slices and the exit of the program are over before the next turn.
        sleep 0.5
    done
done
for load in "${loads[@]}"; do
    key=$load.second
    f=$work/second
    echo "xsecond.$load.n $(column "$f" "$key" 2 | wc -l)"
    for what in lost stray; do
        echo "xsecond.$load.$what $(awk -v k="$load.$what" '$1 == k { s += $2 } END { print s + 0 }' "$f")"
    done
    # The error and, as its reference, the same end from the first tap's handler: both as
    # distances from the ideal end, and signed.
    read -r med p99 max min < <(column "$f" "$key" 2 | stats)
    echo "xsecond.$load.error_median $med"
    echo "xsecond.$load.error_signed_min $min"
    read -r med p99 max _ < <(column "$f" "$key" 2 | awk '{ print ($1 < 0) ? -$1 : $1 }' | stats)
    echo "xsecond.$load.error_abs_median $med"
    echo "xsecond.$load.error_p99 $p99"
    echo "xsecond.$load.error_max $max"
    echo "xsecond.$load.error_over_1ms $(column "$f" "$key" 2 | awk '$1 > 1 || $1 < -1' | wc -l)"
    read -r med p99 max min < <(column "$f" "$key" 3 | stats)
    echo "xsecond.$load.handler_signed_median $med"
    echo "xsecond.$load.handler_signed_min $min"
    echo "xsecond.$load.handler_signed_max $max"
    read -r med p99 max _ < <(column "$f" "$key" 3 | awk '{ print ($1 < 0) ? -$1 : $1 }' | stats)
    echo "xsecond.$load.handler_median $med"
    echo "xsecond.$load.handler_p99 $p99"
    echo "xsecond.$load.handler_max $max"
    # Where the time goes.
    fields=(wake:4 to_server:5 back:6 lag:7 stamp_after_send:8 queued:10)
    for pair in "${fields[@]}"; do
        name=${pair%%:*}
        read -r med p99 max min < <(column "$f" "$key" "${pair##*:}" | stats)
        echo "xsecond.$load.${name}_median $med"
        echo "xsecond.$load.${name}_p99 $p99"
        echo "xsecond.$load.${name}_max $max"
        echo "xsecond.$load.${name}_min $min"
    done
    echo "xsecond.$load.late_timers $(column "$f" "$key" 4 | awk '$1 > 0' | wc -l)"
    # The round trip's request reached the server after the box had been made: the watching
    # thread woke late, and the split of that measurement is not to be trusted.
    echo "xsecond.$load.late_watch $(column "$f" "$key" 6 | awk '$1 < 0' | wc -l)"
    read -r med _ _ _ < <(awk -v k="$key" '$1 == k && $9 == 1 { print $2 }' "$f" | stats)
    echo "xsecond.$load.first_in_process_median $med"
done

# ------------------------------------------------------------- tap to screen

echo "== Tap to screen: $taps taps on each window, idle, busy and idle held (~$((taps * 3 * 18 / 100)) s)" >&2
# wait_line <file>: the program's one line, once it has printed it.
wait_line() {
    local _
    for _ in $(seq 200); do
        [[ -s $1 ]] && { head -n1 "$1"; return 0; }
        sleep 0.05
    done
    return 1
}
# The hold: long enough for the pressed look to be drawn before the release, short enough to
# stay out of the other window's turn.
hold_ms=15
for load in idle busy held; do
    : >"$work/game.line"
    : >"$work/bare.line"
    "$xgame" >"$work/game.line" 2>"$work/xgame.log" &
    window_pids+=($!)
    "$bare_counter" >"$work/bare.line" 2>"$work/bare.log" &
    window_pids+=($!)
    if ! game_line=$(wait_line "$work/game.line") || ! bare_line=$(wait_line "$work/bare.line"); then
        echo "xinput.sh: the windows to tap did not come up" >&2
        cat "$work/xgame.log" "$work/bare.log" >&2
        exit 1
    fi
    [[ $load == busy ]] && start_busy
    hold=0
    [[ $load == held ]] && hold=$hold_ms
    timeout 300 "$tapscreen" "$taps" "$game_line" "$bare_line" "$hold" >"$work/screen.$load" 2>"$work/tapscreen.log"
    status=$?
    stop_busy
    stop_windows
    if ((status != 0)); then
        echo "bench_tapscreen ($load) failed:" >&2
        cat "$work/tapscreen.log" "$work/xgame.log" "$work/bare.log" >&2
        exit 1
    fi
    for side in game bare; do
        read -r med p99 max _ < <(column "$work/screen.$load" "screen.$side" 2 | stats)
        echo "screen.$load.${side}_n $(column "$work/screen.$load" "screen.$side" 2 | wc -l)"
        echo "screen.$load.${side}_median $med"
        echo "screen.$load.${side}_p99 $p99"
        echo "screen.$load.${side}_max $max"
        echo "screen.$load.${side}_missed $(column "$work/screen.$load" "screen.${side}_missed" 2)"
    done
    sleep 0.5
done
echo "screen.hold_ms $hold_ms"
