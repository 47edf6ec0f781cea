"""The player's second is measured in the X server's time.

A tap counts at the moment the X server stamped its release (of the mouse button or of the
space bar), not when the game got round to handling it: the second runs 1000 ms from the
first tap's stamp, and a tap counts when its stamp lies within [first, first + 1000 ms).
A game that is stopped for a moment (a busy machine, a swap-in, a debugger) must still count
what the player did.

Each case plays a schedule of taps against a fresh game, stops and continues the game by
SIGSTOP and SIGCONT at set moments, and then compares the record the game saves with the
count of tap releases that the X server stamped within the second, as a separate client sees
them in XInput2 raw events.

A tap that reaches the game after its end box exists is swallowed by the box (or presses
its OK button), whatever the game's clock says, so it would prove nothing. Every tap after
the second is therefore sent while the game is stopped, having been stopped before the
second was over: it is queued for the game before the game could show the box. A run in
which a tap still reached the X server after the box's window was created fails as such.
"""

import os
import re
import subprocess
import time
import warnings
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import button_centre, sleep_until
from player import END_TITLE, SAVE_TITLE

SECOND_MS = 1000
WRAP = 1 << 32


@dataclass(frozen=True)
class Schedule:
    # (offset in ms from the first tap as the test sends it, "tap" | "stop" | "resume"), in
    # the order they happen; steps before the first tap come right before it.
    steps: tuple
    # Every core kept busy by other processes while the taps go.
    busy: bool = False


SCHEDULES = {
    # The game is 25 ms behind when the second ends: the tap at 990 ms is handled after the
    # end, the one at 1005 ms (queued in the same stall) must count for nothing.
    "late_at_the_end": Schedule(
        (
            (0, "tap"),
            (100, "tap"),
            (985, "stop"),
            (990, "tap"),
            (1005, "tap"),
            (1010, "resume"),
        )
    ),
    # The game is 30 ms behind at the first tap: its second must start at the first tap's
    # stamp, not when it got to it, so the tap at 1010 ms counts for nothing. That tap goes
    # in a second, shorter stall, which ends before a clock started late would run out.
    "late_at_the_first_tap": Schedule(
        (
            (0, "stop"),
            (0, "tap"),
            (5, "tap"),
            (30, "resume"),
            (100, "tap"),
            (995, "stop"),
            (1010, "tap"),
            (1020, "resume"),
        )
    ),
    # 300 ms stopped across the end of the second.
    "long_stall_across_the_end": Schedule(
        (
            (0, "tap"),
            (100, "tap"),
            (500, "tap"),
            (900, "stop"),
            (950, "tap"),
            (1100, "tap"),
            (1200, "resume"),
        )
    ),
    # 300 ms stopped from the first tap on; the late tap's stall ends before a clock started
    # 300 ms late would run out.
    "long_stall_at_the_first_tap": Schedule(
        (
            (0, "stop"),
            (0, "tap"),
            (50, "tap"),
            (300, "resume"),
            (600, "tap"),
            (990, "stop"),
            (1100, "tap"),
            (1250, "resume"),
        )
    ),
    # A burst of taps queued in a stall in the middle, handled all at once.
    "middle_stall_only": Schedule(
        (
            (0, "tap"),
            (100, "tap"),
            (400, "stop"),
            (450, "tap"),
            (500, "tap"),
            (650, "tap"),
            (700, "resume"),
            (900, "tap"),
            (980, "tap"),
        )
    ),
    # Two stalls in the middle, then one across the end that holds the last tap within the
    # second and a late one.
    "middle_stall_then_late_tap": Schedule(
        (
            (0, "tap"),
            (100, "tap"),
            (300, "stop"),
            (350, "tap"),
            (550, "resume"),
            (600, "stop"),
            (650, "tap"),
            (700, "tap"),
            (800, "resume"),
            (985, "stop"),
            (990, "tap"),
            (1005, "tap"),
            (1015, "resume"),
        )
    ),
    # No stall to speak of, but every core busy, so the game handles each tap late by a
    # varying amount. The tap at 1004 ms is held back with the game stopped from 998 ms,
    # as it would otherwise race the end box.
    "busy_cores": Schedule(
        (
            (0, "tap"),
            (996, "tap"),
            (998, "stop"),
            (1004, "tap"),
            (1012, "resume"),
        ),
        busy=True,
    ),
}

WAYS = {
    # (raw press kind, raw release kind)
    "mouse": ("button_press", "button_release"),
    "space": ("key_press", "key_release"),
}

# Under Wine (--wine) a tap's moment is read against the tick count the wineserver writes into
# each process: the message time the X11 driver gives the tap and GetTickCount64 both come from
# it. It is fresh right after the game's own calls into the server and otherwise stands still
# until the server's next wakeup, at least every 16 ms: a Win32 program reading it in a loop
# finds it 0-17 ms behind QueryPerformanceCounter, up to 28 ms with every core busy. Windows
# advances its tick on the clock interrupt whether the game runs or not; under Wine, a game kept
# off the CPU between taking a tap and reading the clock reads it late by as long.
NOT_UNDER_WINE = {
    "busy_cores": (
        "under Wine the game's clock for stamps is the tick count the wineserver last wrote, "
        "which stands still while the game waits for a CPU (measured 0-17 ms behind, 28 ms "
        "with every core busy); this schedule's taps straddle the end by 4 ms, and 4 of 60 "
        "runs under Wine counted taps stamped at 1004-1008 ms or dropped one at 997 ms, none "
        "of 52 natively"
    ),
}


