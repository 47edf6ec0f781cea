#!/usr/bin/env bash
# One start of the game on a headless Wayland desktop at a scale, as a player's session
# starts it. Runs inside its own session bus (dbus-run-session), in an empty runtime folder.
# Leaves in OUT: windows.json (the desktop's own view of the game's windows), shot.png (the
# composed screen, where the desktop can take one), x11.txt (the game's windows on XWayland,
# if any), and the logs.
# gnome-master starts GNOME at 100 %, opens the master's window, then sets the scale, as a
# player who changes it in the settings.
# Usage: desktop_session.sh gnome|gnome-master|kwin-self|kwin-system|weston SCALE GAME-FOLDER OUT
set -u
desktop=$1 scale=$2 game=$3 out=$4
later_scale=
if [[ $desktop == gnome-master ]]; then
    desktop=gnome later_scale=$scale scale=1
fi
mkdir -p "$out"
export XDG_SESSION_TYPE=wayland
compositor=
stop() {
    [[ -n ${game_pid:-} ]] && kill "$game_pid" 2>/dev/null
    [[ -n $compositor ]] && kill "$compositor" 2>/dev/null
    [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
}
trap stop EXIT

# The desktop did not come up as far as the game's start: says why, in OUT/gave-up too.
give_up() {
    echo "desktop_session.sh: $*" >&2
    echo "$*" >"$out/gave-up"
    exit 1
}

# Xft.dpi as the desktop's settings daemon gives it to X11 programs: the next whole scale
# on GNOME (its X11 programs draw at that scale and are shrunk), the scale itself where
# Plasma lets them scale themselves, and 96 where the desktop enlarges them.
xscale=1
case $desktop in
gnome)
    # The scale GNOME took, in $out/scale: GNOME rounds one that leaves the screen a
    # fraction of a logical pixel wide (1920 at 1.75) to one that does not (GNOME 48 to
    # 1.7518, GNOME 50 to 5/3).
    gnome_scale() {
        gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval \
            'global.display.get_monitor_scale(0)' | sed -n "s/.*'\(.*\)'.*/\1/p" >"$out/scale"
    }
    xscale=$(/usr/bin/python3 -c "import math; print(math.ceil($scale))")
    gnome-shell --headless --unsafe-mode --virtual-monitor 1920x1200 \
        --wayland-display wayland-scales >"$out/compositor.log" 2>&1 &
    compositor=$!
    gdbus wait --session --timeout 60 org.gnome.Shell || give_up "GNOME Shell took no bus name in 60 s"
    # gdctl asks mutter's display settings, whose bus name may come a moment after the shell's.
    gdbus wait --session --timeout 30 org.gnome.Mutter.DisplayConfig ||
        give_up "mutter offered no display settings in 30 s"
    gdctl set --logical-monitor --primary --monitor Meta-0 --scale "$scale" \
        >>"$out/compositor.log" 2>&1 || give_up "gdctl could not set the scale $scale"
    gnome_scale
    for _ in $(seq 50); do
        x11=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$out/compositor.log" | head -1)
        [[ -n $x11 ]] && break
        sleep 0.2
    done
    export WAYLAND_DISPLAY=wayland-scales DISPLAY=$x11
    XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -1)
    export XAUTHORITY
    ;;
kwin-*)
    # Plasma's "legacy applications: apply scaling themselves" gives XWayland the scale.
    [[ $desktop == kwin-self ]] && xscale=$scale
    mkdir -p "$XDG_CONFIG_HOME"
    printf '[Xwayland]\nScale=%s\n' "$xscale" >"$XDG_CONFIG_HOME/kwinrc"
    # KWin composes with OpenGL only where there is a GPU, and takes pictures of its screen
    # only then; its output in a window of an Xvfb is a picture all the same.
    : >"$out/xvfb-display"
    Xvfb -displayfd 3 -screen 0 3300x2100x24 -nolisten tcp 3>"$out/xvfb-display" \
        >"$out/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do
        [[ -s $out/xvfb-display ]] && break
        sleep 0.1
    done
    QT_LOGGING_RULES='js.debug=true;kwin_scripting.debug=true' kwin_wayland_wrapper \
        --x11-display ":$(cat "$out/xvfb-display")" --xwayland --width 1600 --height 1000 \
        >"$out/compositor.log" 2>&1 &
    compositor=$!
    for _ in $(seq 100); do
        pid=$(pgrep -P "$compositor" -x kwin_wayland | head -1)
        [[ -n $pid && -S $XDG_RUNTIME_DIR/wayland-0 ]] && break
        sleep 0.2
    done
    # XWayland, started by the first X client, must find KWin up and running.
    gdbus wait --session --timeout 30 org.kde.KWin || give_up "KWin took no bus name in 30 s"
    sleep 1
    # The scale as Plasma's display settings set it.
    output=$(WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=wayland kscreen-doctor -j 2>/dev/null |
        /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["outputs"][0]["name"])')
    WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=wayland kscreen-doctor "output.$output.scale.$scale" \
        >>"$out/compositor.log" 2>&1 || give_up "kscreen-doctor could not set the scale $scale"
    args=$(tr '\0' '\n' </proc/"$pid"/cmdline)
    export WAYLAND_DISPLAY=wayland-0
    DISPLAY=$(sed -n '/^--xwayland-display$/{n;p}' <<<"$args")
    XAUTHORITY=$(sed -n '/^--xwayland-xauthority$/{n;p}' <<<"$args")
    export DISPLAY XAUTHORITY
    ;;
