#!/usr/bin/env bash
# Installs with apt-get whatever building, playing and testing need and is not there yet.
# Runs as root, or through sudo for an ordinary user.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang libclang-rt-dev ccache
    qt6-base-dev qt6-base-private-dev libgl-dev libfontconfig-dev libxcb1-dev libwayland-dev
    fonts-ipafont-gothic fonts-ipafont-mincho fontconfig
    locales
    xvfb xauth openbox wmctrl xdotool x11-utils x11-xserver-utils imagemagick strace time
    weston xwayland qt6-wayland
    qt6-gtk-platformtheme
    dbus dbus-bin libglib2.0-bin at-spi2-core python3-pyatspi desktop-file-utils
    orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng procps util-linux
    python3 python3-pil python3-pyfuse3 fuse3
    python3-pytest python3-pytest-timeout python3-pytest-xdist python3-xlib
    dpkg-dev file lintian appstream man-db python3-debian
    # What builds and checks the Debian package: sbuild and mmdebstrap make its clean roots,
    # the others check it as Debian does.
    sbuild mmdebstrap uidmap debhelper devscripts blhc piuparts autopkgtest diffoscope-minimal
)

# From Debian 13 on, the desktops the game is shown on at fractional scales: GNOME Shell
# (headless, scaled with gdctl, with the settings portal a session has), KWin (scaled with
# kscreen-doctor) and weston.
release=$(. /etc/os-release && echo "${VERSION_ID:-testing}")
if [[ $release == testing || ${release%%.*} -ge 13 ]]; then
    packages+=(gnome-shell mutter-common-bin dconf-gsettings-backend gsettings-desktop-schemas
        xdg-desktop-portal xdg-desktop-portal-gnome kwin-wayland kwin-style-breeze libkscreen-bin)
fi

# GNOME's and KDE's compositors, for the Wayland test that runs on request.
if [[ ${DESKTOPS_TEST:-} == 1 ]]; then
    packages+=(mutter kwin-wayland kwin-style-breeze)
fi

"$(dirname "$0")/apt-install.sh" "${packages[@]}"

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi

# The clean roots the Debian package is built and tested in run in a user namespace, which maps
# the root's users onto a range of subordinate ids of the user who builds; root needs one too.
user=$(id -un)
if ! grep -q "^$user:" /etc/subuid 2>/dev/null || ! grep -q "^$user:" /etc/subgid 2>/dev/null; then
    start=$(cat /etc/subuid /etc/subgid 2>/dev/null |
        awk -F: 'BEGIN {end = 100000} $2 + $3 > end {end = $2 + $3} END {print end}')
    echo "Giving $user the subordinate ids $start-$((start + 65535)) for the package's clean roots"
    "${sudo[@]}" usermod --add-subuids "$start-$((start + 65535))" \
        --add-subgids "$start-$((start + 65535))" "$user"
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
