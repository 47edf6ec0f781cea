#!/usr/bin/env bash
# Installs the build into a temporary prefix, as a user would into ~/.local, and checks
# that the desktop finds a valid menu entry, the icons and a runnable program.
# Usage: install_tree.sh <build directory>
set -u
build=${1:?usage: install_tree.sh <build directory>}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
check() {
    if eval "$2"; then echo "PASS: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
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
exit $((failures > 0))
