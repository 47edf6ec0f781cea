"""The player: who plays the game, from which folders, and the moves they make.

Root may write anywhere and read everything, so where files must be able to keep the player
out, a suite run as root plays as the unprivileged uid 65534 (through setpriv), with a home
of its own; anyone else plays as themselves. Folders the player must reach live in the
player's work folder, which that user may pass through: pytest's own temporary folders are
private to the user running it.

The game is started through a command that ends by running it (setpriv, env, strace...):
the process that owns the game's windows is then the game itself, found below that command.
The moves are those of the end-to-end scripts: taps on the button, ファイル menu items
chosen with the keyboard, boxes answered and read as a user would copy them (Ctrl+C).

Test modules import the fixtures they use, where pytest finds them, and the moves:
    from player import launcher, player  # noqa: F401
"""

import hashlib
import os
import select
import signal
import stat
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from Xlib import X, Xatom, display as xdisplay, error as xerror

from conftest import (
    EXECUTABLE_NAME,
    MAIN_TITLE,
    START_TIMEOUT,
    Game,
    button_centre,
    failed,
    finish_games,
    game_path,
    remove_tree,
    wait_for,
)

# The unprivileged user a run as root plays as.
NOBODY = 65534

END_TITLE = "終了"
SAVE_TITLE = "最高記録の保存"
CLEAR_TITLE = "最高記録のクリア"
SAVED_TITLE = "保存完了"
ERROR_TITLE = "エラー"
# The ファイル menu's items, counted from the top.
SAVE_ITEM = 1
CLEAR_ITEM = 2
# Watched for while the game ends: any window besides the main one.
ANY_BOX = object()


# ---------------------------------------------------------------- the player


class Player:
    """Who plays: uid 65534 with a home in `work` when the suite runs as root, the caller
    otherwise. `work` is the test's folder the player can reach."""

    def __init__(self, work):
        self.work = work
        self.uid = os.getuid()
        self.gid = os.getgid()
        if self.uid == 0:
            self.uid = self.gid = NOBODY
        self.home = work / "player-home"
        self.runtime = work / "player-runtime"
        for folder in (self.home, self.runtime):
            folder.mkdir(mode=0o700)
        self.give(self.home, self.runtime)

    @property
    def other(self):
        """True when the player is another user than the one running the tests."""
        return self.uid != os.getuid()

    def command(self, env=None):
        """The command prefix that runs what follows as the player, with the player's home,
        and the variables in `env` set."""
        prefix = []
        if self.other:
            prefix = ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups"]
        settings = {"HOME": str(self.home), "XDG_RUNTIME_DIR": str(self.runtime)}
        settings.update(env or {})
        return prefix + ["env"] + [f"{name}={value}" for name, value in settings.items()]

    def run(self, argv, timeout=10):
        return subprocess.run(
            self.command() + list(argv),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=timeout,
        )

    def can_write(self, folder):
        """Whether the player may make a file in `folder` (the probe goes again)."""
        probe = Path(folder) / "probe"
        made = self.run(["sh", "-c", ': >"$1/probe"', "sh", str(folder)]).returncode == 0
        if made:
            probe.unlink(missing_ok=True)
        return made

    def can_append(self, path):
        return self.run(["sh", "-c", ': >>"$1"', "sh", str(path)]).returncode == 0

    def give(self, *paths):
        """Makes the files and folders named, and all they hold, the player's, when the
        player is another user."""
        if not self.other:
            return
        for path in paths:
            path = Path(path)
            os.lchown(path, self.uid, self.gid)
            if path.is_dir() and not path.is_symlink():
                for top, folders, files in os.walk(path):
                    for name in folders + files:
                        os.lchown(os.path.join(top, name), self.uid, self.gid)


def mounts_below(folder):
    """Mount points at or below `folder`, from the mount table."""
    folder = os.path.realpath(folder)
    found = []
    with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as table:
        for line in table:
            point = unescape_mount_field(line.split()[4])
            if point == folder or point.startswith(folder + "/"):
                found.append(point)
    return found


