#!/usr/bin/env bash
# Installs with apt-get those of the named packages that are not installed yet, without their
# recommends (nothing here uses them, and some desktops' recommends run to hundreds of
# packages). Waits for a dpkg lock that someone else holds instead of failing. Runs as root, or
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
# apt-get update takes the lists' lock without waiting for it.
for attempt in $(seq 180); do
    if "${sudo[@]}" apt-get "${lock[@]}" update -qq 2>"${TMPDIR:-/tmp}/apt-update.$$"; then
        break
    fi
    if ! grep -q "Could not get lock" "${TMPDIR:-/tmp}/apt-update.$$" || ((attempt == 180)); then
        cat "${TMPDIR:-/tmp}/apt-update.$$" >&2
        rm -f "${TMPDIR:-/tmp}/apt-update.$$"
        exit 1
    fi
    sleep 5
done
rm -f "${TMPDIR:-/tmp}/apt-update.$$"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
