#!/usr/bin/env bash
# Plays a whole game on a real X display with the keyboard alone: taps with Space, the
# boxes answered with Enter, the record saved and the game left through the menus.
# Usage: keyboard.sh <path to the yubisokukei executable>
set -u
exe=${1:?usage: keyboard.sh <yubisokukei executable>}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
openbox >/dev/null 2>&1 &
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1

# Waits for a window with this exact title to hold the keyboard focus.
focused() {
    local title=$1
    for _ in $(seq 100); do
        [[ $(xdotool getwindowfocus getwindowname 2>/dev/null) == "$title" ]] && return 0
        sleep 0.1
    done
    return 1
}
box() {
    if focused "$1"; then pass "box $1 appears"; xdotool key Return; else fail "no box $1"; fi
}

cp "$exe" "$work/yubisokukei"
QT_QPA_PLATFORM=xcb "$work/yubisokukei" 2>/dev/null &
game=$!
focused '指速計' && pass "the main window has the keyboard" || fail "the main window never took the keyboard"

# Sixteen taps of the space bar tie the master.
for _ in $(seq 16); do xdotool key space; done
box '終了'
box 'すごい！'
focused '指速計' || fail "the keyboard did not come back to the main window"

# F10, then Down to the first item of the file menu, and Enter saves.
xdotool key F10 Down Return
box '保存完了'
[[ $(head -n1 "$work/kiroku.dat" 2>/dev/null) == 16 ]] && pass "the record 16 is saved" ||
    fail "kiroku.dat holds '$(cat "$work/kiroku.dat" 2>/dev/null)'"

# Space on the retry button clears the count. Then Alt takes the menu bar, Down opens ファイル
# at its first item, and two more reach 終了 past the separator.
focused '指速計'
xdotool key space
xdotool key alt
sleep 0.2
xdotool key Down Down Down Return
for _ in $(seq 50); do kill -0 "$game" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$game" 2>/dev/null; then
    fail "the game is still running after 終了"
else
    wait "$game" && pass "終了 ends the game without a question, the record being saved" ||
        fail "the game ended with an error"
fi
exit $((failures > 0))
