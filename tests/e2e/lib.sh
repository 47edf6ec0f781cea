# Shared by the end-to-end scripts, which source it: a virtual X display under a real window
# manager, the game started on it, and helpers that find, answer and close its windows
# through real X input.

main_title='指速計'

work=
xvfb_pid=
openbox_pid=
game_pid=
# The process that owns the game's windows: the game itself, or the child of a tracer.
window_pid=
game_dir=
main_window=
passes=0
failures=0
# Commands run on exit once the processes are stopped, before the work folder goes.
cleanup_steps=()
# Set when E2E_KEEP=1 and a case failed: the work folder stays for a look.
keep_work=

pass() {
    echo "PASS: $*"
    passes=$((passes + 1))
}
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
skip() { echo "SKIP: $*"; }

# Ends the script with its one summary line, the counts of its PASS and FAIL lines; the
# status is non-zero when any check failed.
e2e_finish() {
    if ((cases_offered > 0 && cases_run == 0)); then
        fail "no case matches E2E_CASES='${E2E_CASES:-}'"
    fi
    echo "$passes passed, $failures failed"
    exit $((failures > 0))
}

# Fails with the message given and ends the script: what follows cannot run.
e2e_abort() {
    fail "$*"
    e2e_finish
}

# ---------------------------------------------------------------- time

