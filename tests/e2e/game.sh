# The game on the display: finding its windows, answering its boxes, its menus, and how it
# ends. Sourced through lib.sh.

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
