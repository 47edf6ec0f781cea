"""The real game started beside hostile "kiroku.dat" files on a virtual X display and played
with real input (XTest): records that cannot be read count as 0, texts that are not numbers
end a measurement in the error box, nothing crashes and the file is never touched.

Each hostile file is a row of a table; its id says what the file is, so `-k folder` plays
every case of the record that is a folder, `-k "folder and leave"` one of them.
"""

import hashlib
import os
import stat
import time

import pytest

from player import (
    ANY_BOX,
    END_TITLE,
    ERROR_TITLE,
    SAVE_TITLE,
    click_button,
    expect_clean_exit,
    expect_no_box,
    expect_no_window,
    launcher,  # noqa: F401 (a fixture)
    player,  # noqa: F401 (a fixture)
)

# How soon the main window must show over any hostile record, from the launch.
SHOW_WITHIN_MS = 2000


# ---------------------------------------------------------------- the hostile records


def make_long_line(path):
    path.write_bytes(b"9" * (20 * 1024 * 1024) + b"\n")


def binary_bytes():
    """Xorshift64 from a fixed seed, the top byte of each step, so every run gets the same
    bytes. With this seed the first line (up to the first LF or CR) is 80 bytes, 43 of them
    above 0x7f and no NUL: short enough to be read and shown, and plainly not a number."""
    x, mask, out = 88172645463325252, (1 << 64) - 1, bytearray()
    for _ in range(65536):
        x ^= (x << 13) & mask
        x ^= x >> 7
        x ^= (x << 17) & mask
        out.append(x >> 56)
    return bytes(out)


def make_binary(path):
    path.write_bytes(binary_bytes())


def make_folder(path):
    path.mkdir()
    (path / "inside.txt").write_text("5\n")


def make_unreadable(path):
    path.write_text("12\n")
    path.chmod(0)


def make_dangling(path):
    path.symlink_to("missing-record.dat")


def contents(data):
    return lambda path: path.write_bytes(data)


# Records that cannot be read: they count as 0.
UNREADABLE = {
    "long_line": make_long_line,
    "folder": make_folder,
    "unreadable": make_unreadable,
    "dangling": make_dangling,
}
# Texts that are read but are not numbers: a measurement ends in the error box.
NOT_NUMBERS = {
    "binary": make_binary,
    "invalid_utf8": contents(b"1\xff\xfe2\xc3\x28\n"),
    "nul": contents(b"1\x002\n"),
    "inf": contents(b"inf\n"),
    "nan": contents(b"nan\n"),
    "1e400": contents(b"1e400\n"),
}


def first_line_length(data):
    ends = [i for i in (data.find(b"\n"), data.find(b"\r")) if i >= 0]
    return min(ends) if ends else len(data)


def fingerprint(path):
    """What changes whenever the file, folder or link does: kind, mode, owner, size, times,
    a link's target (and whether it exists), the content's hash or the folder's entries."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return "<missing>"
    lines = [
        f"{stat.S_IFMT(st.st_mode):o} {stat.S_IMODE(st.st_mode):o} {st.st_uid}:{st.st_gid} "
        f"{st.st_size} {st.st_mtime_ns} {st.st_ctime_ns}"
    ]
    if stat.S_ISLNK(st.st_mode):
        lines.append(f"-> {os.readlink(path)}")
        if path.exists():
            lines.append("the link's target exists")
    elif stat.S_ISDIR(st.st_mode):
        for entry in sorted(os.listdir(path)):
            lines.append(f"{entry}: {fingerprint(path / entry)}")
    else:
        try:
            lines.append(hashlib.sha256(path.read_bytes()).hexdigest())
        except PermissionError:
            lines.append("<unreadable here>")
    return "\n".join(lines)


# ---------------------------------------------------------------- one run


class Run:
    def __init__(self, game, before):
        self.game = game
        self.before = before

    def expect_untouched(self):
        after = fingerprint(self.game.record_path)
        assert after == self.before, f"kiroku.dat changed:\nbefore {self.before}\nafter  {after}"


def launch(launcher, player, kind, make, record_property):
    """Starts the game beside a record of the kind given and checks its window comes up
    quickly with no box."""
    unreadable = kind == "unreadable"
    if unreadable:
        # Root reads every file: the unreadable record needs a run as another user, from a
        # folder that user may reach.
        game = launcher.new(prefix=player.prefix, folder=launcher.open_folder() / "game")
    else:
        game = launcher.new()
    make(game.record_path)
    if unreadable:
        player.give(game.folder)
        assert not player.can_read(game.record_path), (
            "the game's user can read the unreadable record after all"
        )
    before = fingerprint(game.record_path)

    launched = time.monotonic()
    game.start()
    shown_ms = (time.monotonic() - launched) * 1000
    record_property("window_shown_ms", round(shown_ms))

    uid = os.stat(f"/proc/{game.pid}").st_uid
    want = player.uid if unreadable else os.getuid()
    assert uid == want, f"the game runs as uid {uid}, not {want}"
    assert shown_ms <= SHOW_WITHIN_MS, (
        f"the main window took {shown_ms:.0f} ms to appear, more than {SHOW_WITHIN_MS} ms"
    )
    expect_no_box(game)
    return Run(game, before)


# ---------------------------------------------------------------- the cases


@pytest.mark.timeout(10)
def test_binary_record_first_line():
    """The binary record's bytes are what the cases below take them to be."""
    length = first_line_length(binary_bytes())
    assert 0 < length < 4096, f"the binary record's first line is {length} bytes, not between 1 and 4095"


@pytest.mark.timeout(90)
@pytest.mark.parametrize("kind", list(UNREADABLE))
def test_unread_record_leave_at_once(launcher, player, kind, record_property):
    """A record that cannot be read counts as 0: leaving at once asks nothing."""
    run = launch(launcher, player, kind, UNREADABLE[kind], record_property)
    run.game.close()
    expect_clean_exit(run.game, ANY_BOX)
    run.expect_untouched()


@pytest.mark.timeout(90)
@pytest.mark.parametrize("kind", list(UNREADABLE))
def test_unread_record_measure_as_zero(launcher, player, kind, record_property):
    """Counting as 0, two taps are a new record: no error, and leaving asks to save (No)."""
    run = launch(launcher, player, kind, UNREADABLE[kind], record_property)
    game = run.game
    click_button(game, 2)
    game.answer(END_TITLE, "Return")
    expect_no_window(game, ERROR_TITLE, 1)
    game.close()
    # N, the accelerator of いいえ, answers No.
    game.answer(SAVE_TITLE, "n")
    expect_clean_exit(game)
    run.expect_untouched()


@pytest.mark.timeout(90)
@pytest.mark.parametrize("kind", list(NOT_NUMBERS))
def test_not_a_number_measure_ends_in_error(launcher, player, kind, record_property):
    """A text that is not a number is shown as read and reported at the end of a measurement."""
    run = launch(launcher, player, kind, NOT_NUMBERS[kind], record_property)
    game = run.game
    click_button(game, 2)
    game.answer(END_TITLE, "Return")
    game.answer(ERROR_TITLE, "Return")
    expect_clean_exit(game, SAVE_TITLE)
    run.expect_untouched()
