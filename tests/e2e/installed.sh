#!/usr/bin/env bash
# Plays the installed package as a player would; the package's autopkgtest runs it in a clean
# root with the package installed. An ordinary user (uid 65534 when run as root) starts
# yubisokukei from the PATH of a login shell on a virtual X display, taps, gets the end box and
# saves: the record must land in that user's data folder and still be the best record after a
# restart. The manual page in each language and the menu entry must be where man and the
# desktop find them.
# Run as root it makes the Japanese locale the Japanese manual page is shown under, if missing.

set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_prepare setpriv desktop-file-validate man

program=/usr/lib/yubisokukei/yubisokukei
[[ -x $program ]] && pass "the program is $program" || fail "no program at $program"
entry=/usr/share/applications/yubisokukei.desktop
if desktop-file-validate "$entry" && grep -qx "Exec=\"$program\"" "$entry"; then
    pass "the menu entry $entry is valid and starts $program"
else
    fail "the menu entry $entry is missing, not valid or does not start $program"
fi
[[ -f /usr/share/icons/hicolor/48x48/apps/yubisokukei.png ]] &&
    pass "the menu entry's icon is in the hicolor theme" || fail "no icon yubisokukei in hicolor"

if [[ $(id -u) == 0 ]] && ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
    sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen >/dev/null
fi

start_display
# The player reaches their home inside $work, and nothing else of it.
chmod 711 "$work"
home=$work/home
mkdir -m 700 "$home" "$home/runtime"
data_home=$home/data
record=$data_home/yubisokukei/kiroku.dat
set_up_player "$home"
give_to_player "$home"
# A login shell gives the PATH a player's terminal has, /usr/games included.
player_shell=("${as_player[@]}" env -i HOME="$home" XDG_DATA_HOME="$data_home"
    XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8 DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb
    QT_ACCESSIBILITY=0 DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
    bash --login -c)
player_shell() { (cd "$home" && exec "${player_shell[@]}" "$1"); }

found=$(player_shell 'command -v yubisokukei')
if [[ $found == /usr/games/yubisokukei && $(readlink -f "$found") == "$program" ]]; then
    pass "the player's PATH finds yubisokukei at $found, leading to $program"
else
    fail "the player's PATH finds yubisokukei at \"$found\""
fi
page=$(player_shell 'man -w 6 yubisokukei' 2>&1)
[[ $page == /usr/share/man/man6/yubisokukei.6.gz ]] && pass "man 6 yubisokukei finds $page" ||
    fail "man 6 yubisokukei finds \"$page\""
page=$(player_shell 'LANG=ja_JP.UTF-8 man -w 6 yubisokukei' 2>&1)
[[ $page == /usr/share/man/ja/man6/yubisokukei.6.gz ]] &&
    pass "under ja_JP.UTF-8, man 6 yubisokukei finds $page" ||
    fail "under ja_JP.UTF-8, man 6 yubisokukei finds \"$page\""
if player_shell ': >/usr/lib/yubisokukei/probe' 2>/dev/null; then
    rm -f /usr/lib/yubisokukei/probe
    fail "the player may write into /usr/lib/yubisokukei"
fi

# Plays one game from the PATH: $1 taps, the end box, ファイル → 記録の保存, and leaving.
play_and_save() {
    local taps=$1
    # Started without a function in between, so that $! is the game's own process.
    (cd "$home" && exec "${player_shell[@]}" 'exec yubisokukei') >"$work/game.log" 2>&1 &
    game_pid=$!
    window_pid=$game_pid
    if find_main_window; then
        expect_game_user "${as_player[@]}"
        [[ $(readlink /proc/"$window_pid"/exe) == "$program" ]] &&
            pass "the installed program runs" ||
            fail "the game runs $(readlink /proc/"$window_pid"/exe)"
        click_button "$taps"
        answer_box '終了' Return
        if choose_file_item 1 && answer_box '保存完了' Return; then
            # Saved, so leaving asks nothing.
            close_main_window
            expect_clean_exit '.+'
        else
            describe_windows
            fail "saving through ファイル → 記録の保存 did not succeed"
        fi
    fi
    abandon_game
    cat "$work/game.log"
}

play_and_save 3
if [[ -f $record && $(head -n1 "$record") == 3 && $(stat -c %u "$record") == "$player_uid" ]]; then
    pass "the record 3 was saved in the player's own $record"
else
    fail "no record 3 of the player's in $record: $(fingerprint "$record")"
fi
[[ -e /usr/lib/yubisokukei/kiroku.dat ]] && fail "a record appeared beside the shared program"

# A game started afresh reads the record: two taps do not beat it, so saving keeps 3.
play_and_save 2
if [[ $(head -n1 "$record" 2>/dev/null) == 3 ]]; then
    pass "after a restart the best record is still 3: two taps saved keep it"
else
    fail "after a restart and two taps, $record holds $(fingerprint "$record")"
fi
e2e_finish
