#!/usr/bin/env bash
# Runs a command in a fresh root of a named Debian release, with a copy of this project in /src:
#
#   tools/release-root.sh [--user] [--refresh] [--cache] [--output DIR] RELEASE [COMMAND...]
#
# RELEASE is 12 (bookworm), 13 (trixie) or testing. Without a command it starts a shell there.
# --user runs the command as "player", an ordinary user who may use sudo and whose login sets no
# locale; otherwise it runs as root. CI, SOURCE_DATE_EPOCH and the *_TEST variables are passed on.
# --cache keeps the project's cache (~/.cache/yubisokukei of whoever runs the command, where the
# Windows build keeps its Qt) from one run to the next, in ~/.cache/yubisokukei/roots/RELEASE-cache.
# --output DIR shows this machine's folder DIR as /output in the root, for what a command makes.
#
# The root is made by mmdebstrap from this machine's own Debian entries in /etc/apt/, renamed for
# the release, and kept as an image in ~/.cache/yubisokukei/roots/ with the packages its commands
# downloaded, so a rerun downloads nothing again; --refresh makes the image anew (so does an image
# older than 30 days). Each run unpacks the image afresh and throws it away afterwards. The root
# lives in a mount namespace of its own, so its mounts vanish with it and the host's stay as they
# were. Runs as root, or through sudo for an ordinary user.
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)

as_user=0
refresh=0
keep_cache=0
output=
options=()
while [[ ${1:-} == --* ]]; do
    case $1 in
    --user) as_user=1 options+=(--user) ;;
    --refresh) refresh=1 options+=(--refresh) ;;
    --cache) keep_cache=1 options+=(--cache) ;;
    --output)
        output=$(realpath "${2:?--output needs a folder}")
        options+=(--output "$output")
        shift
        ;;
    --) shift; break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
