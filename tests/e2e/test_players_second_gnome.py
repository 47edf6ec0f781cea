"""The player's second on GNOME's Wayland: a tap counts at the moment GNOME stamped it.

The game runs on Wayland itself inside a headless GNOME Shell. Its taps come from Clutter
virtual devices driven through org.gnome.Shell.Eval, whose events carry the time the test
gives them: GNOME passes that time on (in ms of CLOCK_MONOTONIC) as the Wayland event's time,
which Qt hands the game as the release's QInputEvent::timestamp(). So here the test chooses
every stamp itself, and the stamps are the truth: a tap counts when its stamp lies within
[first, first + 1000 ms), whenever the game gets round to it.

Each case plays a schedule against a fresh copy of the game, stopping and continuing the
game with SIGSTOP and SIGCONT at set moments, and compares the record the game saves with
the number of stamps within the second.

A tap that reaches the game after its end box is shown meets the box, not the button, and
would prove nothing; so every tap after the second is sent while the game is stopped, and
the game is continued only once the tap's messages are waiting unread in its Wayland
connection: it cannot have shown the box before they came. The game's own WAYLAND_DEBUG log
shows what it received, with which stamp, and when it titled its end box. A tap that was
waiting for the game and yet dispatched after that title fails the game, which showed its
end without taking in what the desktop had sent it; the stamps it got must be the ones the
test chose, or the run proves nothing.

Run in a Debian 13 root (GNOME Shell 48 with gdctl; skipped where either is missing):
    YUBISOKUKEI=build/yubisokukei python3 -m pytest tests/e2e/test_players_second_gnome.py
PLAYERS_SECOND_GNOME_REPEAT sets how many times each case is played (default 3).
"""

import os
import shutil
import subprocess
import time
import warnings
from dataclasses import dataclass

import pytest

import gnome_session
from conftest import (
    EXECUTABLE_NAME,
    MAIN_TITLE,
    RECORD_NAME,
    button_offset,
    failed,
    finish_games,
    read_record,
    sleep_until,
    start_logged,
)
from gnome_session import (
    GnomeSession,
    SessionError,
    UnreadWayland,
    continue_process,
    deadline_poll,
    monotonic_us,
    stop_process,
)
from player import END_TITLE, SAVE_TITLE

SECOND_MS = 1000
# What one tap puts in the game's Wayland connection: press and release, as wl_pointer.button
# (24 bytes) and wl_pointer.frame (8) each, or as wl_keyboard.key (24) each.
TAP_BYTES = {"mouse": 64, "space": 48}
# Linux input codes in the Wayland messages: BTN_LEFT, KEY_SPACE.
TAP_CODES = {"mouse": 272, "space": 57}
START_TIMEOUT = 30.0
# Where the pointer first goes, in the stage's logical pixels: left of where GNOME places the
# game's window in the middle of the 1920x1200 monitor, and off the top bar.
POINTER_REST = (300, 900)

missing = gnome_session.missing_programs()
pytestmark = pytest.mark.skipif(
    bool(missing),
    reason="needs GNOME Shell 48 or later, headless, with gdctl (Debian 13 on); missing: "
    + ", ".join(missing),
)


@dataclass(frozen=True)
class Schedule:
    # (offset in ms, "tap" | "stop" | "resume"), in order. Offsets count from the schedule's
    # first step; a tap's stamp is that step's moment plus its offset, and the tap is sent
    # at that moment or just after.
    steps: tuple

    def stamps(self):
        return [offset for offset, action in self.steps if action == "tap"]

    def expected(self):
        first = self.stamps()[0]
        return sum(1 for stamp in self.stamps() if first <= stamp < first + SECOND_MS)


SCHEDULES = {
    # The game is stopped across the end: the tap at 990 ms is handled after the end, the one
    # at 1040 ms (queued in the same stop) must count for nothing.
    "behind_at_the_end": Schedule(
        ((0, "tap"), (100, "tap"), (985, "stop"), (990, "tap"), (1040, "tap"), (1045, "resume"))
    ),
    # The game is 30 ms behind at the first tap: its second must start at the first tap's
    # stamp, not when it got to it, so the tap at 1015 ms counts for nothing. That tap goes
    # in a second, shorter stop, which ends before a second started 25 ms late would be over.
    "behind_at_the_first_tap": Schedule(
        (
            (0, "stop"),
            (5, "tap"),
            (30, "resume"),
            (100, "tap"),
            (1000, "stop"),
            (1015, "tap"),
            (1020, "resume"),
        )
    ),
    # 400 ms stopped across the end, with two taps queued within the second and two after.
    "stopped_400_ms_across_the_end": Schedule(
        (
            (0, "tap"),
            (500, "tap"),
            (800, "tap"),
            (900, "stop"),
            (950, "tap"),
            (990, "tap"),
            (1100, "tap"),
            (1250, "tap"),
            (1300, "resume"),
        )
    ),
}

