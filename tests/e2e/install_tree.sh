#!/usr/bin/env bash
# Installs the build into a temporary prefix, as a user would into ~/.local, and checks
# that the desktop finds a valid menu entry, the icons and a runnable program, and that the
# software centre's metadata, both manual pages and the copyright file pass their checkers.
# Usage: install_tree.sh <build directory>
set -u
build=${1:?usage: install_tree.sh <build directory>}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
passes=0 failures=0
check() {
    if eval "$2"; then
        echo "PASS: $1"
        passes=$((passes + 1))
    else
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

entry=$prefix/share/applications/yubisokukei.desktop
exe=$prefix/lib/yubisokukei/yubisokukei
check "the menu entry is valid" "desktop-file-validate '$entry'"
check "the entry carries the Japanese name" "grep -qx 'Name=指速計' '$entry'"
check "the entry starts the installed program" "grep -qx 'Exec=\"$exe\"' '$entry'"
check "the program sits in a folder of its own" "[[ -x '$exe' && \$(ls '$prefix/lib/yubisokukei') == yubisokukei ]]"
check "bin/yubisokukei leads to it" "[[ \$(readlink -f '$prefix/bin/yubisokukei') == \$(readlink -f '$exe') ]]"
for size in 48 96 144 192; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/yubisokukei.png
    check "a ${size}x${size} icon in the hicolor theme" \
        "[[ \$(identify -format '%wx%h' '$icon' 2>/dev/null) == ${size}x${size} ]]"
done
# Scaled pixel for pixel, a larger icon keeps the sixteen colours: blurring would add more.
for size in 96 144 192; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/yubisokukei.png
    check "the ${size}x${size} icon is sharp" "(( \$(identify -format '%k' '$icon') <= 16 ))"
done

# The software centre reads the metadata with the menu entry and icon it names.
metainfo=$prefix/share/metainfo/org.example.yubisokukei.metainfo.xml
# AppStream 1.0 (Debian 13) wants the developer as <developer>; 0.16 (Debian 12) does not know
# that tag yet and reports it, which is the one report allowed there.
appstream_clean() {
    local report
    report=$(appstreamcli validate-tree --no-net --strict "$prefix" 2>&1) && return 0
    if dpkg --compare-versions "$(appstreamcli --version | sed -n 's/^AppStream version: //p')" lt 1.0; then
        [[ $(grep -E '^ *[EWIP]: ' <<<"$report" | sed 's/^ *//') =~ ^I:\ [^$'\n']*:\ unknown-tag\ developer$ ]] &&
            return 0
    fi
    echo "$report"
    return 1
}
check "the AppStream metadata, menu entry and icon pass appstreamcli" appstream_clean
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pictures=$(sed -n 's|.*<image>.*/\(docs/[^<]*\)</image>.*|\1|p' "$metainfo")
check "the metadata shows screenshots" "[[ -n '$pictures' ]]"
for picture in $pictures; do
    check "screenshot $picture is one of the README's pictures" \
        "[[ -f '$source_dir/$picture' ]] && grep -qF '($picture)' '$source_dir/README.md'"
done

# As lintian renders them, and as a Japanese desktop does: any warning from groff (a bad
# macro, an unknown character, a line it cannot break) shows.
page=$prefix/share/man/man6/yubisokukei.6.gz
page_ja=$prefix/share/man/ja/man6/yubisokukei.6.gz
for locale in C.UTF-8 ja_JP.UTF-8; do
    for p in "$page" "$page_ja"; do
        check "${p#"$prefix"/} renders without warnings under $locale" \
            "[[ -z \$(LC_ALL=$locale MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z '$p' 2>&1 >/dev/null) ]]"
    done
done
for p in "$page" "$page_ja"; do
    check "${p#"$prefix"/} says where the record lives" \
        "zcat '$p' | grep -q 'XDG_DATA_HOME/yubisokukei/kiroku.dat'"
done
# man picks the page by the locale: Japanese under ja_JP.UTF-8, English otherwise.
man_finds() { env -u LANGUAGE LC_ALL="$1" MANPATH="$prefix/share/man" man -w 6 yubisokukei 2>&1; }
check "man yubisokukei under ja_JP.UTF-8 finds the Japanese page" "[[ \$(man_finds ja_JP.UTF-8) == '$page_ja' ]]"
check "man yubisokukei under C.UTF-8 finds the English page" "[[ \$(man_finds C.UTF-8) == '$page' ]]"
check "the copyright file is machine-readable (DEP-5)" \
    "/usr/bin/python3 '$source_dir/tests/e2e/dep5_check.py' '$prefix/share/doc/yubisokukei/copyright'"
check "the changelog is compressed" "zcat '$prefix/share/doc/yubisokukei/changelog.gz' | grep -q '^yubisokukei ('"
echo "$passes passed, $failures failed"
exit $((failures > 0))
