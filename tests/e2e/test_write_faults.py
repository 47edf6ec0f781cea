"""Saving, clearing and leaving with saving, in the real game, while writing the record
cannot succeed: a read-only folder, a read-only record, a full disk (a full tmpfs, and
ENOSPC injected by strace where the file is created and where it is flushed), a folder that
cannot be synced (EIO injected by strace) and a folder named kiroku.dat. Each time an
"エラー" box must name the record and the cause, and the game must carry on; the old record
must stay byte for byte, except where the folder's sync fails after the new file took its
name.

One case per fault (a fault_<name> function) and action, named <fault>-<action>:
`-k readonly_folder` runs a fault's three cases, `-k "full_tmpfs and save"` one case. A
fault's name may be part of another's (folder, folder_sync): `-k "[folder-"` runs the
fault named folder alone.
"""

import os
import subprocess

import pytest

from conftest import RECORD_NAME
from player import (
    ANY_BOX,
    CLEAR_ITEM,
    CLEAR_TITLE,
    END_TITLE,
    ERROR_TITLE,
    SAVE_ITEM,
    SAVE_TITLE,
    box_text,
    choose_file_item,
    click_button,
    expect_runs_as,
    expect_still_running,
    fingerprint,
    first_line,
    expect_clean_exit,
)

# Fixtures: pytest finds them in the module.
from player import launcher, player  # noqa: F401

NO_PERMISSION = "このフォルダーに書き込む権限がありません。"
READ_ONLY_RECORD = "記録ファイルが書き込み禁止になっています。"
DISK_FULL = "ディスクの空き容量が足りません。"
DISK_FAILED = "ディスクの読み書きに失敗しました。"
FOLDER_IN_THE_WAY = "同じ名前のフォルダーがあります。"


@pytest.fixture
def tmpfs(player):
    """Mounts tmpfs file systems (in the player's work folder, which therefore goes only
    after them); each goes again at the end, whatever happened (lazily when something still
    holds it)."""
    mounted = []

    def mount(folder, size):
        """Mounts a tmpfs of `size` bytes on `folder`; returns None, or why it failed."""
        folder.mkdir(parents=True, exist_ok=True)
        done = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", str(folder)],
            capture_output=True,
            text=True,
            timeout=30,
        )
        if done.returncode != 0:
            return done.stderr.strip() or f"mount ended with status {done.returncode}"
        mounted.append(folder)
        return None

    try:
        yield mount
    finally:
        for folder in reversed(mounted):
            try:
                done = subprocess.run(["umount", str(folder)], capture_output=True, timeout=30)
                if done.returncode != 0:
                    subprocess.run(["umount", "-l", str(folder)], capture_output=True, timeout=30)
            except (OSError, subprocess.TimeoutExpired) as problem:
                print(f"\n{folder} may still be mounted: {problem}")


class Case:
    """One fault and action. The fault prepares the game in `folder` with a record of 2 and
    sets what the game runs under, and what the error box must give as the cause."""

    def __init__(self, name, player, launcher, tmpfs, logs):
        self.name = name
        self.player = player
        self.launcher = launcher
        self.tmpfs = tmpfs
        self.logs = logs
        self.folder = player.work / name
        self.record = self.folder / RECORD_NAME
        self.game = None
        # The command the game runs under, and whether that makes it the player.
        self.prefix = []
        self.as_player = False
        # strace's output, when strace injects the fault.
        self.trace_log = None
        self.reason = None
        # Where the failed save was aimed; the error box names it.
        self.record_home = self.record
        # Set by a fault that strikes after the new file has taken the record's name.
        self.after_rename = False
        # A folder the failed save made and must have taken away again.
        self.made_folder = None
        # What the action writes as the record.
        self.written = None
        self.record_before = None
        self.home_before = None

    def new_game(self):
        self.game = self.launcher.prepare(self.folder)
        return self.game


# ---------------------------------------------------------------- the faults


def fault_readonly_folder(case):
    """A shared install: the game's folder and its shipped record belong to someone else,
    so the record goes to the player's data folder, which is read-only too. The player may
    write neither the folder nor the record, whoever runs the test: a record they could
    write would be rewritten in place."""
    case.new_game()
    case.record.write_text("2\n")
    case.record.chmod(0o444)
    case.folder.chmod(0o555)
    data = case.player.work / f"data-{case.name}"
    (data / "yubisokukei").mkdir(parents=True)
    case.player.give(data)
    (data / "yubisokukei").chmod(0o555)
    case.record_home = data / "yubisokukei" / RECORD_NAME
    case.reason = NO_PERMISSION
    case.prefix = case.player.command({"XDG_DATA_HOME": str(data)})
    case.as_player = True
    assert not case.player.can_write(data / "yubisokukei"), "the data folder is writable after all"


