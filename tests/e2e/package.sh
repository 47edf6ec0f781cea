#!/usr/bin/env bash
# Builds the Debian package as the README says, checks it with lintian, installs it with
# apt-get, and plays it as a player would: an unprivileged user starts yubisokukei from the
# PATH of a login shell on a virtual X display, plays one measurement and saves, and the
# record must land in that user's data folder. Then apt-get purge must take away every file
# the package brought. Whatever happens, the machine is left with the packages it had.
# It installs and removes a package, so it runs only in CI (CI set) or when asked
# (PACKAGE_TEST=1); it needs root, or sudo without a password.
# Usage: package.sh <source directory> <version>

set -u

if [[ -z ${CI:-} && ${PACKAGE_TEST:-} != 1 ]]; then
    echo "SKIP: package (it installs and purges the package; set PACKAGE_TEST=1 to run it)"
    exit 0
fi

source_dir=${1:?usage: package.sh <source directory> <version>}
version=${2:?usage: package.sh <source directory> <version>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

as_root=()
if [[ $(id -u) != 0 ]]; then
    if ! sudo -n true 2>/dev/null; then
        echo "FAIL: installing the package needs root or sudo without a password"
        exit 1
    fi
    as_root=(sudo -n)
fi

status=$(dpkg-query -W -f='${db:Status-Status}' yubisokukei 2>/dev/null)
if [[ -n $status && $status != not-installed ]]; then
    echo "FAIL: yubisokukei is already on this machine (dpkg status \"$status\");" \
        "this test would purge it, so it does not run"
    exit 1
fi

e2e_prepare apt-get dpkg-deb lintian setpriv desktop-file-validate

# Named as apt-mark names them: packages of the machine's own architecture without a suffix.
installed_packages() {
    dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' |
        awk '$1 == "installed" {print $2}' | sed "s/:$(dpkg --print-architecture)\$//" | sort
}

# What apt-get brought besides the game: dependencies this machine lacked, which the purge
# takes away again. Only packages marked as automatically installed count, so a package
# someone installs by hand meanwhile stays.
brought=()
restore_machine() {
    local state
    state=$(dpkg-query -W -f='${db:Status-Status}' yubisokukei 2>/dev/null)
    if [[ -n $state && $state != not-installed ]]; then
        echo "cleanup: purging yubisokukei"
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get purge -y -qq -o DPkg::Lock::Timeout=300 yubisokukei >/dev/null
    fi
    if ((${#brought[@]} > 0)); then
        echo "cleanup: purging what the install brought: ${brought[*]}"
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "${brought[@]}" >/dev/null
    fi
}
cleanup_steps+=(restore_machine)

# ---------------------------------------------------------------- build and check the package

echo "building the package with tools/package.sh"
if ! (cd "$source_dir" &&
    CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} tools/package.sh) \
    >"$work/build.log" 2>&1; then
    tail -n 30 "$work/build.log"
    fail "tools/package.sh did not build the package"
    exit 1
fi
deb_name=yubisokukei_${version}_$(dpkg --print-architecture).deb
deb=$source_dir/build-deb/$deb_name
if [[ -f $deb ]]; then
    pass "tools/package.sh built build-deb/$deb_name"
else
    fail "no build-deb/$deb_name after tools/package.sh"
    exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == yubisokukei ]] && pass "Package: yubisokukei" || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] && pass "Version: $version" || fail "Version: $(field Version)"
[[ $(field Section) == games ]] && pass "Section: games" || fail "Section: $(field Section)"
[[ -n $(field Maintainer) ]] && pass "Maintainer: $(field Maintainer)" || fail "no Maintainer"
# The Qt libraries come from dpkg-shlibdeps, the fonts from the project.
depends=$(field Depends)
for wanted in fonts-ipafont-gothic fonts-ipafont-mincho libqt6widgets6 libc6; do
    if [[ ,$depends, =~ [,\ ]$wanted[,\ ] ]]; then
        pass "Depends names $wanted"
    else
        fail "Depends lacks $wanted: $depends"
    fi
done
if (($(field Description | wc -l) > 2)); then
    pass "the description has a synopsis and a long text"
else
    fail "the description is one line: $(field Description)"
fi

if lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    pass "lintian finds no error or warning"
else
    cat "$work/lintian.log"
    fail "lintian found errors or warnings"
fi