def unescape_mount_field(field):
    # The mount table writes space, tab, newline and backslash as octal escapes.
    for code in ("\\040", "\\011", "\\012", "\\134"):
        field = field.replace(code, chr(int(code[1:], 8)))
    return field


@pytest.fixture
def player(request):
    """The player, with a work folder of the test's own that the player can reach (kept
    when the test fails)."""
    work = Path(tempfile.mkdtemp(prefix="yubisokukei-e2e-"))
    # The player passes through to the folders inside, but may not list them.
    work.chmod(0o711)
    try:
        yield Player(work)
    finally:
        still_mounted = mounts_below(work)
        if failed(request) or still_mounted:
            note = f" (still mounted: {', '.join(still_mounted)})" if still_mounted else ""
            print(f"\nplayer's work folder kept: {work}{note}")
        else:
            remove_tree(work)


# ---------------------------------------------------------------- the game, launched


class LaunchedGame(Game):
    """The game in a folder of its own, started through a command that ends by running it.
    Its output goes to `logs`, as its own folder may be read-only or full."""

    def __init__(self, desktop, folder, source, logs):
        super().__init__(desktop, folder, source)
        self.out_path = logs / f"{folder.name}.out"
        self.err_path = logs / f"{folder.name}.err"
        self.game_pid = None

    @property
    def pid(self):
        # The game's own process: its windows carry its pid.
        return self.game_pid if self.game_pid is not None else self.process.pid

    def start(self, prefix=(), env=None, timeout=START_TIMEOUT):
        self.main_window = None
        self.game_pid = None
        with open(self.out_path, "ab") as out, open(self.err_path, "ab") as err:
            self.process = subprocess.Popen(
                list(prefix) + [str(self.executable)],
                cwd=self.folder,
                env=dict(self.env, **(env or {})),
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
                start_new_session=True,
            )
        # A tracer forks short-lived probes of its own before the game.
        self.game_pid = wait_for(
            self._game_process,
            timeout,
            f"the game to start under {prefix[0] if prefix else 'nothing'}",
        )
        self.main_window = self.wait_window(MAIN_TITLE, timeout)
        return self

    def _game_process(self):
        if self.process.poll() is not None:
            pytest.fail(
                f"{self.process.args[0]} ended (status {self.process.returncode}) before the "
                f"game started\n{self.output()}"
            )
        pending = [self.process.pid]
        while pending:
            pid = pending.pop(0)
            try:
                if os.readlink(f"/proc/{pid}/exe").endswith("/" + EXECUTABLE_NAME):
                    return pid
            except OSError:
                pass
            try:
                for task in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{task}/children") as children:
                        pending.extend(int(child) for child in children.read().split())
            except OSError:
                pass
        return None

    def uid(self):
        """The user the game runs as."""
        return os.stat(f"/proc/{self.pid}").st_uid

    def kill(self):
        """Kills the command and the game below it, which share the process group the
        command leads: a tracer killed alone may leave its tracee running."""
        if self.process is None:
            return
        if self.process.poll() is None or self._group_still_ours():
            # Until the leader is reaped, or while the game is in it, the group's id
            # cannot belong to anyone else.
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass

    def _group_still_ours(self):
        if self.game_pid is None or self.game_pid == self.process.pid:
            return False
        try:
            return os.getpgid(self.game_pid) == self.process.pid and os.readlink(
                f"/proc/{self.game_pid}/exe"
            ).endswith("/" + EXECUTABLE_NAME)
        except OSError:
            return False


class Launcher:
    """Prepares LaunchedGames from the executable under test, keeping each for the end."""

    def __init__(self, desktop, source, logs):
        self.desktop = desktop
        self.source = source
        self.logs = logs
        self.games = []

    def prepare(self, folder):
        """A copy of the game in `folder` (made if need be), not started yet."""
        game = LaunchedGame(self.desktop, Path(folder), self.source, self.logs)
        self.games.append(game)
        return game


