#!/usr/bin/env bash
# Builds the Debian package from debian/ as docs/debian.md says (tools/package.sh, in a clean root of
# the release) and checks it as Debian checks packages: the files a build leaves, the package's
# fields, that release's lintian, blhc on the build log, hardening-check on the program, and the
# package's autopkgtest in a clean root of the release, which installs it and plays it there
# (tests/e2e/installed.sh). Nothing on this machine is installed or mounted: the roots are
# unpacked images in user namespaces.
#
# This machine's release always; PACKAGE_RELEASES="12 13" names the releases instead (CI does
# both). PIUPARTS_TEST=1 also installs, removes and purges the package with piuparts in a clean
# root (root or sudo without a password); REPRODUCIBLE_TEST=1 also builds it a second time with
# another build path, time zone, locale and umask and expects the same .deb. CI does both.
# Usage: package.sh <source directory> <version>

set -u
if [[ -n ${IN_RELEASE_ROOT:-} ]]; then
    echo "SKIP: package (the machine's own test command builds and checks it for each release)"
    exit 0
fi
source_dir=${1:?usage: package.sh <source directory> <version>}
version=${2:?usage: package.sh <source directory> <version>}
cd "$source_dir" || exit 1

passes=0 failures=0
pass() {
    echo "PASS: $*"
    passes=$((passes + 1))
}
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

releases=${PACKAGE_RELEASES:-}
[[ -z $releases && -n ${CI:-} ]] && releases="12 13"
[[ -z $releases ]] && releases=$(. /etc/os-release && echo "$VERSION_CODENAME")
piuparts_test=${PIUPARTS_TEST:-}
reproducible_test=${REPRODUCIBLE_TEST:-}
[[ -n ${CI:-} ]] && piuparts_test=${piuparts_test:-1} && reproducible_test=${reproducible_test:-1}
arch=$(dpkg --print-architecture)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/yubisokukei/sbuild
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

as_root=()
[[ $(id -u) != 0 ]] && as_root=(sudo -n)

