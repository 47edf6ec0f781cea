#!/usr/bin/env bash
# Plays a whole game on a real X display with the keyboard alone: taps with Space, the
# boxes answered with Enter, the record saved and the game left through the menus.
# Usage: keyboard.sh <path to the yubisokukei executable>
set -u
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin keyboard.sh "${1:-}"
start_display

new_game_dir "$work/game"
start_game
find_main_window || exit 1
wait_focus "$main_window" && pass "the main window has the keyboard" ||
    fail "the main window never took the keyboard"

# Sixteen taps of the space bar tie the master.
for _ in $(seq 16); do xdotool key space; done
answer_box '終了' Return
answer_box 'すごい！' Return
wait_focus "$main_window" || fail "the keyboard did not come back to the main window"

# F10, then Down to the first item of the file menu, and Enter saves.
press_keys F10 Down Return
answer_box '保存完了' Return
[[ $(head -n1 "$game_dir/kiroku.dat" 2>/dev/null) == 16 ]] && pass "the record 16 is saved" ||
    fail "kiroku.dat holds '$(cat "$game_dir/kiroku.dat" 2>/dev/null)'"

# Space on the retry button clears the count. Then Alt takes the menu bar, Down opens ファイル
# at its first item, and two more reach 終了 past the separator.
wait_focus "$main_window"
xdotool key space
xdotool key alt
sleep 0.2
xdotool key Down Down Down Return
expect_clean_exit '.+'
e2e_finish
