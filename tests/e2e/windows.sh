#!/usr/bin/env bash
# The Windows build as a Windows player meets it, in four parts:
#   build   tools/windows.sh makes the zip and the installer; they, the game unstripped and
#           the Qt Test suites deployed with Qt's libraries go into <output folder>/windows-kit
#   audit   every .exe and .dll: hardening flags, the stack protector, fortified functions
#   plays   test_windows_plays.py, under Wine in a fresh prefix on a virtual X display under
#           openbox, plays the zip (also from a read-only folder and at 96 and 144 dpi) and
#           installs, plays and uninstalls; then test_players_second.py plays its timed taps on
#           the zip's game under Wine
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

# The player and their home, once.
set_up_wine_player() {
    [[ -z $home ]] || return 0
    chmod 755 "$work"
    # Wine keeps its own settings; the X display is all it needs of the environment.
    unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM QT_ACCESSIBILITY
    home=$work/home
    set_up_player "$home"
}

# ---------------------------------------------------------------- Wine

# The display and a fresh Wine prefix in the player's home, once.
wine_started=
start_wine() {
    [[ -z $wine_started ]] || return 0
    wine_started=yes
    set_up_wine_player
    start_display
    unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM QT_ACCESSIBILITY
    export WINEPREFIX=$home/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
    cleanup_steps+=(stop_wineserver)
    echo "--- a fresh Wine prefix"
    if ! as_wine_player wineboot -i >"$work/wineboot.log" 2>&1 || ! as_wine_player wineserver -w; then
        cat "$work/wineboot.log"
        e2e_abort "wineboot could not make a prefix"
    fi
    pass "Wine prefix made"
}

# ---------------------------------------------------------------- plays

# Unpacks the zip into the case's folder, the player's, and sets zip_game to the game's folder.
unpack_zip() {
    player_dir "$case_dir"
    unzip -q "$zip_file" -d "$case_dir"
    player_dir "$case_dir"
    zip_game=$case_dir/yubisokukei-$version
}

# Runs a pytest module of tests/e2e as the player on the zip's game under Wine, from the
# folder $1 (the player's), its JUnit report in $1/junit.xml and its output in
# $1/pytest.log; the other arguments go to pytest. The module starts its own display and its
# own Wine prefix. Sets pytest_status.
pytest_status=
play_module() {
    local results=$1 module=$2
    shift 2
    player_dir "$results"
    # Each test has a timeout of its own in the module; this bounds the whole.
    (cd "$results" && timeout 900 "${as_player[@]}" \
        HOME="$home" USER=player LOGNAME=player /usr/bin/python3 -m pytest \
        -c "$source_dir/tests/e2e/pytest.ini" "$source_dir/tests/e2e/$module" \
        --wine --game "$zip_game/yubisokukei.exe" -p no:cacheprovider --basetemp="$results/tmp" \
        --junitxml="$results/junit.xml" -q -rfEs "$@") >"$results/pytest.log" 2>&1
    pytest_status=$?
}

# The cases of tests/e2e/test_windows_plays.py, each its test test_<case>, and what they play.
play_cases=(zip_save zip_raised zip_readonly dpi installer)
declare -A play_what=(
    [zip_save]="zip: three taps, sixteen taps, save, the next start reads it"
    [zip_raised]="zip: leaving with a raised record asks to save"
    [zip_readonly]="zip in a read-only folder: the record goes to %APPDATA%\\yubisokukei"
    [dpi]="screenshots at 96 and 144 dpi"
    [installer]="the installer: silent install, play, silent uninstall"
)

# The zip and the installer played under Wine: tests/e2e/test_windows_plays.py, with the
# cases E2E_CASES picks, each a PASS or FAIL line here. Its screenshots and JUnit report go
# to the output folder.
play_zip_and_installer() {
    local name picked=() results status outcome message failed_cases=0
    for name in "${play_cases[@]}"; do
        cases_offered=$((cases_offered + 1))
        [[ $name =~ ${E2E_CASES:-} ]] && picked+=("$name")
    done
    ((${#picked[@]})) || return 0
    cases_run=$((cases_run + ${#picked[@]}))
    echo "--- ${picked[*]}: the zip and the installer under Wine (test_windows_plays.py)"
    case_dir=$work/plays
    results=$case_dir/pytest
    unpack_zip
    local selection
    selection=$(printf 'test_%s or ' "${picked[@]}")
    play_module "$results" test_windows_plays.py --setup "$setup_file" -k "${selection% or }"
    status=$pytest_status
    cp "$results/junit.xml" "$shots/windows-plays.xml" 2>/dev/null
    cp "$results"/windows-*.png "$shots/" 2>/dev/null
    # One line per case: its outcome, and the first line of what failed.
    while read -r name outcome message; do
        if [[ $outcome == passed ]]; then
            pass "$name: ${play_what[$name]}"
        else
            fail "$name: ${play_what[$name]}: $outcome${message:+: $message}"
            failed_cases=$((failed_cases + 1))
        fi
    done < <(/usr/bin/python3 - "$results/junit.xml" "${picked[@]}" <<'EOF_CASES'
import sys
import xml.etree.ElementTree as ET
try:
    cases = {case.get("name"): case for case in ET.parse(sys.argv[1]).iter("testcase")}
except (OSError, ET.ParseError):
    cases = {}
for name in sys.argv[2:]:
    case = cases.get("test_" + name)
    if case is None:
        print(name, "not run")
        continue
    problem = next((o for o in case if o.tag in ("failure", "error", "skipped")), None)
    if problem is None:
        print(name, "passed")
    else:
        text = (problem.get("message") or problem.text or "").strip().splitlines()
        print(name, problem.tag, text[0] if text else "")
EOF_CASES
    )
    if ((status != 0)); then
        sed -n '/short test summary/,$p' "$results/pytest.log" | head -n 60
        cp "$results/pytest.log" "$shots/windows-plays.log" 2>/dev/null
        # A run that failed outside its cases' lines (collection, the display, Wine) fails here.
        if ((failed_cases == 0)); then
            fail "the zip and the installer under Wine (pytest status $status, its output in $shots/windows-plays.log)"
        else
            echo "pytest's output: $shots/windows-plays.log"
        fi
        # With E2E_KEEP=1 the failed tests' folders stay, with their screenshots.
        if [[ ${E2E_KEEP:-} == 1 ]]; then
            keep_work=yes
            echo "kept: the work folder $work: the failed tests' folders under $results/tmp"
        fi
    else
        echo "test_windows_plays.py: $(tail -n 1 "$results/pytest.log" | tr -d '=' | xargs)"
    fi
}

# The player's second under Wine: tests/e2e/test_players_second.py plays its schedules of
# XTest taps on the zip's game as the player, stopping and continuing the game's Windows
# process, and checks the count the game saves against the X server's stamps. It starts its own
# display and its own Wine prefix; the JUnit report it leaves keeps each run's taps.
case_players_second() {
    local results=$case_dir/pytest status
    unpack_zip
    play_module "$results" test_players_second.py
    status=$pytest_status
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
    set_up_wine_player
    play_zip_and_installer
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
# Wine reads Unix file names and writes console output in the locale's character set: UTF-8,
# as on a player's desktop, rather than the POSIX locale of a login that sets none.
export LC_ALL=C.UTF-8
if [[ $part != build ]]; then
    require_tools wine x86_64-w64-mingw32-objdump
    [[ $part == audit || $part == all ]] && audit_binaries
    [[ $part == plays || $part == all ]] && play_builds
    [[ $part == suites || $part == all ]] && run_suites
fi
e2e_finish