@pytest.fixture
def launcher(request, display, tmp_path, player):
    """Prepares games in folders the test chooses, to start through commands. On a failure
    a screenshot stays in tmp_path with the games' output; games still running at the end
    are killed."""
    source = game_path(request.config)
    if source is None:
        pytest.fail("no game to test: pass --game PATH or set YUBISOKUKEI")
    games = Launcher(display, source, tmp_path)
    try:
        yield games
    finally:
        finish_games(failed(request), display, tmp_path, games.games)


# ---------------------------------------------------------------- the moves


def click_button(game, times):
    """Clicks the "クリック！" button `times` times, 30 ms apart."""
    desktop = game.desktop
    desktop.wait_still(game.main_window)
    desktop.point_at(*button_centre(desktop, game.main_window))
    for done in range(times):
        if done:
            time.sleep(0.03)
        desktop.click()


def measure(game, taps):
    """Taps `taps` times and answers the end box."""
    click_button(game, taps)
    game.answer(END_TITLE, "Return")


def walk_windows(window, depth):
    try:
        children = window.query_tree().children
    except xerror.XError:
        return
    for child in children:
        yield child
        if depth > 1:
            yield from walk_windows(child, depth - 1)


def popup_menus(desktop, pid):
    """The process's open drop-down menus. A menu shown a second time carries the type
    NORMAL, so being override-redirect also counts."""
    kind = desktop.atom("_NET_WM_WINDOW_TYPE")
    popup = desktop.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU")
    found = []
    # Under openbox a client window sits below its frame: depth 3 reaches it.
    for window in walk_windows(desktop.root, 3):
        try:
            attributes = window.get_attributes()
            if attributes.map_state != X.IsViewable or desktop.pid_of(window) != pid:
                continue
            types = window.get_full_property(kind, Xatom.ATOM)
        except xerror.XError:
            continue
        if attributes.override_redirect or (types is not None and popup in types.value):
            found.append(window)
    return found


def choose_file_item(game, item):
    """Chooses item `item` (SAVE_ITEM, CLEAR_ITEM) of the ファイル menu with the keyboard:
    F10 opens the menu with nothing selected, each Down moves one item."""
    desktop = game.desktop
    desktop.wait_focus(game.main_window)
    desktop.tap_key("F10")
    menus = wait_for(lambda: popup_menus(desktop, game.pid), 5, "F10 to open the ファイル menu")
    for _ in range(item):
        desktop.tap_key("Down")
    desktop.tap_key("Return")
    wait_for(
        lambda: not any(desktop.viewable(menu) for menu in menus),
        5,
        "the ファイル menu to close",
    )


def focus_box(game, title):
    """The game's box titled `title`, once it holds the keyboard focus."""
    box = game.wait_window(title, 10)
    game.desktop.wait_focus(box)
    return box


def box_text(game, title, timeout=5.0):
    """What the box titled `title` says, as a user copies it: Ctrl+C on a box puts its title
    and text on the clipboard."""
    focus_box(game, title)
    desktop = game.desktop
    desktop.key(True, "Control_L")
    desktop.tap_key("c")
    desktop.key(False, "Control_L")
    return clipboard_text(desktop.name, timeout)


def clipboard_text(display_name, timeout=5.0):
    """The clipboard's text (UTF8_STRING), read by a client of its own; fails when none
    comes within `timeout` seconds."""
    conn = xdisplay.Display(display_name)
    try:
        window = conn.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        clipboard = conn.intern_atom("CLIPBOARD")
        utf8 = conn.intern_atom("UTF8_STRING")
        target = conn.intern_atom("E2E_CLIPBOARD")
        deadline = time.monotonic() + timeout
        while True:
            owner = conn.get_selection_owner(clipboard)
            if getattr(owner, "id", owner) != X.NONE:
                window.convert_selection(clipboard, utf8, target, X.CurrentTime)
                conn.flush()
                notice = next_selection_notify(conn, deadline)
                if notice is not None and notice.property != X.NONE:
                    value = window.get_full_property(target, X.AnyPropertyType)
                    window.delete_property(target)
                    if value is not None and value.value:
                        data = value.value
                        if not isinstance(data, bytes):
                            data = bytes(data)
                        return data.decode("utf-8", "replace")
            if time.monotonic() >= deadline:
                pytest.fail(f"no text came on the clipboard within {timeout} s")
            time.sleep(0.05)
    finally:
        conn.close()


