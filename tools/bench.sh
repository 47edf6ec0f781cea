#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and runs them all on this machine, then
# prints one markdown table of the figures and writes it, with a line describing the
# machine and its load, to bench/RESULTS.md. Every reference is measured in the same run.
# Takes about thirty minutes; most of it is 3 × 200 real seconds offscreen and 2 × 300 on
# an X display. Run it on an idle machine: the timer figures are wake-up latencies, and any
# other busy process adds to them (the X display's busy runs make their own load).
set -euo pipefail
cd "$(dirname "$0")/.."

measurements=${BENCH_MEASUREMENTS:-200}
startup_runs=${BENCH_STARTUP_RUNS:-10}
x_seconds=${BENCH_X_SECONDS:-300}
x_taps=${BENCH_X_TAPS:-300}

tools/install-deps.sh
# What the X display's benchmarks send input and watch the screen with.
tools/apt-install.sh libxcb-xtest0-dev libxcb-damage0-dev

echo "== Build (Release, build-bench/)" >&2
cmake -S bench -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
# shellcheck source=/dev/null
source build-bench/programs.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
export QT_ACCESSIBILITY=0
results="$work/results"
: >"$results"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# One at a time: side by side, the three end their seconds within milliseconds of each
# other and each waits for the others' end boxes to be drawn. In turns of $batch, the
# order rotating, so a change in the machine's load falls on all three alike.
batch=$((measurements < 20 ? measurements : 20))
rounds=$(((measurements + batch - 1) / batch))
echo "== Measured second: $rounds turns of $batch measurements each for the program's timer, Qt's precise timer alone and a coarse one (~$((rounds * 3 * (batch + 1))) s)" >&2
modes=(precise qt coarse)
: >"$work/measure"
for ((round = 0; round < rounds; round++)); do
    for ((i = 0; i < 3; i++)); do
        mode=${modes[(round + i) % 3]}
        timeout 300 "$measure" "$mode" "$batch" >>"$work/measure" 2>"$work/$mode.log" ||
            { echo "bench_measure $mode failed:" >&2; cat "$work/$mode.log" >&2; exit 1; }
    done
done
# Median, nearest-rank p99, maximum and minimum of the numbers on stdin.
stats() { sort -g | awk '{ v[NR] = $1 } END {
    if (!NR) { print "nan nan nan nan"; exit }
    r = int(0.99 * NR); if (r < 0.99 * NR) r++; if (r < 1) r = 1
    print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[r], v[NR], v[1] }'; }
for mode in "${modes[@]}"; do
    awk -v k="$mode.fired" '$1 == k { print $2 }' "$work/measure" >"$work/$mode.fired"
    read -r _ _ signed_max signed_min < <(stats <"$work/$mode.fired")
    read -r med p99 max _ < <(awk '{ print ($1 < 0) ? -$1 : $1 }' "$work/$mode.fired" | stats)
    read -r box_med box_p99 _ _ < <(awk -v k="$mode.box" '$1 == k { print $2 }' "$work/measure" | stats)
    {
        echo "$mode.n $(wc -l <"$work/$mode.fired")"
        echo "$mode.lost $(awk -v k="$mode.lost" '$1 == k { s += $2 } END { print s + 0 }' "$work/measure")"
        echo "$mode.median $med"
        echo "$mode.p99 $p99"
        echo "$mode.max $max"
        echo "$mode.signed_min $signed_min"
        echo "$mode.signed_max $signed_max"
        echo "$mode.box_median $box_med"
        echo "$mode.box_p99 $box_p99"
    } >>"$results"
done
measurements=$((rounds * batch))
load_second=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== Tap cost and taps at 1000 a second" >&2
timeout 300 "$taps" >>"$results" 2>"$work/taps.log" || { cat "$work/taps.log" >&2; exit 1; }

echo "== Growth over 110 cycles" >&2
timeout 300 "$growth" >>"$results" 2>"$work/growth.log" || { cat "$work/growth.log" >&2; exit 1; }

echo "== Start-up under Xvfb and openbox: $startup_runs runs each" >&2
unset QT_QPA_PLATFORM QT_ACCESSIBILITY
load_startup=$(cut -d' ' -f1-3 /proc/loadavg)
timeout 600 bench/startup.sh "$game" "$minimal" "$startup_runs" >>"$results"

echo "== On an X display: the measured second, $x_seconds idle and $x_seconds busy; tap to screen, $x_taps taps on each window idle and busy" >&2
load_x=$(cut -d' ' -f1-3 /proc/loadavg)
timeout 1800 bench/xinput.sh "$xsecond" "$xgame" "$bare_counter" "$tapscreen" "$x_seconds" "$x_taps" >>"$results"

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------- the table

