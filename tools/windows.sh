#!/usr/bin/env bash
# Builds the game for 64-bit Windows and packs what a Windows player downloads:
# build-windows/yubisokukei-<version>-windows-x64.zip and the -setup.exe beside it.
# Qt's base module is cross-built once from Debian's own source of the Qt installed here and
# kept under ~/.cache; later runs build only the game. Windows players get Qt 6.8, an LTS line
# that Debian 13 maintains: on an older Debian the build runs in a fresh Debian 13 root (see
# tools/release-root.sh), which keeps its Qt in ~/.cache/yubisokukei/roots/trixie-cache.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Debian testing names no version.
if (($(. /etc/os-release && echo "${VERSION_ID:-99}") < 13)); then
    if [ "${1:-}" = --qt-cached ]; then
        compgen -G "${XDG_CACHE_HOME:-$HOME/.cache}/yubisokukei/roots/trixie-cache/qt-*/complete" >/dev/null
        exit
    fi
    rm -rf build-windows
    mkdir -p build-windows
    exec tools/release-root.sh --cache --output build-windows 13 bash -c \
        'tools/windows.sh && cp build-windows/*-windows-x64.zip build-windows/*-windows-x64-setup.exe /output/'
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi

toolchain=$root/packaging/windows/mingw-w64-x86_64.cmake

# Only what the game and its tests use. Debian's source lacks wintab (tablets), iaccessible2
# and sqlite. In 6.4 the windows plugin does not build without OpenGL; it loads it at run time.
qt_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF
    -DFEATURE_vulkan=OFF -DFEATURE_jpeg=OFF -DFEATURE_sql_sqlite=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
)

if [ "${1:-}" != --qt-cached ]; then
    tools/install-deps.sh
    tools/apt-install.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
        binutils-mingw-w64-x86-64 wine wine64 nsis dpkg-dev zip unzip
fi

