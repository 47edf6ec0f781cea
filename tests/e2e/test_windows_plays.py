"""The Windows build as a Windows player plays it, under Wine.

A fresh Wine prefix on the session's virtual X display under openbox; the game is played with
real clicks and keys through XTest and its windows are found by their titles. Five cases:

- zip_save: the zip's game, extracted to a fresh folder: three taps, sixteen (the tie box and
  its text), ファイル → 記録の保存 writes kiroku.dat beside the .exe, and the next start reads it
  (three taps leave the 16 unraised, so leaving asks nothing);
- zip_raised: leaving with a raised record asks to save, and the record is written with
  Windows line ends;
- zip_readonly: from a read-only folder the record goes to %APPDATA%\\yubisokukei and the one
  shipped beside the .exe stays;
- dpi: screenshots of the main window and the master's at 96 and 144 dpi (the system's
  LogPixels), kept in the current folder as windows-main-<dpi>dpi.png and
  windows-master-<dpi>dpi.png;
- installer: setup.exe /S installs into %LOCALAPPDATA%\\Programs\\yubisokukei with a Start-menu
  entry and an uninstall entry, the installed game is played and saves beside itself, and
  uninstall.exe /S leaves only the record and removes the entry.

--game is yubisokukei.exe in the folder extracted from the zip, --setup the installer:
    /usr/bin/python3 -m pytest tests/e2e/test_windows_plays.py --wine \\
        --game <folder>/yubisokukei.exe --setup yubisokukei-1.0-windows-x64-setup.exe
tests/e2e/windows.sh runs it as the unprivileged player, so that a read-only folder holds.
"""

import shutil
import stat
import time
from pathlib import Path

import pytest

from conftest import (
    BUTTON,
    CLIENT_HEIGHT,
    EXECUTABLE_NAME,
    RECORD_NAME,
    WINE_PREFIX_TIMEOUT,
    Game,
    Wine,
    failed,
    finish_games,
    game_path,
)
from player import box_text, capture, expect_clean_exit, press_keys, wait_uncovered

pytestmark = pytest.mark.skipif(
    "not config.getoption('--wine')",
    reason="the Windows build's plays run under Wine (--wine, --game <zip's folder>/yubisokukei.exe)",
)

EXE_NAME = EXECUTABLE_NAME + ".exe"
END_TITLE = "終了"
GREAT_TITLE = "すごい！"
SAVE_TITLE = "最高記録の保存"
SAVED_TITLE = "保存完了"
MASTER_TITLE = "名人"
# The tie with the master, at sixteen taps.
TIE_TAPS = 16
TIE_TEXT = "あなたは稲妻名人と並んだ！"
# The game's name as the Start menu and the list of installed apps show it, and the latter as
# Wine writes it into user.reg (\x escapes).
SHORTCUT_NAME = "指速計.lnk"
DISPLAY_NAME_LINE = '"DisplayName"="\\x6307\\x901f\\x8a08"'
UNINSTALL_KEY = "Uninstall\\\\yubisokukei]"
# How long a box may take to come, and the master's window, which loads his picture.
BOX_TIMEOUT = 10.0
MASTER_TIMEOUT = 20.0
EXIT_TIMEOUT = 20.0
# An install or an uninstall, with the Wine server's few seconds after it.
SETUP_TIMEOUT = 120


# ---------------------------------------------------------------- Wine


class PlayersWine(Wine):
    """conftest's prefix, its server left to go a few seconds after its last program, as on a
    player's machine: `wait()` then waits for everything the programs started (the
    uninstaller runs on from a copy of itself) and for the registry to reach the prefix's
    files, and a game started afterwards reads the settings anew."""

    def start(self):
        self.prefix.mkdir(mode=0o700)
        if self.run("wineboot", "-i", timeout=WINE_PREFIX_TIMEOUT) != 0:
            pytest.fail(f"wineboot could not make a prefix; {self.log_path}")
        self.wait()
        return self

    def wait(self, timeout=SETUP_TIMEOUT):
        self.run("wineserver", "-w", timeout=timeout)

    def set_dpi(self, dpi):
        """The system's DPI, as the display settings set it, for the games started next."""
        status = self.run(
            "wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
            "/t", "REG_DWORD", "/d", str(dpi), "/f",
            timeout=60,
        )
        if status != 0:
            pytest.fail(f"wine reg add LogPixels {dpi} failed (status {status}); {self.log_path}")
        self.wait()

    def user_folder(self):
        """The Wine user's folder: drive_c/users/<name>, the one with AppData\\Roaming."""
        found = sorted(self.prefix.glob("drive_c/users/*/AppData/Roaming"))
        if not found:
            pytest.fail(f"no user folder with AppData\\Roaming in {self.prefix}")
        return found[0].parent.parent

    def appdata(self):
        return self.user_folder() / "AppData" / "Roaming"

    def uninstall_entry(self):
        """The installed apps' entry for the game as Wine keeps it in user.reg: its lines,
        header first; none without one."""
        lines = []
        inside = False
        for line in (self.prefix / "user.reg").read_text(errors="replace").splitlines():
            if line.startswith("["):
                inside = UNINSTALL_KEY in line
            if inside:
                lines.append(line)
        return lines


