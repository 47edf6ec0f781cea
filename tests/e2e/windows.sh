#!/usr/bin/env bash
# The Windows build as a Windows player meets it, in four parts:
#   build   tools/windows.sh makes the zip and the installer; they, the game unstripped and
#           the Qt Test suites deployed with Qt's libraries go into <output folder>/windows-kit
#   audit   every .exe and .dll: hardening flags, the stack protector, fortified functions
#   plays   Wine, in a fresh prefix on a virtual X display under openbox, plays the zip (also
#           from a read-only folder and at 96 and 144 dpi) and installs, plays and uninstalls;
#           then test_players_second.py plays its timed taps on the zip's game under Wine
#   suites  the Qt Test suites under Wine, offscreen
# With no part named, all four run. Runs when WINDOWS_TEST=1 is set, or under CI once Qt for
# Windows is built; otherwise it says SKIP. As root, Wine runs as an unprivileged user, so a
# read-only folder holds for it.
# Usage: windows.sh <source folder> <output folder> [build|audit|plays|suites]

set -u

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
usage="usage: windows.sh <source folder> <output folder> [build|audit|plays|suites]"
source_dir=$(realpath "${1:?$usage}")
shots=$(realpath "${2:?$usage}")
part=${3:-all}
case $part in
all | build | audit | plays | suites) ;;
*) echo "$usage" >&2; exit 2 ;;
esac

if [[ ${WINDOWS_TEST:-} != 1 ]] && ! { [[ -n ${CI:-} ]] && "$source_dir/tools/windows.sh" --qt-cached; }; then
    skip "windows: set WINDOWS_TEST=1 to build for Windows and play it under Wine (the first run cross-builds Qt 6.8 in a Debian 13 root, about half an hour)"
    exit 0
fi

# The Windows build comes from a Debian 13 root on an older Debian (see tools/windows.sh); the
# test then plays it there too, with Debian 13's Wine.
if (($(. /etc/os-release && echo "${VERSION_ID:-99}") < 13)); then
    exec "$source_dir/tools/release-root.sh" --cache --output "$shots" 13 \
        env WINDOWS_TEST=1 E2E_CASES="${E2E_CASES:-}" E2E_KEEP="${E2E_KEEP:-}" \
        tests/e2e/windows.sh /src /output "$part"
fi

kit=$shots/windows-kit

# ---------------------------------------------------------------- build

