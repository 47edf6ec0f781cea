#!/usr/bin/env bash
# Installs with apt-get those of the named packages that are not installed yet, without their
# recommends (nothing here uses them, and some desktops' recommends run to hundreds of
# packages). Waits for apt's and dpkg's locks that someone else holds instead of failing. Runs as root, or
# through sudo for an ordinary user.
# Usage: apt-install.sh PACKAGE...
set -euo pipefail

sudo=()
[[ $(id -u) == 0 ]] || sudo=(sudo)

missing=()
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

# A dpkg stopped half-way leaves packages that apt refuses to work around.
if [[ -n $(dpkg --audit 2>/dev/null) ]]; then
    echo "dpkg was interrupted and left packages half-configured; mend it first with:" >&2
    echo "    ${sudo[*]}${sudo[*]:+ }dpkg --configure -a" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
lock=(-o DPkg::Lock::Timeout=900)
errors=${TMPDIR:-/tmp}/apt-install.$$
trap 'rm -f "$errors"' EXIT
# Runs apt-get with the arguments until it gets its locks. apt waits for dpkg's lock, but not
# for the lists' (update) nor the package cache's (install), which release roots share.
apt_waiting() {
    local attempt
    for attempt in $(seq 180); do
        if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" "$@" 2>"$errors"; then
            cat "$errors" >&2
            return 0
        fi
        if ! grep -q "Could not get lock" "$errors" || ((attempt == 180)); then
            cat "$errors" >&2
            return 1
        fi
        sleep 5
    done
}
apt_waiting update -qq
apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
