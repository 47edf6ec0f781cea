"""The real game played for a long while on a virtual X display: 100 rounds of a measurement
and of opening and closing the master's window, all through real X input (XTest).
Afterwards the game must still run with no box left open, its memory must not have crept
up, and leaving must save the record the rounds raised.

The rounds are played once, by a module fixture; each test looks at one side of them.
Runs only with SOAK=1, being slow.
"""

import os
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from conftest import module_failed
from player import (
    END_TITLE,
    SAVE_TITLE,
    Launcher,
    answer_and_wait_closed,
    click_button,
    describe,
    open_master_with_pointer,
    other_windows,
    wait_exit_watching,
)

ROUNDS = 100
WARMUP = 10
# Kernel pages, so RSS moves in 4 KiB steps; a leak of a few hundred bytes a round over 90
# rounds stays under this, a leaked window or picture does not.
ALLOWED_GROWTH_KB = 1024

# The hundred rounds take a few minutes; the fixture that plays them runs within the
# timeout of whichever test comes first.
pytestmark = [
    pytest.mark.skipif(os.environ.get("SOAK") != "1", reason="soak (set SOAK=1)"),
    pytest.mark.timeout(840),
]


def rss_kb(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


@dataclass
class Soak:
    rounds_done: int = 0
    # What went wrong in the round that stopped the rounds, if one did.
    round_problem: str = None
    running_after: bool = False
    windows_left: list = field(default_factory=list)
    rss_after_warmup: int = None
    rss_end: int = None
    sanitized: bool = False
    leave_problem: str = None
    exit_status: int = None
    record: str = None
    output: str = ""


def measure(game, taps):
    """Taps 1 to 5 times, so the record rises from 3 to 5 early and then stays; the click
    after the end box turns the button back for the next round."""
    click_button(game, taps)
    answer_and_wait_closed(game, END_TITLE)
    click_button(game, 1)


def master_cycle(game):
    master = open_master_with_pointer(game)
    game.desktop.close_window(master)
    game.wait_gone(master, 5)


def play(game, soak):
    started = time.monotonic()
    for round_ in range(1, ROUNDS + 1):
        try:
            measure(game, 1 + round_ % 5)
            master_cycle(game)
        except pytest.fail.Exception as problem:
            soak.round_problem = (
                f"round {round_} of {ROUNDS} went wrong: {problem}; open windows: "
                f"{describe(game.desktop, other_windows(game)) if game.running() else 'the game is gone'}"
            )
            break
        if not game.running():
            soak.round_problem = f"round {round_} of {ROUNDS} went wrong: the game is gone"
            break
        soak.rounds_done = round_
        if round_ == WARMUP:
            soak.rss_after_warmup = rss_kb(game.pid)
            print(f"after {WARMUP} rounds: VmRSS {soak.rss_after_warmup} kB")
        if round_ % 25 == 0:
            print(f"round {round_} of {ROUNDS} done")
    print(f"{soak.rounds_done} rounds in {time.monotonic() - started:.0f} s")


@pytest.fixture(scope="module")
def soak(request, display, tmp_path_factory, source):
    games = Launcher(display, source, tmp_path_factory.mktemp("soak"))
    result = Soak()
    try:
        game = games.new("game")
        game.record_path.write_text("3\n")
        # AddressSanitizer keeps freed memory in quarantine, so RSS climbs by design there.
        result.sanitized = b"__asan_init" in game.executable.read_bytes()
        game.start()
        play(game, result)

        result.running_after = game.running()
        if result.running_after:
            # A box closes a moment after its answer; let the last one go before looking.
            time.sleep(0.5)
            result.windows_left = [game.desktop.title(w) for w in other_windows(game)]
            result.rss_end = rss_kb(game.pid)
            print(f"at the end: VmRSS {result.rss_end} kB")
            try:
                # The record rose from 3 to 5: leaving asks, Yes saves.
                game.close()
                game.answer(SAVE_TITLE, "Return")
                result.exit_status, _ = wait_exit_watching(game)
            except pytest.fail.Exception as problem:
                result.leave_problem = str(problem)
        else:
            result.leave_problem = "the game was gone before leaving"
        result.record = game.record()
        result.output = game.output()
        yield result
    finally:
        games.finish(module_failed(request))



def test_rounds_leave_the_game_running_with_no_window_open(soak):
    assert soak.round_problem is None, soak.round_problem
    assert soak.running_after, "the game is gone after the rounds"
    assert not soak.windows_left, f"windows are left open: {soak.windows_left}"


def test_memory_does_not_creep(soak, record_property):
    if soak.sanitized:
        pytest.skip("the RSS growth check under AddressSanitizer")
    assert soak.rounds_done == ROUNDS, (
        f"the rounds stopped after {soak.rounds_done}: no growth over {ROUNDS} rounds to weigh"
    )
    assert soak.rss_after_warmup is not None and soak.rss_end is not None, (
        f"VmRSS could not be read (after {WARMUP} rounds: {soak.rss_after_warmup}, "
        f"at the end: {soak.rss_end}; {soak.rounds_done} rounds done)"
    )
    growth = soak.rss_end - soak.rss_after_warmup
    record_property("rss_growth_kb", growth)
    print(
        f"VmRSS growth: {growth} kB over {ROUNDS - WARMUP} rounds, "
        f"{growth // (ROUNDS - WARMUP)} kB a round"
    )
    assert growth < ALLOWED_GROWTH_KB, (
        f"VmRSS grew by {growth} kB from round {WARMUP} to round {ROUNDS} "
        f"({ALLOWED_GROWTH_KB} kB allowed)"
    )


def test_leaving_saves_the_raised_record(soak):
    assert soak.leave_problem is None, soak.leave_problem
    assert soak.exit_status == 0, f"the game exited with status {soak.exit_status}\n{soak.output}"
    assert soak.record == "5", f"kiroku.dat holds {soak.record!r}, expected '5'"
