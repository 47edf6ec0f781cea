#!/usr/bin/env bash
# Plays the game on a Wayland desktop: a real compositor (weston, GNOME's mutter or KDE's
# KWin) runs nested in a window of the test's own Xvfb, with its XWayland beside it, and the
# game starts with a Wayland session's environment. Pointer and keys go through the
# compositor's window, as a player's would; the game's windows are looked up on the
# compositor's X display. mutter and KWin are large installs: they run with DESKTOPS_TEST=1
# and are skipped otherwise.
# Usage: wayland.sh <path to the yubisokukei executable> weston|mutter|kwin

set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# xdotool matches the windows' Japanese titles only under a UTF-8 locale, which a login
# (sudo's, say) may not set.
[[ $(locale charmap 2>/dev/null) == UTF-8 ]] || export LC_ALL=C.UTF-8

compositor=${2:-}
case $compositor in
weston) packages=(weston xwayland qt6-wayland) ;;
mutter) packages=(mutter xwayland qt6-wayland dbus) ;;
kwin) packages=(kwin-wayland kwin-style-breeze xwayland qt6-wayland dbus) ;;
*)
    echo "usage: wayland.sh <yubisokukei executable> weston|mutter|kwin" >&2
    exit 1
    ;;
esac

if [[ $compositor != weston && ${DESKTOPS_TEST:-} != 1 ]]; then
    echo "SKIP: desktop $compositor runs only with DESKTOPS_TEST=1 (it is a large install)"
    exit 0
fi

# Installing is tools/install-deps.sh's work (with DESKTOPS_TEST=1 for mutter and KWin): an
# install inside the test would count against its time limit.
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    e2e_abort "${missing[*]} not installed; run DESKTOPS_TEST=1 tools/install-deps.sh"
fi

e2e_begin wayland.sh "${1:-}" import identify

compositor_pid=
stop_compositor() {
    [[ -n $compositor_pid ]] && kill "$compositor_pid" 2>/dev/null
    compositor_pid=
}
trap 'stop_compositor; e2e_cleanup' EXIT

start_xvfb
outer=$DISPLAY
# Debian 13's Xvfb takes no lock file for the display it picks itself, and KWin 6 takes a
# display without one for free, replacing the Xvfb's socket with its XWayland's.
lock=/tmp/.X${outer#:}-lock
if [[ ! -e $lock ]] && printf '%10d\n' "$xvfb_pid" >"$lock" 2>/dev/null; then
    remove_lock() { rm -f "$lock"; }
    cleanup_steps+=(remove_lock)
fi
socket=wayland-e2e
# The desktops read nothing of the user's own settings.
export XDG_CONFIG_HOME="$work/config" HOME="$work/home"
mkdir -p "$XDG_CONFIG_HOME" "$HOME"

# Starts the compositor in a window of the Xvfb; its Wayland socket goes in XDG_RUNTIME_DIR.
case $compositor in
weston)
    weston --backend=x11-backend.so --socket="$socket" --width=800 --height=600 \
        --xwayland --idle-time=0 --no-config >"$work/compositor.log" 2>&1 &
    compositor_pid=$!
    ;;
mutter)
    # The session bus it needs is its own; the game keeps the test's (none).
    dbus-run-session -- sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$work/compositor.pid" \
        mutter --wayland --nested --wayland-display "$socket" >"$work/compositor.log" 2>&1 &
    ;;
kwin)
    # KWin 6 leaves XWayland's sockets to its wrapper, as Plasma starts it, and starts
    # XWayland when the first X client comes. KWin 5 makes them itself; its packaged binary
    # carries a file capability that this kind of machine refuses to execute, and a copy
    # has none. The wrapper names the Wayland socket itself.
    if kwin_wayland --help 2>/dev/null | grep -q -- --xwayland-fd; then
        kwin=(kwin_wayland_wrapper)
        socket=
    else
        cp /usr/bin/kwin_wayland "$work/kwin_wayland"
        kwin=("$work/kwin_wayland" --socket "$socket")
    fi
    dbus-run-session -- sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$work/compositor.pid" \
        "${kwin[@]}" --x11-display "$outer" --xwayland \
        --width 800 --height 600 >"$work/compositor.log" 2>&1 &
    ;;
esac
# The arguments of the compositor's child $1, one a line.
child_args() {
    local pid
    for pid in $(pgrep -P "$compositor_pid" -x "$1"); do
        tr '\0' '\n' </proc/"$pid"/cmdline
    done
}
for _ in $(seq 100); do
    [[ -z $compositor_pid && -s $work/compositor.pid ]] && compositor_pid=$(cat "$work/compositor.pid")
    [[ -z $socket && -n $compositor_pid ]] &&
        socket=$(child_args kwin_wayland | sed -n '/^--socket$/{n;p;q}')
    [[ -n $socket && -S $XDG_RUNTIME_DIR/$socket ]] && break
    sleep 0.2
