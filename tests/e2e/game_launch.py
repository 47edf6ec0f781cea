"""Games started the way a test needs, and what playing them through the desktop takes.

conftest.py's game_factory starts a game as soon as it has copied it; the modules here must
first put a record beside it, change its environment (another locale, a desktop font, a
scale) or run it as an unprivileged player. `launcher` hands out games that are copied but
not started, keeps the same evidence on a failure, and kills what is left at the end.

Also here: the player (uid 65534 when root runs the tests, so that a file can keep the game
out), the game's other windows and drop-down menus, leaving watched for boxes, the master
window through the pointer and through the keyboard, and captures of one window's pixels.
"""

import os
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from Xlib import X, Xatom, error as xerror

from conftest import (
    CLIENT_HEIGHT,
    MAIN_TITLE,
    START_TIMEOUT,
    Game,
    button_centre,
    failed,
    finish_games,
    game_path,
    wait_for,
)

MASTER_TITLE = "名人"
END_TITLE = "終了"
SAVE_TITLE = "最高記録の保存"

# Where a title would say "any box".
ANY = object()


# ---------------------------------------------------------------- the player

PLAYER_UID = 65534


class Player:
    """Who plays: root may read every file, so a run as root plays as uid 65534 (through
    setpriv); anyone else plays as themselves."""

    def __init__(self):
        self.uid = os.getuid()
        self.prefix = []
        if self.uid == 0:
            self.uid = PLAYER_UID
            self.prefix = [
                "setpriv",
                f"--reuid={PLAYER_UID}",
                f"--regid={PLAYER_UID}",
                "--clear-groups",
            ]

    @property
    def is_other(self):
        return self.uid != os.getuid()

    def give(self, *paths):
        """Makes the paths, and everything under them, the player's (links themselves, not
        what they point at)."""
        if not self.is_other:
            return
        for path in paths:
            os.chown(path, self.uid, self.uid, follow_symlinks=False)
            if path.is_dir() and not path.is_symlink():
                for folder, dirs, files in os.walk(path):
                    for name in dirs + files:
                        os.chown(Path(folder) / name, self.uid, self.uid, follow_symlinks=False)

    def can_read(self, path):
        """Whether the player can read a byte of the file."""
        done = subprocess.run(
            self.prefix + ["head", "-c1", str(path)],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=10,
        )
        return done.returncode == 0


@pytest.fixture
def player():
    return Player()


# ---------------------------------------------------------------- games started on demand


class LaunchedGame(Game):
    """A Game whose command may start with a prefix (setpriv) and whose environment the test
    may change before start()."""

    def __init__(self, desktop, folder, source, prefix=()):
        super().__init__(desktop, folder, source)
        self.prefix = list(prefix)

    def start(self, timeout=START_TIMEOUT):
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                self.prefix + [str(self.executable)],
                cwd=self.folder,
                env=self.env,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
                start_new_session=True,
            )
        self.main_window = self.wait_window(MAIN_TITLE, timeout)
        return self


class Launcher:
    """Copies games into folders of their own; start() is the caller's."""

    def __init__(self, desktop, source, folder):
        self.desktop = desktop
        self.source = source
        self.folder = folder
        self.games = []
        # Folders made outside pytest's own (which only their owner can enter) for the player.
        self.open_folders = []

    def new(self, name=None, *, env=None, unset=(), prefix=(), folder=None):
        folder = folder or self.folder / (name or f"game{len(self.games) + 1}")
        game = LaunchedGame(self.desktop, folder, self.source, prefix)
        for key in unset:
            game.env.pop(key, None)
        game.env.update(env or {})
        self.games.append(game)
        return game

    def start(self, name=None, **options):
        return self.new(name, **options).start()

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
def launcher(request, display, tmp_path):
    """Hands out games copied into the test's tmp_path and not yet started; on a failure the
    folder stays, with a screenshot and the games' output; games still running are killed."""
    source = game_path(request.config)
    if source is None:
        pytest.fail("no game to test: pass --game PATH or set YUBISOKUKEI")
    games = Launcher(display, source, tmp_path)
    try:
        yield games
    finally:
        games.finish(failed(request))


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
    `unwanted` (ANY: any window) other than the main window seen meanwhile."""
    seen = []
    main = game.main_window.id if game.main_window is not None else None
    deadline = time.monotonic() + timeout
    while game.process.poll() is None:
        if unwanted is not None:
            for window in game.windows(None if unwanted is ANY else unwanted):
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
    (ANY: no box of any kind) on its way out."""
    status, seen = wait_exit_watching(game, unwanted, timeout)
    assert status == 0, f"the game exited with status {status}\n{game.output()}"
    if unwanted is not None:
        shown = "box of any kind" if unwanted is ANY else f"box {unwanted!r}"
        assert not seen, f"a {shown} appeared while leaving: {seen}"


def window_type(desktop, window):
    value = desktop._property(window, "_NET_WM_WINDOW_TYPE", Xatom.ATOM)
    if value is None:
        return []
    return [desktop.conn.get_atom_name(atom) for atom in value]


def open_popup(game):
    """The game's open drop-down menu, or None. A menu shown a second time may carry the
    type NORMAL only, so being override-redirect also counts."""
    desktop = game.desktop
    for window in game.windows():
        try:
            redirect = window.get_attributes().override_redirect
        except xerror.XError:
            continue
        if redirect or "_NET_WM_WINDOW_TYPE_POPUP_MENU" in window_type(desktop, window):
            return window
    return None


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


def click_button(game, times, delay=0.03):
    """Clicks the "クリック！" button `times` times, `delay` s apart, with the pointer."""
    desktop = game.desktop
    desktop.point_at(*button_centre(desktop, game.main_window))
    wait_uncovered(desktop, game.main_window)
    for n in range(times):
        if n:
            time.sleep(delay)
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
