#!/usr/bin/env bash
# Runs the built game on its own virtual X display under a real window manager and
# drives it with real pointer clicks and key presses.
# Usage: real_display.sh <path to the yubisokukei executable>

set -u

exe=${1:?usage: real_display.sh <yubisokukei executable>}
if [[ ! -x $exe ]]; then
    echo "FAIL: no executable at $exe"
    exit 1
fi
for tool in Xvfb openbox xdotool wmctrl xprop xwininfo import; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is not installed"
        exit 1
    fi
done

main_title='指速計'
screenshot="$PWD/e2e-main.png"

work=$(mktemp -d)
xvfb_pid=
openbox_pid=
game_pid=
failures=0

cleanup() {
    [[ -n $game_pid ]] && kill "$game_pid" 2>/dev/null
    [[ -n $openbox_pid ]] && kill "$openbox_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# ---------------------------------------------------------------- display

: >"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ ! -s $work/display ]]; then
    echo "FAIL: Xvfb did not start"
    cat "$work/xvfb.log"
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
export QT_ACCESSIBILITY=0
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY

openbox >"$work/openbox.log" 2>&1 &
openbox_pid=$!
for _ in $(seq 100); do
    wmctrl -m >/dev/null 2>&1 && break
    sleep 0.1
done
if ! wmctrl -m >/dev/null 2>&1; then
    echo "FAIL: openbox did not take over $DISPLAY"
    cat "$work/openbox.log"
    exit 1
fi
# A window mapped while openbox is still starting up can stay unmanaged and unmapped.
sleep 1
echo "display $DISPLAY, window manager $(wmctrl -m | sed -n 's/^Name: //p')"

# ---------------------------------------------------------------- helpers

game_dir="$work/game"
mkdir "$game_dir"
cp "$exe" "$game_dir/yubisokukei"

start_game() {
    (cd "$game_dir" && exec ./yubisokukei) >"$work/game.log" 2>&1 &
    game_pid=$!
}

game_running() {
    [[ -n $game_pid ]] && kill -0 "$game_pid" 2>/dev/null
}

# Visible windows of the game whose title matches the regex exactly; ids, one a line.
windows_named() {
    [[ -n $game_pid ]] || return 0
    xdotool search --all --onlyvisible --pid "$game_pid" --name "^$1\$" 2>/dev/null
}

# Prints the id of the first visible window titled $1 within $2 seconds.
wait_window() {
    local title=$1 seconds=${2:-10} id
    local tries=$((seconds * 10))
    for ((i = 0; i < tries; i++)); do
        id=$(windows_named "$title" | head -n1)
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        game_running || return 1
        sleep 0.1
    done
    return 1
}

wait_window_gone() {
    local id=$1 seconds=${2:-5}
    local tries=$((seconds * 10))
    for ((i = 0; i < tries; i++)); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' || return 0
        sleep 0.1
    done
    return 1
}

# Waits up to $1 seconds for the game to end and sets exit_status. Any box titled $2
# seen meanwhile sets seen_unwanted.
exit_status=
seen_unwanted=
wait_exit() {
    local seconds=$1 watch=${2:-}
    local tries=$((seconds * 10))
    exit_status=
    seen_unwanted=
    for ((i = 0; i < tries; i++)); do
        if ! game_running; then
            wait "$game_pid"
            exit_status=$?
            game_pid=
            return 0
        fi
        if [[ -n $watch ]] && [[ -n $(windows_named "$watch") ]]; then
            seen_unwanted=yes
        fi
        sleep 0.1
    done
    return 1
}

# Answers the box titled $1 with key $2 once it has the keyboard focus.
# Keys go through XTEST to the focused window only: a key aimed at a window by id falls
# back to a synthetic release that fails once the box is gone, leaving the key held down.
answer_box() {
    local title=$1 key=$2 id
    if ! id=$(wait_window "$title" 10); then
        fail "no box titled \"$title\" appeared"
        return 1
    fi
    local focused=
    for ((i = 0; i < 50; i++)); do
        if [[ $(xdotool getactivewindow 2>/dev/null) == "$id" ]]; then
            focused=yes
            break
        fi
        ((i % 10 == 9)) && xdotool windowactivate "$id" 2>/dev/null
        sleep 0.1
    done
    if [[ -z $focused ]]; then
        fail "the box \"$title\" never got the keyboard focus"
        return 1
    fi
    xdotool key "$key"
    if ! wait_window_gone "$id" 5; then
        fail "the box \"$title\" stayed open after $key"
        return 1
    fi
    pass "box \"$title\" appeared and was answered with $key"
}

main_window=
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

record() {
    if [[ -f $game_dir/kiroku.dat ]]; then
        head -n1 "$game_dir/kiroku.dat"
    else
        echo "<missing>"
    fi
}

expect_record() {
    local want=$1 got
    got=$(record)
    if [[ $got == "$want" ]]; then
        pass "kiroku.dat holds \"$want\""
    else
        fail "kiroku.dat holds \"$got\", expected \"$want\""
    fi
}

close_main_window() {
    wmctrl -i -c "$main_window"
}

# Expects the game to end within a few seconds with status 0 and no box titled $1.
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
        if [[ -n $seen_unwanted ]]; then
            fail "a box \"$unwanted\" appeared while leaving"
        else
            pass "no box \"$unwanted\" appeared"
        fi
    fi
}

# Ends a scenario that went wrong so the next one starts from a clean slate.
abandon_game() {
    if game_running; then
        kill "$game_pid" 2>/dev/null
        wait "$game_pid" 2>/dev/null
    fi
    game_pid=
}

