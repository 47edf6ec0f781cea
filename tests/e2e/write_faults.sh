#!/usr/bin/env bash
# Saves, clears and leaves-with-saving in the real game on a virtual X display while writing
# the record cannot succeed: a read-only folder, a read-only record, a full disk (a full
# tmpfs, and ENOSPC injected by strace where the file is created and where it is flushed), a
# folder that cannot be synced (EIO injected by strace) and a folder named kiroku.dat. Each
# time an "エラー" box must say so and the game must carry on; the old record must stay byte
# for byte, except where the folder's sync fails after the new file took its name.
# Usage: write_faults.sh <path to the yubisokukei executable>

set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin write_faults.sh "${1:-}" strace setpriv sha256sum xclip

start_display
# The unprivileged runs must reach their folders inside $work.
chmod 711 "$work"

is_root=
[[ $(id -u) == 0 ]] && is_root=yes

# Root writes into read-only folders, so those faults need a run as another user.
set_up_player

mounted=()
unmount_all() {
    local m
    for m in "${mounted[@]}"; do
        umount "$m" 2>/dev/null
    done
    mounted=()
}
cleanup_steps+=(unmount_all)
case_teardown+=(unmount_all)

# ---------------------------------------------------------------- the faults

# Each prepares $game_dir with the game and a record of 2, sets launch_prefix to what the
# game runs under, trace_log when strace injects the fault, and expected_reason to what
# the error box must give as the cause. Status 2 means "cannot be set up here".
launch_prefix=()
trace_log=
expected_reason=
# Where the failed save was aimed; the error box names it.
record_home=

