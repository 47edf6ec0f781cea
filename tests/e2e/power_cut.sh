#!/usr/bin/env bash
# A saved record survives a power cut. The game runs from a file system that keeps only what
# was synced (power_cut_fs.py, through FUSE); it saves through ファイル → 記録の保存, and as
# soon as "保存完了" shows the file system's server is killed with the game, the file system
# is served again from what reached its disk, and the record must be there. Three saves:
# beside the game (a new file renamed over the old), into a per-user folder the save makes,
# and a record rewritten in place. Where FUSE cannot run, the test says why and checks the
# order of the calls with strace instead.
# Usage: power_cut.sh <path to the yubisokukei executable>

set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin power_cut.sh "${1:-}" setpriv strace mountpoint

start_display
# The player's runs must reach their folders inside $work.
chmod 711 "$work"

fs_server=$(dirname "${BASH_SOURCE[0]}")/power_cut_fs.py
# Debian's python3-pyfuse3 belongs to the system's Python, whatever python3 is first on PATH.
python=/usr/bin/python3
image=$work/disk-image
disk=$work/disk
mkdir "$disk" "$image"
# As the mount table names it, found while nothing is mounted there.
disk_real=$(realpath "$disk")
# The server's process, and the job that started it (sudo's, where sudo runs it).
fs_pid=
fs_job=

# Root may write anywhere, so as root the player is uid 65534, let into root's mount.
set_up_player
fs_options=()
player_is_other && fs_options=(allow_other)
# The server runs as the caller where the caller may open /dev/fuse (fusermount3 mounts for
# a user), otherwise as root through sudo, letting the caller in.
as_root=()

