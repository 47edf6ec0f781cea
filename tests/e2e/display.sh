# The virtual X display and the desktop on it: Xvfb and openbox, windows as xwininfo and
# xdotool see them, the keyboard focus, and the pointer. Sourced through lib.sh.

# Starts Xvfb alone and exports what the game needs to use it. Extra arguments go to Xvfb.
start_xvfb() {
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "$@" 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $work/display ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ ! -s $work/display ]]; then
        cat "$work/xvfb.log"
        e2e_abort "Xvfb did not start"
    fi
    export DISPLAY=":$(head -n1 "$work/display")"
    export QT_QPA_PLATFORM=xcb
    export QT_ACCESSIBILITY=0
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset WAYLAND_DISPLAY
    # Without a session bus address the game autolaunches a bus daemon that outlives it
    # (and keeps a tracer waiting); an address nobody listens on means no bus at all.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
}

# Starts Xvfb and openbox and exports what the game needs to use them. Extra arguments go
# to Xvfb. Once in many runs openbox finds no display on a fresh Xvfb; a second pair then
# starts, and the first failure's logs are kept in the output.
start_display() {
    local attempt
    for attempt in 1 2; do
        start_xvfb "$@"
        openbox >"$work/openbox.log" 2>&1 &
        openbox_pid=$!
        wait_until 10 wmctrl -m >/dev/null 2>&1 && break
        echo "openbox did not take over $DISPLAY (attempt $attempt):"
        cat "$work/openbox.log" "$work/xvfb.log"
        kill "$openbox_pid" "$xvfb_pid" 2>/dev/null
        wait "$openbox_pid" "$xvfb_pid" 2>/dev/null
        rm -rf "$XDG_RUNTIME_DIR"
        if ((attempt == 2)); then
            e2e_abort "openbox did not take over $DISPLAY"
        fi
    done
    # A window mapped while openbox is still starting up can stay unmanaged and unmapped.
    sleep 1
    echo "display $DISPLAY, window manager $(wmctrl -m | sed -n 's/^Name: //p')"
}

window_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
window_hidden() { ! window_viewable "$1"; }

# Waits up to $2 seconds (5 by default) for window $1 to be gone from the screen.
wait_window_gone() {
    wait_until "${2:-5}" window_hidden "$1"
}

has_focus() { [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }

# Waits up to $2 seconds (5 by default) for window $1 to hold the keyboard focus, nudging
# it about once a second.
wait_focus() {
    local id=$1 seconds=${2:-5} deadline turn=0
    deadline_in deadline "$seconds"
    until has_focus "$id"; do
        in_time "$deadline" || return 1
        ((++turn % 10 == 0)) && xdotool windowactivate "$id" 2>/dev/null
        sleep 0.1
    done
}


# ---------------------------------------------------------------- pointer and places

# Where pointer, keys and screenshots go when that is not $DISPLAY: a nested compositor's
# windows are looked up on its own X display but reached through the window it runs in,
# whose top-left corner is (origin_x, origin_y) on input_display.
input_display=
origin_x=0
origin_y=0

# Runs the command that follows on the display that takes input.
on_screen() {
    if [[ -n $input_display ]]; then
        DISPLAY=$input_display XAUTHORITY='' "$@"
    else
        "$@"
    fi
}

# Presses keys on the display that takes input, as xdotool key does, but each F key by its
# keycode: with xkeyboard-config 2.48 (Debian testing) F keys have an Alt level, and xdotool
# 3.20160805 then holds Alt with them; by keycode the key goes alone, as from a keyboard.
press_keys() {
    local args=() key code
    for key in "$@"; do
        # Without xmodmap (the package's own test installs none) the key goes by its name.
        if [[ $key =~ ^F[0-9]+$ ]] && command -v xmodmap >/dev/null &&
            code=$(on_screen xmodmap -pke | awk -v sym="$key" '$4 == sym {print $2; exit}') &&
            [[ -n $code ]]; then
            key=$code
        fi
        args+=("$key")
    done
    on_screen xdotool key "${args[@]}"
}

# Prints the absolute x and y and the width and height of window $1.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /^ *Width/ {w = $NF} /^ *Height/ {h = $NF} END {print x, y, w, h}'
}

# Waits up to $2 seconds (5 by default) for window $1 to stand still: the same place and
# size twice in a row.
settle() {
    local id=$1 seconds=${2:-5} deadline before now
    deadline_in deadline "$seconds"
    before=$(geometry "$id")
    while in_time "$deadline"; do
        sleep 0.2
        now=$(geometry "$id")
        [[ $now == "$before" ]] && return 0
        before=$now
    done
    return 1
}

# Moves the pointer to ($1, $2) on the desktop as a hand does, with more than one motion:
# weston 14 does not pass a click to a surface the pointer entered with a single motion
# (the surface is told the pointer left instead).
point_at() {
    on_screen xdotool mousemove $((origin_x + $1 - 3)) $((origin_y + $2 - 3)) sleep 0.1 \
        mousemove $((origin_x + $1)) $((origin_y + $2)) sleep 0.1
}

# Clicks button 1 $3 times (once by default) at ($1, $2) in window $4's client area, once
# the window stands still or $5 seconds (5 by default) have passed.
click_in() {
    local x=$1 y=$2 times=${3:-1} id=$4 wx wy
    settle "$id" "${5:-5}"
    read -r wx wy _ _ < <(geometry "$id")
    point_at $((wx + x)) $((wy + y))
    on_screen xdotool click --repeat "$times" --delay 100 1
}

# Waits up to $2 seconds (3 by default) for window $1 to hold the focus, clicking into it
# (at its top-left corner, on nothing that reacts) about once a second if it does not get
# it by itself. A click waits no longer for the window to stand still than the time left.
take_focus() {
    local id=$1 seconds=${2:-3} deadline turn=0
    deadline_in deadline "$seconds"
    until has_focus "$id"; do
        in_time "$deadline" || return 1
        ((turn++ % 10 == 5)) && click_in 2 2 1 "$id" "$(seconds_left "$deadline")"
        sleep 0.1
    done
}