# Paths in the package, and which of them this machine had already (shared folders such as
# /usr/share/icons/hicolor/48x48/apps): after the purge the others must be gone.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/paths"
for page in /usr/share/man/man6/yubisokukei.6.gz /usr/share/man/ja/man6/yubisokukei.6.gz; do
    grep -qxF "$page" "$work/paths" && pass "the package carries $page" || fail "the package lacks $page"
done
while read -r path; do
    [[ -e $path || -L $path ]] && echo "$path"
done <"$work/paths" >"$work/paths.before"

# ---------------------------------------------------------------- install

installed_packages >"$work/packages.before"
# apt-get wants the ./ that marks a file to install, as a player types it.
if (cd "$(dirname "$deb")" && "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq -o DPkg::Lock::Timeout=300 "./$deb_name") >"$work/apt.log" 2>&1; then
    pass "apt-get install ./$deb_name"
else
    cat "$work/apt.log"
    fail "apt-get install ./$deb_name failed"
fi
installed_packages >"$work/packages.after"
automatic=$(apt-mark showauto)
for package in $(comm -13 "$work/packages.before" "$work/packages.after"); do
    [[ $package != yubisokukei ]] && grep -qx "$package" <<<"$automatic" && brought+=("$package")
done
((${#brought[@]} > 0)) && echo "the install brought dependencies: ${brought[*]}"
if [[ $(dpkg-query -W -f='${db:Status-Status}' yubisokukei 2>/dev/null) != installed ]]; then
    fail "yubisokukei is not installed"
    exit 1
fi

program=/usr/lib/yubisokukei/yubisokukei
[[ -x $program ]] && pass "the program is $program" || fail "no program at $program"
desktop-file-validate /usr/share/applications/yubisokukei.desktop &&
    pass "the installed menu entry is valid" || fail "the installed menu entry is not valid"

# ---------------------------------------------------------------- play as a player

start_display
# The player reaches their home inside $work, and nothing else of it.
chmod 711 "$work"
home=$work/home
mkdir -m 700 "$home" "$home/runtime"
data_home=$home/data
as_player=()
player_uid=$(id -u)
if ((${#as_root[@]} == 0)); then
    as_player=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    player_uid=65534
    chown -R 65534:65534 "$home"
fi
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

# Started without a function in between, so that $! is the game's own process.
(cd "$home" && exec "${player_shell[@]}" 'exec yubisokukei') >"$work/game.log" 2>&1 &
game_pid=$!
window_pid=$game_pid
if find_main_window; then
    expect_game_user "${as_player[@]}"
    [[ $(readlink /proc/"$window_pid"/exe) == "$program" ]] &&
        pass "the installed program runs" || fail "the game runs $(readlink /proc/"$window_pid"/exe)"

    click_button 3
    answer_box '終了' Return
    record=$data_home/yubisokukei/kiroku.dat
    if choose_file_item 1 && answer_box '保存完了' Return; then
        if [[ -f $record && $(head -n1 "$record") == 3 && $(stat -c %u "$record") == "$player_uid" ]]; then
            pass "the record 3 was saved in the player's own $record"
        else
            fail "no record 3 of the player's in $record: $(fingerprint "$record")"
        fi
        # Saved, so leaving asks nothing.
        close_main_window
        expect_clean_exit '.+'
    else
        describe_windows
        fail "saving through ファイル → 記録の保存 did not succeed"
    fi
    [[ -e /usr/lib/yubisokukei/kiroku.dat ]] && fail "a record appeared beside the shared program"
fi
abandon_game
cat "$work/game.log"

# ---------------------------------------------------------------- purge

if "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get purge -y -qq -o DPkg::Lock::Timeout=300 yubisokukei >"$work/apt.log" 2>&1; then
    pass "apt-get purge -y yubisokukei"
else
    cat "$work/apt.log"
    fail "apt-get purge -y yubisokukei failed"
fi
state=$(dpkg-query -W -f='${db:Status-Status}' yubisokukei 2>/dev/null)
[[ -z $state || $state == not-installed ]] && pass "dpkg no longer knows yubisokukei" ||
    fail "yubisokukei is still \"$state\" after the purge"
left=0
while read -r path; do
    grep -qxF "$path" "$work/paths.before" && continue
    if [[ -e $path || -L $path ]]; then
        fail "the purge left $path"
        left=$((left + 1))
    fi
done <"$work/paths"
((left == 0)) && pass "every file and folder the package brought is gone"
exit $((failures > 0))