def fault_readonly_record(case):
    """The player's own record, made read-only, in a folder they may write: replacing it
    would take no more than the folder, but a read-only record is one the player meant to
    keep. Root may write it anyway, so root runs the game as another user."""
    case.new_game()
    case.record.write_text("2\n")
    case.player.give(case.folder)
    case.record.chmod(0o444)
    case.reason = READ_ONLY_RECORD
    case.prefix = case.player.command()
    case.as_player = True
    assert not case.player.can_append(case.record), "the read-only record is writable after all"


def fault_full_tmpfs(case):
    """A real full disk: a small tmpfs holding the game and its record, filled to the last
    block."""
    if os.getuid() != 0:
        pytest.skip("a full tmpfs needs root to mount it")
    size = case.launcher.source.stat().st_size + 256 * 1024
    problem = case.tmpfs(case.folder, size)
    if problem:
        pytest.skip(f"tmpfs cannot be mounted here: {problem}")
    case.new_game()
    case.record.write_text("2\n")
    fill(case.folder / "filler")
    probe = case.folder / "probe"
    try:
        assert not write_unbuffered(probe, b"x"), "the tmpfs still had room after filling it"
    finally:
        probe.unlink(missing_ok=True)
    case.reason = DISK_FULL


def fill(path):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    block = bytes(64 * 1024)
    try:
        while True:
            try:
                if os.write(fd, block) <= 0:
                    return
            except OSError:
                return
    finally:
        os.close(fd)