# Sets variable $1 to the moment $2 seconds (a fraction allowed) from now, in microseconds
# since the epoch. Waits measure time rather than count turns, so a slow turn cannot
# stretch them far past what they promise.
deadline_in() {
    local whole=${2%.*} fraction=0
    [[ $2 == *.* ]] && fraction=${2#*.}000000
    printf -v "$1" '%d' $((${EPOCHREALTIME/[.,]/} + ${whole:-0} * 1000000 + 10#${fraction:0:6}))
}

# True while the moment $1 (from deadline_in) is still ahead.
in_time() { ((${EPOCHREALTIME/[.,]/} < $1)); }

# Prints the seconds left until the moment $1, with a fraction; 0 once it has passed.
seconds_left() {
    local left=$(($1 - ${EPOCHREALTIME/[.,]/}))
    ((left > 0)) || left=0
    printf '%d.%06d\n' $((left / 1000000)) $((left % 1000000))
}

# Runs the command that follows every 0.1 s until it succeeds, for up to $1 seconds.
wait_until() {
    local seconds=$1 deadline
    shift
    deadline_in deadline "$seconds"
    until "$@"; do
        in_time "$deadline" || return 1
        sleep 0.1
    done
}

# Checks the executable argument and the tools, creates $work and arranges the cleanup.
# Usage: e2e_begin <script name> <executable> [tool...]
e2e_begin() {
    local script=$1
    exe=${2:-}
    if [[ -z $exe ]]; then
        echo "usage: $script <yubisokukei executable>" >&2
        exit 1
    fi
    if [[ ! -x $exe ]]; then
        e2e_abort "no executable at $exe"
    fi
    shift 2
    e2e_prepare "$@"
}

# Checks the display tools and any given as arguments, creates $work and arranges the
# cleanup; for a script that finds its executable later.
e2e_prepare() {
    local tool
    for tool in Xvfb openbox xdotool wmctrl xprop xwininfo "$@"; do
        if ! command -v "$tool" >/dev/null; then
            e2e_abort "$tool is not installed"
        fi
    done
    work=$(mktemp -d)
    trap e2e_cleanup EXIT
    trap 'exit 130' INT TERM
}

e2e_cleanup() {
    [[ -n $game_pid ]] && kill "$game_pid" 2>/dev/null
    [[ -n $window_pid && $window_pid != "$game_pid" ]] && kill "$window_pid" 2>/dev/null
    [[ -n $openbox_pid ]] && kill "$openbox_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    local step
    for step in "${cleanup_steps[@]}"; do
        eval "$step"
    done
    [[ -n $keep_work ]] && return
    # Folders made read-only by a test would stop an unprivileged rm.
    chmod -R u+rwX "$work" 2>/dev/null
    rm -rf "$work"
}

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

# Makes $1 a folder holding a copy of the game and points $game_dir at it.
new_game_dir() {
    game_dir=$1
    mkdir -p "$game_dir"
    cp "$exe" "$game_dir/yubisokukei"
}

# Starts the game in $game_dir, through the command given as arguments if any
# (setpriv, strace, ...), which must end by running the game.
start_game() {
    main_window=
    (cd "$game_dir" && exec "$@" ./yubisokukei) >"$work/game.log" 2>&1 &
    game_pid=$!
    window_pid=$game_pid
}

# For a game started under a tracer: points window_pid at the tracer's child once that
# child runs the game (the tracer forks short-lived probes of its own first), within 5 s.
follow_traced_child() {
    wait_until 5 traced_child_found
}

traced_child_found() {
    local child
    for child in $(cat /proc/"$game_pid"/task/*/children 2>/dev/null); do
        if [[ $(readlink /proc/"$child"/exe 2>/dev/null) == */yubisokukei ]]; then
            window_pid=$child
            return 0
        fi
    done
    return 1
}

# Checks the game runs as the user the launch command (the arguments) asked for: uid 65534
# after setpriv, the caller otherwise.
expect_game_user() {
    local want uid
    want=$(id -u)
    [[ ${1:-} == setpriv ]] && want=65534
    uid=$(stat -c %u /proc/"$window_pid" 2>/dev/null)
    if [[ $uid == "$want" ]]; then
        [[ $want != "$(id -u)" ]] && pass "the game runs as uid $uid"
    else
        fail "the game runs as uid \"$uid\", not $want"
    fi
    return 0
}

game_running() {
    [[ -n $game_pid ]] && kill -0 "$game_pid" 2>/dev/null
}

# Visible windows of the game whose title matches the regex exactly; ids, one a line.
windows_named() {
    [[ -n $window_pid ]] || return 0
    xdotool search --all --onlyvisible --pid "$window_pid" --name "^$1\$" 2>/dev/null
}

# Visible windows of the game other than the main window: boxes, menus, the master.
other_windows() {
    windows_named '.*' | grep -vx "${main_window:-none}"
}

# Prints the titles of the windows other_windows lists, for a failure report.
describe_windows() {
    local id
    for id in $(other_windows); do
        echo "open window: \"$(xdotool getwindowname "$id" 2>/dev/null)\""
    done
}

# Prints the id of the first visible window titled $1 within $2 seconds (10 by default);
# fails at once when the game has ended.
wait_window() {
    local title=$1 seconds=${2:-10} id deadline
    deadline_in deadline "$seconds"
    while :; do
        id=$(windows_named "$title" | head -n1)
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        game_running || return 1
        in_time "$deadline" || return 1
        sleep 0.1
    done
}

window_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
window_hidden() { ! window_viewable "$1"; }

# Waits up to $2 seconds (5 by default) for window $1 to be gone from the screen.
wait_window_gone() {
    wait_until "${2:-5}" window_hidden "$1"
}

# Waits up to $1 seconds for the game to end and sets exit_status. Any window titled $2
# (a regex) other than the main window seen meanwhile sets seen_unwanted.
exit_status=
seen_unwanted=
wait_exit() {
    local seconds=$1 watch=${2:-} deadline
    deadline_in deadline "$seconds"
    exit_status=
    seen_unwanted=
    while :; do
        if ! game_running; then
            wait "$game_pid"
            exit_status=$?
            game_pid=
            window_pid=
            return 0
        fi
        if [[ -n $watch ]] && [[ -n $(windows_named "$watch" | grep -vx "${main_window:-none}") ]]; then
            seen_unwanted=yes
        fi
        in_time "$deadline" || return 1
        sleep 0.1
    done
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

# Waits for the box titled $1 to appear and hold the keyboard focus; sets box_id to it.
box_id=
focus_box() {
    local title=$1
    box_id=
    if ! box_id=$(wait_window "$title" 10); then
        fail "no box titled \"$title\" appeared"
        return 1
    fi
    if ! wait_focus "$box_id"; then
        fail "the box \"$title\" never got the keyboard focus"
        return 1
    fi
}

# Answers the box titled $1 with key $2 once it has the keyboard focus.
# Keys go through XTEST to the focused window only: a key aimed at a window by id falls
# back to a synthetic release that fails once the box is gone, leaving the key held down.
answer_box() {
    local title=$1 key=$2 id
    focus_box "$title" || return 1
    id=$box_id
    xdotool key "$key"
    if ! wait_window_gone "$id" 5; then
        fail "the box \"$title\" stayed open after $key"
        return 1
    fi
    pass "box \"$title\" appeared and was answered with $key"
}

# Expects the box titled $1 to show each of the other arguments in its text, read as a
# user would copy it: Ctrl+C on a box puts its title and text on the clipboard.
expect_box_says() {
    local title=$1 text want
    shift
    focus_box "$title" || return 1
    xdotool key ctrl+c
    sleep 0.3
    text=$(timeout 5 xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null)
    for want in "$@"; do
        if [[ $text == *"$want"* ]]; then
            pass "box \"$title\" says \"$want\""
        else
            fail "box \"$title\" does not say \"$want\"; it reads: $(tr '\n' ' ' <<<"$text")"
            return 1
        fi
    done
}

# Tries to leave the Yes/No box titled $1 without answering it, by Escape and by a close
# request through the window manager, and expects it to stay open each time.
expect_question_stays() {
    local title=$1 id
    focus_box "$title" || return 1
    id=$box_id
    xdotool key Escape
    wmctrl -i -c "$id"
    sleep 1
    if window_viewable "$id"; then
        pass "box \"$title\" stayed open through Escape and the window manager's close"
    else
        fail "box \"$title\" was dismissed by Escape or the window manager's close"
        return 1
    fi
}

button_x=
button_y=
menubar_height=

# Waits for the main window and works out where the button is: the client area under
# the menu bar is 110 px high and the button's centre sits 52 px into it.
find_main_window() {
    if ! main_window=$(wait_window "$main_title" 10); then
        fail "the main window \"$main_title\" did not appear within 10 s"
        main_window=
        return 1
    fi
    local height
    height=$(xwininfo -id "$main_window" | sed -n 's/^ *Height: *//p')
    menubar_height=$((height - 110))
    button_x=56
    button_y=$((menubar_height + 52))
    pass "main window \"$main_title\" appeared (height $height, menu bar $menubar_height)"
}

click_button() {
    local times=$1
    xdotool mousemove --window "$main_window" "$button_x" "$button_y" \
        click --repeat "$times" --delay 30 1
}

close_main_window() {
    wmctrl -i -c "$main_window"
}

# Expects the game to end within a few seconds with status 0 and no window titled $1
# (a regex; '.+' stands for any box).
expect_clean_exit() {
    local unwanted=${1:-}
    if ! wait_exit 10 "$unwanted"; then
        fail "the game was still running 10 s after leaving"
        return 1
    fi
    if [[ $exit_status == 0 ]]; then
        pass "the game exited with status 0"
    else
        fail "the game exited with status $exit_status"
    fi
    if [[ -n $unwanted ]]; then
        local shown="box \"$unwanted\""
        [[ $unwanted == '.+' ]] && shown='box of any kind'
        if [[ -n $seen_unwanted ]]; then
            fail "a $shown appeared while leaving"
        else
            pass "no $shown appeared"
        fi
    fi
}

# Ends a scenario that went wrong so the next one starts from a clean slate.
abandon_game() {
    if game_running; then
        kill "$game_pid" 2>/dev/null
        [[ $window_pid != "$game_pid" ]] && kill "$window_pid" 2>/dev/null
        wait "$game_pid" 2>/dev/null
    fi
    game_pid=
    window_pid=
}

# Prints the id of the game's open drop-down menu, if any. A menu shown a second time
# carries the type NORMAL, so being override-redirect also counts.
open_popup() {
    local id
    for id in $(xdotool search --all --onlyvisible --pid "$window_pid" --name '' 2>/dev/null); do
        if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q 'POPUP_MENU' ||
            xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: yes'; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

# Prints the id of the game's drop-down menu once one is open, within 5 s.
wait_popup() {
    wait_until 5 open_popup
}

# Chooses item $1 (1 = 記録の保存, 2 = 記録のクリア) of the ファイル menu with the keyboard:
# F10 opens the menu with nothing selected, each Down moves one item.
choose_file_item() {
    local item=$1 popup
    if ! wait_focus "$main_window"; then
        fail "the main window never got the keyboard focus"
        return 1
    fi
    press_keys F10
    if ! popup=$(wait_popup); then
        fail "F10 opened no menu"
        return 1
    fi
    local keys=() k
    for ((k = 0; k < item; k++)); do keys+=(Down); done
    xdotool key "${keys[@]}" Return
    wait_window_gone "$popup" 5 || fail "the ファイル menu stayed open"
}

# Chooses 名人の表示 (the second item of 表示) with the pointer and sets master_window to
# the master's window. 84 px lands on 表示 with the fonts here; the popup size check
# catches a miss.
master_window=
open_master_window() {
    master_window=
    xdotool mousemove --window "$main_window" 84 $((menubar_height / 2)) click 1
    local popup
    if ! popup=$(wait_popup); then
        fail "clicking the menu title 表示 opened no menu"
        return 1
    fi
    local WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$popup" | grep -E '^(WIDTH|HEIGHT)=')"
    # Two items, so the second is in the lower half; ファイル's menu would be far taller.
    if ((HEIGHT > 70)); then
        fail "the menu that opened ($WIDTH x $HEIGHT) is not the two-item 表示 menu"
        xdotool key Escape
        return 1
    fi
    xdotool mousemove --window "$popup" $((WIDTH / 2)) $((HEIGHT * 3 / 4)) click 1
    if ! master_window=$(wait_window '名人' 10); then
        fail "no window \"名人\" appeared after choosing 名人の表示"
        master_window=
        return 1
    fi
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

# ---------------------------------------------------------------- cases

# A case is a part of a script that starts from a clean slate under a name of its own.
# E2E_CASES=<regex> runs only the cases whose name it matches; E2E_KEEP=1 keeps the work
# folder and a screenshot of the display when a case fails.
cases_offered=0
cases_run=0
# The case's own folder, $work/<case name>, for the case to make.
case_dir=
# Commands that end every case once its game is stopped (unmounting, say).
case_teardown=()

# Runs the case named $1, described by $2, by the command that follows. A game it leaves
# running is a failure and is stopped; when the case failed, the game's output follows.
run_case() {
    # Named apart from anything a case may set: a case's plain assignments land in these.
    local case_name=$1 case_what=$2 case_failures=$failures case_step
    shift 2
    cases_offered=$((cases_offered + 1))
    [[ $case_name =~ ${E2E_CASES:-} ]] || return 0
    cases_run=$((cases_run + 1))
    echo "--- $case_name: $case_what"
    case_dir=$work/$case_name
    "$@"
    if game_running; then
        describe_windows
        fail "$case_name left the game running"
    fi
    ((failures > case_failures)) && keep_screenshot "$case_name"
    abandon_game
    for case_step in "${case_teardown[@]}"; do
        $case_step
    done
    if ((failures > case_failures)); then
        echo "game output:"
        cat "$work/game.log" 2>/dev/null
        keep_case_files "$case_name"
    fi
}

# With E2E_KEEP=1, keeps a screenshot of the display as failed case $1 left it.
keep_screenshot() {
    [[ ${E2E_KEEP:-} == 1 ]] || return 0
    local shot=$work/$1-display.png
    if on_screen import -window root "$shot" 2>/dev/null; then
        echo "kept: a screenshot of the display, $shot"
    else
        echo "kept: no screenshot (ImageMagick's import could not take one)"
    fi
}

# With E2E_KEEP=1, keeps the work folder, with failed case $1's folder and game output.
keep_case_files() {
    [[ ${E2E_KEEP:-} == 1 ]] || return 0
    keep_work=yes
    cp "$work/game.log" "$work/$1-game.log" 2>/dev/null
    echo "kept: the work folder $work: the case's folder $case_dir, the game's output $work/$1-game.log"
}

# Prints a line that changes whenever the file, folder or link at $1 does: kind, mode,
# owner, size, times, link target and content hash (or folder listing).
fingerprint() {
    local path=$1
    if [[ ! -e $path && ! -L $path ]]; then
        echo "<missing>"
        return
    fi
    stat -c '%F %a %u:%g %s %y %z' -- "$path"
    if [[ -L $path ]]; then
        echo "-> $(readlink -- "$path")"
        [[ -e $path ]] && echo "the link's target exists"
    elif [[ -d $path ]]; then
        ls -lA --time-style=full-iso -- "$path"
    elif [[ -r $path ]]; then
        sha256sum <"$path"
    else
        echo "<unreadable here>"
    fi
}

# Expects the first line of file $1 to read $2; $3 names the file for the report.
expect_file() {
    local path=$1 want=$2 what=$3 got="<missing>"
    [[ -f $path ]] && got=$(head -n1 "$path")
    if [[ $got == "$want" ]]; then
        pass "$what holds \"$want\""
    else
        fail "$what holds \"$got\", expected \"$want\""
    fi
}

# Milliseconds since the epoch.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