done
if [[ -z $socket || ! -S $XDG_RUNTIME_DIR/$socket ]]; then
    tail -n 30 "$work/compositor.log"
    e2e_abort "$compositor did not open a Wayland socket"
fi

# Finds the compositor's X display (and its key, where it has one): weston starts XWayland
# when the first X client comes and says where it listens; mutter and KWin 5 start it at
# once; KWin 6 is told by its wrapper where it will listen.
xwayland=
xauthority=
for _ in $(seq 100); do
    if [[ $compositor == weston ]]; then
        xwayland=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/compositor.log")
    else
        mapfile -t args < <(child_args Xwayland; child_args kwin_wayland)
        for ((i = 0; i < ${#args[@]}; i++)); do
            [[ ${args[i]} == :* && ${args[i - 1]} != --x11-display ]] && xwayland=${args[i]}
            [[ ${args[i]} == -auth || ${args[i]} == --xwayland-xauthority ]] &&
                xauthority=${args[i + 1]}
        done
    fi
    [[ -n $xwayland ]] && break
    sleep 0.2
done
if [[ -z $xwayland ]]; then
    tail -n 30 "$work/compositor.log"
    e2e_abort "$compositor started no XWayland"
fi
echo "$compositor on $outer: Wayland socket $socket, XWayland $xwayland"

# The compositor's window on the Xvfb: where the desktop's (0, 0) is for the pointer.
read -r origin_x origin_y < <(xwininfo -root -children | awk '/^ +0x/ {
    n = split($NF, p, "+"); print p[n - 1], p[n]; exit }')

# From here on, window lookups go to the compositor's X display; input and screenshots go
# to the Xvfb, through the compositor.
export DISPLAY=$xwayland
[[ -n $xauthority ]] && export XAUTHORITY=$xauthority
input_display=$outer
on_screen xdotool mousemove "$origin_x" "$origin_y" 2>/dev/null
# Keys go to the window under the pointer on the Xvfb, which has no window manager.
keys() { press_keys --delay 60 "$@"; }

# Answers the box titled $1 with key $2, once its title bar is checked; a screenshot with
# the box goes to $3 if given.
answer() {
    local title=$1 key=$2 shot=${3:-} id
    if ! id=$(wait_window "$title" 10); then
        fail "no box titled \"$title\" appeared"
        return 1
    fi
    check_title_bar "$id" "$title"
    take_focus "$id" || fail "the box \"$title\" never got the keyboard focus"
    [[ -n $shot ]] && on_screen import -window root "$shot" 2>/dev/null && echo "screenshot: $shot"
    keys "$key"
    if ! wait_window_gone "$id" 5; then
        fail "the box \"$title\" stayed open after $key"
        return 1
    fi
    pass "box \"$title\" appeared and was answered with $key"
}

# Checks window $1 (named $2) offers no minimize or maximize and keeps its size. On KWin
# every window has a minimize button: no window can refuse it there.
check_title_bar() {
    local id=$1 name=$2 motif functions decorations hints min max actions
    motif=$(xprop -id "$id" _MOTIF_WM_HINTS | sed -n 's/.*= //p' | tr -d ' ')
    IFS=, read -r _ functions decorations _ <<<"$motif"
    if [[ -n $functions ]] && ((!(functions & 0x18) && !(decorations & 0x60))); then
        pass "$name: its hints ask for no minimize and no maximize button ($motif)"
    else
        fail "$name: its hints allow minimize or maximize (_MOTIF_WM_HINTS \"$motif\")"
    fi
    hints=$(xprop -id "$id" WM_NORMAL_HINTS)
    min=$(sed -n 's/.*minimum size: *//p' <<<"$hints")
    max=$(sed -n 's/.*maximum size: *//p' <<<"$hints")
    if [[ -n $min && $min == "$max" ]]; then
        pass "$name: its size hints fix it at $min"
    else
        fail "$name: its size hints do not fix it (min \"$min\", max \"$max\")"
    fi
    # What the window manager itself offers (mutter's and KWin's say; weston's do not).
    actions=$(xprop -id "$id" _NET_WM_ALLOWED_ACTIONS | sed -n 's/.*= //p')
    if [[ -z $actions ]]; then
        echo "$name: the window manager lists no allowed actions"
    elif [[ $actions == *MAXIMIZE* || $actions == *RESIZE* ]]; then
        fail "$name: the window manager offers maximize or resize: $actions"
    elif [[ $actions == *MINIMIZE* && $compositor != kwin ]]; then
        fail "$name: the window manager offers minimize: $actions"
    else
        pass "$name: the window manager offers $actions"
    fi
    if [[ $(xprop -id "$id" _NET_WM_NAME) == *"\"$name\""* ]]; then
        pass "$name: the title bar is given the title \"$name\""
    else
        fail "$name: the window's title is $(xprop -id "$id" _NET_WM_NAME)"
    fi
}

# Tries to stretch window $1 as a player might: a double click on its title bar, then a
# drag from its lower right corner; it must keep its size.
try_stretching() {
    local id=$1 name=$2 before after x y w h
    read -r x y w h < <(geometry "$id")
    before="$w x $h"
    # A third of the way along: between the icon and the buttons on every desktop here.
    point_at $((x + w * 3 / 10)) $((y - 10))
    on_screen xdotool click --repeat 2 --delay 80 1
    sleep 1.5
    read -r x y w h < <(geometry "$id")
    point_at $((x + w)) $((y + h))
    on_screen xdotool mousedown 1 \
        sleep 0.3 mousemove $((origin_x + x + w + 80)) $((origin_y + y + h + 80)) \
        sleep 0.3 mousemove $((origin_x + x + w + 150)) $((origin_y + y + h + 120)) \
        sleep 0.3 mouseup 1
    sleep 1
    settle "$id"
    read -r _ _ w h < <(geometry "$id")
    after="$w x $h"
    if [[ $before == "$after" ]]; then
        pass "$name: a double click on the title and a drag on the corner left it at $after"
    else
        fail "$name: a double click on the title or a drag on the corner made it $after, not $before"
    fi
}

unset QT_QPA_PLATFORM
session=(WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland)
case $compositor in
mutter) session+=(XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome) ;;
kwin) session+=(XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE) ;;
esac
# On Qt 6.8 the game goes to GNOME's and KDE's Wayland itself (desktop_scales.sh plays that);
# here it plays their XWayland, its way on older Qt and the one a player may name.
[[ $compositor != weston ]] && session+=(QT_QPA_PLATFORM=xcb)

# Starts the game in the case's folder with the session's environment and waits for its
# main window on the compositor's XWayland.
start_session_game() {
    new_game_dir "$case_dir"
    start_game env "${session[@]}"
    if ! main_window=$(wait_window "$main_title" 15); then
        fail "no window \"$main_title\" appeared on $compositor's XWayland"
        main_window=
        echo "$compositor's output:"
        tail -n 20 "$work/compositor.log"
        return 1
    fi
    pass "the main window is an X11 window on $compositor's XWayland $xwayland"
}

case_title_bars() {
    start_session_game || return
    check_title_bar "$main_window" "$main_title"
    try_stretching "$main_window" "$main_title"
    # Its work is done; the next case starts a game of its own.
    abandon_game
}

case_play() {
    start_session_game || return
    local height got
    read -r _ _ _ height < <(geometry "$main_window")
    menubar_height=$((height - 110))
    click_in 56 $((menubar_height + 52)) 3 "$main_window"
    answer '終了' Return "$PWD/e2e-wayland-$compositor-box.png"
    if wait_window 'すごい！' 1 >/dev/null; then
        fail "a box \"すごい！\" appeared for 3 taps"
    fi

    take_focus "$main_window" || fail "the main window never got the keyboard focus"
    keys F10 Right Down Down Return
    if master_window=$(wait_window '名人' 10); then
        pass "名人の表示 opened the master window"
        check_title_bar "$master_window" '名人'
        # The picture the master shows comes up with the window; let it paint.
        sleep 1
    else
        fail "名人の表示 opened no master window"
    fi
    local screenshot="$PWD/e2e-wayland-$compositor.png"
    on_screen import -window root "$screenshot" 2>/dev/null && echo "screenshot: $screenshot"

    take_focus "$main_window" || fail "the main window never got the keyboard focus"
    # Up from the menu bar reaches the ファイル menu's last item, 終了.
    keys F10 Up Return
    answer '最高記録の保存' Return
    expect_clean_exit
    got=$(head -n1 "$game_dir/kiroku.dat" 2>/dev/null)
    if [[ $got == 3 ]]; then
        pass "kiroku.dat holds \"3\""
    else
        fail "kiroku.dat holds \"$got\", expected \"3\""
    fi
}

run_case title_bars "the main window's title bar, a double click on it and a drag on its corner" \
    case_title_bars
run_case play "three taps, the master window, leaving with a save" case_play

e2e_finish
