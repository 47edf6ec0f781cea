#!/usr/bin/env bash
# Starts the real game beside hostile "kiroku.dat" files on a virtual X display and plays it
# with real input: records that cannot be read count as 0, texts that are not numbers end a
# measurement in the error box, nothing crashes and the file is never touched.
# Usage: hostile_files.sh <path to the yubisokukei executable>

set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin hostile_files.sh "${1:-}" python3 setpriv sha256sum

start_display
# The unprivileged runs must reach their folders inside $work.
chmod 711 "$work"

# Root reads every file, so the unreadable record needs a run as another user.
set_up_player

# ---------------------------------------------------------------- the hostile records

make_long_line() { head -c $((20 * 1024 * 1024)) /dev/zero | tr '\0' '9' >"$1" && echo >>"$1"; }

# Xorshift64 from a fixed seed, top byte of each step, so every run gets the same bytes.
# With this seed the first line (up to the first LF or CR) is 80 bytes, 43 of them above
# 0x7f and no NUL: short enough to be read and shown, and plainly not a number.
make_binary() {
    python3 - "$1" <<'EOF'
import sys
x, mask, out = 88172645463325252, (1 << 64) - 1, bytearray()
for _ in range(65536):
    x ^= (x << 13) & mask
    x ^= x >> 7
    x ^= (x << 17) & mask
    out.append(x >> 56)
open(sys.argv[1], "wb").write(out)
EOF
}
make_invalid_utf8() { printf '1\xff\xfe2\xc3\x28\n' >"$1"; }
make_nul() { printf '1\0002\n' >"$1"; }
make_inf() { printf 'inf\n' >"$1"; }
make_nan() { printf 'nan\n' >"$1"; }
make_1e400() { printf '1e400\n' >"$1"; }
make_folder() {
    mkdir "$1"
    printf '5\n' >"$1/inside.txt"
}
make_unreadable() {
    printf '12\n' >"$1"
    chmod 000 "$1"
}
make_dangling() { ln -s missing-record.dat "$1"; }

first_line_length() {
    LC_ALL=C awk 'BEGIN { RS = "[\n\r]" } { print length($0); exit }' "$1"
}

# ---------------------------------------------------------------- one run

# Starts the game beside a record of kind $1 in the case's folder and checks the window
# comes up quickly with no box. Sets record_path and before.
record_path=
before=
launch() {
    local kind=$1
    new_game_dir "$case_dir"
    record_path=$game_dir/kiroku.dat
    "make_$kind" "$record_path"
    local prefix=()
    if [[ $kind == unreadable ]]; then
        give_to_player "$game_dir"
        prefix=("${as_player[@]}")
        if "${prefix[@]}" head -c1 "$record_path" >/dev/null 2>&1; then
            fail "the game's user can read the unreadable record after all"
        fi
    fi
    before=$(fingerprint "$record_path")

    local t0 t1
    t0=$(now_ms)
    start_game "${prefix[@]}"
    find_main_window || return 1
    t1=$(now_ms)
    expect_game_user "${prefix[@]}"
    if ((t1 - t0 <= 2000)); then
        pass "the main window appeared $((t1 - t0)) ms after the launch"
    else
        fail "the main window took $((t1 - t0)) ms to appear, more than 2 s"
    fi
    if [[ -n $(other_windows) ]]; then
        fail "a box appeared at start"
    fi
}

expect_untouched() {
    local after
    after=$(fingerprint "$record_path")
    if [[ $after == "$before" ]]; then
        pass "kiroku.dat is unchanged"
    else
        fail "kiroku.dat changed"
        diff <(echo "$before") <(echo "$after")
    fi
}

# A record that cannot be read counts as 0: leaving at once asks nothing.
leave_untouched() {
    local kind=$1
    launch "$kind" || return
    close_main_window
    expect_clean_exit '.+'
    expect_untouched
}

# Counting as 0, two taps are a new record: no error, and leaving asks to save (No).
measure_as_zero() {
    local kind=$1
    launch "$kind" || return
    click_button 2
    answer_box '終了' Return || return
    if wait_window 'エラー' 1 >/dev/null; then
        fail "an \"エラー\" box appeared for a record that counts as 0"
        return
    fi
    close_main_window
    # N, the accelerator of いいえ, answers No.
    answer_box '最高記録の保存' n || return
    expect_clean_exit
    expect_untouched
}

# A text that is not a number is shown as read and reported at the end of a measurement.
measure_not_a_number() {
    local kind=$1
    launch "$kind" || return
    click_button 2
    answer_box '終了' Return || return
    answer_box 'エラー' Return || return
    expect_clean_exit '最高記録の保存'
    expect_untouched
}

# ---------------------------------------------------------------- the cases

# The binary record's bytes are what the cases below take them to be.
check_binary_record() {
    local record=$work/binary-check length
    make_binary "$record"
    length=$(first_line_length "$record")
    if ((length > 0 && length < 4096)); then
        pass "the binary record's first line is $length bytes"
    else
        fail "the binary record's first line is $length bytes, not between 1 and 4095"
    fi
}

run_case binary_first_line "the binary record's first line" check_binary_record
for kind in long_line folder unreadable dangling; do
    run_case "$kind-leave" "$kind: leaving at once" leave_untouched "$kind"
    run_case "$kind-measure" "$kind: two taps raise a record of 0" measure_as_zero "$kind"
done
for kind in binary invalid_utf8 nul inf nan 1e400; do
    run_case "$kind-error" "$kind: a measurement ends in the error box" measure_not_a_number "$kind"
done

e2e_finish