WAYS = ("mouse", "space")


def repeat_count(config):
    value = os.environ.get("PLAYERS_SECOND_GNOME_REPEAT")
    if value:
        return max(1, int(value))
    # conftest.py's --repeat, when given on the command line, counts here too.
    args = [str(a) for a in config.invocation_params.args]
    if any(a == "--repeat" or a.startswith("--repeat=") for a in args):
        try:
            return max(1, int(config.getoption("--repeat")))
        except (ValueError, TypeError):
            pass
    return 3


def pytest_generate_tests(metafunc):
    # Timing cases can pass by luck: each is played several times, each with a game of its own.
    if "attempt" in metafunc.fixturenames:
        count = repeat_count(metafunc.config)
        metafunc.parametrize("attempt", range(1, count + 1), ids=lambda n: f"play{n}")


# ---------------------------------------------------------------- the session


@pytest.fixture(scope="module")
def gnome(tmp_path_factory):
    """GNOME Shell headless, out of its overview, with a virtual pointer and keyboard."""
    blocked = gnome_session.seats_without_logind()
    if blocked:
        pytest.skip(f"{blocked} (run as root)")
    try:
        gnome_session.ensure_system_bus()
    except SessionError as problem:
        if os.getuid() != 0:
            pytest.skip(f"{problem} (as root, or through a sudo that asks for no password)")
        pytest.fail(str(problem))
    folder = tmp_path_factory.mktemp("gnome")
    session = GnomeSession(folder)
    try:
        session.start()
        session.make_devices()
        # The pointer's first motion, away from the game's window and the hot corner: on
        # GNOME Shell 50 it takes more than one (see bring_pointer), and it may open the
        # overview, which is left next.
        session.bring_pointer(*POINTER_REST)
        session.leave_overview()
    except SessionError as problem:
        session.stop()
        pytest.fail(f"GNOME Shell did not come up: {problem}\n{session.log_tail()}")
    try:
        yield session
    finally:
        session.stop()


# ---------------------------------------------------------------- the game


