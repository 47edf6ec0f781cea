"""A saved record survives a power cut.

The game runs from a file system that keeps only what was synced (power_cut_fs.py, through
FUSE); it saves through ファイル → 記録の保存, and as soon as "保存完了" shows the file system's
server is killed with the game, the file system is served again from what reached its disk,
and the record must be there. Three saves: beside the game (a new file renamed over the old),
into a per-user folder the save makes, and a record rewritten in place. Where FUSE cannot
run, those cases are skipped with the reason; the order of the calls that make a save last
is checked with strace in any case.
"""

import os
import re
import shutil
import signal
import stat
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import RECORD_NAME
from player import (
    SAVE_ITEM,
    SAVED_TITLE,
    choose_file_item,
    expect_runs_as,
    first_line,
    focus_box,
    expect_clean_exit,
    measure,
    sync_path,
    sync_tree,
    unescape_mount_field,
)

# Fixtures: pytest finds them in the module.
from player import launcher, player  # noqa: F401

FS_SERVER = Path(__file__).with_name("power_cut_fs.py")
# Debian's python3-pyfuse3 belongs to the system's Python, whatever python3 is first on PATH.
PYTHON = "/usr/bin/python3"
# Python takes a while to start on a busy machine.
SERVE_TIMEOUT = 30.0


# ---------------------------------------------------------------- the file system


class ServeError(Exception):
    pass


