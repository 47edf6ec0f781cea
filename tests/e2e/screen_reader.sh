#!/usr/bin/env bash
# Plays the built game from the keyboard alone while Debian's screen reader, Orca, listens,
# and checks what Orca speaks at each step (screen_reader_check.py). Orca speaks through
# speech-dispatcher and espeak-ng into a sound card that discards it, and its debug log,
# written a line at a time, records every utterance.
#
# Orca and the game never meet the machine's own session: they run on a private X display
# with a private D-Bus session and accessibility bus, in a process namespace of their own
# (the kernel ends whatever is left in it when the test ends), and, when the test runs as
# root, as the unprivileged user 65534. Orca is never started with --replace, which ends
# every Orca of the same user on the machine; where no namespace can be made, the test
# refuses to run beside an Orca of that user instead.
#
# Usage: screen_reader.sh <yubisokukei executable> [file to keep the spoken transcript in]
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exe=${1:-}
unprivileged_uid=65534

# ------------------------------------------------------------------ outside: isolate the run
if [[ ${SCREEN_READER_SESSION:-} != inside ]]; then
    if [[ -z $exe || ! -x $exe ]]; then
        echo "FAIL: no executable at \"$exe\" (usage: screen_reader.sh <yubisokukei executable>)"
        echo "0 passed, 1 failed"
        exit 1
    fi
    exe=$(realpath "$exe")
    missing=()
    for tool in orca speech-dispatcher spd-say espeak-ng dbus-daemon gdbus Xvfb openbox xdotool \
        wmctrl xprop xwininfo unshare setpriv pgrep; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    for file in /usr/libexec/at-spi-bus-launcher /usr/lib/speech-dispatcher-modules/sd_espeak-ng \
        /usr/bin/python3; do
        [[ -x $file ]] || missing+=("$file")
    done
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing+=("python3-pyatspi")
    if ((${#missing[@]})); then
        echo "FAIL: the screen-reader test cannot run: missing ${missing[*]} (tools/install-deps.sh installs them)"
        echo "0 passed, 1 failed"
        exit 1
    fi

    as_user=()
    user_uid=$(id -u)
    if [[ $user_uid == 0 ]]; then
        as_user=(setpriv --reuid="$unprivileged_uid" --regid="$unprivileged_uid" --clear-groups)
        user_uid=$unprivileged_uid
        namespace=(unshare --pid --fork --mount-proc --kill-child)
    else
        namespace=(unshare --user --map-root-user --pid --fork --mount-proc --kill-child)
    fi
    isolation="in a process namespace of its own, as uid $user_uid"
    if ! reason=$("${namespace[@]}" true 2>&1); then
        echo "NOTE: no process namespace can be made here (${reason:-unshare failed}); running beside the machine's processes"
        isolation="beside the machine's processes, as uid $user_uid"
        namespace=(setsid --wait)
        if others=$(pgrep -u "$user_uid" -x orca); then
            echo "SKIP: screen reader: Orca already runs for user $user_uid (pid ${others//$'\n'/, }); this test never disturbs a running screen reader"
            exit 0
        fi
    fi

    # The session's user may not be able to read the checkout (under /root, say), so it gets
    # copies of the game and of the test's own files.
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    cp "$exe" "$stage/yubisokukei"
    cp "$here"/{screen_reader,lib,display,game,checks}.sh "$here/orca_line_buffered.py" \
        "$here/screen_reader_check.py" "$stage/"
    chmod -R a+rX "$stage"
    SCREEN_READER_SESSION=inside SCREEN_READER_ISOLATION=$isolation "${namespace[@]}" \
        "${as_user[@]}" "$stage/screen_reader.sh" "$stage/yubisokukei" | tee "$stage/output"
    status=${PIPESTATUS[0]}
    if [[ -n ${2:-} ]]; then
        sed -n '/^--- what Orca spoke/,/^--- end of what Orca spoke/p' "$stage/output" >"$2"
    fi
    exit "$status"
fi

# ------------------------------------------------------------------ inside: the session
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"
e2e_begin screen_reader.sh "$exe"

session_failed() {
    fail "the screen-reader session could not start (the game was not run): $1"
    shift
    local log
    for log in "$@"; do
        [[ -s $log ]] && echo "--- $(basename "$log"), last lines:" && tail -n 15 "$log"
    done
    e2e_finish
}

any_alive() {
    local pid
    for pid; do
        kill -0 "$pid" 2>/dev/null && return 0
    done
    return 1
}

bus_pid='' atspi_pid='' speech_pid='' orca_pid=''
stop_session() {
    # Orca first, so that it does not report the rest going away. It only handles signals
    # when an event wakes it, so it is killed; its log is complete, being written a line at
    # a time. The rest get five seconds to end.
    if [[ -n $orca_pid ]]; then
        { kill -KILL "$orca_pid" && wait "$orca_pid"; } 2>/dev/null
    fi
    # shellcheck disable=SC2206 # the unset ones drop out
    local pids=($speech_pid $atspi_pid $bus_pid) pid i
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for ((i = 0; i < 50; i++)); do
        any_alive "${pids[@]}" || break
        sleep 0.1
    done
    any_alive "${pids[@]}" && kill -KILL "${pids[@]}" 2>/dev/null
    e2e_cleanup
}
trap stop_session EXIT

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export LANG=C.UTF-8
unset LANGUAGE LC_ALL AT_SPI_BUS_ADDRESS
mkdir -p "$XDG_CONFIG_HOME/speech-dispatcher" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

start_display
# The game talks to the accessibility bus, which start_display turns off for the other tests.
unset QT_ACCESSIBILITY

dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/session-bus" \
    --print-address=3 3>"$work/bus-address" >"$work/dbus.log" 2>&1 &
bus_pid=$!
wait_until 10 test -s "$work/bus-address" || session_failed "the D-Bus session bus did not start" "$work/dbus.log"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-address")
export DBUS_SESSION_BUS_ADDRESS

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/at-spi.log" 2>&1 &
atspi_pid=$!
a11y_bus() {
    gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "$@"
}
wait_until 10 a11y_bus --method org.a11y.Bus.GetAddress >/dev/null 2>&1 ||
    session_failed "the accessibility bus did not start" "$work/at-spi.log"
# What a desktop does when its screen reader is switched on; Qt programs follow it. The bus
# of at-spi2-core 2.62 on (Debian testing) has IsEnabled alone, which Qt follows too.
a11y_bus --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' \
    >/dev/null || session_failed "the accessibility bus refused IsEnabled"
if a11y_bus --method org.freedesktop.DBus.Properties.GetAll org.a11y.Status |
    grep -q ScreenReaderEnabled; then
    a11y_bus --method org.freedesktop.DBus.Properties.Set org.a11y.Status ScreenReaderEnabled \
        '<true>' >/dev/null || session_failed "the accessibility bus refused ScreenReaderEnabled"
fi

# No sound card: ALSA's null device takes what espeak-ng says.
printf 'pcm.!default { type null }\nctl.!default { type null }\n' >"$HOME/.asoundrc"
cat >"$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf" <<'EOF'
AudioOutputMethod "alsa"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
EOF
speech-dispatcher --run-single --timeout 0 >"$work/speech-dispatcher.log" 2>&1 &
speech_pid=$!
wait_until 10 test -S "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" ||
    session_failed "speech-dispatcher did not start" "$work/speech-dispatcher.log"
timeout 20 spd-say --wait "speech check" >"$work/spd-say.log" 2>&1 ||
    session_failed "speech-dispatcher could not speak through espeak-ng" "$work/spd-say.log" \
        "$work/speech-dispatcher.log"

/usr/bin/python3 "$here/orca_line_buffered.py" --debug-file="$work/orca.log" \
    >"$work/orca.out" 2>&1 &
orca_pid=$!
orca_ready() {
    # Orca 43 logs the first, Orca 48 the second as it starts listening.
    grep -qE "ORCA: Starting (ATSPI registry|Atspi main event loop)" "$work/orca.log" 2>/dev/null &&
        grep -q "SPEECH OUTPUT: 'Screen reader on.'" "$work/orca.log"
}
for ((i = 0; i < 600; i++)); do
    orca_ready && break
    kill -0 "$orca_pid" 2>/dev/null || session_failed "Orca stopped as it started" "$work/orca.out"
    sleep 0.1
done
orca_ready || session_failed "Orca did not start within a minute" "$work/orca.out" "$work/orca.log"
grep -q "SPEECH DISPATCHER: Speaking" "$work/orca.log" ||
    session_failed "Orca does not speak through speech-dispatcher" "$work/orca.log"
echo "Orca $(orca --version 2>/dev/null | sed -E '1!d; s/^[Oo]rca (version )?//; s/,.*//') listens on $DISPLAY, $SCREEN_READER_ISOLATION"

new_game_dir "$work/game"
/usr/bin/python3 "$here/screen_reader_check.py" "$work/orca.log" "$game_dir" | tee "$work/check.out"
status=${PIPESTATUS[0]}
# The checker prints its own PASS and FAIL lines; the summary counts them with the rest.
passes=$((passes + $(grep -c '^PASS:' "$work/check.out")))
failures=$((failures + $(grep -c '^FAIL:' "$work/check.out")))
((status == 0 || failures > 0)) || fail "screen_reader_check.py ended with status $status"
kill -0 "$orca_pid" 2>/dev/null || {
    fail "Orca stopped during the test (a fault of the screen reader or its session)"
    tail -n 20 "$work/orca.out"
}
e2e_finish