# A shared install: the game's folder and its shipped record belong to someone else, so the
# record goes to the player's data folder, which is read-only too. The player may write
# neither the folder nor the record, whoever runs the test: a record they could write would
# be rewritten in place.
fault_readonly_folder() {
    new_game_dir "$1"
    printf '2\n' >"$1/kiroku.dat"
    chmod 0444 "$1/kiroku.dat"
    chmod 0555 "$1"
    local data=$work/data-${1##*/}
    mkdir -p "$data/yubisokukei"
    give_to_player "$data"
    chmod 0555 "$data/yubisokukei"
    record_home=$data/yubisokukei/kiroku.dat
    expected_reason='このフォルダーに書き込む権限がありません。'
    launch_prefix=("${as_player[@]}" env XDG_DATA_HOME="$data")
    if "${launch_prefix[@]}" sh -c ': >"$1/probe"' sh "$data/yubisokukei" 2>/dev/null; then
        rm -f "$data/yubisokukei/probe"
        fail "the data folder is writable after all"
        return 1
    fi
}

# The player's own record, made read-only, in a folder they may write: replacing it would
# take no more than the folder, but a read-only record is one the player meant to keep.
# Root may write it anyway, so root runs the game as another user.
fault_readonly_record() {
    new_game_dir "$1"
    printf '2\n' >"$1/kiroku.dat"
    give_to_player "$1"
    chmod 0444 "$1/kiroku.dat"
    expected_reason='記録ファイルが書き込み禁止になっています。'
    launch_prefix=("${as_player[@]}")
    if "${launch_prefix[@]}" sh -c ': >>"$1"' sh "$1/kiroku.dat" 2>/dev/null; then
        fail "the read-only record is writable after all"
        return 1
    fi
}

# A real full disk: a small tmpfs holding the game and its record, filled to the last block.
fault_full_tmpfs() {
    if [[ -z $is_root ]]; then
        skip "a full tmpfs needs root to mount it"
        return 2
    fi
    mkdir -p "$1"
    local size=$(($(stat -c %s "$exe") + 256 * 1024))
    if ! mount -t tmpfs -o "size=$size,mode=0755" tmpfs "$1" 2>"$work/mount.log"; then
        skip "tmpfs cannot be mounted here: $(cat "$work/mount.log")"
        return 2
    fi
    mounted+=("$1")
    new_game_dir "$1"
    printf '2\n' >"$1/kiroku.dat"
    cat /dev/zero >"$1/filler" 2>/dev/null
    if printf 'x' >"$1/probe" 2>/dev/null; then
        fail "the tmpfs still had room after filling it"
        return 1
    fi
    rm -f "$1/probe"
    expected_reason='ディスクの空き容量が足りません。'
}

# Prepares $1 with the game and a record of 2, run under strace, which injects the fault
# its other arguments name; the error box must give $2 as the cause.
strace_fault() {
    new_game_dir "$1"
    printf '2\n' >"$1/kiroku.dat"
    trace_log=$work/trace-${1##*/}
    launch_prefix=(strace -f --seccomp-bpf -qq -o "$trace_log" "${@:3}")
    expected_reason=$2
}

# ENOSPC where the temporary file is created in the game's folder (an O_TMPFILE open of
# the folder itself; -P keeps the injection to that path).
fault_enospc_create() {
    strace_fault "$1" 'ディスクの空き容量が足りません。' \
        -P "$1" -e trace=openat -e inject=openat:error=ENOSPC
}

# ENOSPC when the written record is flushed to the disk, its file's sync the first to fail.
fault_enospc_sync() {
    strace_fault "$1" 'ディスクの空き容量が足りません。' \
        -e trace=fsync,fdatasync -e inject=fsync,fdatasync:error=ENOSPC
}

# EIO when the folder is synced after the new file took the record's name: the disk may
# still bring the old record back, so the save has failed (-P keeps the injection to the
# folder's own descriptor). The record then holds what was written.
fault_folder_sync() {
    strace_fault "$1" 'ディスクの読み書きに失敗しました。' \
        -P "$1" -e trace=fsync -e inject=fsync:error=EIO
    after_rename=yes
}

# A first save into the player's data folder, $2 below a folder that exists, whose first new
# folder's name cannot be synced (EIO injected on the sync of the folder that exists): the
# save fails, and the folders made for it go again so that the next save makes and syncs
# them anew.
new_folder_sync_fault() {
    new_game_dir "$1"
    printf '2\n' >"$1/kiroku.dat"
    chmod 0444 "$1/kiroku.dat"
    chmod 0555 "$1"
    local data=$work/data-${1##*/} below=$2/yubisokukei
    mkdir "$data"
    give_to_player "$data"
    record_home=$data$below/kiroku.dat
    below=${below#/}
    made_folder=$data/${below%%/*}
    # strace runs as the player, who must be able to write its log.
    trace_log=$data.trace
    install -m 0666 /dev/null "$trace_log"
    launch_prefix=("${as_player[@]}" env XDG_DATA_HOME="$data$2"
        strace -f --seccomp-bpf -qq -o "$trace_log" -P "$data" -e trace=fsync
        -e inject=fsync:error=EIO)
    expected_reason='ディスクの読み書きに失敗しました。'
}

fault_new_folder_sync() {
    new_folder_sync_fault "$1" ''
}

# A fresh account, without ~/.local/share: the folders made go innermost first, as a folder
# that still holds another cannot go, and none of them may stay.
fault_new_folders_sync() {
    new_folder_sync_fault "$1" /.local/share
}

fault_folder() {
    new_game_dir "$1"
    mkdir "$1/kiroku.dat"
    printf '2\n' >"$1/kiroku.dat/inside.txt"
    expected_reason='同じ名前のフォルダーがあります。'
}

# ---------------------------------------------------------------- the actions

record_path=
before=
home_before=
# Set by a fault that strikes after the new file has taken the record's name.
after_rename=
# What the action writes as the record.
written=
# A folder the failed save made and must have taken away again.
made_folder=

expect_untouched() {
    local after
    if [[ $record_home != "$record_path" && $(fingerprint "$record_home") != "$home_before" ]]; then
        fail "the player's own record file changed"
    fi
    if [[ -n $after_rename ]]; then
        after=$(head -n1 "$record_path" 2>/dev/null)
        if [[ $after == "$written" ]]; then
            pass "kiroku.dat holds the record written before the failure, \"$written\""
        else
            fail "kiroku.dat holds \"$after\", not the record written, \"$written\""
        fi
        return
    fi
    after=$(fingerprint "$record_path")
    if [[ $after == "$before" ]]; then
        pass "kiroku.dat is unchanged"
    else
        fail "kiroku.dat changed"
        diff <(echo "$before") <(echo "$after")
    fi
}

expect_still_running() {
    # A refused close or a failed save leaves nothing to wait for; give a stray exit time.
    sleep 0.5
    if game_running && windows_named "$main_title" | grep -qx "$main_window"; then
        pass "the game is still running with its main window"
    else
        fail "the game or its main window is gone after the error"
        return 1
    fi
    if [[ -n $(other_windows) ]]; then
        fail "a window besides the main window is still open"
    fi
}

# The error box names the record's full path and the cause in Japanese; it is read through
# the clipboard, where Ctrl+C on a box puts its text.
answer_error_box() {
    if [[ -z $expected_reason ]]; then
        fail "the fault names no cause to expect"
        return 1
    fi
    expect_box_says 'エラー' "$record_home" "$expected_reason" || return
    answer_box 'エラー' Return
}

action_save() {
    written=2
    choose_file_item 1 || return
    answer_error_box || return
    expect_still_running || return
    expect_untouched
    # Nothing was changed, so leaving asks nothing.
    close_main_window
    expect_clean_exit '.+'
}

action_clear() {
    written=0
    choose_file_item 2 || return
    answer_box '最高記録のクリア' Return || return
    answer_error_box || return
    expect_still_running || return
    expect_untouched
    # The shown record stays as it was, so leaving asks nothing.
    close_main_window
    expect_clean_exit '.+'
}

action_leave() {
    written=5
    click_button 5
    answer_box '終了' Return || return
    close_main_window
    answer_box '最高記録の保存' Return || return
    answer_error_box || return
    expect_still_running || return
    expect_untouched
    close_main_window
    # N, the accelerator of いいえ, answers No.
    answer_box '最高記録の保存' n || return
    expect_clean_exit
}

run() {
    local fault=$1 action=$2 status
    launch_prefix=()
    trace_log=
    after_rename=
    made_folder=
    expected_reason=
    local dir=$case_dir
    record_home=$dir/kiroku.dat
    "fault_$fault" "$dir"
    status=$?
    ((status == 2)) && return
    ((status == 0)) || return
    record_path=$dir/kiroku.dat
    before=$(fingerprint "$record_path")
    home_before=$(fingerprint "$record_home")

    start_game "${launch_prefix[@]}"
    if [[ -n $trace_log ]] && ! follow_traced_child; then
        fail "the game never started under strace"
        return
    fi
    find_main_window || return
    expect_game_user "${launch_prefix[@]}"
    "action_$action"
    if [[ -n $trace_log ]]; then
        if grep -q 'INJECTED' "$trace_log"; then
            pass "strace injected the fault: $(grep -m1 'INJECTED' "$trace_log" | sed 's/^[0-9]* *//' | cut -c1-120)"
        else
            fail "strace injected nothing"
        fi
    fi
    expect_untouched
    if [[ -n $made_folder ]]; then
        if [[ -e $made_folder ]]; then
            fail "the folder made for the failed save is still there:" $(find "$made_folder")
        else
            pass "the folder made for the failed save is gone again"
        fi
    fi
}

for fault in readonly_folder readonly_record full_tmpfs enospc_create enospc_sync folder_sync \
    new_folder_sync new_folders_sync folder; do
    for action in save clear leave; do
        run_case "$fault-$action" "$action under $fault" run "$fault" "$action"
    done
done

e2e_finish