# The host tools (moc, rcc, uic) are Debian's, so the source must be of the very same version.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
qt_upstream=${qt_version%%-*}
qt_upstream=${qt_upstream#*:}
key=$( (printf '%s\n' "$qt_version" "${qt_options[@]}"; cat "$toolchain") | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/yubisokukei/qt-$qt_upstream-mingw-w64-$key
qt_prefix=$cache/qt

# --qt-cached: only says, by its exit status, whether Qt for Windows is already built.
if [ "${1:-}" = --qt-cached ]; then
    [ -f "$cache/complete" ]
    exit
fi

if [ ! -f "$cache/complete" ]; then
    echo "== Cross-building Qt $qt_version for Windows into $cache (the first run only)"
    start=$SECONDS
    rm -rf "$cache"
    mkdir -p "$cache/apt/lists/partial" "$cache/apt/archives/partial" "$cache/src"
    # A private apt state, so fetching the source changes nothing in /etc/apt nor needs root.
    python3 packaging/apt-entries.py --types deb-src > "$cache/apt/deb-src.sources"
    apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$cache/apt"
                 -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt"
                 -o "Debug::NoLocking=true" -o "APT::Sandbox::User=$(id -un)")
    apt-get "${apt_options[@]}" update -qq
    (cd "$cache/src" && apt-get "${apt_options[@]}" source -qq "qt6-base=$qt_version")
    source_dir=$(find "$cache/src" -maxdepth 1 -type d -name "qt6-base-*" | head -n 1)
    cmake -S "$source_dir" -B "$cache/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$qt_prefix" "${qt_options[@]}"
    cmake --build "$cache/build" -j "$(nproc)"
    cmake --install "$cache/build"
    cp "$source_dir/LICENSES/LGPL-3.0-only.txt" "$source_dir/LICENSES/GPL-3.0-only.txt" "$cache/" 2>/dev/null ||
        cp "$source_dir"/LICENSE.LGPL3 "$source_dir"/LICENSE.GPL3 "$cache/"
    echo "qt6-base $qt_version" > "$cache/source-package"
    rm -rf "$cache/build" "$cache/apt"
    echo "$((SECONDS - start))" > "$cache/complete"
    echo "== Qt for Windows built in $(( (SECONDS - start) / 60 )) min"
fi

version=$(dpkg-parsechangelog -S Version)
# The times written into the resources, the zip and the installer: the release's own, so that
# the same source packs to the same bytes.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -S Timestamp)}
export SOURCE_DATE_EPOCH
build=$root/build-windows
game=$build/game

echo "== Building the game for Windows"
# Qt's toolchain file puts its own prefix and Debian's host tools in place, over ours.
cmake -S . -B "$game" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$game" -j "$(nproc)"

echo "== Packing build-windows/yubisokukei-$version-windows-x64.zip"
stage=$build/stage/yubisokukei-$version
rm -rf "$build/stage"
mkdir -p "$stage"
strip=x86_64-w64-mingw32-strip
runtime_dirs=("$qt_prefix/bin"
              "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
              /usr/x86_64-w64-mingw32/lib)

# Copies what $1 loads, and what that loads in turn, from Qt's and MinGW's folders; what is
# in none of them is Windows' own.
walk_imports() {
    local dll found dir
    for dll in $(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: \(.*\)$/\1/p'); do
        [ -e "$stage/$dll" ] && continue
        found=
        for dir in "${runtime_dirs[@]}"; do
            found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)
            [ -n "$found" ] && break
        done
        [ -n "$found" ] || continue
        "$strip" --strip-unneeded -o "$stage/$dll" "$found"
        walk_imports "$stage/$dll"
    done
}

"$strip" -o "$stage/yubisokukei.exe" "$game/yubisokukei.exe"
# The plugins Qt loads for the game: the Windows platform, the styles the windows use (one
# plugin before Qt 6.7, the Windows 11 style beside it from 6.7 on) and the pictures' format.
plugins=(platforms/qwindows.dll imageformats/qgif.dll)
for plugin in "$qt_prefix"/plugins/styles/*.dll; do
    plugins+=("styles/$(basename "$plugin")")
done
for plugin in "${plugins[@]}"; do
    mkdir -p "$stage/$(dirname "$plugin")"
    "$strip" --strip-unneeded -o "$stage/$plugin" "$qt_prefix/plugins/$plugin"
done
for file in "$stage/yubisokukei.exe" "$stage"/*/*.dll; do
    walk_imports "$file"
done

# Loaded only where Windows lacks the Japanese faces the windows ask for.
mkdir -p "$stage/fonts"
cp /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf /usr/share/fonts/opentype/ipafont-mincho/ipamp.ttf \
   "$stage/fonts/"

# Notepad opens UTF-8 without guessing when the text starts with a byte-order mark.
windows_text() {
    printf '\xEF\xBB\xBF'
    sed 's/$/\r/' "$1"
}
windows_text packaging/windows/readme.txt > "$stage/readme.txt"
mkdir -p "$stage/licenses"
# The licence's own paragraph (after a blank line), not the Files paragraphs that name it.
windows_text <(awk 'on && /^$/ {exit} on; /^License: Expat$/ && last == "" {on = 1} {last = $0}' debian/copyright |
    sed 's/^ //; s/^\.$//') \
    > "$stage/licenses/yubisokukei.txt"
windows_text <(sed "s/@QT_VERSION@/$qt_version/g" packaging/windows/qt-source.txt) \
    > "$stage/licenses/Qt.txt"
# Written first, so that a failing script stops the build rather than pack a short licence.
python3 packaging/windows/qt-attributions.py "$(find "$cache/src" -maxdepth 1 -type d -name "qt6-base-*")" \
    >"$build/qt-third-party.txt"
windows_text "$build/qt-third-party.txt" \
    > "$stage/licenses/Qt-third-party.txt"
windows_text "$cache/LGPL-3.0-only.txt" > "$stage/licenses/Qt-LGPL-3.0.txt"
windows_text "$cache/GPL-3.0-only.txt" > "$stage/licenses/Qt-GPL-3.0.txt"
windows_text <(cat /usr/share/doc/gcc-mingw-w64-base/copyright /usr/share/doc/mingw-w64-common/copyright) \
    > "$stage/licenses/MinGW-w64-runtime.txt"
windows_text /usr/share/doc/fonts-ipafont-gothic/copyright > "$stage/licenses/IPA-fonts.txt"

# Fixed times and modes, names in one order and DOS times read in UTC: the zip depends on
# nothing but what is in it.
find "$stage" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
zip_file=$build/yubisokukei-$version-windows-x64.zip
rm -f "$zip_file"
(cd "$build/stage" && find "yubisokukei-$version" | LC_ALL=C sort |
    TZ=UTC zip -q -X -@ "$zip_file")

echo "== Making build-windows/yubisokukei-$version-windows-x64-setup.exe"
# The uninstaller removes exactly what the installer put there, so the record stays.
{
    echo '!macro InstallFiles'
    (cd "$stage" && find . -type d ! -name . | LC_ALL=C sort | sed 's|^\./||; s|/|\\|g; s|.*|  CreateDirectory "$INSTDIR\\&"|')
    (cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./||' | while read -r f; do
        printf '  File "/oname=%s" "%s"\n' "${f//\//\\}" "$stage/$f"
    done)
    echo '!macroend'
    echo '!macro UninstallFiles'
    (cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|')
    (cd "$stage" && find . -type d ! -name . | LC_ALL=C sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|')
    echo '!macroend'
} > "$build/files.nsh"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DFILES="$build/files.nsh" \
    -DICON="$root/assets/icon.ico" -DOUTFILE="$build/yubisokukei-$version-windows-x64-setup.exe" \
    packaging/windows/installer.nsi

echo "== Done: $zip_file ($(du -k "$zip_file" | cut -f1) KiB)"
