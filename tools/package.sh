#!/usr/bin/env bash
# Builds the Debian package from debian/ for a Debian release, in a clean root that holds only
# build-essential and the declared Build-Depends (sbuild in unshare mode), and runs that
# release's lintian on it. Leaves the .deb, the .dsc with its tarball, the .buildinfo, the
# .changes and the build log in build-deb/<release>/.
#
#   tools/package.sh [12|13|bookworm|trixie|testing]     (without one: this machine's release)
#
# The root is an image mmdebstrap makes from this machine's own apt entries renamed for the
# release, kept in ~/.cache/yubisokukei/sbuild/ with its package lists and every package the
# build, lintian and the autopkgtest install, so a rerun downloads nothing. It is made anew
# when debian/control or debian/tests/control changes, or after 30 days.
# REPRODUCIBLE=1 builds a second time with another build path, time zone, locale and umask,
# into build-deb/<release>-second/; should only that build fail, the status is 3.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD

host_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
case ${1:-$host_release} in
12 | bookworm) release=bookworm ;;
13 | trixie) release=trixie ;;
testing) release=testing ;;
*) echo "usage: $0 [12|13|bookworm|trixie|testing]" >&2; exit 2 ;;
esac

[[ ${SKIP_INSTALL_DEPS:-} == 1 ]] || tools/install-deps.sh

cache=${XDG_CACHE_HOME:-$HOME/.cache}/yubisokukei/sbuild
image=$cache/$release.tar
mkdir -p "$cache"

# What the image's apt cache holds besides the base: the build's, lintian's and the tests'
# packages (those named in the Depends fields of the tests and of the game, and what
# autopkgtest itself installs), downloaded but not installed, so the root still holds only
# build-essential.
depends=$(sed -n '/^Depends:/,/^[^ ]/{s/^Depends://; /^[^ ]/d; p}' debian/control debian/tests/control |
    tr ',' '\n' | sed 's/ //g; /^$/d; /[$@]/d; /^yubisokukei$/d' | sort -u | tr '\n' ' ')
downloads="lintian apt-utils $depends"
fingerprint=$( (cat debian/control; echo "$downloads") | sha256sum | cut -c1-16)
if [[ ! -s $image || $(cat "$image.stamp" 2>/dev/null) != "$fingerprint" ||
    -n $(find "$image" -mtime +30) ]]; then
    echo "== Making the clean $release root (mmdebstrap)"
    sources=$(mktemp)
    python3 packaging/apt-entries.py --release "$release" >"$sources"
    mmdebstrap --mode=unshare --variant=buildd --skip=cleanup/apt \
        --aptopt='APT::Keep-Downloaded-Packages "true"' \
        --customize-hook='mkdir -p "$1/tmp/source/debian"' \
        --customize-hook="copy-in debian/control /tmp/source/debian" \
        --customize-hook='chroot "$1" apt-get build-dep -qq --download-only /tmp/source' \
        --customize-hook="chroot \"\$1\" apt-get install -qq --download-only --no-install-recommends $downloads" \
        --customize-hook='rm -r "$1/tmp/source"' \
        "$release" "$cache/$release.new.tar" "$sources"
    rm -f "$sources"
    mv "$cache/$release.new.tar" "$image"
    echo "$fingerprint" >"$image.stamp"
fi

# The source package, from the files git knows (committed or not), as a fresh clone has them.
version=$(dpkg-parsechangelog -S Version)
# The .changes names the changelog's distribution, whichever release's root built it.
distribution=$(dpkg-parsechangelog -S Distribution)
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir "$staging/yubisokukei-$version"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - |
    tar -C "$staging/yubisokukei-$version" -xf -
(cd "$staging" && dpkg-source --build "yubisokukei-$version" >/dev/null)

lintian_options="--pedantic --display-info"
# Debian 12's lintian knows policy up to 4.6.2 and calls any later Standards-Version newer than
# it knows; the package follows the current one, as a backport to 12 keeps it.
[[ $release == bookworm ]] && lintian_options+=" --suppress-tags=newer-standards-version"

build() {
    local out=$1
    shift
    rm -rf "$out"
    mkdir -p "$out"
    cp "$staging/yubisokukei_$version".* "$out/"
    echo "== Building yubisokukei $version for $release in a clean root (sbuild, unshare)"
    (cd "$out" && sbuild --chroot-mode=unshare --chroot="$image" --dist="$distribution" \
        --no-apt-update --no-apt-upgrade --no-apt-distupgrade \
        --run-lintian --lintian-opts="$lintian_options" \
        --no-run-piuparts --no-run-autopkgtest --nolog "$@" "yubisokukei_$version.dsc") \
        >"$out/yubisokukei_${version}_$(dpkg --print-architecture).build" 2>&1 || {
        tail -n 40 "$out"/*.build
        echo "the build failed: $out/yubisokukei_${version}_$(dpkg --print-architecture).build" >&2
        return 1
    }
    grep -A20 '^Running lintian' "$out"/*.build | sed '/^Lintian:/q' || true
}
build "$project/build-deb/$release"
ls "$project/build-deb/$release"

if [[ ${REPRODUCIBLE:-} == 1 ]]; then
    # Whatever differs here must not reach the .deb: the build path, the time zone, the locale
    # and the umask; and the time, which the changelog's date stands in for.
    config=$staging/sbuild.conf
    cat >"$config" <<'CONFIG'
$build_environment = { 'TZ' => 'Etc/GMT-14', 'LANG' => 'fr_CH.UTF-8', 'LC_ALL' => 'fr_CH.UTF-8' };
$build_env_cmnd = '/usr/local/bin/umask-0002';
$external_commands = { 'chroot-setup-commands' => [
    'printf "#!/bin/sh\numask 0002\nexec \"\$@\"\n" >/usr/local/bin/umask-0002 && chmod 755 /usr/local/bin/umask-0002' ] };
1;
CONFIG
    # A failure here leaves the first build standing: a status of its own tells them apart.
    SBUILD_CONFIG=$config build "$project/build-deb/$release-second" \
        --build-path=/build/a-much-longer-path-for-the-second-build || exit 3
fi
