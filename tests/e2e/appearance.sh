#!/usr/bin/env bash
# The windows as other desktops show them, on a real X display under openbox: where they
# stand, that a 14-point desktop font changes none of their pixels, and that the line
# under the button is drawn, full length, at every scale and logical dpi.
# Usage: appearance.sh <path to the yubisokukei executable>

set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin appearance.sh "${1:-}" import compare identify xrdb /usr/bin/python3

gtk_theme=$(find /usr/lib/*/qt6/plugins/platformthemes -name 'libqgtk3.so' 2>/dev/null | head -n1)
if [[ -z $gtk_theme ]]; then
    e2e_abort "Qt's gtk3 platform theme is not installed (tools/install-deps.sh installs it)"
fi

start_display
new_game_dir "$work/game"

# A desktop whose font is 14 points, as GTK's settings give it to Qt's gtk3 theme.
mkdir -p "$work/desktop-14pt/gtk-3.0" "$work/desktop-10pt/gtk-3.0"
printf '[Settings]\ngtk-font-name=Sans 14\n' >"$work/desktop-14pt/gtk-3.0/settings.ini"
printf '[Settings]\ngtk-font-name=Sans 10\n' >"$work/desktop-10pt/gtk-3.0/settings.ini"

# Starts the game with the environment given as arguments and waits for its main window.
launch() {
    start_game env "$@"
    if ! main_window=$(wait_window "$main_title" 10); then
        fail "the main window did not appear ($*)"
        abandon_game
        return 1
    fi
}

# Saves window $1 as $2 once two captures in a row agree, so the first paint is done.
capture() {
    local id=$1 file=$2 i
    for ((i = 0; i < 30; i++)); do
        sleep 0.1
        import -window "$id" "$work/capture.png" 2>/dev/null || continue
        if [[ -f $file ]] && compare -metric AE "$file" "$work/capture.png" null: 2>/dev/null; then
            return 0
        fi
        mv "$work/capture.png" "$file"
    done
    return 1
}

# Opens 名人の表示 from the keyboard and sets master_window: Right opens 表示 with nothing
# chosen, the second Down reaches its second item.
open_master_from_keyboard() {
    master_window=
    wait_focus "$main_window" || return 1
    press_keys F10 Right Down Down Return
    master_window=$(wait_window '名人' 10)
}

echo "--- the client area at its designed place, the master window beside it"
if launch; then
    read -r x y width height < <(geometry "$main_window")
    # The window holds the menu bar and below it the 110-pixel client area.
    client_y=$((y + height - 110))
    if [[ $x == 289 && $client_y == 255 ]]; then
        pass "the client area starts at (289, 255)"
    else
        fail "the client area starts at ($x, $client_y), not (289, 255)"
    fi
    if open_master_from_keyboard; then
        read -r mx my _ _ < <(geometry "$master_window")
        # 225 twips right of the main client area, 60 twips higher.
        if [[ $mx == $((x + 113 + 15)) && $my == $((client_y - 4)) ]]; then
            pass "the master window's client area starts at ($mx, $my), 15 px right of the main one"
        else
            fail "the master window's client area starts at ($mx, $my), not ($((x + 128)), $((client_y - 4)))"
        fi
    else
        fail "名人の表示 opened no master window"
    fi
    abandon_game
fi

echo "--- a 14-point desktop font changes no pixel of either window or the menus"
# Shoots the main window, the ファイル menu, the master window and the 保存完了 box under
# the desktop given as $1 (an XDG_CONFIG_HOME); the pictures go to $work/$2-*.png.
shoot_desktop() {
    local config=$1 name=$2
    rm -f "$game_dir/kiroku.dat"
    launch QT_QPA_PLATFORMTHEME=gtk3 XDG_CONFIG_HOME="$config" || return 1
    capture "$main_window" "$work/$name-main.png" || fail "the main window never settled"
    wait_focus "$main_window"
    press_keys F10
    local popup
    if popup=$(wait_popup); then
        capture "$popup" "$work/$name-menu.png" || fail "the menu never settled"
        xdotool key Escape Escape
    else
        fail "F10 opened no menu"
    fi
    if open_master_from_keyboard; then
        capture "$master_window" "$work/$name-master.png" || fail "the master window never settled"
        wmctrl -i -c "$master_window"
        wait_window_gone "$master_window"
    else
        fail "名人の表示 opened no master window"
    fi
    wait_focus "$main_window"
    press_keys F10 Down Return
    local box
    if box=$(wait_window '保存完了' 10); then
        capture "$box" "$work/$name-box.png"
        xdotool key Return
    else
        fail "記録の保存 showed no box"
    fi
    abandon_game
}
shoot_desktop "$work/desktop-10pt" usual
shoot_desktop "$work/desktop-14pt" large
for part in main menu master; do
    differ=$(compare -metric AE "$work/usual-$part.png" "$work/large-$part.png" null: 2>&1)
    # ImageMagick 7.1.2 (Debian testing) follows the count with its share in brackets: "0 (0)".
    if [[ ${differ%% (*} == 0 ]]; then
        pass "$part: the same pixels with a 10- and a 14-point desktop font"
    else
        fail "$part: $differ pixels differ between a 10- and a 14-point desktop font"
    fi
done
# Message boxes keep the desktop's size: this also shows the larger font reached the game.
usual_box=$(identify -format '%w %h' "$work/usual-box.png" 2>/dev/null)
large_box=$(identify -format '%w %h' "$work/large-box.png" 2>/dev/null)
if [[ -n $usual_box && -n $large_box ]] && ((${large_box% *} > ${usual_box% *})); then
    pass "the 保存完了 box grows with the desktop font ($usual_box to $large_box)"
else
    fail "the 保存完了 box did not grow with the desktop font ('$usual_box' to '$large_box')"
fi

echo "--- the line under the button at every scale"
# Checks the main window's picture $1 at scale $2: the window is 113 logical pixels wide,
# so it grew with the scale; and one band of dark rows starts at its left edge, runs the
# line's 112 logical pixels, stops short of the right edge, and lies 38 logical pixels
# above the bottom of the client area.
check_line() {
    # Debian's own Python, which has python3-pil.
    /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
from PIL import Image

path, scale = sys.argv[1], float(sys.argv[2])
image = Image.open(path).convert("RGB")
width, height = image.size
pixels = image.load()

def dark_run(y):
    x = 0
    while x < width and max(pixels[x, y]) < 80:
        x += 1
    return x

rows = [y for y in range(height) if dark_run(y) >= 100 * scale]
expected_top = height - 38 * scale
problems = []
if abs(width - 113 * scale) > 1.5:
    problems.append(f"the window is {width} px wide, not {113 * scale:.0f}")
if not rows:
    problems.append("no line")
else:
    if rows != list(range(rows[0], rows[-1] + 1)) or len(rows) > int(scale + 0.999):
        problems.append(f"rows {rows} are not one band at most {scale} high")
    if abs(rows[0] - expected_top) > 2:
        problems.append(f"line at row {rows[0]}, expected about {expected_top:.1f}")
    length = min(dark_run(y) for y in rows)
    if length < int(112 * scale) - 1 or length >= width:
        problems.append(f"line {length} px long in a window {width} px wide")
print(f"window {width} x {height}, line rows {rows}" + ("; " + "; ".join(problems) if problems else ""))
sys.exit(1 if problems else 0)
EOF
}

# Runs the game with the environment $3... and checks its line at scale $2; $1 names the case.
line_case() {
    local name=$1 scale=$2 report
    shift 2
    launch "$@" || return
    if ! capture "$main_window" "$work/line-$name.png"; then
        fail "$name: the main window never settled"
    elif report=$(check_line "$work/line-$name.png" "$scale"); then
        pass "$name: $report"
    else
        fail "$name: $report"
    fi
    abandon_game
}

for scale in 1 1.25 1.5 1.75 2; do
    line_case "QT_SCALE_FACTOR=$scale" "$scale" QT_SCALE_FACTOR="$scale"
done
for dpi in 120 144 168 192; do
    echo "Xft.dpi: $dpi" | xrdb -merge
    scale=$(awk -v d="$dpi" 'BEGIN {print d / 96}')
    line_case "Xft.dpi $dpi" "$scale"
    # With Qt's scaling off, the logical dpi itself is larger: twips follow it.
    line_case "Xft.dpi $dpi, Qt's scaling off" "$scale" QT_ENABLE_HIGHDPI_SCALING=0
done
echo "Xft.dpi: 96" | xrdb -merge

e2e_finish