# Whether $disk is in the mount table. mountpoint(1) stats the folder, which fails once the
# server is gone and the kernel no longer holds the folder's attributes (util-linux 2.42).
mounted() {
    target=${disk_real// /\\040} awk '$5 == ENVIRON["target"] { found = 1 } END { exit !found }' \
        /proc/self/mountinfo
}
unmount() {
    if ((${#as_root[@]} == 0)) && [[ $(id -u) != 0 ]]; then
        fusermount3 -u -z "$disk" 2>/dev/null
    else
        "${as_root[@]}" umount -l "$disk" 2>/dev/null
    fi
}
stop_server() {
    if [[ -n $fs_pid ]]; then
        "${as_root[@]}" kill -KILL "$fs_pid" 2>/dev/null
        wait "$fs_job" 2>/dev/null
        fs_pid=
    fi
    mounted && unmount
}
# The server goes first: the cleanup waits for every child, and unmounting needs it gone.
# A server run through sudo leaves its disk to root.
trap 'stop_server; "${as_root[@]}" rm -rf "$image"; e2e_cleanup' EXIT

# Serves $disk from $image; on failure prints the server's words and returns 1.
serve() {
    rm -f "$work/fs.pid"
    "${as_root[@]}" sh -c 'echo $$ >"$0" && exec "$@"' "$work/fs.pid" \
        "$python" "$fs_server" "$image" "$disk" "${fs_options[@]}" >"$work/fs.log" 2>&1 &
    fs_job=$!
    # Python takes a while to start on a busy machine.
    for _ in $(seq 300); do
        [[ -z $fs_pid && -s $work/fs.pid ]] && fs_pid=$(cat "$work/fs.pid")
        [[ -n $fs_pid ]] && mountpoint -q "$disk" && return 0
        kill -0 "$fs_job" 2>/dev/null || break
        sleep 0.1
    done
    stop_server
    tr '\n' ' ' <"$work/fs.log"
    return 1
}

# The power goes: the file system's server and the game die at once, nothing more is
# written. Then the machine comes back and the file system is served from its disk.
power_cut() {
    "${as_root[@]}" kill -KILL "$fs_pid" 2>/dev/null
    [[ -n $game_pid ]] && kill -KILL "$game_pid" 2>/dev/null
    wait "$fs_job" ${game_pid:+"$game_pid"} 2>/dev/null
    fs_pid=
    game_pid=
    window_pid=
    unmount
    if ! serve >"$work/serve.log"; then
        fail "the file system did not come back after the power cut: $(cat "$work/serve.log")"
        return 1
    fi
}

# ---------------------------------------------------------------- the folders

install=
player=
own=
in_place=

# Lays out the folders in $disk, everything synced, as a disk holds it after a clean
# shutdown: the game with a record of 2, a shared install without a record, the player's
# home, and the game with a record of 3 the player may write in a folder they may not.
lay_out() {
    install=$disk/install
    player=$disk/player
    own=$player/.local/share/yubisokukei/kiroku.dat
    in_place=$disk/in-place
    mkdir "$disk/game" "$install" "$player" "$in_place"
    for dir in "$disk/game" "$install" "$in_place"; do
        cp "$exe" "$dir/yubisokukei"
    done
    printf '2\n' >"$disk/game/kiroku.dat"
    printf '3\n' >"$in_place/kiroku.dat"
    give_to_player "$player" "$in_place/kiroku.dat"
    chmod 0700 "$player"
    chmod 0555 "$install" "$in_place"
    sync "$disk/game/yubisokukei" "$disk/game/kiroku.dat" "$install/yubisokukei" \
        "$in_place/yubisokukei" "$in_place/kiroku.dat" \
        "$disk/game" "$install" "$player" "$in_place" "$disk"
}

# ---------------------------------------------------------------- the saves

# Set to an strace command when the calls are traced.
tracer=()

# Starts the game in $game_dir, as the player when $1 is "player" and as the caller
# otherwise, with the variables given after it (NAME=value); waits for its main window.
start_as() {
    local prefix=(env)
    [[ $1 == player ]] && prefix=("${as_player[@]}")
    shift
    start_game "${tracer[@]}" "${prefix[@]}" "$@"
    if ((${#tracer[@]} > 0)) && ! follow_traced_child; then
        fail "the game never started under strace"
        return 1
    fi
    find_main_window || return 1
    expect_game_user "${prefix[@]}"
}

# Taps $1 times, answers the end box and saves through the menu; returns once "保存完了"
# shows, leaving it open.
save_record() {
    click_button "$1"
    answer_box '終了' Return || return 1
    choose_file_item 1 || return 1
    focus_box '保存完了' || return 1
    pass "\"保存完了\" shows"
}

# ---------------------------------------------------------------- on FUSE

# Starts the game in $game_dir as start_as does with the arguments after the first two,
# taps $2 times and saves; once "保存完了" shows, cuts the power and expects the record $1
# to hold the count.
save_and_cut() {
    local record=$1 taps=$2
    shift 2
    if start_as "$@" && save_record "$taps"; then
        expect_file "$record" "$taps" "before the power cut, ${record#"$disk"/}"
        power_cut && expect_file "$record" "$taps" "after the power cut, ${record#"$disk"/}"
    fi
    abandon_game
}

on_fuse() {
    echo "--- the file system keeps only what was synced"
    mkdir "$disk/control"
    sync "$disk"
    printf 'synced\n' >"$disk/control/synced"
    sync "$disk/control/synced" "$disk/control"
    printf 'unsynced\n' >"$disk/control/unsynced"
    printf 'file only\n' >"$disk/control/file-only"
    sync "$disk/control/file-only"

    echo "--- 1: a new record renamed over the old one beside the game"
    game_dir=$disk/game
    save_and_cut "$game_dir/kiroku.dat" 5 me
    expect_file "$disk/control/synced" synced "a file synced with its folder"
    local lost
    for lost in unsynced file-only; do
        if [[ -e $disk/control/$lost ]]; then
            fail "\"$lost\" survived the power cut: the file system keeps what was not synced"
        else
            pass "\"$lost\" is gone after the power cut, as it was never synced with its folder"
        fi
    done

    echo "--- 2: a first save into a per-user folder the save makes"
    game_dir=$install
    save_and_cut "$own" 4 player HOME="$player" XDG_DATA_HOME="$player/.local/share"

    echo "--- 3: a writable record in a read-only folder rewritten in place"
    game_dir=$in_place
    save_and_cut "$in_place/kiroku.dat" 6 player HOME="$player" XDG_DATA_HOME="$work/in-place-data"
}

# ---------------------------------------------------------------- without FUSE: the order

# Lists the calls of a trace (strace -y) that matter here, successful ones only, one a
# line: "mkdir <path>"; "name <path>" where a file takes its name, by rename, or by linkat
# for a file made without a name (O_TMPFILE); "sync <path>" for fsync and fdatasync.
trace_events() {
    sed -n -E \
        -e 's/^[0-9]+ +mkdir\("([^"]*)".*= 0$/mkdir \1/p' \
        -e 's/^[0-9]+ +rename\("[^"]*", "([^"]*)"\).*= 0$/name \1/p' \
        -e 's/^[0-9]+ +linkat\([^,]*, "[^"]*", [^,]*, "([^"]*)".*= 0$/name \1/p' \
        -e 's/^[0-9]+ +f(data)?sync\([0-9]+<([^>]*)>\).*= 0$/sync \2/p' "$1"
}

# Expects the lines $2... to come in this order among the events of trace $1.
expect_order() {
    local trace=$1 line events
    shift
    events=$(trace_events "$trace")
    local expected=("$@") i=0
    while IFS= read -r line && ((i < ${#expected[@]})); do
        [[ $line == "${expected[i]}" ]] && ((i++))
    done <<<"$events"
    if ((i == ${#expected[@]})); then
        pass "in order: $(IFS=';'; echo "${expected[*]}")"
    else
        fail "\"${expected[i]}\" missing or out of order; the calls were: $(tr '\n' ';' <<<"$events")"
    fi
}

# Saves as save_record does under strace, writing the trace to $2; the other arguments go
# to start_as. Then answers the box and leaves.
traced_save() {
    local taps=$1 trace=$2
    shift 2
    tracer=(strace -f -qq -y -o "$trace" -e trace=mkdir,rename,linkat,fsync,fdatasync \
        -e signal=none)
    start_as "$@" && save_record "$taps" || return 1
    answer_box '保存完了' Return
    close_main_window
    expect_clean_exit
}

by_strace() {
    disk=$work/plain
    mkdir "$disk"
    lay_out

    echo "--- 1: a new record renamed over the old one beside the game"
    game_dir=$disk/game
    local record=$game_dir/kiroku.dat
    if traced_save 5 "$work/trace-1" me; then
        expect_order "$work/trace-1" "name $record" "sync $game_dir"
        expect_file "$record" 5 "kiroku.dat"
    fi
    abandon_game

    echo "--- 2: a first save into a per-user folder the save makes"
    game_dir=$install
    local share=$player/.local/share
    if traced_save 4 "$work/trace-2" player HOME="$player" XDG_DATA_HOME="$share"; then
        expect_order "$work/trace-2" "mkdir $player/.local" "mkdir $share" \
            "mkdir $share/yubisokukei" "sync $player" "sync $player/.local" "sync $share" \
            "name $own" "sync $share/yubisokukei"
        expect_file "$own" 4 "the player's own kiroku.dat"
    fi
    abandon_game
}

# ---------------------------------------------------------------- run

why_not=
if [[ $(id -u) != 0 && ! (-r /dev/fuse && -w /dev/fuse) ]] && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
    fs_options=(allow_other)
fi
if [[ ! -c /dev/fuse ]]; then
    why_not="there is no FUSE device /dev/fuse"
elif ! "$python" -c 'import pyfuse3, trio' 2>"$work/import.log"; then
    e2e_abort "$python cannot load pyfuse3 (python3-pyfuse3): $(tail -n1 "$work/import.log")"
elif [[ $(id -u) != 0 ]] && ! command -v fusermount3 >/dev/null; then
    e2e_abort "fusermount3 is not installed (fuse3)"
elif [[ $(id -u) != 0 && ${#as_root[@]} == 0 && ! (-r /dev/fuse && -w /dev/fuse) ]]; then
    why_not="/dev/fuse is not open to $(id -un) ($(stat -c '%A %U' /dev/fuse)) and sudo asks for a password"
elif ! serve >"$work/serve.log"; then
    why_not="mounting a FUSE file system failed: $(cat "$work/serve.log")"
elif ((${#as_root[@]} > 0)); then
    # Root's mount, the caller's files.
    sudo -n chown "$(id -u):$(id -g)" "$disk"
fi

if [[ -z $why_not ]]; then
    echo "file system on $disk${as_root[*]:+, served through sudo}: $(grep " $disk " /proc/self/mounts)"
    lay_out
    on_fuse
else
    echo "FUSE cannot run here: $why_not."
    echo "Checking the order of the calls with strace instead."
    by_strace
fi

if ((failures > 0)); then
    echo "game output:"
    cat "$work/game.log"
    echo "file system server:"
    cat "$work/fs.log" 2>/dev/null
elif [[ -z $why_not ]]; then
    pass "the saved record survives a power cut"
else
    pass "the saves sync what a power cut would otherwise take, in order (FUSE could not run)"
fi
e2e_finish
