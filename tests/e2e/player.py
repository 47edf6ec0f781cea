"""The player: who plays the game, from which folders, and the moves they make.

Root may write anywhere and read everything, so where files must be able to keep the player
out, a suite run as root plays as the unprivileged uid 65534 (through setpriv), with a home
of its own; anyone else plays as themselves. Folders the player must reach live in the
player's work folder, which that user may pass through: pytest's own temporary folders are
private to the user running it.

conftest.py's game_factory starts a game as soon as it has copied it; the modules here must
first put a record beside it, change its environment (another locale, a desktop font, a
scale) or run it as the player. `launcher` hands out games that are copied but not started,
keeps the same evidence on a failure, and kills what is left at the end. A game may be
started through a command that ends by running it (setpriv, env, strace...): the process
that owns the game's windows is then the game itself, found below that command.

The moves are those of the end-to-end scripts: taps on the button, ファイル menu items
chosen with the keyboard, boxes answered and read as a user would copy them (Ctrl+C), the
game's other windows and drop-down menus, leaving watched for boxes, the master window
through the pointer and through the keyboard; and captures of one window's pixels.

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
from Xlib import X, Xatom, error as xerror

from conftest import (  # noqa: F401 (the titles are the modules' too)
    CLEAR_TITLE,
    CLIENT_HEIGHT,
    END_TITLE,
    ERROR_TITLE,
    EXECUTABLE_NAME,
    GREAT_TITLE,
    MAIN_TITLE,
    MASTER_TITLE,
    SAVE_TITLE,
    SAVED_TITLE,
    START_TIMEOUT,
    Game,
    button_centre,
    failed,
    finish_games,
    open_display,
    remove_tree,
    start_logged,
    wait_for,
)

# The unprivileged user a run as root plays as.
NOBODY = 65534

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

    @property
    def prefix(self):
        """The command prefix that runs what follows as the player, in the environment it
        is given (nothing when the player is the user running the tests)."""
        if not self.other:
            return []
        return setpriv_prefix(self.uid, self.gid)

    def command(self, env=None):
        """The command prefix that runs what follows as the player, with the player's home,
        and the variables in `env` set."""
        settings = {"HOME": str(self.home), "XDG_RUNTIME_DIR": str(self.runtime)}
        settings.update(env or {})
        return self.prefix + ["env"] + [f"{name}={value}" for name, value in settings.items()]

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

    def can_read(self, path):
        """Whether the player can read a byte of the file."""
        return self.run(["head", "-c1", str(path)]).returncode == 0

    def give(self, *paths):
        """Makes the files and folders named, and all they hold, the player's, when the
        player is another user."""
        if self.other:
            give_to(self.uid, self.gid, *paths)


def setpriv_prefix(uid, gid):
    """The command prefix that runs what follows as `uid`:`gid` with no other groups."""
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"]


def give_to(uid, gid, *paths):
    """Makes the files and folders named, and all they hold, uid's and gid's (links
    themselves, not what they point at)."""
    for path in paths:
        path = Path(path)
        os.lchown(path, uid, gid)
        if path.is_dir() and not path.is_symlink():
            for top, folders, files in os.walk(path):
                for name in folders + files:
                    os.lchown(os.path.join(top, name), uid, gid)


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
    """The game in a folder of its own, started when the test says, through a command that
    ends by running it (`prefix`, or one given to start()), in an environment the test may
    change first. With `logs` its output goes there, as its own folder may be read-only or
    full."""

    def __init__(self, desktop, folder, source, logs=None, prefix=()):
        super().__init__(desktop, folder, source)
        if logs is not None:
            self.out_path = logs / f"{folder.name}.out"
            self.err_path = logs / f"{folder.name}.err"
        self.prefix = list(prefix)
        self.game_pid = None

    @property
    def pid(self):
        # The game's own process: its windows carry its pid.
        return self.game_pid if self.game_pid is not None else self.process.pid

    def start(self, prefix=None, env=None, timeout=START_TIMEOUT):
        if prefix is None:
            prefix = self.prefix
        self.main_window = None
        self.game_pid = None
        self.process = start_logged(
            list(prefix) + [str(self.executable)],
            dict(self.env, **(env or {})),
            self.out_path,
            self.err_path,
            cwd=self.folder,
            mode="ab",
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
    """Copies games from the executable under test into folders of their own, keeping each
    for the end; start() is the caller's. `folder` holds the games the launcher names and
    the output of those it is told to keep apart from their folders."""

    def __init__(self, desktop, source, folder):
        self.desktop = desktop
        self.source = source
        self.folder = folder
        self.games = []
        # Folders made outside pytest's own (which only their owner can enter) for the player.
        self.open_folders = []

    def new(self, name=None, *, env=None, unset=(), prefix=(), folder=None, logs=None):
        """A copy of the game in `folder` (by default `name` in the launcher's folder), not
        started yet: its environment without `unset` and with `env`, started through
        `prefix`, its output in `logs` when given."""
        folder = Path(folder) if folder else self.folder / (name or f"game{len(self.games) + 1}")
        game = LaunchedGame(self.desktop, folder, self.source, logs, prefix)
        for key in unset:
            game.env.pop(key, None)
        game.env.update(env or {})
        self.games.append(game)
        return game

    def start(self, name=None, **options):
        return self.new(name, **options).start()

    def prepare(self, folder):
        """A copy of the game in `folder` (made if need be), not started yet, its output in
        the launcher's folder."""
        return self.new(folder=folder, logs=self.folder)

    def open_folder(self):
        """A new folder that another user may pass through (mode 711): pytest's own folders
        are its owner's alone."""
        folder = Path(tempfile.mkdtemp(prefix="yubisokukei-player-game-"))
        folder.chmod(0o711)
        self.open_folders.append(folder)
        return folder

    def finish(self, failing):
        finish_games(failing, self.desktop, self.folder, self.games, self.open_folders)


@pytest.fixture
def launcher(request, display, tmp_path, source):
    """Hands out games copied into folders the test chooses (by default in its tmp_path)
    and not yet started. On a failure the folders stay, with a screenshot in tmp_path and
    the games' output; games still running at the end are killed."""
    # A test that has a player has it set up first, so that its work folder (where the
    # games may be) goes only after them.
    if "player" in request.fixturenames:
        request.getfixturevalue("player")
    games = Launcher(display, source, tmp_path)
    try:
        yield games
    finally:
        games.finish(failed(request))


# ---------------------------------------------------------------- the moves


def click_button(game, times, delay=0.03):
    """Clicks the "クリック！" button `times` times, `delay` s apart, with the pointer."""
    desktop = game.desktop
    desktop.wait_still(game.main_window)
    desktop.point_at(*button_centre(desktop, game.main_window))
    wait_uncovered(desktop, game.main_window)
    for done in range(times):
        if done:
            time.sleep(delay)
        desktop.click()


def measure(game, taps):
    """Taps `taps` times and answers the end box."""
    click_button(game, taps)
    game.answer(END_TITLE, "Return")


def popup_menus(desktop, pid):
    """The process's open drop-down menus. A menu shown a second time carries the type
    NORMAL, so being override-redirect also counts."""
    kind = desktop.atom("_NET_WM_WINDOW_TYPE")
    popup = desktop.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU")
    found = []
    # Under openbox a client window sits below its frame: depth 3 reaches it.
    for window in desktop._walk(desktop.root, 3):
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
    conn = open_display(display_name)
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
    others = other_windows(game)
    assert not others, (
        f"a window besides the main window is still open: {describe(game.desktop, others)}"
    )


def expect_runs_as(game, uid):
    assert game.uid() == uid, f"the game runs as uid {game.uid()}, not {uid}"


# ---------------------------------------------------------------- windows


def other_windows(game):
    """The game's viewable titled windows other than its main one: boxes, menus, the master."""
    main = game.main_window.id if game.main_window is not None else None
    return [w for w in game.windows() if w.id != main]


def describe(desktop, windows):
    return ", ".join(f"0x{w.id:x} {desktop.title(w)!r}" for w in windows) or "none"


def answer_and_wait_closed(game, title, key="Return", timeout=5.0):
    """Answers the box and waits until its window is destroyed, not only hidden: the box
    is hidden before the game is done with it (its window goes only then), and a click
    taken in between could reach the button before the game has turned it to リトライ."""
    box = game.answer(title, key)
    wait_for(
        lambda: not game.desktop.exists(box),
        timeout,
        f"the game to be done with the box {title!r} (its window destroyed)",
    )
    return box


def expect_no_box(game, what="at start"):
    others = other_windows(game)
    assert not others, f"a box appeared {what}: {describe(game.desktop, others)}"


def expect_no_window(game, title, seconds):
    """Fails when a window titled `title` of the game shows within `seconds`: a box that
    must not come is given the time it would take to come."""
    deadline = time.monotonic() + seconds
    while True:
        found = game.windows(title)
        assert not found, f"a box {title!r} appeared"
        if time.monotonic() >= deadline:
            return
        time.sleep(0.02)


def wait_exit_watching(game, unwanted=None, timeout=10.0):
    """Waits for the game to end; returns its status and the titles of the windows titled
    `unwanted` (ANY_BOX: any window) other than the main window seen meanwhile."""
    seen = []
    main = game.main_window.id if game.main_window is not None else None
    deadline = time.monotonic() + timeout
    while game.process.poll() is None:
        if unwanted is not None:
            for window in game.windows(None if unwanted is ANY_BOX else unwanted):
                title = game.desktop.title(window)
                if window.id != main and title not in seen:
                    seen.append(title)
        if time.monotonic() >= deadline:
            pytest.fail(
                f"the game was still running {timeout} s after leaving; its windows: "
                f"{game.desktop.describe_windows(game.pid)}"
            )
        time.sleep(0.02)
    return game.process.returncode, seen


def expect_clean_exit(game, unwanted=None, timeout=10.0):
    """The game ends within `timeout` with status 0, showing no window titled `unwanted`
    (ANY_BOX: no box of any kind) on its way out."""
    status, seen = wait_exit_watching(game, unwanted, timeout)
    assert status == 0, f"the game exited with status {status}\n{game.output()}"
    if unwanted is not None:
        shown = "box of any kind" if unwanted is ANY_BOX else f"box {unwanted!r}"
        assert not seen, f"a {shown} appeared while leaving: {seen}"


def open_popup(game):
    """The game's open drop-down menu with a title (as Qt gives its menus), or None."""
    titled = [m for m in popup_menus(game.desktop, game.pid) if game.desktop.title(m) is not None]
    return titled[0] if titled else None


def wait_popup(game, what, timeout=5.0):
    return wait_for(lambda: open_popup(game), timeout, what)


def press_keys(desktop, *names):
    """Presses and releases each key in turn through XTest, a key a dozen ms apart."""
    for name in names:
        desktop.tap_key(name)
        time.sleep(0.012)


def top_level(desktop, window):
    """The window's ancestor among the root's children: its frame under a window manager."""
    while True:
        parent = window.query_tree().parent
        if parent.id == desktop.root.id:
            return window
        window = parent


def wait_uncovered(desktop, window, timeout=5.0):
    """Waits until no other top-level window is under the pointer, which is over `window`:
    a closed box's frame may stay a moment after its window has gone, until the window
    manager gets to it, and a click there would land on the frame."""
    frame = top_level(desktop, window).id

    def uncovered():
        child = desktop.root.query_pointer().child
        return getattr(child, "id", child) == frame

    wait_for(uncovered, timeout, f"nothing to cover window 0x{window.id:x} under the pointer")


def click_at(desktop, window, x, y):
    """Points at (x, y) in the window and clicks there, once nothing covers it."""
    desktop.point_at(*desktop.root_point(window, x, y))
    wait_uncovered(desktop, window)
    desktop.click()


def menu_bar_height(game):
    return game.desktop.geometry(game.main_window)[3] - CLIENT_HEIGHT


def open_master_with_pointer(game):
    """Chooses 名人の表示, the second item of the 表示 menu, with the pointer; returns the
    master's window. 84 px lands on 表示 with the fonts here; the menu's height tells a miss."""
    desktop = game.desktop
    click_at(desktop, game.main_window, 84, menu_bar_height(game) // 2)
    popup = wait_popup(game, "a menu after a click on the menu title 表示")
    _, _, width, height = desktop.geometry(popup)
    # Two items, so the second is in the lower half; ファイル's menu would be far taller.
    if height > 70:
        desktop.tap_key("Escape")
        pytest.fail(f"the menu that opened ({width} x {height}) is not the two-item 表示 menu")
    click_at(desktop, popup, width // 2, height * 3 // 4)
    return game.wait_window(MASTER_TITLE, 10)


def open_master_from_keyboard(game):
    """Opens 名人の表示 from the keyboard; returns the master's window. F10 opens ファイル's
    menu with nothing chosen, Right moves to 表示, the second Down reaches its second item."""
    game.desktop.wait_focus(game.main_window)
    press_keys(game.desktop, "F10", "Right", "Down", "Down", "Return")
    return game.wait_window(MASTER_TITLE, 10)


# ---------------------------------------------------------------- pixels


def window_image(desktop, window):
    """The window's own pixels, as PIL sees them, or None if it cannot be read."""
    from PIL import Image

    try:
        g = window.get_geometry()
        image = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
    except xerror.XError:
        return None
    data = image.data if isinstance(image.data, bytes) else bytes(image.data)
    return Image.frombytes("RGB", (g.width, g.height), data, "raw", "BGRX")


def capture(desktop, window, tries=30, interval=0.1):
    """The window's pixels once two captures in a row agree, so that its first paint is
    done; returns (image, settled), the image being the last capture when they never did."""
    last = None
    for _ in range(tries):
        time.sleep(interval)
        now = window_image(desktop, window)
        if now is None:
            continue
        if last is not None and now.size == last.size and now.tobytes() == last.tobytes():
            return now, True
        last = now
    return last, False


def differing_pixels(a, b):
    """How many pixels differ between two pictures of one size (None when the sizes differ)."""
    from PIL import ImageChops

    if a.size != b.size:
        return None
    red, green, blue = ImageChops.difference(a.convert("RGB"), b.convert("RGB")).split()
    # A pixel counts once, whichever of its channels is off, and by however little.
    worst = ImageChops.lighter(ImageChops.lighter(red, green), blue)
    return sum(worst.point(lambda v: 255 if v else 0).histogram()[255:])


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