case ${1:-} in
12 | bookworm) release=bookworm ;;
13 | trixie) release=trixie ;;
testing) release=testing ;;
*) echo "usage: $0 [--user] [--refresh] [--cache] [--output DIR] 12|13|testing [COMMAND...]" >&2; exit 2 ;;
esac
shift
command=("$@")
((${#command[@]})) || command=(bash -l)

if [[ $(id -u) != 0 ]]; then
    passed=()
    for variable in $(compgen -e | grep '_TEST$\|^SOURCE_DATE_EPOCH$' || true); do
        passed+=("$variable=${!variable}")
    done
    exec sudo CI="${CI:-}" RELEASE_ROOT_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/yubisokukei/roots" \
        "${passed[@]}" "$0" "${options[@]}" -- "$release" "${command[@]}"
fi
cache=${RELEASE_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/yubisokukei/roots}
image=$cache/$release.tar
debs=$cache/$release-debs
kept=
((keep_cache)) && kept=$cache/$release-cache

"$project/tools/apt-install.sh" mmdebstrap util-linux

mkdir -p "$cache" "$debs" ${kept:+"$kept"}
# What a fresh developer machine has before the project's scripts run: apt, sudo, git and
# Python, and the tools to add a user (no longer essential in Debian 13).
include=ca-certificates,sudo,git,python3,passwd
if ((refresh)) || [[ ! -s $image || $(cat "$image.include" 2>/dev/null) != "$include" ]] ||
    [[ -n $(find "$image" -mtime +30) ]]; then
    echo "== Making the $release image (mmdebstrap, from this machine's apt entries)"
    sources=$(mktemp)
    python3 "$project/packaging/apt-entries.py" --release "$release" >"$sources"
    aptopts=(--aptopt='APT::Keep-Downloaded-Packages "true"')
    # A machine whose mirror is a copy frozen at some date accepts Release files past their
    # date (testing's last a week); so must its roots, or their apt refuses that mirror.
    if [[ $(apt-config shell valid Acquire::Check-Valid-Until/b) == "valid='false'" ]]; then
        aptopts+=(--aptopt='Acquire::Check-Valid-Until "false"')
    fi
    if ! mmdebstrap --quiet --format=tar --variant=apt --include="$include" "${aptopts[@]}" \
        "$release" "$image.new" "$sources"; then
        rm -f "$sources" "$image.new"
        exit 1
    fi
    rm -f "$sources"
    mv "$image.new" "$image"
    echo "$include" >"$image.include"
fi

root=$(mktemp -d "${TMPDIR:-/var/tmp}/release-root-$release.XXXXXX")
chmod 755 "$root"
child=
teardown() {
    local status=$?
    # Whatever fails here, the root is still to be taken down.
    set +e
    # unshare waits out SIGTERM; the namespace's first process takes every other with it.
    [[ -n $child ]] && pkill -KILL -P "$child" 2>/dev/null
    [[ -n $child ]] && wait "$child" 2>/dev/null
    # Where unshare itself was killed, its namespace lives on without it. Deleting the root
    # under it would take its /dev and /tmp from the programs still running there, so they
    # are found by their root and stopped first.
    local pids
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        pids=$(for proc in /proc/[0-9]*; do
            [[ $(readlink "$proc/root" 2>/dev/null) == "$root" ]] && echo "${proc#/proc/}"
        done)
        [[ -z $pids ]] && break
        # shellcheck disable=SC2086
        kill -KILL $pids 2>/dev/null
        sleep 0.5
    done
    # The cache stays the invoking user's, as if they had made it.
    if [[ -n ${SUDO_UID:-} && $cache == "$(getent passwd "$SUDO_UID" | cut -d: -f6)"/* ]]; then
        chown -R "$SUDO_UID:$SUDO_GID" "$cache"
    elif [[ -n $kept ]]; then
        chown -R 0:0 "$kept"
    fi
    [[ -n $output && -n ${SUDO_UID:-} ]] && chown -R "$SUDO_UID:$SUDO_GID" "$output"
    # The namespace's mounts are gone with its last process; should one still show, the root
    # is left on disk rather than deleted through it.
    if findmnt -rn -o TARGET | grep -q "^$root\(/\|\$\)"; then
        echo "release-root: something is still mounted under $root; left in place" >&2
    else
        rm -rf --one-file-system "$root"
    fi
    exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT TERM

tar -C "$root" --numeric-owner -xpf "$image"
mkdir -p "$root/src"
(cd "$project" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf - 2>/dev/null) | tar -C "$root/src" -xf -
cp /etc/resolv.conf /etc/hosts "$root/etc/"
tr -d - </proc/sys/kernel/random/uuid >"$root/etc/machine-id"
# Packages installed in the root must not try to start services.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

environment=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    TERM="${TERM:-dumb}" CI="${CI:-}" IN_RELEASE_ROOT="$release")
passed=(CI IN_RELEASE_ROOT)
for variable in $(compgen -e | grep '_TEST$\|^SOURCE_DATE_EPOCH$' || true); do
    environment+=("$variable=${!variable}")
    passed+=("$variable")
done
if ((as_user)); then
    run=(runuser -l player -w "$(IFS=,; echo "${passed[*]}")" -c
        "cd /src && exec $(printf '%q ' "${command[@]}")")
else
    run=(bash -c 'cd /src && exec "$@"' bash "${command[@]}")
fi

echo "== In a fresh $release root: ${command[*]}"
unshare --mount --pid --fork --ipc --uts --propagation private -- bash -euc '
    root=$1 debs=$2 as_user=$3 kept=$4 output=$5
    shift 5
    # A mount point of its own, so that tests in the root can make mount namespaces too.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mount -t tmpfs -o mode=755 tmpfs "$root/run"
    mkdir -p "$root/run/lock"
    mount --bind "$debs" "$root/var/cache/apt/archives"
    if ((as_user)); then
        chroot "$root" useradd -m -s /bin/bash -G sudo player
        echo "player ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/player"
        chroot "$root" chown -R player: /src
    fi
    if [[ -n $kept ]]; then
        home=$root/root
        ((as_user)) && home=$root/home/player
        mkdir -p "$home/.cache/yubisokukei"
        mount --bind "$kept" "$home/.cache/yubisokukei"
        ((as_user)) && chroot "$root" chown -R player: /home/player/.cache
    fi
    if [[ -n $output ]]; then
        mkdir -p "$output" "$root/output"
        mount --bind "$output" "$root/output"
        ((as_user)) && chroot "$root" chown player: /output
    fi
    exec chroot "$root" env -i "$@"
' bash "$root" "$debs" "$as_user" "$kept" "$output" "${environment[@]}" "${run[@]}" &
child=$!
status=0
wait "$child" || status=$?
child=
exit "$status"