weston)
    weston --backend=headless-backend.so --use-pixman --width=1200 --height=800 --scale="$scale" \
        --socket=wayland-scales --xwayland --idle-time=0 --no-config --debug \
        >"$out/compositor.log" 2>&1 &
    compositor=$!
    for _ in $(seq 50); do
        [[ -S $XDG_RUNTIME_DIR/wayland-scales ]] && break
        sleep 0.2
    done
    export WAYLAND_DISPLAY=wayland-scales
    # weston starts XWayland for the first X client; it says at once where it listens.
    for _ in $(seq 50); do
        x11=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$out/compositor.log")
        [[ -n $x11 ]] && break
        sleep 0.2
    done
    export DISPLAY=$x11
    ;;
esac
[[ -n ${DISPLAY:-} ]] || give_up "the desktop named no XWayland display"
echo "Xft.dpi: $(/usr/bin/python3 -c "print(round(96 * $xscale))")" | xrdb -merge 2>/dev/null
unset QT_QPA_PLATFORM QT_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING
# SCALES_PLATFORM names a platform for the game, to measure a path it does not choose.
[[ -n ${SCALES_PLATFORM:-} ]] && export QT_QPA_PLATFORM=$SCALES_PLATFORM

# Where no picture of the screen can be had, the game's own Wayland messages tell the scale
# it was asked for and the size of what it drew.
debug=()
[[ $desktop == kwin-* ]] && debug=(env WAYLAND_DEBUG=client)
(cd "$game" && exec "${debug[@]}" ./yubisokukei) >"$out/game.log" 2>&1 &
game_pid=$!

# The desktop's view of the game's windows, as JSON.
windows() {
    case $desktop in
    gnome)
        gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval "
            const r = x => [x.x, x.y, x.width, x.height];
            JSON.stringify(global.get_window_actors().map(a => a.meta_window)
                .filter(w => w.get_pid() === $game_pid).map(w => ({title: w.get_title(),
                x11: w.get_client_type() === 1, frame: r(w.get_frame_rect()),
                maximizable: w.can_maximize(), closeable: w.can_close(),
                resizable: w.resizeable === undefined ? null : w.resizeable})))" |
            /usr/bin/python3 -c 'import sys, json
t = sys.stdin.read()
print(json.loads(json.loads(t[t.index("\x27") + 1:t.rindex("\x27")].replace("\\\\", "\\"))))' |
            /usr/bin/python3 -c 'import sys, ast, json; print(json.dumps(ast.literal_eval(sys.stdin.read())))'
        ;;
    kwin-*)
        local script=$out/windows.js id
        cat >"$script" <<JS
print("WINDOWS " + JSON.stringify(workspace.stackingOrder.filter(w => w.pid === $game_pid)
    .map(w => ({title: w.caption, frame: [w.clientGeometry.x, w.clientGeometry.y,
        w.clientGeometry.width, w.clientGeometry.height], maximizable: w.maximizable,
        closeable: w.closeable, resizable: w.resizeable, decorated: !w.noBorder}))));
JS
        id=$(gdbus call --session -d org.kde.KWin -o /Scripting \
            -m org.kde.kwin.Scripting.loadScript "$script" | tr -dc 0-9)
        gdbus call --session -d org.kde.KWin -o "/Scripting/Script$id" \
            -m org.kde.kwin.Script.run >/dev/null
        sleep 0.5
        grep 'WINDOWS ' "$out/compositor.log" | tail -1 | sed 's/.*WINDOWS //'
        ;;
    weston) echo '[]' ;;
    esac
}

shell_eval() {
    gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval "$1"
}