def cases():
    return [
        pytest.param(
            name,
            marks=pytest.mark.skipif("config.getoption('--wine')", reason=NOT_UNDER_WINE[name]),
        )
        if name in NOT_UNDER_WINE
        else name
        for name in SCHEDULES
    ]


def autogroup_nice(pid):
    """The niceness of the process's scheduling autogroup, or None where there are none.

    Some kernels (and sandboxes) keep the file but leave it empty, or say something else in
    it; those count as having none."""
    try:
        text = Path(f"/proc/{pid}/autogroup").read_text()
    except OSError:
        return None
    found = re.fullmatch(r"/autogroup-\d+ nice (-?\d+)\s*", text)
    return int(found.group(1)) if found else None


def set_autogroup_nice(pid, niceness):
    try:
        Path(f"/proc/{pid}/autogroup").write_text(str(niceness))
        return True
    except OSError:
        return False


class BusyCores:
    """One busy loop per core the test may use, for as long as the block runs.

    Each loop is a session of its own, as another program on the desktop is: the kernel's
    autogroups then weigh each against the game's session, where loops sharing a session
    would get one session's share between them all and hardly slow the game.

    The X server and this test are raised above the loops meanwhile: the game is the one
    meant to run late, while the server stamps each tap as it is sent, so the taps fall
    where the schedule means them. Where raising is not allowed (a test run by a user), the
    loops and the game are lowered alike instead, which leaves the same order."""

    RAISED = -10
    LOWERED = 10

    def __init__(self, desktop, game):
        self.raise_pids = [os.getpid()] + ([desktop.server_pid] if desktop.server_pid else [])
        self.game_pid = game.pid

    def __enter__(self):
        self.loops = []
        self.niceness = {}
        self.group_niceness = {}
        try:
            for pid in self.raise_pids:
                before = os.getpriority(os.PRIO_PROCESS, pid)
                try:
                    os.setpriority(os.PRIO_PROCESS, pid, self.RAISED)
                    self.niceness[pid] = before
                except PermissionError:
                    pass
                group_before = autogroup_nice(pid)
                if group_before is not None and set_autogroup_nice(pid, self.RAISED):
                    self.group_niceness[pid] = group_before
            raised = all(p in self.niceness or p in self.group_niceness for p in self.raise_pids)
            loop_niceness = 0 if raised else self.LOWERED
            if not raised:
                # The game ends with the test, so its lowered rank needs no undoing (which
                # a user could not do).
                for task in Path(f"/proc/{self.game_pid}/task").iterdir():
                    try:
                        os.setpriority(os.PRIO_PROCESS, int(task.name), self.LOWERED)
                    except (PermissionError, ProcessLookupError):
                        pass
                set_autogroup_nice(self.game_pid, self.LOWERED)

            def rank_loop():
                # Started from a raised test, a loop must not share its rank; in a session of
                # its own (made before this runs), its autogroup is its own too.
                os.setpriority(os.PRIO_PROCESS, 0, loop_niceness)
                if loop_niceness:
                    set_autogroup_nice("self", loop_niceness)

            for _ in range(len(os.sched_getaffinity(0))):
                self.loops.append(
                    subprocess.Popen(
                        ["/bin/sh", "-c", "while :; do :; done"],
                        stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL,
                        start_new_session=True,
                        preexec_fn=rank_loop,
                    )
                )
        except BaseException:
            self.__exit__(None, None, None)
            raise
        # Each loop running before the first tap, not still starting.
        time.sleep(0.3)
        return self

    def __exit__(self, *_):
        for loop in self.loops:
            loop.kill()
        for loop in self.loops:
            loop.wait(timeout=10)
        for pid, niceness in self.group_niceness.items():
            set_autogroup_nice(pid, niceness)
        for pid, niceness in self.niceness.items():
            try:
                os.setpriority(os.PRIO_PROCESS, pid, niceness)
            except ProcessLookupError:
                pass


def signed_ms(a, b):
    """a - b for two 32-bit server times, across a wrap."""
    d = (a - b) % WRAP
    return d - WRAP if d >= WRAP // 2 else d


