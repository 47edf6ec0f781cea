#!/usr/bin/env bash
# A shared install, as a player meets it: the game's folder and the record shipped in it
# belong to someone else. The player's record goes to their own data folder (XDG_DATA_HOME),
# the shipped record is read until they have one, and the next start reads their own.
# A record the player may write in a folder they may not is saved in place.
# Usage: shared_install.sh <path to the yubisokukei executable>

set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin shared_install.sh "${1:-}" setpriv sha256sum stat

start_display
# The player's runs must reach their folders inside $work.
chmod 711 "$work"

# Root may write anywhere, so as root the player is another user with a home of its own.
set_up_player

give_back_packaged_dir() { sudo -n chown -R "$(id -u):$(id -g)" "$packaged_dir"; }

# Runs the game in $game_dir as the player, with $1 as the player's data folder.
start_as_player() {
    start_game "${as_player[@]}" XDG_DATA_HOME="$1"
    find_main_window || return 1
    expect_game_user "${as_player[@]}"
}

# Taps $1 times and answers the end box.
measure() {
    click_button "$1"
    answer_box '終了' Return
}

# ---------------------------------------------------------------- a shared install

new_game_dir "$work/install"
printf '12\n' >"$game_dir/kiroku.dat"
chmod 0444 "$game_dir/kiroku.dat"
chmod 0555 "$game_dir"
shipped=$game_dir/kiroku.dat
shipped_before=$(fingerprint "$shipped")
data=$player_home/data
own=$data/yubisokukei/kiroku.dat
if "${as_player[@]}" sh -c ': >"$1/probe"' sh "$game_dir" 2>/dev/null; then
    fail "the install folder is writable by the player after all"
    exit 1
fi

echo "--- 1: the shipped record is read while the player has none"
if start_as_player "$data"; then
    # 5 is below the shipped 12: nothing was raised, so leaving asks nothing.
    measure 5
    close_main_window
    expect_clean_exit '最高記録の保存'
fi
abandon_game
[[ -e $own ]] && fail "a record was written without being asked for"

echo "--- 2: a raised record is saved into the player's data folder"
if start_as_player "$data"; then
    measure 14
    close_main_window
    answer_box '最高記録の保存' Return
    expect_clean_exit 'エラー'
fi
abandon_game
expect_file "$own" 14 "the player's own kiroku.dat"
if [[ $(fingerprint "$shipped") == "$shipped_before" ]]; then
    pass "the shipped record is untouched"
else
    fail "the shipped record changed"
fi

echo "--- 3: the next start reads the player's own record"
if start_as_player "$data"; then
    # 13 beats the shipped 12 but not the player's 14: leaving asks nothing.
    measure 13
    close_main_window
    expect_clean_exit '最高記録の保存'
fi
abandon_game
expect_file "$own" 14 "the player's own kiroku.dat"

echo "--- 4: an install folder only its owner may write (0755): the player's data folder still"
# A package installs the game root's and 0755: the owner's write bit is on, but the player
# is not the owner. Only root can give the folder to a user other than the caller.
as_root=()
if [[ $(id -u) != 0 ]] && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
fi
if [[ $(id -u) == 0 || -n ${as_root[*]} ]]; then
    new_game_dir "$work/packaged"
    printf '12\n' >"$game_dir/kiroku.dat"
    chmod 0644 "$game_dir/kiroku.dat"
    chmod 0755 "$game_dir"
    "${as_root[@]}" chown -R 0:0 "$game_dir"
    # Given back so that the work folder can go.
    packaged_dir=$game_dir
    [[ -n ${as_root[*]} ]] && cleanup_steps+=(give_back_packaged_dir)
    data=$player_home/packaged-data
    if "${as_player[@]}" sh -c ': >"$1/probe"' sh "$game_dir" 2>/dev/null; then
        fail "the packaged folder is writable by the player after all"
    elif [[ $(stat -c '%A %u' "$game_dir") != 'drwxr-xr-x 0' ]]; then
        fail "the packaged folder is $(stat -c '%A, owner %u' "$game_dir"), not root's and 0755"
    elif start_as_player "$data"; then
        measure 14
        close_main_window
        answer_box '最高記録の保存' Return
        expect_clean_exit 'エラー'
    fi
    abandon_game
    expect_file "$data/yubisokukei/kiroku.dat" 14 "the player's own kiroku.dat"
    expect_file "$game_dir/kiroku.dat" 12 "the packaged record"
else
    skip "a folder owned by root needs root, or sudo without a password"
fi

# ---------------------------------------------------------------- a record of one's own

echo "--- 5: a writable record in a read-only folder is saved in place"
new_game_dir "$work/in-place"
printf '2\n' >"$game_dir/kiroku.dat"
chmod 0644 "$game_dir/kiroku.dat"
give_to_player "$game_dir/kiroku.dat"
chmod 0555 "$game_dir"
inode_before=$(stat -c %i "$game_dir/kiroku.dat")
if start_as_player "$work/in-place-data"; then
    measure 6
    choose_file_item 1
    answer_box '保存完了' Return
    close_main_window
    # Saved, so leaving asks nothing.
    expect_clean_exit '最高記録の保存'
fi
abandon_game
expect_file "$game_dir/kiroku.dat" 6 "the record beside the game"
if [[ $(stat -c %i "$game_dir/kiroku.dat") == "$inode_before" ]]; then
    pass "the record was rewritten in place"
else
    fail "the record was replaced by another file"
fi
if [[ -e $work/in-place-data ]]; then
    fail "a record was written into the player's data folder as well"
fi

if ((failures > 0)); then
    echo "game output:"
    cat "$work/game.log"
fi
e2e_finish
