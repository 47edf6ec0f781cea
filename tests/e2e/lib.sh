# Shared by the end-to-end scripts, which source it: how a script reports and ends, waits
# bounded in time, the work folder and its cleanup, cases, and the player the tests run as.
# It sources the rest: display.sh (a virtual X display under a real window manager),
# game.sh (the game on it, its windows and boxes, through real X input) and checks.sh.

main_title='指速計'

work=
xvfb_pid=
openbox_pid=
game_pid=
# The process that owns the game's windows: the game itself, or the child of a tracer.
window_pid=
main_window=
passes=0
failures=0
# Functions (names, no arguments) run on exit once the processes are stopped, before the
# work folder goes.
cleanup_steps=()
# Set when E2E_KEEP=1 and a case failed: the work folder stays for a look.
keep_work=

pass() {
    echo "PASS: $*"
    passes=$((passes + 1))
}
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
skip() { echo "SKIP: $*"; }

# Ends the script with its one summary line, the counts of its PASS and FAIL lines; the
# status is non-zero when any check failed.
e2e_finish() {
    if ((cases_offered > 0 && cases_run == 0)); then
        fail "no case matches E2E_CASES='${E2E_CASES:-}'"
    fi
    echo "$passes passed, $failures failed"
    exit $((failures > 0))
}

# Fails with the message given and ends the script: what follows cannot run.
e2e_abort() {
    fail "$*"
    e2e_finish
}

# ---------------------------------------------------------------- time

# Sets variable $1 to the moment $2 seconds (a fraction allowed) from now, in microseconds
# since the epoch. Waits measure time rather than count turns, so a slow turn cannot
# stretch them far past what they promise.
deadline_in() {
    local whole=${2%.*} fraction=0
    [[ $2 == *.* ]] && fraction=${2#*.}000000
    printf -v "$1" '%d' $((${EPOCHREALTIME/[.,]/} + ${whole:-0} * 1000000 + 10#${fraction:0:6}))
}

# True while the moment $1 (from deadline_in) is still ahead.
in_time() { ((${EPOCHREALTIME/[.,]/} < $1)); }

# Prints the seconds left until the moment $1, with a fraction; 0 once it has passed.
seconds_left() {
    local left=$(($1 - ${EPOCHREALTIME/[.,]/}))
    ((left > 0)) || left=0
    printf '%d.%06d\n' $((left / 1000000)) $((left % 1000000))
}

# Runs the command that follows every 0.1 s until it succeeds, for up to $1 seconds.
wait_until() {
    local seconds=$1 deadline
    shift
    deadline_in deadline "$seconds"
    until "$@"; do
        in_time "$deadline" || return 1
        sleep 0.1
    done
}

# Ends the script with a failure unless every command named is installed.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || e2e_abort "$tool is not installed"
    done
}

# Checks the display tools and any given as arguments, creates $work and arranges the
# cleanup.
e2e_prepare() {
    require_tools Xvfb openbox xdotool wmctrl xprop xwininfo "$@"
    work=$(mktemp -d)
    trap e2e_cleanup EXIT
    trap 'exit 130' INT TERM
}

e2e_cleanup() {
    [[ -n $game_pid ]] && kill "$game_pid" 2>/dev/null
    [[ -n $window_pid && $window_pid != "$game_pid" ]] && kill "$window_pid" 2>/dev/null
    [[ -n $openbox_pid ]] && kill "$openbox_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    local step
    for step in "${cleanup_steps[@]}"; do
        "$step"
    done
    [[ -n $keep_work ]] && return
    # Folders made read-only by a test would stop an unprivileged rm.
    chmod -R u+rwX "$work" 2>/dev/null
    rm -rf "$work"
}


# ---------------------------------------------------------------- the player

# Root may write anywhere and read everything, so where files must be able to keep the
# player out, a run as root plays as the unprivileged uid 65534; anyone else plays as
# themselves. set_up_player [HOME] sets player_uid, player_home (HOME, or
# $work/player-home; made private to the player) and as_player, the command prefix that runs
# what follows as the player: as root, with that home as HOME and XDG_RUNTIME_DIR.
player_uid=
player_home=
as_player=()
set_up_player() {
    player_home=${1:-$work/player-home}
    mkdir -p -m 700 "$player_home"
    player_uid=$(id -u)
    as_player=(env)
    if [[ $player_uid == 0 ]]; then
        player_uid=65534
        chown 65534:65534 "$player_home"
        as_player=(setpriv --reuid=65534 --regid=65534 --clear-groups
            env HOME="$player_home" XDG_RUNTIME_DIR="$player_home")
    fi
}

# True when the player is another user than the caller.
player_is_other() { [[ $player_uid != "$(id -u)" ]]; }

# Makes the files and folders named (and what they hold) the player's, when the player is
# another user.
give_to_player() {
    player_is_other || return 0
    chown -h -R "$player_uid:$player_uid" "$@"
}

# ---------------------------------------------------------------- cases

# A case is a part of a script that starts from a clean slate under a name of its own.
# E2E_CASES=<regex> runs only the cases whose name it matches; E2E_KEEP=1 keeps the work
# folder and a screenshot of the display when a case fails.
cases_offered=0
cases_run=0
# The case's own folder, $work/<case name>, for the case to make.
case_dir=
# Commands that end every case once its game is stopped (unmounting, say).
case_teardown=()

# Runs the case named $1, described by $2, by the command that follows. A game it leaves
# running is a failure and is stopped; when the case failed, the game's output follows.
run_case() {
    # Named apart from anything a case may set: a case's plain assignments land in these.
    local case_name=$1 case_what=$2 case_failures=$failures case_step
    shift 2
    cases_offered=$((cases_offered + 1))
    [[ $case_name =~ ${E2E_CASES:-} ]] || return 0
    cases_run=$((cases_run + 1))
    echo "--- $case_name: $case_what"
    case_dir=$work/$case_name
    "$@"
    if game_running; then
        describe_windows
        fail "$case_name left the game running"
    fi
    ((failures > case_failures)) && keep_screenshot "$case_name"
    abandon_game
    for case_step in "${case_teardown[@]}"; do
        $case_step
    done
    if ((failures > case_failures)); then
        echo "game output:"
        cat "$work/game.log" 2>/dev/null
        keep_case_files "$case_name"
    fi
}

# With E2E_KEEP=1, keeps a screenshot of the display as failed case $1 left it.
keep_screenshot() {
    [[ ${E2E_KEEP:-} == 1 ]] || return 0
    local shot=$work/$1-display.png
    if on_screen import -window root "$shot" 2>/dev/null; then
        echo "kept: a screenshot of the display, $shot"
    else
        echo "kept: no screenshot (ImageMagick's import could not take one)"
    fi
}

# With E2E_KEEP=1, keeps the work folder, with failed case $1's folder and game output.
keep_case_files() {
    [[ ${E2E_KEEP:-} == 1 ]] || return 0
    keep_work=yes
    cp "$work/game.log" "$work/$1-game.log" 2>/dev/null
    echo "kept: the work folder $work: the case's folder $case_dir, the game's output $work/$1-game.log"
}

e2e_lib=$(dirname "${BASH_SOURCE[0]}")
source "$e2e_lib/display.sh"
source "$e2e_lib/game.sh"
source "$e2e_lib/checks.sh"
unset e2e_lib
