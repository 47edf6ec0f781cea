#!/usr/bin/env bash
# Takes the pictures of the README and docs/ of the real program on a virtual X display.
# Usage: tools/screenshots.sh <yubisokukei executable>
set -euo pipefail
exe=$(realpath "${1:?usage: tools/screenshots.sh <yubisokukei executable>}")
out=$(realpath "$(dirname "$0")/../docs")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Large enough for both windows at their places at twice the size.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
openbox >/dev/null 2>&1 &
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1

# The frame openbox puts around window $1.
frame() {
    xwininfo -id "$1" -children | awk '/Parent window id/ {print $4}'
}

# Captures a window with its frame, the way a user sees it.
shoot() {
    local id
    id=$(xdotool search --sync --name "^$1\$" | head -n1)
    sleep 0.5
    import -window "$(frame "$id")" "$out/$2"
}

# Plays seven taps over the record $1 with the screen scaled by $2 and captures the main
# window as $3, then opens the master window and captures it as $4. At a scale other than
# 1, $3 is left out and $4 gets both windows side by side.
run() {
    local record=$1 scale=$2 main=$3 master=$4
    cp "$exe" "$work/yubisokukei"
    printf '%s\n' "$record" >"$work/kiroku.dat"
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$work/yubisokukei" &
    game=$!
    local id height
    id=$(xdotool search --sync --name '^指速計$' | head -n1)
    sleep 0.5
    height=$(xdotool getwindowgeometry "$id" | awk -F'[x ]' '/Geometry/ {print $NF}')
    # Below the menu bar, the client area is 110 pixels high and the button's centre is
    # 56 pixels across and 52 down, all times the scale.
    local x y
    read -r x y < <(awk -v s="$scale" -v h="$height" \
        'BEGIN {printf "%d %d\n", 56 * s, h - (110 - 52) * s}')
    # Seven taps; once the end is announced, the count and the retry button.
    for _ in $(seq 7); do xdotool mousemove --window "$id" "$x" "$y" click 1; done
    xdotool search --sync --name '^終了$' >/dev/null
    sleep 0.3
    xdotool key Return
    sleep 0.5
    [[ $scale == 1 ]] && shoot '指速計' "$main"
    # The master window, from the "表示" menu.
    xdotool windowactivate --sync "$id"
    xdotool key F10 Right Down Down Return
    if [[ $scale == 1 ]]; then
        shoot '名人' "$master"
    else
        xdotool search --sync --name '^名人$' >/dev/null
        sleep 1
        import -window root "$work/screen.png"
        # The root window is black where no window is: trimming leaves the two frames.
        convert "$work/screen.png" -trim +repage "$out/$master"
    fi
    kill "$game"
    wait "$game" 2>/dev/null || true
}

run 0 1 main.png master-first.png
run 17 1 main-record.png master-second.png
run 17 2 - scale-2x.png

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