build_kit() {
    echo "== tools/windows.sh"
    if ! "$source_dir/tools/windows.sh" >"$shots/windows-build.log" 2>&1; then
        echo "the end of tools/windows.sh's log:"
        tail -n 40 "$shots/windows-build.log"
        e2e_abort "tools/windows.sh failed"
    fi
    tail -n 3 "$shots/windows-build.log"
    local build=$source_dir/build-windows qt_prefix zip_file
    qt_prefix=$(sed -n 's/^Qt6_DIR:[A-Z]*=\(.*\)\/lib\/cmake\/Qt6$/\1/p' "$build/game/CMakeCache.txt")
    rm -rf "$kit"
    mkdir -p "$kit/game" "$kit/suites/fonts"
    cp "$build"/*-windows-x64.zip "$build"/*-windows-x64-setup.exe "$kit/"
    # The game as built, with its symbols, for the audit (the zip's copy is stripped).
    cp "$build/game/yubisokukei.exe" "$kit/game/"
    # The suites deployed like the game: beside Qt's and MinGW's libraries, Qt's plugins and
    # the fonts.
    find "$build/game" -name 'tst_*.exe' -exec cp {} "$kit/suites/" \;
    cp "$qt_prefix"/bin/*.dll "$kit/suites/"
    cp -r "$qt_prefix/plugins" "$kit/suites/"
    zip_file=$(echo "$kit"/*-windows-x64.zip)
    local unpacked dll
    unpacked=$(mktemp -d)
    unzip -q "$zip_file" -d "$unpacked"
    # MinGW's runtime as the zip carries it (the C++ library, threads, the stack protector).
    for dll in "$unpacked"/*/*.dll; do
        [[ -e $kit/suites/$(basename "$dll") ]] || cp "$dll" "$kit/suites/"
    done
    cp "$unpacked"/*/fonts/*.ttf "$kit/suites/fonts/"
    rm -rf "$unpacked"
    pass "built $(basename "$zip_file"), its installer and $(find "$kit/suites" -name 'tst_*.exe' | wc -l) suites"
}

# What the other parts test: the kit the build part left.
use_kit() {
    local found
    found=$(compgen -G "$kit/*-windows-x64.zip") || e2e_abort "no Windows build in $kit: run the build part first"
    zip_file=$found
    setup_file=${zip_file%.zip}-setup.exe
    version=$(basename "$zip_file" -windows-x64.zip)
    version=${version#yubisokukei-}
    # A fresh root has none of what the parts use; tools/windows.sh installs it with the rest.
    if ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-objdump >/dev/null; then
        "$source_dir/tools/install-deps.sh" >/dev/null
        "$source_dir/tools/apt-install.sh" wine wine64 binutils-mingw-w64-x86-64 unzip >/dev/null
    fi
}

# ---------------------------------------------------------------- audit

audit_binaries() {
    echo "--- hardening: every .exe and .dll the player gets"
    local unpacked binary name flags missing flag hardened=0 symbols unguarded='' fortified
    unpacked=$(mktemp -d)
    unzip -q "$zip_file" -d "$unpacked"
    cp "$setup_file" "$unpacked/"
    # binutils' defaults, which a linker option or an old toolchain would silently drop: ASLR with
    # a 64-bit range, and no code run from data.
    while IFS= read -r -d '' binary; do
        name=${binary#"$unpacked"/}
        flags=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
        missing=
        for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
            grep -q "$flag" <<<"$flags" || missing+=" $flag"
        done
        if [[ -n $missing ]]; then
            fail "$name lacks$missing"
        else
            hardened=$((hardened + 1))
        fi
    done < <(find "$unpacked" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
    pass "$hardened of the .exe and .dll files have HIGH_ENTROPY_VA, DYNAMIC_BASE and NX_COMPAT"
    rm -rf "$unpacked"
    # The stack protector and fortified functions, seen in the symbols of what this project
    # compiles (MinGW's own libraries come built from Debian): the game, Qt's libraries and plugins.
    fortified=()
    for binary in "$kit/game/yubisokukei.exe" "$kit"/suites/Qt6*.dll "$kit"/suites/plugins/*/*.dll; do
        symbols=$(x86_64-w64-mingw32-nm "$binary" 2>/dev/null)
        if ! grep -q ' __stack_chk_fail$' <<<"$symbols" &&
            ! x86_64-w64-mingw32-objdump -p "$binary" | grep -q ' __stack_chk_fail$'; then
            fail "$(basename "$binary") is built without the stack protector"
            unguarded=1
        fi
        grep -qE ' __[a-z]+_chk$' <<<"$symbols" && fortified+=("$(basename "$binary")")
    done
    [[ -n $unguarded ]] || pass "the stack protector guards the game, Qt's libraries and its plugins"
    if ((${#fortified[@]})); then
        pass "fortified C functions in ${fortified[*]}"
    else
        fail "no fortified C function in the game or Qt: -D_FORTIFY_SOURCE is not applied"
    fi
}

# The player's home, in the work folder, holds the Wine prefix.
home=

# Runs the arguments as the player, with Wine's environment.
as_wine_player() {
    "${as_player[@]}" HOME="$home" USER=player LOGNAME=player "$@"
}

# A folder the player owns.
player_dir() {
    mkdir -p "$1"
    give_to_player "$1"
}

# The Wine server outlives the last program by a few seconds and writes into the prefix.
stop_wineserver() {
    as_wine_player wineserver -k 2>/dev/null
    as_wine_player wineserver -w 2>/dev/null
}

# ---------------------------------------------------------------- Wine

# The display, the player and a fresh Wine prefix, once.
start_wine() {
    [[ -z $home ]] || return 0
    chmod 755 "$work"
    start_display
    # Wine keeps its own settings; the X display is all it needs of the environment.
    unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM QT_ACCESSIBILITY
    home=$work/home
    export WINEPREFIX=$home/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
    set_up_player "$home"
    cleanup_steps+=(stop_wineserver)
    echo "--- a fresh Wine prefix"
    if ! as_wine_player wineboot -i >"$work/wineboot.log" 2>&1 || ! as_wine_player wineserver -w; then
        cat "$work/wineboot.log"
        e2e_abort "wineboot could not make a prefix"
    fi
    appdata=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -path '*/AppData/Roaming' -print -quit)
    users_dir=$(dirname "$(dirname "$appdata")")
    pass "Wine prefix made (user folder $(basename "$users_dir"))"
}

# Windows of the game are found by title: Wine owns them for the game's process.
windows_named() {
    xdotool search --all --onlyvisible --name "^$1\$" 2>/dev/null
}

# Starts yubisokukei.exe in folder $1 with `wine`, as a player double-clicking it would.
start_exe() {
    game_dir=$1
    main_window=
    (cd "$game_dir" && exec "${as_player[@]}" HOME="$home" USER=player LOGNAME=player \
        wine ./yubisokukei.exe) >"$work/game.log" 2>&1 &
    game_pid=$!
    window_pid=$game_pid
    find_main_window_wine
}

# Wine's windows take longer to come than a native one.
find_main_window_wine() {
    if ! main_window=$(wait_window "$main_title" 60); then
        fail "the main window \"$main_title\" did not appear within 60 s"
        cat "$work/game.log"
        # A game left running would keep `wineserver -w` waiting for ever.
        kill -KILL "$game_pid" 2>/dev/null
        wait "$game_pid" 2>/dev/null
        game_pid= window_pid=
        main_window=
        return 1
    fi
    sleep 1
    local height
    height=$(xwininfo -id "$main_window" | sed -n 's/^ *Height: *//p')
    menubar_height=$((height - $(scaled 110)))
    button_x=$(scaled 56)
    button_y=$((menubar_height + $(scaled 52)))
    pass "main window \"$main_title\" appeared (height $height)"
}

dpi=96
scaled() { echo $(($1 * dpi / 96)); }

tap() {
    xdotool mousemove --window "$main_window" "$button_x" "$button_y" \
        click --repeat "$1" --delay 40 1
}

record_in() {
    if [[ -f $1/kiroku.dat ]]; then
        head -n1 "$1/kiroku.dat" | tr -d '\r'
    else
        echo "<missing>"
    fi
}

expect_record() {
    local file=$1 want=$2 got
    got=$(record_in "$(dirname "$file")")
    if [[ $got == "$want" ]]; then
        pass "$(basename "$(dirname "$file")")/kiroku.dat holds \"$want\""
    else
        fail "$file holds \"$got\", expected \"$want\""
    fi
}

# Plays one measurement of $1 taps and answers its boxes: 終了, then すごい！ from 16 on.
play() {
    local taps=$1
    tap "$taps"
    answer_box '終了' Return || return 1
    if ((taps == 16)); then
        expect_box_says 'すごい！' 'あなたは稲妻名人と並んだ！'
        answer_box 'すごい！' Return
    elif ((taps > 16)); then
        answer_box 'すごい！' Return
    fi
    # The retry tap clears the counter for the next measurement.
    wait_focus "$main_window" && tap 1
}

# ファイル → 記録の保存 from the keyboard. Wine keeps a menu's X window once it has been
# shown, so the menu is not watched as it is on X11 (test_keyboard.py does that).
save_through_menu() {
    wait_focus "$main_window" || fail "the main window never got the keyboard focus"
    xdotool key F10
    sleep 1
    xdotool key Down Return
    answer_box '保存完了' Return
}

leave_without_question() {
    close_main_window
    if wait_exit 20 '最高記録の保存'; then
        [[ -n $seen_unwanted ]] && fail "leaving asked to save a record already saved" ||
            pass "leaving asked nothing"
    else
        fail "the game did not end"
        abandon_game
    fi
}

# Saves window $1 as $2, once two captures in a row agree.
capture() {
    local id=$1 file=$2 i
    for ((i = 0; i < 30; i++)); do
        sleep 0.3
        import -window "$id" "$work/a.png" 2>/dev/null || continue
        if [[ -f $work/b.png ]] && compare -metric AE "$work/a.png" "$work/b.png" null: 2>/dev/null; then
            break
        fi
        mv "$work/a.png" "$work/b.png"
    done
    mv "$work/a.png" "$file" 2>/dev/null || mv "$work/b.png" "$file"
    rm -f "$work/a.png" "$work/b.png"
}

# ---------------------------------------------------------------- plays

# Unpacks the zip into the case's folder, the player's, and sets zip_game to the game's folder.
unpack_zip() {
    player_dir "$case_dir"
    unzip -q "$zip_file" -d "$case_dir"
    player_dir "$case_dir"
    zip_game=$case_dir/yubisokukei-$version
}

case_zip_save() {
    unpack_zip
    if start_exe "$zip_game"; then
        play 3
        play 16
        save_through_menu
        expect_record "$zip_game/kiroku.dat" 16
        leave_without_question
    fi
    if start_exe "$zip_game"; then
        # Read back: three taps leave a record of 16 unraised, so leaving asks nothing.
        play 3
        leave_without_question
    fi
}

case_zip_raised() {
    unpack_zip
    printf '2\r\n' >"$zip_game/kiroku.dat"
    player_dir "$zip_game"
    if start_exe "$zip_game"; then
        play 3
        close_main_window
        answer_box '最高記録の保存' y
        wait_exit 20 || abandon_game
        expect_record "$zip_game/kiroku.dat" 3
        if [[ $(od -An -c "$zip_game/kiroku.dat" | tr -s ' ') == ' 3 \r \n' ]]; then
            pass "kiroku.dat is written with Windows line ends"
        else
            fail "kiroku.dat holds bytes $(od -An -c "$zip_game/kiroku.dat")"
        fi
    fi
}

case_zip_readonly() {
    local ro_game
    ro_game=$case_dir/yubisokukei-$version
    player_dir "$case_dir"
    unzip -q "$zip_file" -d "$case_dir"
    printf '5\r\n' >"$ro_game/kiroku.dat"
    player_dir "$case_dir"
    chmod -R a-w "$ro_game"
    if start_exe "$ro_game"; then
        play 7
        save_through_menu
        expect_record "$appdata/yubisokukei/kiroku.dat" 7
        expect_record "$ro_game/kiroku.dat" 5
        leave_without_question
    fi
    chmod -R u+w "$ro_game"
}

case_dpi() {
    local dpi width width_at_96 master colours
    unpack_zip
    # A record the three taps below do not raise: leaving asks nothing.
    printf '3\r\n' >"$zip_game/kiroku.dat"
    player_dir "$zip_game"
    for dpi in 96 144; do
        as_wine_player wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
            >/dev/null 2>&1
        as_wine_player wineserver -w
        start_exe "$zip_game" || continue
        play 3
        capture "$main_window" "$shots/windows-main-${dpi}dpi.png"
        # The line under the button: a dark row across most of the client area.
        /usr/bin/python3 - "$shots/windows-main-${dpi}dpi.png" "$dpi" <<'EOF' && pass "the line shows at $dpi dpi" || fail "no line at $dpi dpi"
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("L")
width, height = image.size
rows = [sum(1 for x in range(width) if image.getpixel((x, y)) < 140) for y in range(height)]
# Below the button, a row dark across at least three quarters of the window.
sys.exit(0 if any(count >= width * 3 // 4 for count in rows[height // 2:]) else 1)
EOF
        wait_focus "$main_window"
        xdotool key F10 Right Down Down Return
        if master=$(wait_window '名人' 20); then
            capture "$master" "$shots/windows-master-${dpi}dpi.png"
            colours=$(convert "$shots/windows-master-${dpi}dpi.png" -format '%k' info:)
            if ((colours > 16)); then
                pass "the master's window shows his picture at $dpi dpi ($colours colours)"
            else
                fail "the master's window at $dpi dpi has only $colours colours"
            fi
            wmctrl -i -c "$master"
        else
            fail "the master's window did not open at $dpi dpi"
        fi
        width=$(identify -format '%w' "$shots/windows-main-${dpi}dpi.png")
        echo "main window at $dpi dpi: $(identify -format '%wx%h' "$shots/windows-main-${dpi}dpi.png")"
        if [[ $dpi == 96 ]]; then
            width_at_96=$width
        elif ((width * 2 >= width_at_96 * 3)); then
            pass "the window grows at $dpi dpi ($width px wide, $width_at_96 at 96 dpi)"
        else
            fail "the window is $width px wide at $dpi dpi, $width_at_96 at 96 dpi"
        fi
        close_main_window
        wait_exit 20 || abandon_game
    done
    dpi=96
    as_wine_player wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
}

# The installed apps' entry for the game, as Wine keeps it in the user's registry file
# (names in \x escapes).
uninstall_entry() {
    awk '/^\[/ { on = /Uninstall\\\\yubisokukei\]/ } on' "$WINEPREFIX/user.reg"
}

case_installer() {
    local install_dir left
    install_dir=$(dirname "$appdata")/Local/Programs/yubisokukei
    if as_wine_player wine "$setup_file" /S >"$work/setup.log" 2>&1 && as_wine_player wineserver -w &&
        [[ -f $install_dir/yubisokukei.exe ]]; then
        pass "setup.exe /S installed into %LOCALAPPDATA%\\Programs\\yubisokukei"
        if find "$appdata/Microsoft/Windows/Start Menu/Programs" -name '指速計.lnk' | grep -q .; then
            pass "the Start menu has 指速計"
        else
            fail "no Start-menu entry 指速計"
        fi
        if uninstall_entry | grep -qF '"DisplayName"="\x6307\x901f\x8a08"'; then
            pass "the list of installed apps has 指速計"
        else
            fail "no uninstall entry for 指速計"
        fi
        if start_exe "$install_dir"; then
            play 4
            save_through_menu
            expect_record "$install_dir/kiroku.dat" 4
            leave_without_question
        fi
        as_wine_player wine "$install_dir/uninstall.exe" /S >"$work/uninstall.log" 2>&1
        # The uninstaller runs on from a copy of itself; wait for it to finish.
        as_wine_player wineserver -w
        left=$(cd "$install_dir" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')
        if [[ $left == './kiroku.dat ' ]]; then
            pass "uninstalling left only the record"
        else
            fail "after uninstalling, the folder holds: ${left:-nothing}"
        fi
        if uninstall_entry | grep -q .; then
            fail "the uninstall entry is still there"
        else
            pass "the uninstall entry is gone"
        fi
    else
        fail "setup.exe /S did not install the game"
        cat "$work/setup.log"
    fi
}

# The player's second under Wine: tests/e2e/test_players_second.py plays its schedules of
# XTest taps on the zip's game as the player, stopping and continuing the game's Windows
# process, and checks the count the game saves against the X server's stamps. It starts its own
# display and its own Wine prefix; the JUnit report it leaves keeps each run's taps.
case_players_second() {
    local results=$case_dir/pytest status
    unpack_zip
    player_dir "$results"
    # Each run has a timeout of its own in the module; this bounds the whole.
    (cd "$source_dir/tests/e2e" && timeout 900 "${as_player[@]}" \
        HOME="$home" USER=player LOGNAME=player /usr/bin/python3 -m pytest test_players_second.py \
        --wine --game "$zip_game/yubisokukei.exe" -p no:cacheprovider --basetemp="$results/tmp" \
        --junitxml="$results/junit.xml" -q -rfEs) >"$results/pytest.log" 2>&1
    status=$?
    cp "$results/junit.xml" "$shots/windows-players-second.xml" 2>/dev/null
    # How each schedule came out, by the way it was played.
    /usr/bin/python3 - "$results/junit.xml" <<'EOF_TALLY' 2>/dev/null
import collections, re, sys
import xml.etree.ElementTree as ET
tally = collections.defaultdict(collections.Counter)
for case in ET.parse(sys.argv[1]).iter("testcase"):
    name = re.search(r"\[(\w+)-(\w+)-run\d+\]", case.get("name"))
    outcome = next((o.tag for o in case if o.tag in ("failure", "error", "skipped")), "passed")
    tally[name.group(2), name.group(1)][outcome] += 1
for (schedule, way), counts in sorted(tally.items()):
    print(f"  {schedule} ({way}): " + ", ".join(f"{n} {o}" for o, n in sorted(counts.items())))
EOF_TALLY
    grep '^SKIPPED' "$results/pytest.log"
    if ((status == 0)); then
        pass "the player's second under Wine: $(tail -n 1 "$results/pytest.log" | tr -d '=' | xargs)"
    else
        sed -n '/short test summary/,$p' "$results/pytest.log" | grep -v '^SKIPPED' | head -n 60
        fail "the player's second under Wine (pytest status $status, its output in $results/pytest.log)"
    fi
}

play_builds() {
    start_wine
    run_case zip_save "zip: three taps, sixteen taps, save, the next start reads it" case_zip_save
    run_case zip_raised "zip: leaving with a raised record asks to save" case_zip_raised
    run_case zip_readonly "zip in a read-only folder: the record goes to %APPDATA%\\yubisokukei" \
        case_zip_readonly
    run_case dpi "screenshots at 96 and 144 dpi" case_dpi
    run_case installer "the installer: silent install, play, silent uninstall" case_installer
    run_case players_second "the player's second: taps count by their X stamps while the game stalls" \
        case_players_second
}

# ---------------------------------------------------------------- suites

# Wine gives a console program's output to no terminal here, so each suite writes a file.
# Usage: run_suite <suite> <name of its results> [argument...]
run_suite() {
    local suite=$1 results=$2
    shift 2
    if (cd "$suites" && timeout 900 "${as_player[@]}" HOME="$home" QT_QPA_PLATFORM=offscreen \
        QT_ACCESSIBILITY=0 wine "./$suite.exe" -o "$results.txt,txt" "$@" >/dev/null 2>&1); then
        pass "$results passes under Wine ($(sed -n 's/^Totals: //p' "$suites/$results.txt"))"
    else
        fail "$results under Wine: $(sed -n 's/^Totals: //p' "$suites/$results.txt" 2>/dev/null)"
        grep -A3 '^FAIL' "$suites/$results.txt" 2>/dev/null | head -n 40
    fi
}

# The cases that compare two drawings pixel for pixel, by suite. Under Wine the Windows style's
# theme parts (the menu bar's background, a menu's frame) change by a few pixels from one
# drawing to the next whatever is drawn, so these draw in Fusion; the rest of their suites keep
# the Windows style, whose sizes they check.
declare -A compared_in_fusion=(
    [tst_layout]=designedFontWhateverTheDesktop
    [tst_startup]=overflowArrowDrawnAsTheDesktopStyleDrawsIt
)

run_suites() {
    echo "--- the Qt Test suites under Wine, offscreen"
    local suite name compared others
    start_wine
    # The kit's suites, copied where the player may write their results.
    suites=$work/suites
    cp -r "$kit/suites" "$suites"
    player_dir "$suites"
    for suite in "$suites"/tst_*.exe; do
        name=$(basename "$suite" .exe)
        compared=${compared_in_fusion[$name]:-}
        if [[ -z $compared ]]; then
            run_suite "$name" "$name"
            continue
        fi
        mapfile -t others < <(sed -n '/^private slots:/,/^\(private\|public\):\|^};/s/^    void \([A-Za-z]*\)();$/\1/p' \
            "$source_dir/tests/$name.cpp" | grep -vx -e initTestCase -e cleanup -e "$compared")
        if ((${#others[@]} == 0)); then
            fail "$name: no case but $compared found in tests/$name.cpp"
            continue
        fi
        run_suite "$name" "$name" "${others[@]}"
        run_suite "$name" "$name-fusion" -style fusion "$compared"
    done
}

# ---------------------------------------------------------------- the parts

# The build and use_kit install what the parts use, in a fresh root too.
[[ $part == build || $part == all ]] && build_kit
[[ $part == build ]] || use_kit
e2e_prepare unzip /usr/bin/python3
# Wine names its windows in UTF-8; xdotool reads the names in the locale, and finds none of
# them in the POSIX locale of a login that sets none.
export LC_ALL=C.UTF-8
if [[ $part != build ]]; then
    require_tools wine x86_64-w64-mingw32-objdump import convert identify
    [[ $part == audit || $part == all ]] && audit_binaries
    [[ $part == plays || $part == all ]] && play_builds
    [[ $part == suites || $part == all ]] && run_suites
fi
e2e_finish