def play(desktop, game, way, schedule):
    """Plays the schedule; returns what was sent, one dict per tap, in order. A tap's
    release, which is what counts, goes at the tap's moment; its press just before."""
    press, release = (
        (lambda: desktop.button(True), lambda: desktop.button(False))
        if way == "mouse"
        else (lambda: desktop.key(True, "space"), lambda: desktop.key(False, "space"))
    )
    sent = []
    first = None
    for offset, action in schedule.steps:
        if first is not None and action != "tap":
            sleep_until(first + offset / 1000)
        if action == "stop":
            game.stop()
        elif action == "resume":
            game.resume()
        else:
            if first is not None:
                # The press goes a millisecond ahead, so that the release, which is what
                # counts, falls on the tap's moment.
                sleep_until(first + (offset - 1) / 1000)
            press()
            if first is None:
                first = time.monotonic()
            else:
                sleep_until(first + offset / 1000)
            before = time.monotonic()
            release()
            after = time.monotonic()
            sent.append(
                {
                    "planned": offset,
                    "sent": (before - first) * 1000,
                    "monotonic_ms": (int(before * 1000), int(after * 1000)),
                }
            )
    return sent


def describe(sent, presses, releases, first_stamp, box_created, log):
    lines = ["planned ms  sent ms  server ms  server - clock ms  within"]
    for tap, release in zip(sent, releases):
        rel = (release["time"] - first_stamp) % WRAP
        clock = signed_ms(release["time"], tap["monotonic_ms"][0] & (WRAP - 1))
        lines.append(
            f"{tap['planned']:>10}  {tap['sent']:>7.1f}  {rel:>9}  {clock:>17}  "
            f"{'yes' if rel < SECOND_MS else 'no'}"
        )
    lines.append(f"raw presses at server ms {[p['time'] for p in presses]}")
    lines.append(f"raw releases at server ms {[r['time'] for r in releases]}")
    if box_created is not None:
        lines.append(f"the end box was created at log entry {box_created} of {len(log.events)}")
    return "\n".join(lines)


@pytest.mark.timeout(90)
@pytest.mark.parametrize("case", cases())
@pytest.mark.parametrize("way", list(WAYS))
def test_tap_counts_by_its_server_stamp(
    display, input_log, game, way, case, run, record_property
):
    schedule = SCHEDULES[case]
    press_kind, release_kind = WAYS[way]
    main = game.main_window
    display.wait_still(main)
    display.wait_focus(main)
    x, y = button_centre(display, main)
    # The pointer goes to the button before the first tap (for either way, so both play
    # the same), and no motion comes among the taps; the game gets a moment to take in
    # the pointer's arrival.
    display.point_at(x, y)
    time.sleep(0.2)

    start = input_log.sync()
    if schedule.busy:
        with BusyCores(display, game):
            sent = play(display, game, way, schedule)
    else:
        sent = play(display, game, way, schedule)
    # Whatever a failure above left, the game must run on to show its box.
    game.resume()
    input_log.sync()

    box = game.wait_window(END_TITLE, timeout=10)
    input_log.sync()
    box_created = input_log.created_at(box.id)

    taps = [
        (index, entry)
        for index, entry in enumerate(input_log.events)
        if index >= start and entry["kind"] in (press_kind, release_kind)
    ]
    presses = [e for _, e in taps if e["kind"] == press_kind]
    releases = [e for _, e in taps if e["kind"] == release_kind]
    code = display.keycode("space") if way == "space" else 1
    assert all(e["detail"] == code for _, e in taps), (
        f"raw events of another {way} input came in the taps: {taps}"
    )
    assert len(presses) == len(sent) and len(releases) == len(sent), (
        f"the X server saw {len(presses)} presses and {len(releases)} releases "
        f"for {len(sent)} taps sent"
    )
    first_stamp = releases[0]["time"]
    report = describe(sent, presses, releases, first_stamp, box_created, input_log)
    # Kept in a JUnit report for every run, passing or not: how the schedule came out.
    record_property(
        "taps",
        [
            (tap["planned"], round(tap["sent"], 1), (r["time"] - first_stamp) % WRAP)
            for tap, r in zip(sent, releases)
        ],
    )

    if box_created is None:
        pytest.fail(f"the end box's window was not seen created; the run proves nothing\n{report}")
    late = [e for index, e in taps if index > box_created]
    if late:
        pytest.fail(
            f"{len(late)} raw tap events reached the X server after the end box's window "
            f"was created: those taps met the box, not the button, and the run proves "
            f"nothing\n{report}"
        )

    expected = sum(1 for r in releases if (r["time"] - first_stamp) % WRAP < SECOND_MS)
    planned = sum(1 for tap in sent if tap["planned"] < SECOND_MS)
    if planned != expected:
        # The server's stamps are the truth; the schedule just did not come out as meant.
        warnings.warn(
            f"{way} {case} {run}: the X server stamped {expected} taps within the second, "
            f"the schedule meant {planned}\n{report}"
        )

    game.answer(END_TITLE, "Return")
    # The count and the record as the game shows them, for a failure found once it is gone.
    game.snapshot("counted")
    game.close()
    game.answer(SAVE_TITLE, "Return")
    status = game.wait_exit()
    assert status == 0, f"the game ended with status {status}\n{game.output()}"
    record = game.record()
    record_property("counted", record)
    record_property("stamped_within", expected)
    assert record is not None, f"no {game.record_path.name} beside the game after saving"
    assert record == str(expected), (
        f"the game counted {record} taps; the X server stamped {expected} within the "
        f"second\n{report}"
    )