def write_unbuffered(path, data):
    """Whether `data` could be written to a new file at `path`."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    except OSError:
        return False
    try:
        return os.write(fd, data) == len(data)
    except OSError:
        return False
    finally:
        os.close(fd)


def strace_fault(case, reason, *arguments):
    """The game and a record of 2, run under strace, which injects the fault its
    `arguments` name; the error box must give `reason` as the cause."""
    case.new_game()
    case.record.write_text("2\n")
    case.trace_log = case.logs / f"trace-{case.name}"
    case.prefix = ["strace", "-f", "--seccomp-bpf", "-qq", "-o", str(case.trace_log), *arguments]
    case.reason = reason


def fault_enospc_create(case):
    """ENOSPC where the temporary file is created in the game's folder (an O_TMPFILE open of
    the folder itself; -P keeps the injection to that path)."""
    strace_fault(
        case, DISK_FULL,
        "-P", str(case.folder), "-e", "trace=openat", "-e", "inject=openat:error=ENOSPC",
    )  # fmt: skip


def fault_enospc_sync(case):
    """ENOSPC when the written record is flushed to the disk, its file's sync the first to
    fail."""
    strace_fault(
        case, DISK_FULL,
        "-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=ENOSPC",
    )  # fmt: skip


def fault_folder_sync(case):
    """EIO when the folder is synced after the new file took the record's name: the disk may
    still bring the old record back, so the save has failed (-P keeps the injection to the
    folder's own descriptor). The record then holds what was written."""
    strace_fault(
        case, DISK_FAILED,
        "-P", str(case.folder), "-e", "trace=fsync", "-e", "inject=fsync:error=EIO",
    )  # fmt: skip
    case.after_rename = True


def new_folder_sync_fault(case, below):
    """A first save into the player's data folder, `below` a folder that exists, whose first
    new folder's name cannot be synced (EIO injected on the sync of the folder that exists):
    the save fails, and the folders made for it go again so that the next save makes and
    syncs them anew."""
    case.new_game()
    case.record.write_text("2\n")
    case.record.chmod(0o444)
    case.folder.chmod(0o555)
    data = case.player.work / f"data-{case.name}"
    data.mkdir()
    case.player.give(data)
    inner = f"{below}/yubisokukei"
    case.record_home = data / inner.lstrip("/") / RECORD_NAME
    case.made_folder = data / inner.lstrip("/").split("/")[0]
    # strace runs as the player, who must be able to write its log.
    case.trace_log = case.player.work / f"data-{case.name}.trace"
    case.trace_log.touch()
    case.trace_log.chmod(0o666)
    case.prefix = case.player.command({"XDG_DATA_HOME": f"{data}{below}"}) + [
        "strace", "-f", "--seccomp-bpf", "-qq", "-o", str(case.trace_log),
        "-P", str(data), "-e", "trace=fsync", "-e", "inject=fsync:error=EIO",
    ]  # fmt: skip
    case.as_player = True
    case.reason = DISK_FAILED


def fault_new_folder_sync(case):
    new_folder_sync_fault(case, "")


def fault_new_folders_sync(case):
    """A fresh account, without ~/.local/share: the folders made go innermost first, as a
    folder that still holds another cannot go, and none of them may stay."""
    new_folder_sync_fault(case, "/.local/share")


def fault_folder(case):
    case.new_game()
    case.record.mkdir()
    (case.record / "inside.txt").write_text("2\n")
    case.reason = FOLDER_IN_THE_WAY


FAULTS = {
    name[len("fault_"):]: function
    for name, function in list(globals().items())
    if name.startswith("fault_") and callable(function)
}


# ---------------------------------------------------------------- the actions


def expect_untouched(case):
    if case.record_home != case.record:
        assert fingerprint(case.record_home) == case.home_before, (
            f"the player's own record file changed:\nbefore:\n{case.home_before}\n"
            f"after:\n{fingerprint(case.record_home)}"
        )
    if case.after_rename:
        after = first_line(case.record)
        assert after == case.written, (
            f"kiroku.dat holds {after!r}, not the record written, {case.written!r}"
        )
        return
    after = fingerprint(case.record)
    assert after == case.record_before, (
        f"kiroku.dat changed:\nbefore:\n{case.record_before}\nafter:\n{after}"
    )


def answer_error_box(case):
    """The error box names the record's full path and the cause in Japanese."""
    assert case.reason, "the fault names no cause to expect"
    text = box_text(case.game, ERROR_TITLE)
    for want in (str(case.record_home), case.reason):
        assert want in text, f"box {ERROR_TITLE!r} does not say {want!r}; it reads: {text!r}"
    case.game.answer(ERROR_TITLE, "Return")


def action_save(case):
    case.written = "2"
    choose_file_item(case.game, SAVE_ITEM)
    answer_error_box(case)
    expect_still_running(case.game)
    expect_untouched(case)
    # Nothing was changed, so leaving asks nothing.
    case.game.close()
    expect_clean_exit(case.game, ANY_BOX)


def action_clear(case):
    case.written = "0"
    choose_file_item(case.game, CLEAR_ITEM)
    case.game.answer(CLEAR_TITLE, "Return")
    answer_error_box(case)
    expect_still_running(case.game)
    expect_untouched(case)
    # The shown record stays as it was, so leaving asks nothing.
    case.game.close()
    expect_clean_exit(case.game, ANY_BOX)


def action_leave(case):
    case.written = "5"
    click_button(case.game, 5)
    case.game.answer(END_TITLE, "Return")
    case.game.close()
    case.game.answer(SAVE_TITLE, "Return")
    answer_error_box(case)
    expect_still_running(case.game)
    expect_untouched(case)
    case.game.close()
    # N, the accelerator of いいえ, answers No.
    case.game.answer(SAVE_TITLE, "n")
    expect_clean_exit(case.game)


ACTIONS = {"save": action_save, "clear": action_clear, "leave": action_leave}


# ---------------------------------------------------------------- the cases


@pytest.mark.timeout(60)
@pytest.mark.parametrize(
    "fault, action",
    [
        pytest.param(fault, action, id=f"{fault}-{action}")
        for fault in FAULTS
        for action in ACTIONS
    ],
)
def test_write_fault(tmpfs, player, launcher, tmp_path, fault, action):
    case = Case(f"{fault}-{action}", player, launcher, tmpfs, tmp_path)
    FAULTS[fault](case)
    case.record_before = fingerprint(case.record)
    case.home_before = fingerprint(case.record_home)

    game = case.game.start(case.prefix)
    expect_runs_as(game, player.uid if case.as_player else os.getuid())
    ACTIONS[action](case)

    if case.trace_log is not None:
        injected = [
            line
            for line in case.trace_log.read_text(errors="replace").splitlines()
            if "INJECTED" in line
        ]
        assert injected, f"strace injected nothing (its log: {case.trace_log})"
    # Once more with the game gone: leaving wrote nothing either.
    expect_untouched(case)
    if case.made_folder is not None:
        assert not case.made_folder.exists(), (
            "the folder made for the failed save is still there: "
            f"{sorted(str(p) for p in case.made_folder.rglob('*'))}"
        )
    assert not game.running(), "the case left the game running"