# ---------------------------------------------------------------- scenarios

scenario_first_run() {
    echo "--- 1: first run without kiroku.dat, 3 taps, save on leaving"
    rm -f "$game_dir/kiroku.dat"
    start_game
    find_main_window || return
    if [[ -n $(windows_named '.+' | grep -vx "$main_window") ]]; then
        fail "a box appeared at start"
    fi

    local hints min max
    hints=$(xprop -id "$main_window" WM_NORMAL_HINTS)
    min=$(sed -n 's/.*minimum size: *//p' <<<"$hints")
    max=$(sed -n 's/.*maximum size: *//p' <<<"$hints")
    if [[ -n $min && $min == "$max" ]]; then
        pass "size hints fix the window at $min"
    else
        fail "size hints do not fix the window (min \"$min\", max \"$max\")"
    fi
    local before after
    before=$(xwininfo -id "$main_window" | sed -n 's/^ *-geometry *\([0-9]*x[0-9]*\).*/\1/p')
    xdotool windowsize "$main_window" 400 400
    sleep 1
    after=$(xwininfo -id "$main_window" | sed -n 's/^ *-geometry *\([0-9]*x[0-9]*\).*/\1/p')
    if [[ $before == "$after" ]]; then
        pass "a resize request left the window at $after"
    else
        fail "a resize request changed the window from $before to $after"
    fi

    click_button 3
    answer_box '終了' Return || return
    if wait_window 'すごい！' 1 >/dev/null; then
        fail "a box \"すごい！\" appeared for 3 taps"
        return
    fi
    close_main_window
    answer_box '最高記録の保存' Return || return
    expect_clean_exit
    expect_record 3
}

scenario_master_tie() {
    echo "--- 2: 16 taps, answer No to saving on leaving"
    start_game
    find_main_window || return
    if [[ -n $(windows_named '.+' | grep -vx "$main_window") ]]; then
        fail "a box appeared at start"
    fi
    click_button 16
    answer_box '終了' Return || return
    answer_box 'すごい！' Return || return
    import -window root "$screenshot" 2>/dev/null &&
        echo "screenshot: $screenshot"
    close_main_window
    # Escape picks No on a Yes/No box whatever the language of the captions.
    answer_box '最高記録の保存' Escape || return
    expect_clean_exit
    expect_record 3
}

scenario_nothing_changed() {
    echo "--- 3: leaving with nothing changed"
    start_game
    find_main_window || return
    close_main_window
    expect_clean_exit '最高記録の保存'
    expect_record 3
}

scenario_bad_record() {
    echo "--- 4: kiroku.dat that is not a number"
    printf 'abc\n' >"$game_dir/kiroku.dat"
    start_game
    find_main_window || return
    click_button 2
    answer_box '終了' Return || return
    answer_box 'エラー' Return || return
    expect_clean_exit '最高記録の保存'
    expect_record abc
}

# Prints the id of the game's open drop-down menu, if any.
open_popup() {
    local id
    for id in $(xdotool search --all --onlyvisible --pid "$game_pid" --name '' 2>/dev/null); do
        if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q 'POPUP_MENU'; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

scenario_master_window() {
    echo "--- 5: the master window through the 表示 menu"
    printf '3\n' >"$game_dir/kiroku.dat"
    start_game
    find_main_window || return
    # 84 px lands on 表示 with the fonts here; the popup size check below catches a miss.
    xdotool mousemove --window "$main_window" 84 $((menubar_height / 2)) click 1
    local popup=
    for ((i = 0; i < 50; i++)); do
        popup=$(open_popup) && break
        sleep 0.1
    done
    if [[ -z $popup ]]; then
        fail "clicking the menu title 表示 opened no menu"
        return
    fi
    local height width
    eval "$(xdotool getwindowgeometry --shell "$popup" | grep -E '^(WIDTH|HEIGHT)=')"
    width=$WIDTH
    height=$HEIGHT
    # Two items, so the second is in the lower half; ファイル's menu would be far taller.
    if ((height > 70)); then
        fail "the menu that opened ($width x $height) is not the two-item 表示 menu"
        xdotool key Escape
        return
    fi
    pass "the 表示 menu opened"
    xdotool mousemove --window "$popup" $((width / 2)) $((height * 3 / 4)) click 1

    local master
    if ! master=$(wait_window '名人' 10); then
        fail "no window \"名人\" appeared after choosing 名人の表示"
        return
    fi
    pass "window \"名人\" appeared"
    wmctrl -i -c "$master"
    if wait_window_gone "$master" 5; then
        pass "window \"名人\" closed through the window manager"
    else
        fail "window \"名人\" stayed after a close request"
    fi
    sleep 1
    if game_running && [[ -n $(windows_named "$main_title") ]]; then
        pass "the main window and the game are still there"
    else
        fail "closing \"名人\" took the main window or the game with it"
        return
    fi
    close_main_window
    expect_clean_exit '最高記録の保存'
    expect_record 3
}

for scenario in scenario_first_run scenario_master_tie scenario_nothing_changed \
    scenario_bad_record scenario_master_window; do
    before=$failures
    "$scenario"
    if game_running; then
        fail "$scenario left the game running"
    fi
    abandon_game
    if ((failures > before)); then
        echo "game output:"
        cat "$work/game.log"
    fi
done

if ((failures > 0)); then
    echo "FAIL: $failures check(s) failed"
    exit 1
fi
echo "PASS: all scenarios"
