#!/usr/bin/env bash
# Plays the real game for a long while on a virtual X display: 100 rounds of a measurement
# and of opening and closing the master's window, all through real X input. Afterwards the
# game must still run with no box left open, and its memory must not have crept up.
# Runs only with SOAK=1, being slow.
# Usage: soak.sh <path to the yubisokukei executable>

set -u

if [[ ${SOAK:-} != 1 ]]; then
    echo "SKIP: soak (set SOAK=1)"
    exit 0
fi

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin soak.sh "${1:-}"

rounds=100
warmup=10
# Kernel pages, so RSS moves in 4 KiB steps; a leak of a few hundred bytes a round over 90
# rounds stays under this, a leaked window or picture does not.
allowed_growth_kb=1024

start_display
new_game_dir "$work/game"
printf '3\n' >"$game_dir/kiroku.dat"

rss_kb() { awk '/^VmRSS:/ {print $2}' /proc/"$window_pid"/status 2>/dev/null; }

# The round's chatter goes to a log; only failures and the figures are shown.
log=$work/soak.log

# Taps 1 to 5 times, so the record rises from 3 to 5 early and then stays.
measure() {
    local taps=$1
    click_button "$taps"
    answer_box '終了' Return || return
    click_button 1
}

master_cycle() {
    open_master_window || return
    wmctrl -i -c "$master_window"
    if ! wait_window_gone "$master_window" 5; then
        fail "window \"名人\" stayed after a close request"
        return 1
    fi
}

start_game
find_main_window || exit 1

started=$(date +%s)
rss_after_warmup=
for ((round = 1; round <= rounds; round++)); do
    before_failures=$failures
    {
        measure $((1 + round % 5)) && master_cycle
    } >>"$log"
    if ((failures > before_failures)) || ! game_running; then
        grep '^FAIL' "$log" | tail -n 5
        describe_windows
        fail "round $round of $rounds went wrong"
        break
    fi
    if ((round == warmup)); then
        rss_after_warmup=$(rss_kb)
        echo "after $warmup rounds: VmRSS $rss_after_warmup kB"
    fi
    ((round % 25 == 0)) && echo "round $round of $rounds done"
done
elapsed=$(($(date +%s) - started))
echo "$((round - 1)) rounds in $elapsed s"

if game_running; then
    pass "the game is still running after the rounds"
else
    fail "the game is gone"
    exit 1
fi
# A box closes a moment after its answer; let the last one go before looking.
sleep 0.5
if [[ -z $(other_windows) ]]; then
    pass "no box or other window is left open"
else
    describe_windows
    fail "windows are left open"
fi

rss_end=$(rss_kb)
echo "at the end: VmRSS $rss_end kB"
if grep -qa '__asan_init' "$exe"; then
    # AddressSanitizer keeps freed memory in quarantine, so RSS climbs by design there.
    skip "the RSS growth check under AddressSanitizer"
elif [[ -n $rss_after_warmup && -n $rss_end ]]; then
    growth=$((rss_end - rss_after_warmup))
    echo "VmRSS growth: $growth kB over $((rounds - warmup)) rounds, $((growth / (rounds - warmup))) kB a round"
    if ((growth < allowed_growth_kb)); then
        pass "VmRSS grew by $growth kB from round $warmup to round $rounds (under $allowed_growth_kb kB)"
    else
        fail "VmRSS grew by $growth kB from round $warmup to round $rounds ($allowed_growth_kb kB allowed)"
    fi
else
    fail "VmRSS could not be read"
fi

# The record rose from 3 to 5: leaving asks, Yes saves.
close_main_window
answer_box '最高記録の保存' Return
expect_clean_exit
if [[ $(head -n1 "$game_dir/kiroku.dat") == 5 ]]; then
    pass "kiroku.dat holds 5"
else
    fail "kiroku.dat holds \"$(head -n1 "$game_dir/kiroku.dat")\", expected 5"
fi

if ((failures > 0)); then
    echo "game output:"
    cat "$work/game.log"
fi
e2e_finish
