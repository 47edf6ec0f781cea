#!/usr/bin/env bash
# Installs with apt-get whatever building, playing and testing need and is not there yet.
# Runs as root, or through sudo for an ordinary user.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang libclang-rt-dev
    qt6-base-dev libgl-dev libfontconfig-dev
    fonts-ipafont-gothic fonts-ipafont-mincho fontconfig
    locales
    xvfb xauth openbox wmctrl xdotool xclip x11-utils x11-xserver-utils imagemagick strace time
    weston xwayland qt6-wayland
    qt6-gtk-platformtheme
    dbus dbus-bin libglib2.0-bin at-spi2-core python3-pyatspi desktop-file-utils
    orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng procps util-linux
    python3 python3-pil python3-fusepy fuse3
    dpkg-dev file lintian appstream man-db python3-debian
)

# GNOME's and KDE's compositors, for the Wayland test that runs on request.
if [[ ${DESKTOPS_TEST:-} == 1 ]]; then
    packages+=(mutter kwin-wayland kwin-style-breeze)
fi

"$(dirname "$0")/apt-install.sh" "${packages[@]}"

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi

# The number tests run under a German locale, whose decimal comma trips locale-bound parsing;
# the Japanese manual page is checked as a Japanese desktop shows it.
for locale in de_DE ja_JP; do
    if ! locale -a 2>/dev/null | grep -qix "$locale.utf8"; then
        "${sudo[@]}" sed -i "s/^# *\($locale.UTF-8 UTF-8\)/\1/" /etc/locale.gen
        grep -q "^$locale.UTF-8 UTF-8" /etc/locale.gen ||
            echo "$locale.UTF-8 UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
        "${sudo[@]}" locale-gen >/dev/null
    fi
done
