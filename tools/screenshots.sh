#!/usr/bin/env bash
# Takes the README's pictures of the real program on a virtual X display.
# Usage: tools/screenshots.sh <yubisokukei executable>
set -euo pipefail
exe=$(realpath "${1:?usage: tools/screenshots.sh <yubisokukei executable>}")
out=$(realpath "$(dirname "$0")/../docs")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
openbox >/dev/null 2>&1 &
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1

# Captures a window with its frame, the way a user sees it.
shoot() {
    local id frame
    id=$(xdotool search --sync --name "^$1\$" | head -n1)
    sleep 0.5
    frame=$(xwininfo -id "$id" -children | awk '/Parent window id/ {print $4}')
    import -window "$frame" "$out/$2"
}

run() {
    cp "$exe" "$work/yubisokukei"
    printf '%s\n' "$1" >"$work/kiroku.dat"
    QT_QPA_PLATFORM=xcb "$work/yubisokukei" &
    game=$!
    local id height
    id=$(xdotool search --sync --name '^指速計$' | head -n1)
    sleep 0.5
    height=$(xdotool getwindowgeometry "$id" | awk -F'[x ]' '/Geometry/ {print $NF}')
    local menubar=$((height - 110))
    # Seven taps; once the end is announced, the count and the retry button.
    for _ in $(seq 7); do xdotool mousemove --window "$id" 56 $((menubar + 52)) click 1; done
    xdotool search --sync --name '^終了$' >/dev/null
    sleep 0.3
    xdotool key Return
    sleep 0.5
    shoot '指速計' "$2"
    # The master window, from the "表示" menu.
    xdotool mousemove --window "$id" 84 $((menubar / 2)) click 1
    sleep 0.5
    xdotool key Down Down Return
    shoot '名人' "$3"
    kill "$game"
    wait "$game" 2>/dev/null || true
}

run 0 main.png master-first.png
run 17 main-record.png master-second.png

# The record area hidden through 表示 → 最高記録の表示, chosen from the keyboard.
cp "$exe" "$work/yubisokukei"
rm -f "$work/kiroku.dat"
QT_QPA_PLATFORM=xcb "$work/yubisokukei" &
game=$!
for _ in $(seq 50); do
    [[ $(xdotool getwindowfocus getwindowname 2>/dev/null) == 指速計 ]] && break
    sleep 0.1
done
# Right opens 表示, Down chooses its first item.
xdotool key F10 Right Down Return
sleep 0.5
shoot '指速計' main-hidden.png
kill "$game"
echo "Pictures written to $out"