get() {
    local v
    v=$(awk -v k="$1" '$1 == k { print $2 }' "$results")
    echo "${v:-nan}"
}
# fmt <value> <decimals>
fmt() { awk -v v="$1" -v d="$2" 'BEGIN { printf "%.*f", d, v }'; }
# The same with its sign always shown.
signed() { awk -v v="$1" -v d="$2" 'BEGIN { printf "%+.*f", d, v }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "nan"; else printf "%.2f", a / b }'; }
# yes/no for "<value> <op> <limit>"
meets() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN {
    ok = (op == "<=") ? a <= b : (op == "<") ? a < b : (op == "==") ? a == b : 0
    print ok ? "yes" : "**no**" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

p_n=$(get precise.n)
p_med=$(get precise.median) p_p99=$(get precise.p99) p_max=$(get precise.max)
c_med=$(get coarse.median) c_p99=$(get coarse.p99) c_max=$(get coarse.max)
q_med=$(get qt.median) q_p99=$(get qt.p99) q_max=$(get qt.max) q_lost=$(get qt.lost)
c_min_signed=$(get coarse.signed_min) c_max_signed=$(get coarse.signed_max)
p_box_med=$(get precise.box_median) p_box_p99=$(get precise.box_p99)
c_box_med=$(get coarse.box_median) c_box_p99=$(get coarse.box_p99)
p_lost=$(get precise.lost) c_lost=$(get coarse.lost)

tap_real=$(get tap.real_us) tap_bare=$(get tap.bare_us) tap_ratio=$(get tap.ratio)
flood_sent=$(get flood.sent) flood_counted=$(get flood.counted) flood_rate=$(get flood.rate)
flood_n=$(get flood.measurements)

g_wall=$(get startup.game_wall_ms) m_wall=$(get startup.minimal_wall_ms)
g_map=$(get startup.game_mapped_ms) m_map=$(get startup.minimal_mapped_ms)
g_rss=$(get startup.game_rss_kib) m_rss=$(get startup.minimal_rss_kib)
g_map_rss=$(get startup.game_mapped_rss_kib) m_map_rss=$(get startup.minimal_mapped_rss_kib)

rss10=$(get growth.rss10_kib) rss110=$(get growth.rss110_kib) growth=$(get growth.diff_kib)
undeleted=$(get growth.undeleted_master_windows)

# Figures of the X display's runs, by load.
xs() { get "xsecond.$1.$2"; }
# "median a ms, p99 b ms" of one of them.
xs_pair() { echo "median $(fmt "$(xs "$1" "$2_median")" 3) ms, p99 $(fmt "$(xs "$1" "$2_p99")" 3) ms"; }
xs_row() { echo "median $(fmt "$(xs "$1" error_abs_median)" 3) ms, p99 $(fmt "$(xs "$1" error_p99)" 3) ms, max $(fmt "$(xs "$1" error_max)" 3) ms (from $(signed "$(xs "$1" error_signed_min)" 3) ms; $(xs "$1" error_over_1ms) over 1 ms)"; }
xs_ref() { echo "median $(fmt "$(xs "$1" handler_median)" 3) ms, p99 $(fmt "$(xs "$1" handler_p99)" 3) ms, max $(fmt "$(xs "$1" handler_max)" 3) ms (from $(signed "$(xs "$1" handler_signed_min)" 3) to $(signed "$(xs "$1" handler_signed_max)" 3) ms)"; }
xs_ratio() { ratio "$(xs "$1" error_p99)" "$(xs "$1" handler_p99)"; }
xs_split() { echo "wake $(signed "$(xs "$1" wake_median)" 3) ms (p99 $(signed "$(xs "$1" wake_p99)" 3), $(xs "$1" late_timers) late), sleep and request out $(xs_pair "$1" to_server), answer to box $(xs_pair "$1" back), handler after stamp $(xs_pair "$1" lag); the game's thread ready but waiting for a core, last 100 ms to the end: $(xs_pair "$1" queued)"; }
xs_n=$(xs idle n) xs_busy_n=$(xs busy n)
xs_lost=$(awk -v a="$(xs idle lost)" -v b="$(xs busy lost)" 'BEGIN { print a + b }')
xs_goal=$(meets "$(xs idle error_p99)" "<=" 1)
[[ $(awk -v n="$xs_n" -v m="$x_seconds" 'BEGIN { print (n >= m) ? 1 : 0 }') == 0 ]] && xs_goal="**no** (only $xs_n of $x_seconds ran)"
# Tap to screen, by load: the game's figures, the bare window's, and their ratios.
sc() { echo "median $(fmt "$(get "screen.$1.$2_median")" 3) ms, p99 $(fmt "$(get "screen.$1.$2_p99")" 3) ms"; }
sc_ratio() { ratio "$(get "screen.$1.game_median")" "$(get "screen.$1.bare_median")"; }
sc_p99_ratio() { ratio "$(get "screen.$1.game_p99")" "$(get "screen.$1.bare_p99")"; }
sc_n=$(get screen.idle.game_n)
sc_missed=$(for load in idle busy held; do get "screen.$load.game_missed"; get "screen.$load.bare_missed"; done | awk '{ s += $1 } END { print s + 0 }')
sc_hold=$(get screen.hold_ms)

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
ram=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
qt=$(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null || echo unknown)
# Timer wake-ups on a virtual machine go through the host, so say which it is.
kind=$(systemd-detect-virt 2>/dev/null || true)
if [[ -z $kind || $kind == none ]]; then
    grep -qw hypervisor /proc/cpuinfo && kind="virtual machine" || kind="physical machine"
else
    kind="virtual machine ($kind)"
fi

precise_goal=$(meets "$p_p99" "<=" 1)
[[ $(awk -v n="$p_n" -v m="$measurements" 'BEGIN { print (n >= m) ? 1 : 0 }') == 0 ]] && precise_goal="**no** (only $p_n of $measurements ran)"

table=$(cat <<TABLE
Machine: $(hostname), $kind, $(nproc) cores, ${cpu:-unknown CPU}, $ram RAM; $(uname -sr); Qt $qt. Load average (1, 5, 15 min): $load_before at the start, $load_second after the measured second, $load_startup before start-up, $load_x before the X display's runs, $load_after at the end (the X display's busy runs add $(nproc) loops of their own); with load, every wake-up waits for a core and the timer figures grow. Figures are medians unless marked.

| Benchmark | What is measured | Result | Reference, same run | Ratio | Goal | Goal met? |
|---|---|---|---|---|---|---|
| Measured second (Timer1 as the program sets it: precise, woken at its deadline by a timerfd) | Real Form1, offscreen: the release of the first tap (just before its handler starts Timer1) to Timer1's timer event (just before the end steps run), minus 1000 ms; absolute error over $p_n measurements of 10 taps (a fresh process for each $batch), end boxes answered as they show; lost starts: $p_lost | median $(fmt "$p_med" 3) ms, p99 $(fmt "$p_p99" 3) ms, max $(fmt "$p_max" 3) ms | In turns with it, each alone: Timer1 left to Qt alone (precise, its wake-up removed; $q_lost lost): median $(fmt "$q_med" 3) ms, p99 $(fmt "$q_p99" 3) ms, max $(fmt "$q_max" 3) ms. Switched to Qt::CoarseTimer ($c_lost lost): median $(fmt "$c_med" 3) ms, p99 $(fmt "$c_p99" 3) ms, max $(fmt "$c_max" 3) ms (from $(signed "$c_min_signed" 1) to $(signed "$c_max_signed" 1) ms) | p99 $(ratio "$p_p99" "$q_p99")× Qt alone, $(ratio "$p_p99" "$c_p99")× coarse | p99 ≤ 1 ms on an idle machine | $precise_goal |
| "終了" box on screen | Same runs: first tap's release to the QEvent::Show of the "終了" box, minus 1000 ms | median $(fmt "$p_box_med" 3) ms, p99 $(fmt "$p_box_p99" 3) ms | coarse: median $(fmt "$c_box_med" 3) ms, p99 $(fmt "$c_box_p99" 3) ms | — | — | — |
| Measured second on the player's clock, X display, idle | Real Form1 on Xvfb (xcb, no window manager), made as main() makes it; taps are XTest input from an X connection of their own, 10 in the second; the X server's stamp of the first tap's release (its 32 bits made whole on CLOCK_MONOTONIC) to the QEvent::ChildAdded of the "終了" box on Form1, on steady_clock, minus 1000 ms; $xs_n measurements in turns of 50 alternating with the busy ones, a fresh process for each; end boxes answered as they show; lost starts, both loads: $xs_lost | $(xs_row idle) | Same measurements, from the moment the first tap's handler ran (where the second used to start): $(xs_ref idle) | p99 $(xs_ratio idle)× | p99 ≤ 1 ms on an idle machine | $xs_goal |
| Measured second on the player's clock, X display, every core busy | As above, $xs_busy_n measurements with $(nproc) busy loops running at the game's priority | $(xs_row busy) | From the first tap's handler: $(xs_ref busy) | p99 $(xs_ratio busy)× | — | — |
| Where the X display's second ends | Same measurements, split where it can be seen: Timer1's event against stamp + 1000 ms (negative: early, the rest slept); from the later of the two to the X server's notice of the catch-up round trip's property append, heard by a watching client on a thread of its own; from that to the box; and the first tap's handler against its stamp | idle: $(xs_split idle) | busy: $(xs_split busy) | — | — | — |
| Tap to screen, idle | Xvfb, no window manager: an XTest press and release sent together over Command1, to the X server's Damage report of the count's new pixels (anything drawn outside Command1) in Form1's window, read by an outside X client; Form1 made as main() makes it, 9 taps in each measured second and the retry tap left out; $sc_n taps | $(sc idle game) | A bare Qt window with one label counting releases (bench/bare_counter.cpp), same face, same display, taps in turns with the game's 50 ms apart: $(sc idle bare) | $(sc_ratio idle)× (p99 $(sc_p99_ratio idle)×) | ≤ 1.1× | $(meets "$(sc_ratio idle)" "<=" 1.1) |
| Tap to screen, every core busy | As above with $(nproc) busy loops; taps whose count did not show within 1 s, all runs: $sc_missed | $(sc busy game) | Bare window: $(sc busy bare) | $(sc_ratio busy)× (p99 $(sc_p99_ratio busy)×) | — | — |
| Tap to screen, held, idle | As in the idle row, but the button is held down $sc_hold ms and the time runs from the release: the game's pressed look is drawn before it, and only the release's work is timed | $(sc held game) | Bare window, same hold: $(sc held bare) | $(sc_ratio held)× (p99 $(sc_p99_ratio held)×) | — | — |
| Tap cost | Press and release through the window on Command1, each followed by an event-loop pass (relayout and repaint), in batches of 40 during a measurement | $(fmt "$tap_real" 1) µs per tap | A bare QPushButton, same caption and size, empty slot, same events, batches alternated: $(fmt "$tap_bare" 1) µs | $(fmt "$tap_ratio" 2)× | ≤ 1.5× | $(meets "$tap_ratio" "<=" 1.5) |
| Taps at 1000 a second | Taps paced at 1 ms by the clock during $flood_n real measurements; count in Label1 as Timer1 fires against taps delivered before it | counted/sent $flood_counted/$flood_sent (at least $(fmt "$flood_rate" 0) taps/s) | — | $(ratio "$flood_counted" "$flood_sent") | all counted | $(meets "$flood_counted" "==" "$flood_sent") |
| Start-up wall time, launch to exit | Copy in a fresh folder, Xvfb + openbox: launch to exit, closed through the window manager (wmctrl -c) as soon as \`xdotool search --onlyvisible\` finds the window; nothing to save; $startup_runs alternating runs each. The reference's exit runs Qt's teardown, which sets up fontconfig only to free it; the game leaves without teardown | $(fmt "$g_wall" 0) ms | Minimal Qt Widgets window (bench/minimal.cpp): $(fmt "$m_wall" 0) ms | $(ratio "$g_wall" "$m_wall")× | ≤ 1.10× | $(meets "$(ratio "$g_wall" "$m_wall")" "<=" 1.10) |
| Start-up wall time, launch to window on screen | Same runs: launch to the moment xdotool finds the window mapped (each search is a fresh X client, a few ms apart); the start-ups alone | $(fmt "$g_map" 0) ms | Minimal window: $(fmt "$m_map" 0) ms | $(ratio "$g_map" "$m_map")× | ≤ 1.10× | $(meets "$(ratio "$g_map" "$m_map")" "<=" 1.10) |
| Start-up peak memory, whole run | Same runs: peak RSS from /usr/bin/time -f %M (the reference's includes its teardown's fontconfig) | $(mib "$g_rss") | Minimal window: $(mib "$m_rss") | $(ratio "$g_rss" "$m_rss")× | ≤ 1.25× | $(meets "$(ratio "$g_rss" "$m_rss")" "<=" 1.25) |
| Start-up peak memory, window on screen | Same runs: VmHWM from /proc as the window is found; font files and libraries count by the pages mapped in | $(mib "$g_map_rss") | Minimal window: $(mib "$m_map_rss") | $(ratio "$g_map_rss" "$m_map_rss")× | ≤ 1.25× | $(meets "$(ratio "$g_map_rss" "$m_map_rss")" "<=" 1.25) |
| Growth | One process, offscreen: a cycle opens the master window through 名人の表示, closes it, and plays a measurement of 8 or 16 taps; VmRSS after 110 cycles minus after 10, deferred deletes processed; master windows left undeleted: $undeleted | $(awk -v d="$growth" 'BEGIN { printf "%+d KiB", d }') | after 10 cycles: $(mib "$rss10"); after 110: $(mib "$rss110") | — | < 1 MiB | $(meets "$growth" "<" 1024) |
TABLE
)

echo
echo "$table"
{
    echo "<!-- Written by tools/bench.sh; run it again to refresh. -->"
    echo
    echo "$table"
} >bench/RESULTS.md