# A session starts in the overview, where windows are shown small; a player leaves it.
leave_overview() {
    [[ $desktop == gnome ]] || return 0
    for _ in $(seq 50); do
        gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval \
            'Main.overview.hide(); Main.overview.visible || Main.overview.animationInProgress' |
            grep -q "'false'" && return 0
        sleep 0.2
    done
}

# The game is up once its main window shows; then it gets what a player's eye would.
for _ in $(seq 75); do
    sleep 0.2
    case $desktop in
    weston) xdotool search --name '^指速計$' >/dev/null 2>&1 && break ;;
    *) [[ $(windows) == *'指速計'* ]] && break ;;
    esac
done
leave_overview
if [[ -n $later_scale ]]; then
    shell_eval "const C = imports.gi.Clutter;
        global._keys = C.get_default_backend().get_default_seat()
            .create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE); 'keys'" >"$out/keys.txt" 2>&1
    sleep 0.5
    # 表示 → 名人の表示, from the keyboard.
    for key in F10 Right Down Down Return; do
        shell_eval "const C = imports.gi.Clutter, t = imports.gi.GLib.get_monotonic_time();
            global._keys.notify_keyval(t, C.KEY_$key, C.KeyState.PRESSED);
            global._keys.notify_keyval(t + 20000, C.KEY_$key, C.KeyState.RELEASED); '$key'" \
            >>"$out/keys.txt" 2>&1
        sleep 0.4
    done
    sleep 2
    gdctl set --logical-monitor --primary --monitor Meta-0 --scale "$later_scale" \
        >>"$out/compositor.log" 2>&1 || { echo "gdctl could not set the scale $later_scale" >&2; exit 1; }
    gnome_scale
fi
sleep "${SETTLE_SECONDS:-4}"
leave_overview
windows >"$out/windows.json"
xdotool search --name '^指速計$' 2>/dev/null | while read -r id; do
    xwininfo -id "$id" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /^ *Width/ {w = $NF} /^ *Height/ {h = $NF} END {print x, y, w, h}'
done >"$out/x11.txt"
case $desktop in
gnome)
    gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell/Screenshot \
        -m org.gnome.Shell.Screenshot.Screenshot false false "$out/shot.png" >/dev/null
    ;;
weston)
    (cd "$out" && weston-screenshooter >/dev/null 2>&1 && mv wayland-screenshot-*.png shot.png)
    ;;
kwin-*)
    # The output's window sits at the Xvfb's top-left corner.
    DISPLAY=":$(cat "$out/xvfb-display")" XAUTHORITY= import -window root "$out/shot.png" 2>/dev/null
    ;;
esac
# A player closes the main window with its close box: on GNOME's Wayland the game draws it.
if [[ $desktop == gnome ]]; then
    # A new input device is taken in by the shell's main loop before its events count.
    shell_eval "const C = imports.gi.Clutter;
        global._player = C.get_default_backend().get_default_seat()
            .create_virtual_device(C.InputDeviceType.POINTER_DEVICE); 'device'" >"$out/close.txt" 2>&1
    sleep 0.5
    # Qt's GNOME-style title bar puts the close box's middle 24 pixels left of its right end.
    point_at_close_box() {
        local step
        for step in "-30 14" "-24 20"; do
            shell_eval "const w = global.get_window_actors().map(a => a.meta_window)
                .find(w => w.get_pid() === $game_pid && w.get_title() === '指速計');
                const f = w.get_frame_rect();
                global._player.notify_absolute_motion(imports.gi.GLib.get_monotonic_time(),
                    f.x + f.width + ${step% *}, f.y + ${step#* }); 'moved'" >>"$out/close.txt" 2>&1
            sleep 0.3
        done
    }
    point_at_close_box
    # With GNOME Shell 50 the overview is open again once the new pointer has moved (its
    # first place is likely the top-left hot corner); a player would leave it and point again.
    if shell_eval 'Main.overview.visible' | grep -q "'true'"; then
        echo "the overview opened" >>"$out/close.txt"
        leave_overview
        sleep 1
        point_at_close_box
    fi
    for state in PRESSED RELEASED; do
        shell_eval "const C = imports.gi.Clutter;
            global._player.notify_button(imports.gi.GLib.get_monotonic_time(), C.BUTTON_PRIMARY,
                C.ButtonState.$state); '$state'" >>"$out/close.txt" 2>&1
        sleep 0.1
    done
    for _ in $(seq 25); do
        kill -0 "$game_pid" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$game_pid" 2>/dev/null; then
        echo running >"$out/after-close.txt"
    else
        wait "$game_pid"
        echo "exited $?" >"$out/after-close.txt"
        game_pid=
    fi
fi
