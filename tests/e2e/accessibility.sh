#!/usr/bin/env bash
# Starts the built game on a virtual X display with a session bus and the accessibility
# bus, switched on the way a screen reader switches it on, and plays it through AT-SPI.
# Usage: accessibility.sh <path to the yubisokukei executable>
set -u
exe=${1:?usage: accessibility.sh <yubisokukei executable>}
here=$(cd "$(dirname "$0")" && pwd)

if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} || -z ${IN_A11Y_SESSION:-} ]]; then
    exec env IN_A11Y_SESSION=1 dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
cleanup() {
    kill $(jobs -p) 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

/usr/libexec/at-spi-bus-launcher --launch-immediately 2>/dev/null &
for _ in $(seq 100); do
    gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
        --method org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.1
done
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null

cp "$exe" "$work/yubisokukei"
QT_QPA_PLATFORM=xcb /usr/bin/python3 "$here/a11y_check.py" "$work/yubisokukei" | tee "$work/checks"
status=${PIPESTATUS[0]}
# The check ends by leaving without saving.
if [[ -e $work/kiroku.dat ]]; then
    echo "FAIL: leaving with いいえ wrote kiroku.dat" | tee -a "$work/checks"
else
    echo "PASS: leaving with いいえ wrote no kiroku.dat" | tee -a "$work/checks"
fi
passes=$(grep -c '^PASS: ' "$work/checks")
failures=$(grep -c '^FAIL: ' "$work/checks")
# A check that stopped half-way (an exception) fails even where no line says so.
if ((status != 0 && failures == 0)); then
    echo "FAIL: the AT-SPI check stopped with status $status"
    failures=1
fi
echo "$passes passed, $failures failed"
exit $((failures > 0))