def next_selection_notify(conn, deadline):
    while True:
        while conn.pending_events():
            event = conn.next_event()
            if event.type == X.SelectionNotify:
                return event
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        select.select([conn.fileno()], [], [], min(left, 0.1))


def expect_still_running(game):
    """The game carries on with its main window, and nothing else open."""
    # A refused close or a failed save leaves nothing to wait for; a stray exit gets time.
    time.sleep(0.5)
    assert game.running() and any(
        w.id == game.main_window.id for w in game.windows(MAIN_TITLE)
    ), f"the game or its main window is gone after the error\n{game.output()}"
    others = [
        f"0x{w.id:x} {game.desktop.title(w)!r}"
        for w in game.windows()
        if w.id != game.main_window.id
    ]
    assert not others, f"a window besides the main window is still open: {others}"


def leave(game, watch=None, timeout=10.0):
    """Waits for the game to end, with status 0, without a window titled `watch` (ANY_BOX:
    any window besides the main one) showing meanwhile."""
    seen = set()
    deadline = time.monotonic() + timeout
    while game.running():
        if watch is not None:
            title = None if watch is ANY_BOX else watch
            for window in game.windows(title):
                if window.id != game.main_window.id:
                    seen.add(game.desktop.title(window))
        if time.monotonic() >= deadline:
            pytest.fail(
                f"the game was still running {timeout} s after leaving; its windows: "
                f"{game.desktop.describe_windows(game.pid)}"
            )
        time.sleep(0.1)
    status = game.process.wait()
    assert status == 0, f"the game exited with status {status}\n{game.output()}"
    shown = "a box of any kind" if watch is ANY_BOX else f"a box {watch!r}"
    assert not seen, f"{shown} appeared while leaving: {sorted(seen)}"


def expect_runs_as(game, uid):
    assert game.uid() == uid, f"the game runs as uid {game.uid()}, not {uid}"


# ---------------------------------------------------------------- files


def first_line(path):
    """The first line of the regular file at `path`, or "<missing>"."""
    path = Path(path)
    if not path.is_file():
        return "<missing>"
    data = path.read_bytes()
    return data.decode("utf-8", "replace").splitlines()[0] if data else ""


def fingerprint(path):
    """A text that changes whenever the file, folder or link at `path` does: kind, mode,
    owner, size, times, link target and contents' hash (or the folder's listing)."""
    path = Path(path)
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return "<missing>"
    lines = [
        f"{stat.filemode(st.st_mode)} {st.st_uid}:{st.st_gid} {st.st_size} "
        f"mtime {st.st_mtime_ns} ctime {st.st_ctime_ns}"
    ]
    if stat.S_ISLNK(st.st_mode):
        lines.append(f"-> {os.readlink(path)}")
        if path.exists():
            lines.append("the link's target exists")
    elif stat.S_ISDIR(st.st_mode):
        for entry in sorted(os.scandir(path), key=lambda e: e.name):
            e = entry.stat(follow_symlinks=False)
            lines.append(
                f"{stat.filemode(e.st_mode)} {e.st_nlink} {e.st_uid}:{e.st_gid} {e.st_size} "
                f"{e.st_mtime_ns} {entry.name}"
            )
    else:
        try:
            lines.append(hashlib.sha256(path.read_bytes()).hexdigest())
        except PermissionError:
            lines.append("<unreadable here>")
    return "\n".join(lines)


def sync_tree(top):
    """Syncs every file and folder at and below `top`, folders after what they hold, as a
    disk holds them after a clean shutdown."""
    for folder, _, files in os.walk(top, topdown=False):
        for name in files:
            sync_path(os.path.join(folder, name))
        sync_path(folder)


def sync_path(path):
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