@pytest.fixture(scope="session")
def wine(display, tmp_path_factory):
    """The session's Wine prefix for these plays (it stands in for conftest's)."""
    prefix = PlayersWine(display, tmp_path_factory.mktemp("wine"))
    try:
        yield prefix.start()
    finally:
        prefix.stop()


# ---------------------------------------------------------------- the game where it lies


class WindowsGame(Game):
    """The Windows build's game played from the folder it lies in, extracted from the zip or
    installed, as a player double-clicks it there: nothing is copied, and its output goes to
    `logs` as <name>.out and <name>.err, so the folder holds only what the game writes. `dpi`
    is the system's DPI it starts at, which scales its windows."""

    def __init__(self, desktop, folder, wine, logs, name, dpi=96):
        self.desktop = desktop
        self.folder = folder
        self.wine = wine
        self.window_pid = None
        self.copied = []
        self.executable = folder / EXE_NAME
        self.record_path = folder / RECORD_NAME
        self.out_path = logs / f"{name}.out"
        self.err_path = logs / f"{name}.err"
        self.env = dict(wine.env)
        self.process = None
        self.main_window = None
        self.snapshots = {}
        self.dpi = dpi

    def scaled(self, pixels):
        return pixels * self.dpi // 96

    def discard_copy(self):
        """Nothing was copied: the folder is the player's, and stays as the game left it."""

    def button_centre(self):
        """The root coordinates of the "クリック！" button's centre, at the game's DPI."""
        _, _, _, height = self.desktop.geometry(self.main_window)
        menu_bar = height - self.scaled(CLIENT_HEIGHT)
        x, y, width, button_height = BUTTON
        return self.desktop.root_point(
            self.main_window,
            self.scaled(x + width // 2),
            menu_bar + self.scaled(y + button_height // 2),
        )


@pytest.fixture
def games(request, display, wine, tmp_path):
    """Starts WindowsGames in the folders the test chooses; on a failure a screenshot stays in
    tmp_path with the games' output; games still running at the end are killed."""
    started = []

    def start(folder, dpi=96):
        game = WindowsGame(display, folder, wine, tmp_path, f"game{len(started) + 1}", dpi)
        started.append(game)
        game.start()
        display.wait_still(game.main_window)
        return game

    try:
        yield start
    finally:
        finish_games(failed(request), display, tmp_path, started)


def extract_zip_game(request, case_folder):
    """A fresh copy of the folder extracted from the zip, in the case's folder, as a player
    extracting the zip there gets it; returns the game's folder."""
    source = game_path(request.config)
    if source is None:
        pytest.fail("no game to test: pass --game <zip's folder>/yubisokukei.exe")
    folder = case_folder / source.parent.name
    shutil.copytree(source.parent, folder, ignore=shutil.ignore_patterns(RECORD_NAME))
    return folder


def setup_path(request):
    path = request.config.getoption("--setup")
    if not path:
        pytest.fail("no installer to test: pass --setup <path>/yubisokukei-<version>-windows-x64-setup.exe")
    return Path(path).resolve()


# ---------------------------------------------------------------- the moves


def tap(game, times):
    """Clicks the button `times` times, 40 ms apart."""
    desktop = game.desktop
    desktop.point_at(*game.button_centre())
    wait_uncovered(desktop, game.main_window)
    for n in range(times):
        if n:
            time.sleep(0.04)
        desktop.click()


def play(game, taps):
    """One measurement of `taps` taps, its boxes answered: 終了, then すごい！ from 16 taps on
    (whose text at 16 tells the tie); the retry tap then clears the counter for the next."""
    tap(game, taps)
    game.answer(END_TITLE, "Return", timeout=BOX_TIMEOUT)
    if taps == TIE_TAPS:
        text = box_text(game, GREAT_TITLE)
        assert TIE_TEXT in text, f"the box {GREAT_TITLE!r} does not say {TIE_TEXT!r}; it reads: {text!r}"
    if taps >= TIE_TAPS:
        game.answer(GREAT_TITLE, "Return", timeout=BOX_TIMEOUT)
    game.desktop.wait_focus(game.main_window)
    tap(game, 1)


def save_through_menu(game):
    """ファイル → 記録の保存 from the keyboard, and its box answered. Wine keeps a menu's X window
    once it has been shown, so the menu is given a second to open rather than watched (as
    test_keyboard.py watches it on X11)."""
    desktop = game.desktop
    desktop.wait_focus(game.main_window)
    desktop.tap_key("F10")
    time.sleep(1)
    press_keys(desktop, "Down", "Return")
    game.answer(SAVED_TITLE, "Return", timeout=BOX_TIMEOUT)


def leave_without_question(game):
    """Closes the main window; the game ends without asking to save."""
    game.close()
    expect_clean_exit(game, SAVE_TITLE, timeout=EXIT_TIMEOUT)


def first_line(path):
    """The record's first line without its line end, or "<missing>"."""
    path = Path(path)
    if not path.is_file():
        return "<missing>"
    data = path.read_bytes()
    return data.decode("utf-8", "replace").splitlines()[0] if data else ""


def expect_record(path, want):
    got = first_line(path)
    assert got == want, f"{path} holds {got!r}, expected {want!r}"


def write_record(folder, value):
    (folder / RECORD_NAME).write_bytes(f"{value}\r\n".encode())


def set_writable(folder, writable):
    """Takes the write permission from (or gives it back to) the folder and all it holds."""
    for path in [folder] + sorted(folder.rglob("*")):
        mode = stat.S_IMODE(path.lstat().st_mode)
        if path.is_symlink():
            continue
        path.chmod(mode | stat.S_IWUSR if writable else mode & ~0o222)


# ---------------------------------------------------------------- pixels


def dark_line_below(image):
    """Whether a row in the lower half of the picture is dark (grey below 140) across at least
    three quarters of its width: the line under the button."""
    grey = image.convert("L")
    width, height = grey.size
    pixels = grey.load()
    for y in range(height // 2, height):
        if sum(1 for x in range(width) if pixels[x, y] < 140) >= width * 3 // 4:
            return True
    return False


def colour_count(image):
    return len(image.convert("RGB").getcolors(maxcolors=1 << 24))


def keep_capture(game, window, name):
    """The window's pixels once they stand still, saved in the current folder as `name`."""
    image, _ = capture(game.desktop, window, tries=30, interval=0.3)
    assert image is not None, f"window 0x{window.id:x} could not be captured for {name}"
    path = Path.cwd() / name
    image.save(path)
    print(f"screenshot: {path} ({image.size[0]}x{image.size[1]})")
    return image


# ---------------------------------------------------------------- the cases


@pytest.mark.timeout(300)
def test_zip_save(request, games, tmp_path):
    """The zip: three taps, sixteen taps, save; the next start reads the record."""
    folder = extract_zip_game(request, tmp_path / "zip_save")
    game = games(folder)
    play(game, 3)
    play(game, TIE_TAPS)
    save_through_menu(game)
    expect_record(folder / RECORD_NAME, str(TIE_TAPS))
    leave_without_question(game)

    # Read back: three taps leave a record of 16 unraised, so leaving asks nothing.
    game = games(folder)
    play(game, 3)
    leave_without_question(game)


@pytest.mark.timeout(300)
def test_zip_raised(request, games, tmp_path):
    """The zip: leaving with a raised record asks to save; the record has Windows line ends."""
    folder = extract_zip_game(request, tmp_path / "zip_raised")
    write_record(folder, 2)
    game = games(folder)
    play(game, 3)
    game.close()
    game.answer(SAVE_TITLE, "y", timeout=BOX_TIMEOUT)
    status = game.wait_exit(EXIT_TIMEOUT)
    assert status == 0, f"the game exited with status {status}\n{game.output()}"
    expect_record(folder / RECORD_NAME, "3")
    data = (folder / RECORD_NAME).read_bytes()
    assert data == b"3\r\n", f"kiroku.dat holds bytes {data!r}, not Windows line ends"


@pytest.mark.timeout(300)
def test_zip_readonly(request, games, wine, tmp_path):
    """The zip in a read-only folder: the record goes to %APPDATA%\\yubisokukei."""
    folder = extract_zip_game(request, tmp_path / "zip_readonly")
    write_record(folder, 5)
    set_writable(folder, False)
    try:
        game = games(folder)
        play(game, 7)
        save_through_menu(game)
        expect_record(wine.appdata() / "yubisokukei" / RECORD_NAME, "7")
        expect_record(folder / RECORD_NAME, "5")
        leave_without_question(game)
    finally:
        set_writable(folder, True)


@pytest.mark.timeout(300)
def test_dpi(request, games, wine, tmp_path, record_property):
    """Screenshots of both windows at 96 and 144 dpi: the line under the button shows, the
    master's picture shows, and the window grows with the DPI. The JUnit report keeps each
    main window's size and the colours of each master's picture."""
    folder = extract_zip_game(request, tmp_path / "dpi")
    # A record the three taps below do not raise: leaving asks nothing.
    write_record(folder, 3)
    widths = {}
    try:
        for dpi in (96, 144):
            wine.set_dpi(dpi)
            game = games(folder, dpi)
            play(game, 3)
            main = keep_capture(game, game.main_window, f"windows-main-{dpi}dpi.png")
            assert dark_line_below(main), f"no line under the button at {dpi} dpi"

            game.desktop.wait_focus(game.main_window)
            press_keys(game.desktop, "F10", "Right", "Down", "Down", "Return")
            master_window = game.wait_window(MASTER_TITLE, MASTER_TIMEOUT)
            master = keep_capture(game, master_window, f"windows-master-{dpi}dpi.png")
            colours = colour_count(master)
            record_property(f"main_{dpi}dpi", f"{main.size[0]}x{main.size[1]}")
            record_property(f"master_colours_{dpi}dpi", colours)
            assert colours > 16, (
                f"the master's window at {dpi} dpi has only {colours} colours: no picture"
            )
            game.desktop.close_window(master_window)

            widths[dpi] = main.size[0]
            if dpi != 96:
                assert widths[dpi] * 2 >= widths[96] * 3, (
                    f"the window is {widths[dpi]} px wide at {dpi} dpi, {widths[96]} at 96 dpi"
                )
            game.close()
            expect_clean_exit(game, None, timeout=EXIT_TIMEOUT)
    finally:
        wine.set_dpi(96)


@pytest.mark.timeout(300)
def test_installer(request, games, wine):
    """The installer: silent install, play, silent uninstall."""
    setup = setup_path(request)
    install_folder = wine.user_folder() / "AppData" / "Local" / "Programs" / "yubisokukei"
    status = wine.run("wine", str(setup), "/S", timeout=SETUP_TIMEOUT)
    wine.wait()
    assert status == 0 and (install_folder / EXE_NAME).is_file(), (
        f"setup.exe /S (status {status}) did not install the game into {install_folder}; "
        f"{wine.log_path}"
    )

    menu = wine.appdata() / "Microsoft" / "Windows" / "Start Menu" / "Programs"
    assert list(menu.rglob(SHORTCUT_NAME)), f"no Start-menu entry {SHORTCUT_NAME} under {menu}"
    entry = wine.uninstall_entry()
    assert any(DISPLAY_NAME_LINE in line for line in entry), (
        f"no uninstall entry for 指速計 in user.reg: {entry}"
    )

    game = games(install_folder)
    play(game, 4)
    save_through_menu(game)
    expect_record(install_folder / RECORD_NAME, "4")
    leave_without_question(game)

    wine.run("wine", str(install_folder / "uninstall.exe"), "/S", timeout=SETUP_TIMEOUT)
    # The uninstaller runs on from a copy of itself; the wait lasts until it is done.
    wine.wait()
    left = sorted(str(p.relative_to(install_folder)) for p in install_folder.rglob("*")) \
        if install_folder.is_dir() else []
    assert left == [RECORD_NAME], f"after uninstalling, the folder holds: {left or 'nothing'}"
    entry = wine.uninstall_entry()
    assert not entry, f"the uninstall entry is still there: {entry}"