check_release() {
    local release=$1 out deb program
    case $release in 12) release=bookworm ;; 13) release=trixie ;; esac
    out=build-deb/$release
    deb=$out/yubisokukei_${version}_$arch.deb

    echo "== yubisokukei $version for $release"
    local started=$SECONDS status=0
    SKIP_INSTALL_DEPS=1 REPRODUCIBLE=$reproducible_test tools/package.sh "$release" \
        >"$work/build-$release.log" 2>&1 || status=$?
    if ((status != 0 && status != 3)); then
        tail -n 40 "$work/build-$release.log"
        fail "tools/package.sh $release did not build the package"
        return
    fi
    echo "tools/package.sh $release took $((SECONDS - started)) s"
    local second_built=$((status == 0))
    ((second_built)) || tail -n 40 "$work/build-$release.log"
    local file
    for file in "yubisokukei_$version.dsc" "yubisokukei_$version.tar.xz" "yubisokukei_${version}_$arch.deb" \
        "yubisokukei_${version}_$arch.buildinfo" "yubisokukei_${version}_$arch.changes"; do
        [[ -s $out/$file ]] && pass "$release: the build left $out/$file" || fail "$release: no $out/$file"
    done
    [[ -s $deb ]] || return

    field() { dpkg-deb -f "$deb" "$1"; }
    [[ $(field Package) == yubisokukei && $(field Version) == "$version" && $(field Section) == games ]] &&
        pass "$release: Package yubisokukei, Version $version, Section games" ||
        fail "$release: Package $(field Package), Version $(field Version), Section $(field Section)"
    # The Qt libraries and the C library come from dpkg-shlibdeps, the fonts from debian/control.
    local depends wanted
    depends=$(field Depends)
    for wanted in fonts-ipafont-gothic fonts-ipafont-mincho 'libqt6widgets6(t64)?' libc6; do
        [[ ,$depends, =~ [,\ ]$wanted[,\ ] ]] && pass "$release: Depends names $wanted" ||
            fail "$release: Depends lacks $wanted: $depends"
    done

    # sbuild ran the release's own lintian in the build's root; its tags stand in the log.
    local log=$out/yubisokukei_${version}_$arch.build tags
    tags=$(sed -n '/^Running lintian/,/^$/p' "$log" | grep -E '^[A-Z]: yubisokukei')
    if grep -q '^Running lintian' "$log" && [[ -z $tags ]]; then
        pass "$release: lintian --pedantic finds nothing"
    else
        fail "$release: lintian finds: ${tags:-no report in the log}"
    fi
    if blhc --debian --all "$log" >"$work/blhc.log" 2>&1; then
        pass "$release: blhc finds every hardening flag in the build log"
    else
        cat "$work/blhc.log"
        fail "$release: blhc finds hardening flags missing"
    fi
    # dh_auto_test runs the unit suites on Qt's offscreen platform, as Debian's Qt packages do.
    if grep -q 'ctest --output-on-failure -L unit' "$log" &&
        grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$log"; then
        pass "$release: the build ran the unit suites: $(grep -E '^100% tests passed' "$log" | tail -1)"
    else
        grep -E 'tests passed|\*\*\*Failed|FAIL!' "$log" | tail -20
        fail "$release: the build did not run the unit suites, or one failed"
    fi
    mkdir -p "$work/$release"
    dpkg-deb -x "$deb" "$work/$release"
    program=$work/$release/usr/lib/yubisokukei/yubisokukei
    hardening-check "$program" >"$work/hardening.log" 2>&1
    local protection missing=()
    for protection in 'Position Independent Executable' 'Stack protected' 'Read-only relocations' \
        'Immediate binding'; do
        grep -q "^ $protection: yes" "$work/hardening.log" || missing+=("$protection")
    done
    # Fortification shows only where a call's size can be checked when compiled; the program has
    # no such call (see debian/yubisokukei.lintian-overrides), and blhc found the flag above.
    grep -Eq '^ Fortify Source functions: (yes|unknown|no, only unprotected functions found)' \
        "$work/hardening.log" || missing+=('Fortify Source functions')
    if ((${#missing[@]} == 0)); then
        pass "$release: the program has PIE, stack protector, full RELRO and is built fortified"
    else
        cat "$work/hardening.log"
        fail "$release: hardening-check finds missing: ${missing[*]}"
    fi

    started=$SECONDS
    if autopkgtest --no-built-binaries "$out/yubisokukei_$version.dsc" "$deb" \
        -- unshare --release "$release" --arch "$arch" --tarball "$cache/$release.tar" \
        >"$work/autopkgtest.log" 2>&1; then
        grep -E '^(PASS|FAIL|SKIP):|^installed-game' "$work/autopkgtest.log"
        pass "$release: the autopkgtest passes in a clean root"
    else
        cat "$work/autopkgtest.log"
        fail "$release: the autopkgtest fails"
    fi
    echo "the autopkgtest took $((SECONDS - started)) s"

    if [[ $piuparts_test == 1 ]]; then
        started=$SECONDS
        # piuparts starts from a minimal root of the release with this machine's apt entries,
        # made once and kept beside the build's.
        local base=$cache/$release-minbase.tar.gz
        if [[ ! -s $base || -n $(find "$base" -mtime +30) ]]; then
            python3 packaging/apt-entries.py --release "$release" >"$work/sources"
            mmdebstrap --quiet --mode=unshare --variant=minbase "$release" "$base.new.tar.gz" \
                "$work/sources" && mv "$base.new.tar.gz" "$base"
        fi
        # apt on Debian 13 extracts the debconf templates of what it installs (the fonts'
        # configuration has some) into /var/cache/debconf/tmp.ci/ and leaves that folder behind.
        if "${as_root[@]}" piuparts --keep-sources-list --distribution="$release" \
            --basetgz="$base" --no-upgrade-test --ignore=/var/cache/debconf/tmp.ci/ \
            "$deb" >"$work/piuparts.log" 2>&1; then
            pass "$release: piuparts installs, removes and purges the package cleanly"
        else
            tail -n 60 "$work/piuparts.log"
            fail "$release: piuparts found a fault"
        fi
        echo "piuparts took $((SECONDS - started)) s"
    fi

    if [[ $reproducible_test == 1 ]]; then
        local second=build-deb/$release-second/yubisokukei_${version}_$arch.deb
        if ((!second_built)); then
            fail "$release: the second build, to compare with, failed"
        elif cmp -s "$deb" "$second"; then
            pass "$release: built twice, differently, the .deb is the same to the bit"
        else
            diffoscope --text - "$deb" "$second" | head -n 80
            fail "$release: the second build's .deb differs"
        fi
    fi
}

# Wrapped and sorted as Debian's packaging CI keeps debian/. Debian 12's wrap-and-sort sorts
# debhelper-compat among the other build dependencies, where Debian 13's puts it first: debian/
# follows the newer one, and on 12 that line's place is not compared.
cp -r debian "$work/debian"
wrap-and-sort --wrap-always --short-indent --trailing-comma --sort-binary-packages \
    -d "$work/debian" >/dev/null 2>&1
ignore=()
[[ $(. /etc/os-release && echo "$VERSION_CODENAME") == bookworm ]] && ignore=(-I 'debhelper-compat')
if diff -ru "${ignore[@]}" debian "$work/debian" >"$work/wrap-and-sort.diff"; then
    pass "wrap-and-sort leaves debian/ as it is"
else
    cat "$work/wrap-and-sort.diff"
    fail "wrap-and-sort would change debian/"
fi

for release in $releases; do
    check_release "$release"
done
echo "$passes passed, $failures failed"
exit $((failures > 0))