class PowerCutDisk:
    """`mount` served by power_cut_fs.py from the disk folder `image`. The server runs as
    the caller where the caller may open /dev/fuse (fusermount3 mounts for a user),
    otherwise as root through `as_root` (sudo), letting the caller in."""

    def __init__(self, image, mount, logs, options, as_root):
        self.image = image
        self.mount = mount
        self.logs = logs
        self.log_path = logs / "fs.log"
        self.options = options
        self.as_root = as_root
        # As the mount table names it, found while nothing is mounted there.
        self.real_mount = os.path.realpath(mount)
        # The server's process, and the job that started it (sudo's, where sudo runs it).
        self.pid = None
        self.job = None

    def log(self):
        try:
            return self.log_path.read_text(errors="replace").strip()
        except FileNotFoundError:
            return ""

    def serve(self):
        """Serves the mount from the disk; raises ServeError with the server's words."""
        pid_file = self.logs / "fs.pid"
        pid_file.unlink(missing_ok=True)
        argv = [PYTHON, str(FS_SERVER), str(self.image), str(self.mount), *self.options]
        if self.as_root:
            argv = self.as_root + ["sh", "-c", 'echo $$ >"$0" && exec "$@"', str(pid_file)] + argv
        with open(self.log_path, "ab") as log:
            self.job = subprocess.Popen(
                argv,
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
                start_new_session=True,
            )
        self.pid = None if self.as_root else self.job.pid
        deadline = time.monotonic() + SERVE_TIMEOUT
        while time.monotonic() < deadline:
            if self.pid is None:
                try:
                    self.pid = int(pid_file.read_text().strip() or 0) or None
                except (FileNotFoundError, ValueError):
                    pass
            if self.pid is not None and self.answering():
                return
            if self.job.poll() is not None:
                break
            time.sleep(0.1)
        self.stop()
        raise ServeError(self.log().replace("\n", " ") or "the server said nothing")

    def answering(self):
        try:
            return (
                subprocess.run(["mountpoint", "-q", str(self.mount)], timeout=5).returncode == 0
            )
        except subprocess.TimeoutExpired:
            return False

    def mounted(self):
        # mountpoint(1) stats the folder, which fails once the server is gone and the kernel
        # no longer holds the folder's attributes; the mount table still has it.
        with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as table:
            return any(
                unescape_mount_field(line.split()[4]) == self.real_mount for line in table
            )

    def unmount(self):
        if not self.as_root and os.getuid() != 0:
            argv = ["fusermount3", "-u", "-z", str(self.mount)]
        else:
            argv = self.as_root + ["umount", "-l", str(self.mount)]
        subprocess.run(argv, capture_output=True, timeout=30)

    def kill_server(self):
        if self.pid is not None:
            if self.as_root:
                subprocess.run(
                    self.as_root + ["kill", "-KILL", str(self.pid)], capture_output=True, timeout=30
                )
            else:
                try:
                    os.kill(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.pid = None
        if self.job is not None:
            try:
                self.job.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass

    def stop(self):
        """The server goes first: unmounting needs it gone."""
        self.kill_server()
        if self.mounted():
            self.unmount()

    def cut(self, game=None):
        """The power goes: the file system's server and the game die at once, nothing more
        is written. Then the machine comes back and the file system is served from its
        disk."""
        self.kill_server()
        if game is not None:
            game.kill()
        self.unmount()
        try:
            self.serve()
        except ServeError as problem:
            pytest.fail(f"the file system did not come back after the power cut: {problem}")


def fuse_accessible():
    return os.access("/dev/fuse", os.R_OK | os.W_OK)


@pytest.fixture
def power_cut_disk(player, tmp_path):
    """A PowerCutDisk served in the player's work folder, which the player may use; the
    test is skipped, with the reason, where FUSE cannot run. Whatever happens, the server
    is killed and the mount goes at the end."""
    as_root = []
    # Root may write anywhere, so as root the player is another user, let into root's mount.
    options = ["allow_other"] if player.other else []
    if (
        os.getuid() != 0
        and not fuse_accessible()
        and shutil.which("sudo")
        and subprocess.run(["sudo", "-n", "true"], capture_output=True, timeout=10).returncode == 0
    ):
        as_root = ["sudo", "-n"]
        options = ["allow_other"]
    # A missing server is no reason to skip: mounting would fail as where FUSE cannot run.
    if not FS_SERVER.is_file():
        pytest.fail(f"the file system's server {FS_SERVER} is missing")
    if not os.path.exists("/dev/fuse") or not stat.S_ISCHR(os.stat("/dev/fuse").st_mode):
        pytest.skip("FUSE cannot run here: there is no FUSE device /dev/fuse")
    imported = subprocess.run(
        [PYTHON, "-c", "import pyfuse3, trio"], capture_output=True, text=True, timeout=60
    )
    if imported.returncode != 0:
        last = (imported.stderr.strip().splitlines() or ["?"])[-1]
        pytest.fail(f"{PYTHON} cannot load pyfuse3 (python3-pyfuse3): {last}")
    if os.getuid() != 0 and not shutil.which("fusermount3"):
        pytest.fail("fusermount3 is not installed (fuse3)")
    if os.getuid() != 0 and not as_root and not fuse_accessible():
        st = os.stat("/dev/fuse")
        pytest.skip(
            f"FUSE cannot run here: /dev/fuse is not open to uid {os.getuid()} "
            f"({stat.filemode(st.st_mode)}, owner {st.st_uid}) and sudo asks for a password"
        )
    image = tmp_path / "disk-image"
    mount = player.work / "disk"
    image.mkdir()
    mount.mkdir()
    disk = PowerCutDisk(image, mount, tmp_path, options, as_root)
    try:
        try:
            disk.serve()
        except ServeError as problem:
            pytest.skip(f"FUSE cannot run here: mounting a FUSE file system failed: {problem}")
        if as_root:
            # Root's mount, the caller's files.
            subprocess.run(
                as_root + ["chown", f"{os.getuid()}:{os.getgid()}", str(mount)],
                check=True,
                timeout=30,
            )
        yield disk
    finally:
        try:
            disk.stop()
        finally:
            if as_root:
                # A server run through sudo leaves its disk to root.
                subprocess.run(as_root + ["rm", "-rf", str(image)], timeout=60)


# ---------------------------------------------------------------- the folders


@dataclass
class Layout:
    games: dict
    install: Path
    player: Path
    own: Path
    in_place: Path


def lay_out(disk, launcher, player):
    """Lays out the folders in `disk`, everything synced, as a disk holds it after a clean
    shutdown: the game with a record of 2, a shared install without a record, the player's
    home, and the game with a record of 3 the player may write in a folder they may not."""
    home = disk / "player"
    layout = Layout(
        games={},
        install=disk / "install",
        player=home,
        own=home / ".local" / "share" / "yubisokukei" / RECORD_NAME,
        in_place=disk / "in-place",
    )
    home.mkdir()
    for name, folder in (
        ("game", disk / "game"),
        ("install", layout.install),
        ("in_place", layout.in_place),
    ):
        layout.games[name] = launcher.prepare(folder)
    (disk / "game" / RECORD_NAME).write_text("2\n")
    (layout.in_place / RECORD_NAME).write_text("3\n")
    player.give(home, layout.in_place / RECORD_NAME)
    home.chmod(0o700)
    layout.install.chmod(0o555)
    layout.in_place.chmod(0o555)
    sync_tree(disk)
    return layout


@dataclass(frozen=True)
class Save:
    game: str  # which of the layout's games saves
    taps: int
    as_player: bool
    # (layout, the player's work folder) -> the variables the game starts with
    env: object
    # layout -> where the record goes
    record: object


SAVES = {
    # A new record renamed over the old one beside the game.
    "beside_the_game": Save(
        game="game",
        taps=5,
        as_player=False,
        env=lambda layout, work: {},
        record=lambda layout: layout.games["game"].folder / RECORD_NAME,
    ),
    # A first save into a per-user folder the save makes.
    "into_a_new_user_folder": Save(
        game="install",
        taps=4,
        as_player=True,
        env=lambda layout, work: {
            "HOME": str(layout.player),
            "XDG_DATA_HOME": str(layout.player / ".local" / "share"),
        },
        record=lambda layout: layout.own,
    ),
    # A writable record in a read-only folder rewritten in place.
    "in_place": Save(
        game="in_place",
        taps=6,
        as_player=True,
        env=lambda layout, work: {
            "HOME": str(layout.player),
            "XDG_DATA_HOME": str(work / "in-place-data"),
        },
        record=lambda layout: layout.in_place / RECORD_NAME,
    ),
}


def start_as(game, player, as_player, env, tracer=()):
    """Starts the game as the player when `as_player`, as the caller otherwise, with the
    variables in `env`, through `tracer` when one is given; waits for its main window."""
    if as_player:
        prefix = player.command(env)
    else:
        prefix = ["env"] + [f"{name}={value}" for name, value in env.items()]
    game.start(list(tracer) + prefix)
    expect_runs_as(game, player.uid if as_player else os.getuid())
    return game


def save_record(game, taps):
    """Taps `taps` times, answers the end box and saves through the menu; returns once
    "保存完了" shows, leaving it open."""
    measure(game, taps)
    choose_file_item(game, SAVE_ITEM)
    return focus_box(game, SAVED_TITLE)


# ---------------------------------------------------------------- on FUSE


@pytest.mark.timeout(60)
def test_file_system_keeps_only_what_was_synced(power_cut_disk):
    disk = power_cut_disk.mount
    control = disk / "control"
    control.mkdir()
    sync_path(disk)
    (control / "synced").write_text("synced\n")
    sync_path(control / "synced")
    sync_path(control)
    (control / "unsynced").write_text("unsynced\n")
    (control / "file-only").write_text("file only\n")
    sync_path(control / "file-only")

    power_cut_disk.cut()

    assert first_line(control / "synced") == "synced", (
        f"a file synced with its folder holds {first_line(control / 'synced')!r} after the "
        f"power cut, not 'synced'"
    )
    for lost in ("unsynced", "file-only"):
        assert not (control / lost).exists(), (
            f"{lost!r} survived the power cut: the file system keeps what was not synced"
        )


@pytest.mark.timeout(60)
@pytest.mark.parametrize("save", list(SAVES))
def test_saved_record_survives_a_power_cut(power_cut_disk, player, launcher, save):
    s = SAVES[save]
    disk = power_cut_disk.mount
    layout = lay_out(disk, launcher, player)
    game = start_as(layout.games[s.game], player, s.as_player, s.env(layout, player.work))
    save_record(game, s.taps)
    record = s.record(layout)
    where = os.path.relpath(record, disk)
    assert first_line(record) == str(s.taps), (
        f"before the power cut, {where} holds {first_line(record)!r}, expected '{s.taps}'"
    )

    power_cut_disk.cut(game)

    assert first_line(record) == str(s.taps), (
        f"after the power cut, {where} holds {first_line(record)!r}, expected '{s.taps}'\n"
        f"file system server:\n{power_cut_disk.log()}"
    )


# ---------------------------------------------------------------- the order, by strace

# The calls of a trace (strace -y) that matter here, successful ones only: "mkdir <path>";
# "name <path>" where a file takes its name, by rename, or by linkat for a file made without
# a name (O_TMPFILE); "sync <path>" for fsync and fdatasync.
TRACE_EVENTS = [
    (re.compile(r'^[0-9]+ +mkdir\("([^"]*)".*= 0$'), "mkdir"),
    (re.compile(r'^[0-9]+ +rename\("[^"]*", "([^"]*)"\).*= 0$'), "name"),
    (re.compile(r'^[0-9]+ +linkat\([^,]*, "[^"]*", [^,]*, "([^"]*)".*= 0$'), "name"),
    (re.compile(r"^[0-9]+ +f(?:data)?sync\([0-9]+<([^>]*)>\).*= 0$"), "sync"),
]


def trace_events(trace):
    events = []
    for line in trace.read_text(errors="replace").splitlines():
        for pattern, kind in TRACE_EVENTS:
            found = pattern.match(line)
            if found:
                events.append(f"{kind} {found.group(1)}")
                break
    return events


def expect_order(trace, expected):
    """Expects the events `expected` to come in this order among the trace's events."""
    events = trace_events(trace)
    found = 0
    for event in events:
        if found < len(expected) and event == expected[found]:
            found += 1
    assert found == len(expected), (
        f"{expected[found]!r} missing or out of order; the calls were: {'; '.join(events)}"
    )


ORDERS = {
    "beside_the_game": lambda layout: [
        f"name {layout.games['game'].folder / RECORD_NAME}",
        f"sync {layout.games['game'].folder}",
    ],
    "into_a_new_user_folder": lambda layout: [
        f"mkdir {layout.player / '.local'}",
        f"mkdir {layout.player / '.local' / 'share'}",
        f"mkdir {layout.player / '.local' / 'share' / 'yubisokukei'}",
        f"sync {layout.player}",
        f"sync {layout.player / '.local'}",
        f"sync {layout.player / '.local' / 'share'}",
        f"name {layout.own}",
        f"sync {layout.player / '.local' / 'share' / 'yubisokukei'}",
    ],
}


@pytest.mark.timeout(60)
@pytest.mark.parametrize("save", list(ORDERS))
def test_save_syncs_in_order(player, launcher, tmp_path, save):
    s = SAVES[save]
    plain = player.work / "plain"
    plain.mkdir()
    layout = lay_out(plain, launcher, player)
    trace = tmp_path / f"trace-{save}"
    tracer = [
        "strace", "-f", "-qq", "-y", "-o", str(trace),
        "-e", "trace=mkdir,rename,linkat,fsync,fdatasync", "-e", "signal=none",
    ]  # fmt: skip
    game = start_as(layout.games[s.game], player, s.as_player, s.env(layout, player.work), tracer)
    save_record(game, s.taps)
    game.answer(SAVED_TITLE, "Return")
    game.close()
    expect_clean_exit(game)

    expect_order(trace, ORDERS[save](layout))
    record = s.record(layout)
    assert first_line(record) == str(s.taps), (
        f"{os.path.relpath(record, plain)} holds {first_line(record)!r}, expected '{s.taps}'"
    )
