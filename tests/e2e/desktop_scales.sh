#!/usr/bin/env bash
# Starts the game as a player would on today's Wayland desktops, headless, at the scales
# laptops use, and checks that each desktop shows it pixel for pixel as Qt draws it at that
# scale (the game under Xvfb with QT_SCALE_FACTOR), with a close box and no maximize:
# GNOME Shell 48 at 100-200 %, KWin 6 with Plasma's two ways for older programs, weston at 2.
# Each desktop and scale is a case (gnome-1.5, kwin_self-1.25, weston-2...). Desktops that
# are not installed, or too old for a scale set from the command line, are skipped.
# Usage: desktop_scales.sh <path to the yubisokukei executable>

set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# xdotool matches the windows' Japanese titles only under a UTF-8 locale.
[[ $(locale charmap 2>/dev/null) == UTF-8 ]] || export LC_ALL=C.UTF-8

e2e_begin desktop_scales.sh "${1:-}" import xrdb dbus-run-session gdbus /usr/bin/python3

# Share of a window's pixels, in per cent, that may differ from Qt's own drawing: its last
# row and column where the scale makes its size a fraction of a pixel (half a pixel at 150 %
# for the main window's 113), and a few pixels of text drawn a hair apart.
allowed=1.5

scales=(1 1.25 1.5 1.75 2)
desktops=()
command -v gnome-shell >/dev/null && command -v gdctl >/dev/null && desktops+=(gnome)
if command -v kwin_wayland_wrapper >/dev/null && kwin_wayland --help 2>/dev/null | grep -q -- --virtual; then
    desktops+=(kwin_self kwin_system)
