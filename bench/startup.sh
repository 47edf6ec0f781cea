#!/usr/bin/env bash
# Starts the game and the minimal Qt program in turn, each from a copy in a fresh folder,
# on a virtual X display under openbox; times launch -> window mapped -> closed through the
# window manager -> exited, and takes the peak RSS from /usr/bin/time and, as the window
# is found, from /proc.
#
# The two figures differ for a reason: on leaving, the minimal program runs Qt's teardown,
# whose font database sets up fontconfig only to free it (about 28 million instructions and
# 1.5 MiB), while the game ends at once without teardown. Launch -> exit and the whole
# run's peak therefore charge the reference with work the game never does; launch ->
# mapped and the peak when mapped compare the start-ups alone.
# Usage: startup.sh <game executable> <minimal executable> <runs of each>
# Prints "key value" lines: medians in ms and KiB.

set -u

game=${1:?usage: startup.sh <game> <minimal> <runs>}
minimal=${2:?usage: startup.sh <game> <minimal> <runs>}
runs=${3:-10}

for tool in Xvfb openbox xdotool wmctrl /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "startup.sh: $tool is not installed" >&2
        exit 1
    fi
done

work=$(mktemp -d)
xvfb_pid=
openbox_pid=
cleanup() {
    [[ -n $openbox_pid ]] && kill "$openbox_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

: >"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
if [[ ! -s $work/display ]]; then
    echo "startup.sh: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The desktop's own session bus, if any, stays out of it: both programs find the same bus
# through the display.
unset WAYLAND_DISPLAY QT_ACCESSIBILITY DBUS_SESSION_BUS_ADDRESS

openbox >"$work/openbox.log" 2>&1 &
openbox_pid=$!
for _ in $(seq 100); do
    wmctrl -m >/dev/null 2>&1 && break
    sleep 0.1
done
# A window mapped while openbox is still starting up can stay unmanaged.
sleep 1

# Microseconds from the shell itself, so no process is started per reading.
us_now() { echo "${EPOCHREALTIME/./}"; }

# One run: prints "<launch->mapped ms> <launch->exit ms> <peak RSS KiB> <peak RSS KiB when
# mapped>", or fails.
run_once() {
    local exe=$1 title=$2 dir pid id start mapped end status program hwm
    dir=$(mktemp -d -p "$work")
    cp "$exe" "$dir/program"
    start=$(us_now)
    (cd "$dir" && exec /usr/bin/time -f %M -o "$dir/rss" ./program) >"$dir/log" 2>&1 &
    pid=$!
    id=
    # A tight loop: each search is a fresh X client, so it is as fine as one can poll.
    while [[ -z $id ]]; do
        id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1)
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "startup.sh: $exe ended before its window appeared" >&2
            cat "$dir/log" >&2
            return 1
        fi
    done
    mapped=$(us_now)
    # The peak so far: a Qt program's teardown adds to it (see below).
    program=$(pgrep -P "$pid" -n)
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$program/status" 2>/dev/null)
    wmctrl -i -c "$id"
    wait "$pid"
    status=$?
    end=$(us_now)
    if ((status != 0)); then
        echo "startup.sh: $exe exited with status $status" >&2
        cat "$dir/log" >&2
        return 1
    fi
    echo "$(((mapped - start) / 1000)).$(((mapped - start) % 1000 / 100)) \
$(((end - start) / 1000)).$(((end - start) % 1000 / 100)) $(head -n1 "$dir/rss") ${hwm:-nan}"
    rm -rf "$dir"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/game.txt"
: >"$work/minimal.txt"
# One untimed run each warms the page cache and the font cache; then the two take turns,
# each going first in every other pair.
run_once "$minimal" '最小' >/dev/null || exit 1
run_once "$game" '指速計' >/dev/null || exit 1
for ((i = 0; i < runs; i++)); do
    if ((i % 2)); then
        run_once "$game" '指速計' >>"$work/game.txt" || exit 1
        run_once "$minimal" '最小' >>"$work/minimal.txt" || exit 1
    else
        run_once "$minimal" '最小' >>"$work/minimal.txt" || exit 1
        run_once "$game" '指速計' >>"$work/game.txt" || exit 1
    fi
done

for who in game minimal; do
    echo "startup.${who}_mapped_ms $(awk '{ print $1 }' "$work/$who.txt" | median)"
    echo "startup.${who}_wall_ms $(awk '{ print $2 }' "$work/$who.txt" | median)"
    echo "startup.${who}_rss_kib $(awk '{ print $3 }' "$work/$who.txt" | median)"
    echo "startup.${who}_mapped_rss_kib $(awk '{ print $4 }' "$work/$who.txt" | median)"
done
echo "startup.runs $runs"
