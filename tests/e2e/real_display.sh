#!/usr/bin/env bash
# Runs the built game on its own virtual X display under a real window manager and
# drives it with real pointer clicks and key presses.
# Usage: real_display.sh <path to the yubisokukei executable>

set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin real_display.sh "${1:-}" import

screenshot="$PWD/e2e-main.png"

start_display

new_game_dir "$work/game"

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
    echo "--- 2: 16 taps, the save question outlasts Escape and a close, then No"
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
    # Only its buttons answer the question: a reflexive Escape must not drop the record.
    expect_question_stays '最高記録の保存' || return
    # N, the accelerator of いいえ, answers No.
    answer_box '最高記録の保存' n || return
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

scenario_master_window() {
    echo "--- 5: the master window through the 表示 menu"
    printf '3\n' >"$game_dir/kiroku.dat"
    start_game
    find_main_window || return
    open_master_window || return
    pass "the 表示 menu opened"
    local master=$master_window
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

scenario_posix_locale() {
    echo "--- 6: started in the POSIX locale, as by a login that sets none"
    # xdotool finds windows by WM_NAME, the title older window managers and task bars read;
    # the game's own UTF-8 must not reach it as mojibake whatever the locale.
    start_game env -u LANG -u LANGUAGE LC_ALL=POSIX
    find_main_window || return
    # 5 beats the 3 saved before, so leaving asks.
    click_button 5
    answer_box '終了' Return || return
    close_main_window
    answer_box '最高記録の保存' n || return
    expect_clean_exit
    expect_record 3
}

for scenario in scenario_first_run scenario_master_tie scenario_nothing_changed \
    scenario_bad_record scenario_master_window scenario_posix_locale; do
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

e2e_finish