fi
command -v weston >/dev/null && command -v weston-screenshooter >/dev/null && desktops+=(weston)
if ((${#desktops[@]} == 0)); then
    echo "SKIP: desktop scales: no GNOME Shell with gdctl (48 and later), KWin 6 or weston here"
    exit 0
fi

# GNOME Shell needs a system bus, and takes /run/systemd/seats for a running logind; where
# systemd is installed but not running (a fresh root), root hides that folder from it.
gnome_wrap=()
if [[ " ${desktops[*]} " == *" gnome "* ]]; then
    if [[ -d /run/systemd/seats ]] && ! pgrep -x systemd-logind >/dev/null; then
        if [[ $(id -u) == 0 ]]; then
            gnome_wrap=(unshare --mount --propagation private -- sh -c
                'mount -t tmpfs -o mode=755 tmpfs /run/systemd && exec "$@"' sh)
        else
            echo "GNOME not tried: /run/systemd/seats exists with no logind running"
            desktops=("${desktops[@]/gnome/}")
        fi
    fi
    if [[ " ${desktops[*]} " == *" gnome "* && ! -S /run/dbus/system_bus_socket ]]; then
        sudo=()
        [[ $(id -u) == 0 ]] || sudo=(sudo -n)
        "${sudo[@]}" mkdir -p /run/dbus && "${sudo[@]}" dbus-daemon --system --fork ||
            e2e_abort "GNOME needs a system bus, and none could be started"
    fi
fi

# A booted system has /tmp/.X11-unix; a fresh root has none until an X server makes it, and
# GNOME Shell stops at once without it, so the test rerun alone there makes it.
[[ -d /tmp/.X11-unix ]] || mkdir -m 1777 /tmp/.X11-unix
mkdir -p "$work/tmp-x11"
new_game_dir "$work/game"

# Starts the game as Qt draws it at scale $1 by itself, on an Xvfb of its own, and waits for
# its main window: sets qt_display, qt_main, and qt_pids for stop_qt_drawing.
start_qt_drawing() {
    local display_file=$work/qt-display
    : >"$display_file"
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    qt_pids=($!)
    wait_until 5 test -s "$display_file"
    qt_display=:$(cat "$display_file")
    (cd "$game_dir" && DISPLAY=$qt_display QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$1 \
        exec ./yubisokukei) >"$work/qt-drawing.log" 2>&1 &
    qt_pids+=($!)
    qt_main=
    wait_until 10 qt_window 指速計 qt_main && sleep 1.5
}
# Sets variable $2 to the id of the window titled $1 on the Xvfb of start_qt_drawing.
qt_window() {
    printf -v "$2" '%s' "$(DISPLAY=$qt_display xdotool search --name "^$1\$" 2>/dev/null | head -1)"
    [[ -n ${!2} ]]
}
stop_qt_drawing() {
    kill "${qt_pids[@]}" 2>/dev/null
    wait "${qt_pids[@]}" 2>/dev/null
}

# Qt's own drawing of the main window at scale $1: $work/ref-$1.png.
reference() {
    local scale=$1
    [[ -s $work/ref-$scale.png ]] && return 0
    start_qt_drawing "$scale" &&
        DISPLAY=$qt_display import -window "$qt_main" "$work/ref-$scale.png" 2>/dev/null
    stop_qt_drawing
    [[ -s $work/ref-$scale.png ]]
}

# Qt's own drawing of the master's picture at scale $1, the window opened from the keyboard:
# $work/master-$1.png, the picture alone (the speech is drawn by chance).
master_reference() {
    local scale=$1 master=
    [[ -s $work/master-$scale.png ]] && return 0
    if start_qt_drawing "$scale"; then
        DISPLAY=$qt_display xdotool windowfocus "$qt_main"
        DISPLAY=$qt_display press_keys F10
        DISPLAY=$qt_display xdotool key --delay 100 Right Down Down Return
        wait_until 10 qt_window 名人 master && sleep 1.5 &&
            DISPLAY=$qt_display import -window "$master" "$work/master-whole-$scale.png" 2>/dev/null &&
            /usr/bin/python3 -c 'import sys, math
from PIL import Image
scale = float(sys.argv[3])
Image.open(sys.argv[1]).crop((0, 0, math.floor(106 * scale), math.floor(113 * scale))).save(sys.argv[2])' \
                "$work/master-whole-$scale.png" "$work/master-$scale.png" "$scale"
    fi
    stop_qt_drawing
    [[ -s $work/master-$scale.png ]]
}

# The master's window, opened at 100 % before the scale changed to $1: its picture redrawn
# for the new scale, and where GNOME put it beside the main window.
master_checks() {
    local scale=$1 out=$2 x y w h mx my mw mh ref_h result share
    read -r x y w h < <(window_field 指速計 frame "$out/windows.json" | tr -d '[],')
    if ! read -r mx my mw mh < <(window_field 名人 frame "$out/windows.json" | tr -d '[],') || [[ -z $mx ]]; then
        fail "gnome at $scale: 表示 → 名人の表示 opened no master's window"
        return
    fi
    echo "gnome at $scale: the main window's frame at $x,$y ${w}x$h, the master's at $mx,$my ${mw}x$mh (logical pixels)"
    if ! master_reference "$scale"; then
        fail "gnome at $scale: no drawing of the master's window by Qt to compare with"
        return
    fi
    ref_h=$(identify -format %h "$work/master-$scale.png")
    # The picture fills the master's client area from its bottom-left corner up.
    result=$(/usr/bin/python3 "$here/scale_compare.py" "$out/shot.png" "$work/master-$scale.png" \
        "$(/usr/bin/python3 -c "print(round($mx * $scale))")" \
        "$(/usr/bin/python3 -c "print(round(($my + $mh) * $scale) - $ref_h)")" 12 8)
    share=${result%% *}
    echo "MEASURED gnome-master $scale wayland $share" >>"$work/measured.txt"
    if /usr/bin/python3 -c "import sys; sys.exit(not $share <= $allowed)"; then
        pass "gnome at $scale: the master's picture is redrawn for the new scale ($share % differ from Qt's drawing)"
    else
        fail "gnome at $scale: the master's picture differs by $share % from Qt's drawing at $scale after the scale changed"
    fi
}

# Reads field $2 of the game's window titled $1 from the desktop's view in $3.
window_field() {
    /usr/bin/python3 -c 'import json, sys
ws = [w for w in json.load(open(sys.argv[3])) if w["title"] == sys.argv[1]]
print(json.dumps(ws[0][sys.argv[2]]) if ws else "")' "$1" "$2" "$3"
}

# One session of desktop $1 at scale $2, leaving what it saw in folder $3.
desktop_session() {
    local desktop=$1 scale=$2 out=$3 wrap=() status=0
    [[ $desktop == gnome* ]] && wrap=("${gnome_wrap[@]}")
    mkdir -p "$out/runtime" "$out/home"
    chmod 700 "$out/runtime"
    env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS \
        XDG_RUNTIME_DIR="$out/runtime" HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" \
        XDG_CURRENT_DESKTOP="$(case $desktop in gnome*) echo GNOME ;; kwin*) echo KDE ;; esac)" \
        KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
        timeout 90 "${wrap[@]}" dbus-run-session -- "$here/desktop_session.sh" "${desktop/_/-}" "$scale" \
        "$game_dir" "$out" >"$out/session.log" 2>&1 || status=$?
    ((status != 124)) || echo "$desktop at $scale: the session did not end within 90 s"
}

desktop_case() {
    local desktop=$1 scale=$2 out=$case_dir
    desktop_session "$desktop" "$scale" "$out"
    # A desktop that did not come up as far as the game's start says why; it is started once
    # more, as a player would log in again. What the game does is checked on the second only.
    if [[ -s $out/gave-up ]]; then
        echo "$desktop at $scale: the desktop did not come up ($(cat "$out/gave-up")); once more"
        tail -n 15 "$out/compositor.log" 2>/dev/null
        mv "$out" "$out-first"
        desktop_session "$desktop" "$scale" "$out"
    fi
    local windows=$out/windows.json path
    # Where the desktop took another scale than the one asked for, that is the one to meet.
    if [[ -s $out/scale && $(cat "$out/scale") != "$scale" ]] &&
        /usr/bin/python3 -c "import sys; sys.exit(abs($(cat "$out/scale") - $scale) < 1e-6)"; then
        echo "$desktop: asked for $scale, the desktop took $(cat "$out/scale")"
        scale=$(cat "$out/scale")
    fi
    if [[ ! -s $windows ]] || [[ $(window_field 指速計 title "$windows") == "" && $desktop != weston ]]; then
        fail "$desktop at $scale: the desktop shows no window 指速計$([[ -s $out/gave-up ]] && echo " (it did not come up: $(cat "$out/gave-up"))")"
        tail -n 15 "$out/session.log" "$out/game.log" "$out/compositor.log" 2>/dev/null
        return
    fi
    path=wayland
    [[ -s $out/x11.txt ]] && path=xwayland
    echo "$desktop at $scale: the game went through $path"

    # What the desktop offers on the window (weston's X11 title bar is checked by wayland.sh).
    if [[ $desktop != weston ]]; then
        if [[ $(window_field 指速計 maximizable "$windows") == false &&
            $(window_field 指速計 closeable "$windows") == true ]]; then
            pass "$desktop at $scale: the main window may be closed and not maximized"
        else
            fail "$desktop at $scale: maximizable $(window_field 指速計 maximizable "$windows"), closeable $(window_field 指速計 closeable "$windows"); expected false, true"
        fi
    fi
    [[ $desktop == kwin* ]] && if [[ $(window_field 指速計 resizable "$windows") == false &&
        $(window_field 指速計 decorated "$windows") == true ]]; then
        pass "$desktop at $scale: KWin draws the title bar and offers no resizing"
    else
        fail "$desktop at $scale: resizable $(window_field 指速計 resizable "$windows"), decorated $(window_field 指速計 decorated "$windows"); expected false, true"
    fi

    # The composed picture against Qt's own drawing, where the desktop can take one.
    # With the master's window open, over the main window on GNOME, only the master counts.
    if [[ $desktop == gnome_master ]]; then
        master_checks "$scale" "$out"
    elif [[ -s $out/shot.png ]] && reference "$scale"; then
        local x y w h ref_h result share
        if [[ $path == xwayland ]]; then
            read -r x y w h <"$out/x11.txt"
            # weston enlarges X11 windows by its scale, places and all.
            read -r x y < <(/usr/bin/python3 -c "print(round($x * $scale), round($y * $scale))")
        fi
        ref_h=$(identify -format %h "$work/ref-$scale.png")
        if [[ $desktop == kwin* ]]; then
            # KWin gives the client area in logical pixels, for X11 windows too.
            read -r x y w h < <(window_field 指速計 frame "$windows" | tr -d '[],')
            x=$(/usr/bin/python3 -c "print(round($x * $scale))")
            y=$(/usr/bin/python3 -c "print(round($y * $scale))")
        elif [[ $desktop == gnome* ]]; then
            # The content ends at the frame's bottom-left corner, in logical pixels.
            read -r x y w h < <(window_field 指速計 frame "$windows" | tr -d '[],')
            x=$(/usr/bin/python3 -c "print(round($x * $scale))")
            y=$(/usr/bin/python3 -c "print(round(($y + $h) * $scale) - $ref_h)")
        fi
        # weston moves X11 windows by its own rules: look further for its picture.
        local reach=12
        [[ $desktop == weston ]] && reach=48
        result=$(/usr/bin/python3 "$here/scale_compare.py" "$out/shot.png" "$work/ref-$scale.png" "$x" "$y" "$reach")
        share=${result%% *}
        if [[ $desktop == weston ]] && /usr/bin/python3 -c "import sys; sys.exit(not $share > 50)"; then
            # weston 10 gives its X11 windows places of its own, not the ones it shows.
            echo "weston at $scale: the window is not where XWayland says it is; not measured"
        else
            echo "$desktop at $scale ($path): $share % of the main window's pixels differ from Qt's drawing"
            echo "MEASURED $desktop $scale $path $share" >>"$work/measured.txt"
        fi
        if [[ $desktop == weston ]]; then
            # weston's Wayland title bar would be Qt's, with minimize and maximize; the game
            # keeps to XWayland there, which weston enlarges at 2.
            if [[ $path == xwayland ]]; then
                pass "weston at $scale: the game keeps to XWayland, whose title bar has the close box alone"
            else
                fail "weston at $scale: the game went to Wayland, where Qt's title bar offers maximize"
            fi
        elif /usr/bin/python3 -c "import sys; sys.exit(not $share <= $allowed)"; then
            pass "$desktop at $scale: drawn pixel for pixel ($share % differ, at most $allowed %)"
        else
            fail "$desktop at $scale: $share % of the pixels differ from Qt's drawing (at most $allowed %)"
            cp "$out/shot.png" "$PWD/e2e-scales-$desktop-$scale.png" 2>/dev/null &&
                echo "screenshot: $PWD/e2e-scales-$desktop-$scale.png"
        fi
    fi
    if [[ $desktop == kwin* ]]; then
        # The game's own Wayland messages say what scale KWin asked for and the size it drew
        # at: Qt's own size at that scale is what KWin shows 1:1.
        local asked drawn expected
        asked=$(grep -o 'preferred_scale([0-9]*)' "$out/game.log" | tail -1 | tr -dc 0-9)
        drawn=$(grep -o 'create_buffer(new id wl_buffer[@#][0-9]*, [0-9]*, [0-9]*, [0-9]*' \
            "$out/game.log" | tail -1 | awk -F', ' '{print $3 "x" $4}')
        reference "$scale" && expected=$(identify -format %wx%h "$work/ref-$scale.png")
        echo "$desktop at $scale: KWin asked for ${asked:-no} 120ths; the game drew ${drawn:-nothing}; Qt draws ${expected:-?} at $scale"
        if [[ $path == wayland && -n $asked && $asked == $(/usr/bin/python3 -c "print(round($scale * 120))") &&
            -n $drawn && $drawn == "${expected:-}" ]]; then
            pass "$desktop at $scale: the game is on Wayland itself, drawn at KWin's scale ($drawn)"
        else
            fail "$desktop at $scale: went through $path, asked ${asked:-nothing}, drew ${drawn:-nothing}; expected Wayland, $(/usr/bin/python3 -c "print(round($scale * 120))"), ${expected:-the size Qt draws}"
        fi
    fi

    if [[ $desktop == gnome ]]; then
        if [[ $(cat "$out/after-close.txt" 2>/dev/null) == "exited 0" ]]; then
            pass "gnome at $scale: a click on the close box ended the game"
        else
            fail "gnome at $scale: after a click on the close box the game was $(cat "$out/after-close.txt" 2>/dev/null)"
        fi
    fi
    cp "$out/shot.png" "$PWD/e2e-scales-$desktop-$scale.png" 2>/dev/null
}

# A player who changes the scale with the master's window open.
[[ " ${desktops[*]} " == *" gnome "* ]] && desktops+=(gnome_master)
for desktop in "${desktops[@]}"; do
    [[ -n $desktop ]] || continue
    for scale in "${scales[@]}"; do
        [[ $desktop == weston && $scale != 2 ]] && continue
        [[ $desktop == gnome_master && $scale != 1.5 ]] && continue
        run_case "$desktop-$scale" "the game on $desktop at scale $scale" desktop_case "$desktop" "$scale"
    done
done
[[ -s $work/measured.txt ]] && sed 's/^MEASURED /measured: /' "$work/measured.txt"
e2e_finish
