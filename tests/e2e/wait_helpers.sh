#!/usr/bin/env bash
# Checks that every wait in lib.sh gives up within the time it promises when what it waits
# for never comes, and leaves its caller's loop counters alone. No display is needed: stub
# xdotool, xwininfo, xprop and wmctrl stand in for the X tools and never report the awaited
# state (another window holds the focus, windows never go, never stand still). The time
# limit of each run is only a hang check, set well above the promised time.
# Usage: wait_helpers.sh [lib.sh to check]

set -euo pipefail

lib=$(realpath "${1:-$(dirname "${BASH_SOURCE[0]}")/lib.sh}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# ---------------------------------------------------------------- the stubs

# STUB_DELAY makes every call slow; STUB_ACTIVE is the window holding the focus; STUB_WINDOWS
# lists the windows any search finds; STUB_STILL keeps windows in place; STUB_STATE is the
# run's own folder.
mkdir "$tmp/bin"
cat >"$tmp/bin/xdotool" <<'EOF'
#!/bin/bash
sleep "${STUB_DELAY:-0}"
case $1 in
getactivewindow) echo "${STUB_ACTIVE:-0x4242}" ;;
search) [[ -z ${STUB_WINDOWS:-} ]] || printf '%s\n' $STUB_WINDOWS ;;
getwindowname) echo other ;;
getwindowgeometry) printf 'WIDTH=200\nHEIGHT=40\n' ;;
esac
echo "xdotool $*" >>"$STUB_STATE/calls"
exit 0
EOF
# Each look finds the window a pixel further on, so it never stands still, unless STUB_STILL.
cat >"$tmp/bin/xwininfo" <<'EOF'
#!/bin/bash
sleep "${STUB_DELAY:-0}"
n=0
if [[ -z ${STUB_STILL:-} ]]; then
    n=$(cat "$STUB_STATE/looks" 2>/dev/null || echo 0)
    echo $((n + 1)) >"$STUB_STATE/looks"
fi
cat <<END
  Absolute upper-left X:  $((10 + n))
  Absolute upper-left Y:  10
  Width: 200
  Height: 150
  Map State: IsViewable
  Override Redirect State: no
END
EOF
cat >"$tmp/bin/xprop" <<'EOF'
#!/bin/bash
sleep "${STUB_DELAY:-0}"
echo '_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL'
EOF
# No window manager ever answers.
cat >"$tmp/bin/wmctrl" <<'EOF'
#!/bin/bash
sleep "${STUB_DELAY:-0}"
exit 1
EOF
chmod +x "$tmp/bin"/*

# ---------------------------------------------------------------- the table

# name | status expected | seconds promised | stubs' settings | the call. A "game" (a
# sleeping process) runs throughout, as the game would; it never shows a window.
cases=(
    "wait_window: no window of that title|1|2||wait_window 名人 2"
    "wait_window: the game ended|1|10||kill \$game_pid; wait \$game_pid; wait_window 名人"
    "wait_window: the window is there|0|2|STUB_WINDOWS=0x7|wait_window 名人 2"
    "wait_window_gone: the window stays|1|2||wait_window_gone 0x1 2"
    "wait_exit: the game never ends|1|2||wait_exit 2"
    "wait_focus: another window keeps the focus|1|2||wait_focus 0x1 2"
    "wait_focus: the window has the focus|0|2|STUB_ACTIVE=0x1|wait_focus 0x1 2"
    "focus_box: the box never takes the focus|1|15|STUB_WINDOWS=0x7|focus_box 終了"
    "wait_popup: no menu opens|1|5|STUB_WINDOWS=0x7|wait_popup"
    "follow_traced_child: the game never starts|1|5||follow_traced_child"
    "wait_until: the command always fails|1|2||wait_until 2 false"
    "settle: the window keeps moving|1|2||settle 0x1 2"
    "settle: every look takes 0.5 s|1|2|STUB_DELAY=0.5|settle 0x1 2"
    "click_in: the window keeps moving|0|2||click_in 2 2 1 0x1 2"
    "take_focus: the window never takes the focus|1|3||take_focus 0x1"
    "take_focus: a window standing still never takes the focus|1|3|STUB_STILL=1|take_focus 0x1"
    "take_focus: every X call takes 0.4 s|1|3|STUB_DELAY=0.4|take_focus 0x1"
    "take_focus: the window has the focus|0|3|STUB_ACTIVE=0x1|take_focus 0x1"
)

# Runs case $2 as run $1 in a shell of its own, under a time limit, and writes what it
# found to $tmp/$1.result.
run() {
    local n=$1 name want seconds settings call limit start status=0 counters elapsed took
    IFS='|' read -r name want seconds settings call <<<"$2"
    limit=$((seconds * 2 + 10))
    mkdir "$tmp/$n"
    start=${EPOCHREALTIME/[.,]/}
    # The counters a careless helper would share with its caller are set here and must stay.
    # shellcheck disable=SC2016 # the inner shell expands them
    counters=$(env PATH="$tmp/bin:$PATH" STUB_STATE="$tmp/$n" ${settings:+"$settings"} \
        timeout -k 2 "$limit" bash -c '
            set -u
            source "$1"
            work=$STUB_STATE
            i=7 k=7 turn=7 deadline=7
            sleep 60 &
            game_pid=$! window_pid=$!
            eval "$2" >/dev/null
            status=$?
            kill "$game_pid" 2>/dev/null
            echo "$status i=$i k=$k turn=$turn deadline=$deadline"
        ' wait_helpers "$lib" "$call") || status=$?
    elapsed=$(((${EPOCHREALTIME/[.,]/} - start) / 1000))
    printf -v took 'after %d.%03d s' $((elapsed / 1000)) $((elapsed % 1000))
    local expected="status $want within $seconds s, counters i=7 k=7 turn=7 deadline=7"
    if ((status == 124 || status == 137)); then
        echo "FAIL: $name: expected $expected; still waiting when stopped $took (limit $limit s)"
    elif [[ $counters != "$want i=7 k=7 turn=7 deadline=7" ]]; then
        echo "FAIL: $name: expected $expected; got status ${counters:-<none, shell status $status>} $took"
    else
        echo "PASS: $name: status $want, counters kept, $took"
    fi >"$tmp/$n.result"
}

# The runs are mostly asleep, so they go side by side.
for n in "${!cases[@]}"; do
    run "$n" "${cases[n]}" &
done
wait

passed=0
failed=0
for n in "${!cases[@]}"; do
    cat "$tmp/$n.result"
    if grep -q '^PASS:' "$tmp/$n.result"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
((failed == 0))