class Game:
    """One run of a copy of the game from its own folder, which holds its record file."""

    def __init__(self, session, folder, source):
        self.session = session
        self.folder = folder
        self.folder.mkdir(parents=True, exist_ok=True)
        self.executable = folder / EXECUTABLE_NAME
        shutil.copy2(source, self.executable)
        self.record_path = folder / RECORD_NAME
        self.home = folder / "home"
        self.home.mkdir(exist_ok=True)
        self.out_path = folder / "game.out"
        # libwayland writes its WAYLAND_DEBUG log here.
        self.err_path = folder / "game.err"
        self.env = dict(
            session.base_env(),
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.home / ".config"),
            DBUS_SESSION_BUS_ADDRESS=session.bus_address,
            WAYLAND_DISPLAY=session.DISPLAY_NAME,
            QT_QPA_PLATFORM="wayland",
            QT_ACCESSIBILITY="0",
            WAYLAND_DEBUG="client",
        )
        self.process = None

    @property
    def pid(self):
        return self.process.pid

    def start(self):
        self.process = start_logged(
            [str(self.executable)], self.env, self.out_path, self.err_path, cwd=self.folder
        )
        return self.wait_window(MAIN_TITLE, START_TIMEOUT)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def output(self, lines=15):
        """The game's own output, without libwayland's log of messages."""
        parts = []
        for path in (self.out_path, self.err_path):
            try:
                text = path.read_text(errors="replace")
            except FileNotFoundError:
                continue
            own = [line for line in text.splitlines() if not line.startswith("[")]
            if own:
                parts.append(f"{path.name}:\n" + "\n".join(own[-lines:]))
        return "\n".join(parts)

    def window(self, title):
        for window in self.session.windows(self.pid):
            if window["title"] == title:
                return window
        return None

    def wait_window(self, title, timeout=10.0):
        def shown():
            if not self.running():
                pytest.fail(
                    f"the game ended (status {self.process.returncode}) while its window "
                    f"{title!r} was awaited\n{self.output()}"
                )
            return self.window(title)

        try:
            return deadline_poll(shown, timeout, f"the game's window titled {title!r}")
        except SessionError as problem:
            pytest.fail(f"{problem}; its windows: {self.session.windows(self.pid)}")

    def wait_still(self, title, timeout=5.0):
        """The window's frame once it kept its place and size between two looks."""
        last = [None]

        def still():
            window = self.window(title)
            frame = window["frame"] if window else None
            same = frame is not None and frame == last[0]
            last[0] = frame
            return frame if same else None

        try:
            return deadline_poll(still, timeout, f"window {title!r} to stand still", 0.1)
        except SessionError as problem:
            pytest.fail(str(problem))

    def wait_focus(self, title, timeout=5.0):
        """Waits for the window to hold the keyboard focus, asking GNOME for it about once
        a second."""
        deadline = time.monotonic() + timeout
        asked = None
        while True:
            window = self.window(title)
            if window and window["focused"]:
                return
            if time.monotonic() >= deadline:
                pytest.fail(
                    f"the game's window {title!r} never got the keyboard focus (GNOME "
                    f"focuses {self.session.focused_title()!r}); its windows: "
                    f"{self.session.windows(self.pid)}"
                )
            if window and (asked is None or time.monotonic() - asked >= 1.0):
                self.session.activate(self.pid, title)
                asked = time.monotonic()
            time.sleep(0.05)

    def answer(self, title, timeout=10.0):
        """Answers the box titled `title` with Return once it holds the keyboard focus."""
        self.wait_window(title, timeout)
        self.wait_focus(title)
        self.session.key("Return")
        try:
            deadline_poll(lambda: self.window(title) is None, 5.0, f"the box {title!r} to go")
        except SessionError as problem:
            pytest.fail(str(problem))

    def close(self):
        if not self.session.delete(self.pid, MAIN_TITLE):
            pytest.fail(f"the game has no window {MAIN_TITLE!r} to close")

    def wait_exit(self, timeout=10.0):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pytest.fail(
                f"the game did not end within {timeout} s; its windows: "
                f"{self.session.windows(self.pid)}"
            )

    def record(self):
        """The first line of the record file beside the executable, or None without one."""
        return read_record(self.record_path)

    def discard_copy(self):
        self.executable.unlink(missing_ok=True)

    def kill(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            # A stopped game dies of SIGKILL all the same; SIGCONT lets it go at once.
            try:
                continue_process(self.pid)
            except ProcessLookupError:
                pass
            self.process.kill()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


@pytest.fixture
def game_factory(request, gnome, tmp_path, source):
    """Makes games: each call copies the executable into a folder of its own under the
    test's tmp_path. Games still running at the end are killed; a failed test's folders
    stay, with the games' Wayland logs."""
    if not source.is_file():
        pytest.fail(f"no game at {source}")
    games = []

    def make():
        games.append(Game(gnome, tmp_path / f"game{len(games) + 1}", source))
        return games[-1]

    try:
        yield make
    finally:
        # No X display to take a picture of: the folders keep the games' Wayland logs.
        finish_games(failed(request), None, tmp_path, games)


def button_centre(frame):
    """The button's centre in the stage's logical coordinates, from the main window's frame:
    Qt's title bar sits above the menu bar with no border around the window, so the frame's
    bottom-left corner is the client area's."""
    x, y, _, height = frame
    dx, dy = button_offset(height)
    return x + dx, y + dy


# ---------------------------------------------------------------- playing


def play(session, game, way, schedule, unread):
    """Plays the schedule; returns (its start on CLOCK_MONOTONIC in us, CLOCK_REALTIME less
    CLOCK_MONOTONIC in us, what happened: one dict per step)."""
    realtime = gnome_session.realtime_offset_us()
    origin = None
    stopped = False
    happened = []
    try:
        for offset, action in schedule.steps:
            if origin is not None:
                # CLOCK_MONOTONIC is time.monotonic()'s clock.
                sleep_until((origin + offset * 1000) / 1e6)
            now = monotonic_us()
            if origin is None:
                # A whole millisecond, so that each stamp falls on one in GNOME's ms too.
                origin = now - now % 1000
            step = {"planned": offset, "action": action, "at": (now - origin) / 1000}
            if action == "stop":
                lagging = stop_process(game.pid)
                stopped = True
                step["stopped"] = (monotonic_us() - origin) / 1000
                if lagging:
                    step["lagging"] = lagging
            elif action == "resume":
                continue_process(game.pid)
                stopped = False
            else:
                stamp = origin + offset * 1000
                before = unread.unread() if stopped else None
                if way == "mouse":
                    queued = session.click(stamp)
                else:
                    queued = session.key("space", stamp)
                step["stamp_us"] = stamp
                step["shell_queued"] = (queued - origin) / 1000
                if stopped:
                    # The game reads nothing while stopped: once the tap's messages wait in
                    # its connection, they are ahead of anything it could do on waking.
                    deadline_poll(
                        lambda: unread.unread() >= before + TAP_BYTES[way],
                        2.0,
                        f"GNOME to write the tap at {offset} ms to the stopped game",
                        interval=0.0005,
                    )
                    step["in_queue"] = (monotonic_us() - origin) / 1000
            happened.append(step)
    except SessionError as problem:
        pytest.fail(f"{problem}\nso far: {happened}")
    finally:
        # Whatever failed above, the game must run on.
        if stopped:
            continue_process(game.pid)
    return origin, realtime, happened


def received_taps(messages, way):
    """The taps the game received, by its log, in order: dicts of index (in the log), state
    (1 pressed, 0 released), time (the event's, in ms) and logged (the log's stamp); and the
    log entry of its first request that titled a window END_TITLE (None without one)."""
    interface, message = ("wl_pointer", "button") if way == "mouse" else ("wl_keyboard", "key")
    taps = []
    titled = None
    for index, entry in enumerate(messages):
        if entry["request"]:
            if (
                titled is None
                and entry["interface"] == "xdg_toplevel"
                and entry["message"] == "set_title"
                and entry["args"] == f'"{END_TITLE}"'
            ):
                titled = dict(entry, index=index)
            continue
        if entry["interface"] != interface or entry["message"] != message:
            continue
        fields = [f.strip() for f in entry["args"].split(",")]
        if len(fields) == 4 and int(fields[2]) == TAP_CODES[way]:
            taps.append(
                {"index": index, "state": int(fields[3]), "time": int(fields[1]),
                 "logged": entry["stamp"]}
            )
    return taps, titled


def describe(happened, origin, realtime, received, titled):
    """A table of the play: each step as planned and done (a stop once every thread of the
    game had stopped), each tap's stamp, when it was
    waiting in the stopped game's connection, and the stamp the game got and when it
    dispatched it, by its log; all in ms from the schedule's start."""
    first_stamp = next(step["stamp_us"] for step in happened if step["action"] == "tap")

    def at(logged):
        return (gnome_session.log_moment_us(logged, origin, realtime) - origin) / 1000

    lines = [
        "step    planned  done at  stamp-first  queued at  game got  game read at",
    ]
    releases = iter([t for t in received if t["state"] == 0])
    for step in happened:
        if step["action"] != "tap":
            done = step.get("stopped", step["at"])
            lines.append(f"{step['action']:<6}  {step['planned']:>7}  {done:>7.1f}")
            if "lagging" in step:
                lines.append(f"        threads slow to stop: {', '.join(step['lagging'])}")
            continue
        release = next(releases, None)
        got = "-" if release is None else str(release["time"] - first_stamp // 1000)
        read = "-" if release is None else f"{at(release['logged']):.1f}"
        queue = f"{step['in_queue']:.1f}" if "in_queue" in step else "running"
        lines.append(
            f"{'tap':<6}  {step['planned']:>7}  {step['at']:>7.1f}  "
            f"{(step['stamp_us'] - first_stamp) / 1000:>11.0f}  {queue:>9}  {got:>8}  {read:>12}"
        )
    if titled is not None:
        lines.append(f"the game titled its end box {END_TITLE!r} at {at(titled['stamp']):.1f}")
    return "\n".join(lines)


class Inconclusive(Exception):
    """The run could not show what it was for, through no fault of the game."""


def play_and_check(gnome, game, way, case, attempt):
    schedule = SCHEDULES[case]
    game.start()
    frame = game.wait_still(MAIN_TITLE)
    gnome.leave_overview()
    game.wait_focus(MAIN_TITLE)
    x, y = button_centre(game.wait_still(MAIN_TITLE))
    # The pointer rests on the button in either way: a space tap must not be helped by it,
    # and a click must land there. Resting first keeps motion out of the taps.
    gnome.move_pointer(x, y)
    try:
        deadline_poll(
            lambda: [round(v) for v in gnome.pointer_at()] == [x, y], 5.0, "the pointer to move"
        )
    except SessionError as problem:
        pytest.fail(f"{problem}: it is at {gnome.pointer_at()}, not {(x, y)} (frame {frame})")
    time.sleep(0.2)

    with UnreadWayland(game.pid, gnome.wayland_socket) as unread:
        if not unread.fds:
            pytest.fail("found no Wayland connection of the game to watch")
        origin, realtime, happened = play(gnome, game, way, schedule, unread)

    game.wait_window(END_TITLE, timeout=10)
    messages = gnome_session.wayland_messages(game.err_path)
    received, titled = received_taps(messages, way)
    taps = [step for step in happened if step["action"] == "tap"]
    report = describe(happened, origin, realtime, received, titled)
    print(f"\n{way} {case} play {attempt}:\n{report}")

    # A stop meant to hold taps for the game past the end must have stopped it before the
    # end: a game that ended its second first may have shown its box before they came.
    end = taps[0]["planned"] + SECOND_MS
    for step in happened:
        if step["action"] == "stop" and step["planned"] < end <= step["stopped"]:
            raise Inconclusive(
                f"the stop planned at {step['planned']} ms (sent at {step['at']:.1f} ms) held "
                f"the game only from {step['stopped']:.1f} ms, after its second was over\n"
                f"{report}"
            )

    if messages:
        if titled is None:
            pytest.fail(f"the game's log shows no window titled {END_TITLE!r}\n{report}")
        sent = [step["stamp_us"] // 1000 for step in taps]
        got = [t["time"] for t in received if t["state"] == 0]
        if got != sent:
            pytest.fail(
                f"the game received releases stamped {got} ms; the test stamped {sent} ms: "
                f"GNOME did not pass the stamps on, and the run proves nothing\n{report}"
            )
        late = {t["time"] for t in received if t["index"] > titled["index"]}
        if late:
            waiting = {step["stamp_us"] // 1000 for step in taps if "in_queue" in step}
            if late <= waiting:
                # Each was waiting in its connection before it could run on: the game showed
                # its box without first taking in what the desktop had sent it.
                pytest.fail(
                    f"the game titled its end box before it handled {len(late)} taps that "
                    f"were waiting for it (queued while it was stopped)\n{report}"
                )
            pytest.fail(
                f"{len(late)} taps reached the game after it titled its end box: those taps "
                f"met the box, not the button, and the run proves nothing\n{report}"
            )
    else:
        warnings.warn("the game wrote no WAYLAND_DEBUG log: what it received is not checked")

    expected = schedule.expected()
    game.answer(END_TITLE)
    game.close()
    game.answer(SAVE_TITLE)
    status = game.wait_exit()
    assert status == 0, f"the game ended with status {status}\n{game.output()}"
    record = game.record()
    assert record is not None, f"no {RECORD_NAME} beside the game after saving\n{report}"
    print(f"the game counted {record}; {expected} were stamped within the second")
    assert record == str(expected), (
        f"the game counted {record} taps; {expected} were stamped within the second\n{report}"
    )


# A play a busy machine spoiled (it held up the test's stop, or the game's threads waited for
# a CPU to take it, until the second was over) is played again with a fresh game, this many
# times in all.
PLAYS = 3


@pytest.mark.timeout(150)
@pytest.mark.parametrize("case", list(SCHEDULES))
@pytest.mark.parametrize("way", WAYS)
def test_tap_counts_by_gnomes_stamp(gnome, game_factory, way, case, attempt):
    spoiled = []
    for _ in range(PLAYS):
        game = game_factory()
        try:
            play_and_check(gnome, game, way, case, attempt)
        except Inconclusive as problem:
            print(f"this play proves nothing: {problem}")
            spoiled.append(str(problem))
            game.kill()
            continue
        if spoiled:
            warnings.warn(f"{way} {case} play {attempt} needed {len(spoiled) + 1} plays")
        return
    pytest.fail(f"{PLAYS} plays in a row proved nothing:\n" + "\n".join(spoiled))
