#!/usr/bin/env bash
# Makes a release: from a fresh clone of this repository at a tag or commit (HEAD without one),
# every artefact a player or a packager downloads, into dist/ with SHA256SUMS beside them:
#
#   yubisokukei-VERSION.tar.gz                     the source (git archive)
#   debian-12/yubisokukei_VERSION_amd64.deb        the package for Debian 12, built in a clean root
#   debian-13/yubisokukei_VERSION_amd64.deb        the package for Debian 13, built in a clean root
#   yubisokukei-VERSION-windows-x64.zip            the game for Windows, to unpack and run
#   yubisokukei-VERSION-windows-x64-setup.exe      the same, as an installer
#
#   tools/release.sh [--check] [--dist DIR] [TAG-OR-COMMIT]
#
# The version is the newest entry of debian/changelog, and its date is the time written into
# every artefact (SOURCE_DATE_EPOCH), so the same commit gives the same bytes. --check makes the
# release a second time, in other folders, time zone, locale and umask, and compares the two:
# any file that differs is shown by diffoscope and the status is 1.
# The Windows build runs in a fresh Debian 13 root on Qt 6.8 from Debian's source, kept
# built in ~/.cache/yubisokukei/roots/trixie-cache (its first build took 33 minutes here).
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)

check=0
dist=$project/dist
while [[ ${1:-} == --* ]]; do
    case $1 in
    --check) check=1 ;;
    --dist) dist=${2:?--dist needs a folder} && shift ;;
    --) shift && break ;;
    *) echo "usage: $0 [--check] [--dist DIR] [TAG-OR-COMMIT]" >&2 && exit 2 ;;
    esac
    shift
done
ref=${1:-HEAD}
commit=$(git -C "$project" rev-parse --verify "$ref^{commit}")

"$project/tools/install-deps.sh"

# Makes every artefact of $commit into folder $1, building in a fresh clone under $2.
# The Windows build runs in folder $3 of its root.
make_release() {
    local out=$1 scratch=$2 windows_folder=$3 clone version started step_start
    clone=$scratch/yubisokukei
    git clone --quiet --no-checkout "$project" "$clone"
    git -C "$clone" checkout --quiet --detach "$commit"
    version=$(cd "$clone" && dpkg-parsechangelog -S Version)
    SOURCE_DATE_EPOCH=$(cd "$clone" && dpkg-parsechangelog -S Timestamp)
    export SOURCE_DATE_EPOCH
    rm -rf "$out"
    mkdir -p "$out"
    echo "== Release $version of $(git -C "$clone" describe --always --tags "$commit") into $out"
    started=$SECONDS

    step() {
        echo "-- $1"
        step_start=$SECONDS
    }
    done_in() { echo "   $1 ($((SECONDS - step_start)) s)"; }

    step "source tarball"
    git -C "$clone" archive --format=tar --prefix="yubisokukei-$version/" "$commit" |
        gzip -9n >"$out/yubisokukei-$version.tar.gz"
    done_in "yubisokukei-$version.tar.gz"

    local release
    for release in 12 13; do
        step ".deb for Debian $release (source package, in a clean root)"
        (cd "$clone" && SKIP_INSTALL_DEPS=1 tools/package.sh "$release") >"$scratch/package-$release.log" 2>&1 ||
            { tail -n 40 "$scratch/package-$release.log"; return 1; }
        mkdir -p "$out/debian-$release"
        cp "$clone"/build-deb/*/yubisokukei_"$version"_*.deb "$out/debian-$release/"
        rm -rf "$clone/build-deb"
        done_in "debian-$release/$(cd "$out/debian-$release" && ls)"
    done

    step "Windows zip and installer (Qt for Windows from Debian 13's source, in a fresh root)"
    mkdir -p "$scratch/windows"
    # The root starts with a clean environment: the build folder in it, the time zone and the
    # locale are handed in, so that a second release really builds elsewhere.
    (cd "$clone" && tools/release-root.sh --cache --output "$scratch/windows" 13 bash -c '
        if [ "$1" != /src ]; then mkdir -p "$1" && cp -a /src/. "$1/"; fi && cd "$1" &&
        TZ=$2 LC_ALL=$3 tools/windows.sh &&
        cp build-windows/*-windows-x64.zip build-windows/*-windows-x64-setup.exe /output/' \
        bash "$windows_folder" "${TZ:-UTC}" "${LC_ALL:-C.UTF-8}") \
        >"$scratch/windows.log" 2>&1 || { tail -n 40 "$scratch/windows.log"; return 1; }
    cp "$scratch/windows"/* "$out/"
    done_in "$(cd "$scratch/windows" && ls | xargs)"

    (cd "$out" && find . -type f ! -name SHA256SUMS | LC_ALL=C sort | sed 's|^\./||' |
        xargs sha256sum >SHA256SUMS)
    echo "== Release $version made in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s:"
    sed 's/^/   /' "$out/SHA256SUMS"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/release.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
make_release "$dist" "$scratch/first" /src

if ((check)); then
    echo "== The same release again, elsewhere, to compare"
    second=$scratch/second-dist
    # Another build folder (deeper), time zone, locale and umask than the first.
    mkdir -p "$scratch/elsewhere/and/deeper"
    (umask 077 && TZ=Asia/Tokyo LC_ALL=ja_JP.UTF-8 make_release "$second" \
        "$scratch/elsewhere/and/deeper" /var/tmp/elsewhere/and/deeper/yubisokukei)
    if cmp -s "$dist/SHA256SUMS" "$second/SHA256SUMS"; then
        echo "== Reproducible: both releases have the same checksums"
    else
        echo "== NOT reproducible: these files differ between the two releases"
        diff "$dist/SHA256SUMS" "$second/SHA256SUMS" || true
        while read -r _ file; do
            if ! cmp -s "$dist/$file" "$second/$file"; then
                echo "--- diffoscope $file"
                diffoscope --text - "$dist/$file" "$second/$file" || true
            fi
        done <"$dist/SHA256SUMS"
        exit 1
    fi
fi
