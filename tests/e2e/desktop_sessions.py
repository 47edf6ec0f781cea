"""Wayland desktops for the end-to-end tests, started as a player's session starts them.

Two kinds:

- A compositor nested in a window of a private Xvfb (weston, GNOME's mutter, KDE's KWin),
  with its XWayland: pointer and keys go to that window through XTest, as a player's hands
  would reach the desktop, and the game's X11 windows are looked up on the XWayland display.
- A headless desktop at a scale (GNOME Shell through gnome_session.py, KWin with its output
  in a window of a private Xvfb, weston's headless backend), each with a session bus of its
  own: the game starts there as it would at login, and what the desktop shows of it (its own
  view of the windows, a picture of the composed screen, the game's Wayland messages) is kept
  for the tests to judge. Beside them, Qt's own drawing of the windows at a scale (the game
  under Xvfb with QT_SCALE_FACTOR), and the comparison of the two pictures.
"""

import json
import math
import os
import re
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

from Xlib import X, Xatom, display as xdisplay, error as xerror
from Xlib.protocol import event as xprotocol_event

from conftest import (
    MAIN_TITLE,
    MASTER_TITLE,
    Desktop,
    Game,
    copy_executable,
    short_runtime,
    start_logged,
    start_xvfb,
    stop_processes,
    wait_answering,
)
from gnome_session import (
    Bus,
    GnomeSession,
    SessionError,
    deadline_poll,
    ensure_system_bus,
    start_session_bus,
)

# Where the game's own drawing of the master's picture sits in his window, in logical pixels:
# from the top-left corner, 106 wide and 113 high.
MASTER_PICTURE = (106, 113)


class DidNotComeUp(Exception):
    """The desktop did not come up as far as the game's start; the message says why."""


# ---------------------------------------------------------------- processes and logs


def children(pid, name=None):
    """The pids of the processes whose parent is `pid` (and whose name is `name`)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1 : stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2 :].split()[1])
        if parent == pid and (name is None or comm == name):
            found.append(int(entry.name))
    return sorted(found)


def arguments(pid):
    try:
        raw = Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return []
    return [word.decode(errors="replace") for word in raw.split(b"\0")[:-1]]


def argument_after(words, option):
    for index, word in enumerate(words[:-1]):
        if word == option:
            return words[index + 1]
    return None


def log_tail(path, lines=20):
    try:
        text = Path(path).read_text(errors="replace")
    except FileNotFoundError:
        return ""
    return "\n".join(text.splitlines()[-lines:])


def search_log(path, pattern):
    """The first group of the first match of `pattern` in the file, or None."""
    try:
        match = re.search(pattern, Path(path).read_text(errors="replace"))
    except FileNotFoundError:
        return None
    return match.group(1) if match else None


def start_process(command, env, log_path, cwd=None):
    """A desktop's program, its output appended to `log_path` (conftest's start_logged)."""
    return start_logged(command, env, log_path, cwd=cwd, mode="ab")


def stop_groups(processes):
    """Stops the processes (each started in a session of its own) and then whatever they
    started and left behind in their process groups: XWayland, services a bus started."""
    pids = [process.pid for process in processes]
    stop_processes(processes)
    for pid in pids:
        try:
            os.killpg(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def installed_packages_missing(packages):
    """Which of the Debian packages named are not installed."""
    missing = []
    for package in packages:
        done = subprocess.run(
            ["dpkg-query", "-W", "-f=${Status}", package],
            capture_output=True,
            text=True,
            timeout=30,
        )
        if "install ok installed" not in done.stdout:
            missing.append(package)
    return missing


# ---------------------------------------------------------------- X servers


class Xvfb:
    """A private Xvfb with no window manager."""

    def __init__(self, folder, screen="1024x768x24", name="xvfb"):
        self.folder = Path(folder)
        self.screen = screen
        self.log_path = self.folder / f"{name}.log"
        self.process = None
        self.name = None
        self.lock = None

    def start(self, timeout=15.0):
        self.folder.mkdir(parents=True, exist_ok=True)
        try:
            self.process, self.name = start_xvfb(self.log_path, self.screen, timeout, SessionError)
        except SessionError as problem:
            raise SessionError(f"{problem}:\n{log_tail(self.log_path)}") from None
        # Debian 13's Xvfb takes no lock file for the display it picks itself, and KWin 6
        # takes a display without one for free, replacing the Xvfb's socket with its
        # XWayland's.
        lock = Path(f"/tmp/.X{self.name[1:]}-lock")
        try:
            with open(lock, "x") as file:
                file.write(f"{self.process.pid:10d}\n")
            self.lock = lock
        except OSError:
            pass
        return self

    def stop(self):
        if self.process is not None:
            stop_processes([self.process])
        if self.lock is not None:
            try:
                if self.lock.read_text().strip() == str(self.process.pid):
                    self.lock.unlink()
            except OSError:
                pass
            self.lock = None


def connect(name, xauthority=None):
    """A python-xlib connection to the display, with the key in `xauthority` if given.

    python-xlib keeps the event classes of extensions in one table for all its connections;
    XWayland numbers its extensions' events otherwise than Xvfb does, and a second server's
    entries then clash with the first's. Each connection made here has a table of its own."""
    wait_answering(name)
    saved = os.environ.get("XAUTHORITY")
    if xauthority:
        os.environ["XAUTHORITY"] = xauthority
    own_events = xprotocol_event.event_class.copy()
    own_errors = xerror.xerror_class.copy()
    # Set on the class for the extensions' set-up during the connection, then on the
    # connection itself.
    xdisplay._BaseDisplay.event_classes = own_events
    xdisplay._BaseDisplay.error_classes = own_errors
    try:
        conn = xdisplay.Display(name)
    finally:
        del xdisplay._BaseDisplay.event_classes
        del xdisplay._BaseDisplay.error_classes
        if saved is None:
            os.environ.pop("XAUTHORITY", None)
        else:
            os.environ["XAUTHORITY"] = saved
    conn.display.event_classes = own_events
    conn.display.error_classes = own_errors
    return conn


class WindowLookup(Desktop):
    """A desktop's XWayland display, for looking up windows and their properties; input
    goes elsewhere (through the compositor), so XTest is not required of it."""

    def __init__(self, name, folder, xauthority=None):  # pylint: disable=super-init-not-called
        self.name = name
        self.folder = folder
        self.server_pid = None
        self.xauthority = xauthority
        self.conn = connect(name, xauthority)
        self.root = self.conn.screen().root
        self._atoms = {}

    def net_wm_name(self, window):
        value = self._property(window, "_NET_WM_NAME", self.atom("UTF8_STRING"))
        if value is None:
            return None
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def motif_hints(self, window):
        """_MOTIF_WM_HINTS as numbers: flags, functions, decorations, input mode, status."""
        value = self._property(window, "_MOTIF_WM_HINTS")
        return [int(v) for v in value] if value is not None else None

    def size_hints(self, window):
        """(minimum, maximum) size from WM_NORMAL_HINTS; None for one not given."""
        try:
            hints = window.get_wm_normal_hints()
        except xerror.XError:
            return None, None
        if hints is None:
            return None, None
        minimum = (hints.min_width, hints.min_height) if hints.flags & 16 else None  # PMinSize
        maximum = (hints.max_width, hints.max_height) if hints.flags & 32 else None  # PMaxSize
        return minimum, maximum

    def allowed_actions(self, window):
        """The names of _NET_WM_ALLOWED_ACTIONS, as the window manager set them."""
        value = self._property(window, "_NET_WM_ALLOWED_ACTIONS", Xatom.ATOM)
        if value is None:
            return []
        return [self.conn.get_atom_name(int(atom)) for atom in value]

    def active_window(self):
        value = self._property(self.root, "_NET_ACTIVE_WINDOW", Xatom.WINDOW)
        return int(value[0]) if value is not None and len(value) else None


def set_xft_dpi(conn, dpi):
    """Xft.dpi in the display's resources, as xrdb -merge sets it."""
    root = conn.screen().root
    atom = conn.intern_atom("RESOURCE_MANAGER")
    prop = root.get_full_property(atom, Xatom.STRING)
    text = ""
    if prop is not None:
        text = prop.value.decode("latin-1") if isinstance(prop.value, bytes) else str(prop.value)
    lines = [line for line in text.splitlines() if not line.startswith("Xft.dpi:")]
    lines.append(f"Xft.dpi:\t{dpi}")
    root.change_property(atom, Xatom.STRING, 8, ("\n".join(lines) + "\n").encode("latin-1"))
    conn.sync()


def window_picture(window):
    """The window's contents as a PIL image (the X server's own pixels, no frame)."""
    from PIL import Image

    geometry = window.get_geometry()
    image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data if isinstance(image.data, bytes) else bytes(image.data)
    return Image.frombytes("RGB", (geometry.width, geometry.height), data, "raw", "BGRX")


# ---------------------------------------------------------------- nested compositors

NESTED_PACKAGES = {
    "weston": ("weston", "xwayland", "qt6-wayland"),
    "mutter": ("mutter", "xwayland", "qt6-wayland", "dbus"),
    "kwin": ("kwin-wayland", "kwin-style-breeze", "xwayland", "qt6-wayland", "dbus"),
}


def mutter_nested_missing():
    """Why this machine's mutter cannot run nested in the test's Xvfb, or None where it can.
    mutter 50 has no X11 backend and so no --nested; its --devkit shows the desktop through
    mutter-devkit, which Debian's mutter 50 does not ship, and --headless has no window the
    test's pointer and keys could reach."""
    try:
        helped = subprocess.run(["mutter", "--help"], capture_output=True, text=True, timeout=30)
        said = subprocess.run(["mutter", "--version"], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        # Starting it then says what is wrong.
        return None
    if "--nested" in helped.stdout + helped.stderr:
        return None
    version = (said.stdout.strip() or said.stderr.strip() or "mutter").splitlines()[0]
    viewer = Path("/usr/libexec/mutter-devkit")
    devkit = "is not installed" if not viewer.exists() else "is one this test does not drive"
    return (
        f"{version} has no --nested (mutter 50 dropped its X11 backend); the viewer its "
        f"--devkit needs, {viewer}, {devkit}; and --headless has no window for the test's "
        "pointer and keys. GNOME 50 is played headless by test_desktop_scales.py"
    )


def abstract_x_sockets():
    """The X display numbers whose abstract socket (@/tmp/.X11-unix/X<n>) is bound in this
    network namespace, each with the inodes of its sockets. The abstract namespace belongs to
    the network namespace, not to the file system: a root with a /tmp of its own still shares
    it with the X servers of the host and of other roots, whose lock files it cannot see."""
    taken = {}
    try:
        lines = Path("/proc/net/unix").read_text().splitlines()[1:]
    except OSError:
        return taken
    for line in lines:
        fields = line.split()
        if len(fields) < 8:
            continue
        match = re.fullmatch(r"@/tmp/\.X11-unix/X(\d+)", fields[7])
        if match:
            taken.setdefault(int(match.group(1)), set()).add(int(fields[6]))
    return taken


def socket_inodes(pid):
    """The inodes of the sockets open in the process and its descendants."""
    inodes = set()
    pending = [pid]
    while pending:
        current = pending.pop()
        pending += children(current)
        try:
            links = [os.readlink(fd) for fd in Path(f"/proc/{current}/fd").iterdir()]
        except OSError:
            continue
        for link in links:
            match = re.fullmatch(r"socket:\[(\d+)\]", link)
            if match:
                inodes.add(int(match.group(1)))
    return inodes


class NestedCompositor:
    """weston, mutter or KWin in an 800x600 window of its own Xvfb, with its XWayland.
    `screen` is the Xvfb (XTest input and screenshots, through the compositor's window at
    `origin`); `lookup` is the XWayland display, where the game's X11 windows are."""

    SOCKET = "wayland-e2e"
    SIZE = (800, 600)

    def __init__(self, kind, folder):
        self.kind = kind
        self.folder = Path(folder)
        self.runtime = self.folder / "runtime"
        self.home = self.folder / "home"
        self.config = self.folder / "config"
        self.log_path = self.folder / "compositor.log"
        self.processes = []
        self.outer = Xvfb(self.folder, name="outer-xvfb")
        self.process = None
        self.socket = None
        self.xwayland = None
        self.xauthority = None
        self.screen = None
        self.lookup = None
        self.origin = (0, 0)

    def log_tail(self, lines=30):
        return log_tail(self.log_path, lines)

    def start(self, timeout=20.0):
        self.runtime = short_runtime(self.folder)
        self.home.mkdir(parents=True, exist_ok=True)
        self.config.mkdir(parents=True, exist_ok=True)
        try:
            self.outer.start()
            self._compositor()
            self._find_socket(timeout)
            self._find_xwayland(timeout)
            self._check_xwayland_sockets()
            self.screen = Desktop(self.outer.name, self.folder)
            self.origin = self._window_origin()
            self.lookup = WindowLookup(self.xwayland, self.folder, self.xauthority)
            self.screen.move_pointer(*self.origin)
        except BaseException:
            self.stop()
            raise
        return self

    def _compositor(self):
        # The desktops read nothing of the user's own settings.
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "DISPLAY": self.outer.name,
            "LANG": "C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.folder}/no-session-bus",
            # With no TZ, each localtime() looks for /etc/localtime, which a fresh root lacks,
            # and leaves errno at ENOENT. weston 10 logs a failed bind of XWayland's abstract
            # socket before it reads errno, so it no longer sees EADDRINUSE there: it keeps a
            # display number whose abstract socket another X server holds (the host's or
            # another root's: /tmp is the root's own, the abstract namespace is not).
            "TZ": os.environ.get("TZ") or "UTC",
        }
        if self.kind == "weston":
            command = [
                "weston", "--backend=x11-backend.so", f"--socket={self.SOCKET}",
                f"--width={self.SIZE[0]}", f"--height={self.SIZE[1]}", "--xwayland",
                "--idle-time=0", "--no-config",
            ]
            self.socket = self.SOCKET
        else:
            # The session bus it needs is its own; the game keeps the test's (none).
            daemon, address = start_session_bus(self.folder, env)
            self.processes.append(daemon)
            env["DBUS_SESSION_BUS_ADDRESS"] = address
            if self.kind == "mutter":
                command = ["mutter", "--wayland", "--nested", "--wayland-display", self.SOCKET]
                self.socket = self.SOCKET
            else:
                command = self._kwin_command()
        self.process = start_process(command, env, self.log_path)
        self.processes.append(self.process)

    def _kwin_command(self):
        # KWin 6 leaves XWayland's sockets to its wrapper, as Plasma starts it, and starts
        # XWayland when the first X client comes; the wrapper names the Wayland socket. KWin 5
        # makes them itself; its packaged binary carries a file capability that this kind of
        # machine refuses to execute, and a copy has none.
        size = ["--width", str(self.SIZE[0]), "--height", str(self.SIZE[1])]
        helped = subprocess.run(
            ["kwin_wayland", "--help"], capture_output=True, text=True, timeout=30
        )
        if "--xwayland-fd" in helped.stdout + helped.stderr:
            return ["kwin_wayland_wrapper", "--x11-display", self.outer.name, "--xwayland", *size]
        copy = self.folder / "kwin_wayland"
        shutil.copy(shutil.which("kwin_wayland") or "/usr/bin/kwin_wayland", copy)
        self.socket = self.SOCKET
        return [str(copy), "--socket", self.SOCKET, "--x11-display", self.outer.name,
                "--xwayland", *size]

    def _running(self):
        if self.process.poll() is not None:
            raise SessionError(
                f"{self.kind} ended with status {self.process.returncode}:\n{self.log_tail()}"
            )

    def _find_socket(self, timeout):
        def opened():
            self._running()
            if self.socket is None:
                for child in children(self.process.pid, "kwin_wayland"):
                    self.socket = argument_after(arguments(child), "--socket")
            return self.socket is not None and (self.runtime / self.socket).is_socket()

        try:
            deadline_poll(opened, timeout, f"{self.kind} to open a Wayland socket", 0.2)
        except SessionError as problem:
            raise SessionError(f"{problem}\n{self.log_tail()}") from None

    def _find_xwayland(self, timeout):
        # weston starts XWayland when the first X client comes and says where it listens;
        # mutter and KWin 5 start it at once; KWin 6 is told by its wrapper where it will
        # listen.
        def found():
            self._running()
            if self.kind == "weston":
                self.xwayland = search_log(self.log_path, r"xserver listening on display (:\d+)")
                return self.xwayland
            words = []
            for child in children(self.process.pid, "Xwayland") + children(
                self.process.pid, "kwin_wayland"
            ):
                words += arguments(child)
            for index, word in enumerate(words):
                if word.startswith(":") and (index == 0 or words[index - 1] != "--x11-display"):
                    self.xwayland = word
                if word in ("-auth", "--xwayland-xauthority") and index + 1 < len(words):
                    self.xauthority = words[index + 1]
            return self.xwayland

        try:
            deadline_poll(found, timeout, f"{self.kind} to start XWayland", 0.2)
        except SessionError as problem:
            raise SessionError(f"{problem}\n{self.log_tail()}") from None

    def _check_xwayland_sockets(self):
        """The abstract socket of the XWayland display is the compositor's (or its XWayland's):
        X clients, the game's among them, try it before the socket in /tmp/.X11-unix."""
        number = int(self.xwayland[1:].split(".")[0])
        held = abstract_x_sockets().get(number, set())
        if not held:
            return
        ours = socket_inodes(self.process.pid)
        if not held & ours:
            raise SessionError(
                f"{self.kind}'s XWayland is on {self.xwayland}, whose abstract socket "
                f"@/tmp/.X11-unix/X{number} another X server holds (one this /tmp has no lock "
                f"file of): X clients of {self.xwayland} would reach that server\n{self.log_tail()}"
            )

    def _window_origin(self):
        """Where the compositor's window is on the Xvfb: the desktop's (0, 0) for the pointer."""

        def window():
            best = None
            for child in self.screen.root.query_tree().children:
                try:
                    if child.get_attributes().map_state != X.IsViewable:
                        continue
                    x, y, width, height = self.screen.geometry(child)
                except xerror.XError:
                    continue
                if best is None or width * height > best[2] * best[3]:
                    best = (x, y, width, height)
            return best

        x, y, _, _ = deadline_poll(window, 10, f"{self.kind}'s window on the Xvfb", 0.1)
        return x, y

    def game_env(self, env):
        """The environment of a Wayland session, from a game's own (conftest's Game)."""
        env = dict(env)
        env.pop("QT_QPA_PLATFORM", None)
        env.update(
            DISPLAY=self.xwayland,
            WAYLAND_DISPLAY=self.socket,
            XDG_SESSION_TYPE="wayland",
            XDG_RUNTIME_DIR=str(self.runtime),
        )
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        if self.kind == "mutter":
            env.update(XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_DESKTOP="gnome")
        elif self.kind == "kwin":
            env.update(XDG_CURRENT_DESKTOP="KDE", XDG_SESSION_DESKTOP="KDE")
        if self.kind != "weston":
            # On Qt 6.8 the game goes to GNOME's and KDE's Wayland itself (the scales test
            # plays that); here it plays their XWayland, its way on older Qt and the one a
            # player may name.
            env["QT_QPA_PLATFORM"] = "xcb"
        return env

    # --------------------------------------------------- input through the compositor

    def point_at(self, x, y):
        """Moves the pointer to (x, y) on the desktop as a hand does, with more than one
        motion: weston 14 does not pass a click to a surface the pointer entered with a
        single motion (the surface is told the pointer left instead)."""
        ox, oy = self.origin
        self.screen.move_pointer(ox + x - 3, oy + y - 3)
        time.sleep(0.1)
        self.screen.move_pointer(ox + x, oy + y)
        time.sleep(0.1)

    def move(self, x, y):
        ox, oy = self.origin
        self.screen.move_pointer(ox + x, oy + y)

    def click(self, times=1, delay=0.1):
        for turn in range(times):
            if turn:
                time.sleep(delay)
            self.screen.click()

    def keys(self, *names, delay=0.06):
        """Keys go to the window under the pointer on the Xvfb, which has no window manager."""
        for turn, name in enumerate(names):
            if turn:
                time.sleep(delay)
            self.screen.tap_key(name)

    def stop(self):
        for thing in (self.lookup, self.screen):
            if thing is not None:
                try:
                    thing.close()
                except Exception:  # A display already gone closes as it can.
                    pass
        self.lookup = self.screen = None
        stop_groups(self.processes)
        self.processes = []
        self.outer.stop()


# ---------------------------------------------------------------- desktops at a scale


def gnome_missing():
    """What GNOME Shell at a scale needs and this machine lacks (gdctl comes with mutter 48,
    the first that takes a scale from the command line)."""
    return [name for name in ("gnome-shell", "gdctl") if shutil.which(name) is None]


def kwin_missing():
    """What KWin at a scale needs: KWin 6 (its wrapper, and a virtual output)."""
    if shutil.which("kwin_wayland_wrapper") is None or shutil.which("kwin_wayland") is None:
        return ["kwin_wayland_wrapper (KWin 6)"]
    helped = subprocess.run(["kwin_wayland", "--help"], capture_output=True, text=True, timeout=30)
    if "--virtual" not in helped.stdout + helped.stderr:
        return ["kwin_wayland --virtual (KWin 6)"]
    return []


def weston_missing():
    return [name for name in ("weston", "weston-screenshooter") if shutil.which(name) is None]


def kwin_version():
    """KWin's version as (major, minor), or None where it says none."""
    for command in (["kwin_wayland", "--version"],
                    ["dpkg-query", "-W", "-f=${Version}", "kwin-wayland"]):
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            continue
        match = re.search(r"(?:^|[\s:])(\d+)\.(\d+)", done.stdout + " " + done.stderr)
        if done.returncode == 0 and match:
            return int(match.group(1)), int(match.group(2))
    return None


@dataclass
class ScaledView:
    """What one session of a desktop at a scale saw of the game."""

    desktop: str
    asked: str
    folder: Path
    # The scale the desktop took (GNOME rounds some), as text for QT_SCALE_FACTOR.
    scale: str = None
    # Why the desktop did not come up, when it did not (twice).
    gave_up: str = None
    # The desktop's own view of the game's windows (None where it has none: weston).
    windows: list = None
    # The game's windows titled 指速計 on the desktop's XWayland: (x, y, width, height).
    x11: list = field(default_factory=list)
    shot: Path = None
    game_log: Path = None
    # After a click on GNOME's close box: "exited N" or "running".
    after_close: str = None

    @property
    def path(self):
        return "xwayland" if self.x11 else "wayland"

    def window(self, title):
        for window in self.windows or []:
            if window.get("title") == title:
                return window
        return None


class SessionGame:
    """The game as a session starts it: a copy in its own folder, its output in game.log."""

    def __init__(self, folder, source, env):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.executable = self.folder / "yubisokukei"
        copy_executable(source, self.executable)
        self.env = env
        self.log_path = self.folder / "game.log"
        self.process = None

    @property
    def pid(self):
        return self.process.pid

    def start(self):
        self.process = start_process(["./yubisokukei"], self.env, self.log_path, cwd=self.folder)
        return self

    def running(self):
        return self.process is not None and self.process.poll() is None

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass


class ScaledDesktop:
    """A headless desktop with a session bus of its own and an empty runtime folder."""

    current_desktop = None

    def __init__(self, folder):
        self.folder = Path(folder)
        self.runtime = self.folder / "runtime"
        self.home = self.folder / "home"
        self.log_path = self.folder / "compositor.log"
        self.processes = []
        self.bus_address = None
        self.wayland_display = None
        self.display = None
        self.xauthority = None
        self.taken = None

    def x_scale(self, scale):
        """Xft.dpi is 96 times this, as the desktop's settings give it to X11 programs:
        where the desktop enlarges them, 1."""
        return 1

    def base_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_SESSION_TYPE": "wayland",
            "LANG": "C.UTF-8",
            "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1",
        }
        if self.current_desktop:
            env["XDG_CURRENT_DESKTOP"] = self.current_desktop
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def prepare(self):
        self.runtime = short_runtime(self.folder)
        (self.home / ".config").mkdir(parents=True, exist_ok=True)

    def session_bus(self):
        daemon, self.bus_address = start_session_bus(self.folder, self.base_env())
        self.processes.append(daemon)

    def game_env(self):
        env = dict(self.base_env(), WAYLAND_DISPLAY=self.wayland_display, DISPLAY=self.display)
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        return env

    def give_xft_dpi(self, scale):
        try:
            conn = connect(self.display, self.xauthority)
        except Exception as problem:  # python-xlib raises several kinds
            raise DidNotComeUp(f"no connection to the desktop's XWayland {self.display}: {problem}")
        try:
            set_xft_dpi(conn, round(96 * self.x_scale(scale)))
        finally:
            conn.close()

    def x11_main_windows(self):
        """The windows titled 指速計 on the desktop's XWayland, mapped or not."""
        try:
            lookup = WindowLookup(self.display, self.folder, self.xauthority)
        except Exception:  # no XWayland to ask: no X11 window either
            return []
        try:
            return [lookup.geometry(w) for w in lookup.windows_titled(MAIN_TITLE, viewable=False)]
        finally:
            lookup.close()

    def leave_overview(self):
        pass

    def stop(self):
        stop_groups(self.processes)
        self.processes = []


class GnomeScaled(ScaledDesktop):
    """GNOME Shell headless on a 1920x1200 virtual monitor, scaled with gdctl."""

    current_desktop = "GNOME"

    def x_scale(self, scale):
        # X11 programs draw at the next whole scale and are shrunk (xwayland-native-scaling).
        return math.ceil(float(scale))

    def __init__(self, folder):
        super().__init__(folder)
        self.shell = GnomeSession(folder, display_name="wayland-scales")
        self.log_path = self.shell.log_path
        self.runtime = self.shell.runtime
        self.home = self.shell.home
        self.wayland_display = self.shell.DISPLAY_NAME

    def start(self, scale):
        try:
            ensure_system_bus()
        except SessionError as problem:
            raise DidNotComeUp(str(problem)) from None
        try:
            self.shell.start(timeout=60)
        except SessionError as problem:
            raise DidNotComeUp(f"GNOME Shell did not come up: {problem}") from None
        self.bus_address = self.shell.bus_address
        try:
            # gdctl asks mutter's display settings, whose bus name may come a moment after
            # the shell's.
            self.shell.wait_name("org.gnome.Mutter.DisplayConfig", 30)
        except SessionError:
            raise DidNotComeUp("mutter offered no display settings in 30 s") from None
        try:
            # A player changes the scale once the desktop has come up.
            self.shell.wait_started()
        except SessionError:
            raise DidNotComeUp("GNOME Shell did not finish starting up in 30 s") from None
        self.scale_to(scale, DidNotComeUp)
        try:
            self.display, self.xauthority = self.shell.xwayland()
        except SessionError:
            raise DidNotComeUp("the desktop named no XWayland display") from None
        self.give_xft_dpi(scale)

    def scale_to(self, scale, problem=SessionError):
        try:
            self.shell.set_scale(scale)
        except SessionError as why:
            raise problem(f"{why}\n{log_tail(self.folder / 'gdctl.log', 5)}") from None
        self.taken = self.shell.monitor_scale()

    def game_env(self):
        env = dict(self.shell.client_env(), DISPLAY=self.display)
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        return env

    def windows(self, pid):
        return self.shell.windows(pid)

    def main_shown(self, pid):
        return any(w["title"] == MAIN_TITLE for w in self.windows(pid))

    def leave_overview(self):
        # A session starts in the overview, where windows are shown small; a player leaves it.
        try:
            self.shell.leave_overview()
        except SessionError:
            pass

    def screenshot(self, path):
        return self.shell.screenshot(path)

    def stop(self):
        pids = [process.pid for process in self.shell.processes]
        self.shell.stop()
        for pid in pids:
            try:
                os.killpg(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        super().stop()


class KWinScaled(ScaledDesktop):
    """KWin 6 with its output in a window of a private Xvfb, scaled with kscreen-doctor as
    Plasma's display settings scale it. `own_scaling`: Plasma's "legacy applications: apply
    scaling themselves" (XWayland gets the scale), else "scaled by the system"."""

    current_desktop = "KDE"

    def __init__(self, folder, own_scaling):
        super().__init__(folder)
        self.own_scaling = own_scaling
        self.xvfb = Xvfb(self.folder, "3300x2100x24")
        self.bus = None
        self.scripts = 0

    def x_scale(self, scale):
        return float(scale) if self.own_scaling else 1

    def start(self, scale):
        self.prepare()
        # Plasma writes its setting for older programs here; KWin reads it at start.
        (self.home / ".config" / "kwinrc").write_text(
            f"[Xwayland]\nScale={scale if self.own_scaling else 1}\n"
        )
        # KWin composes with OpenGL only where there is a GPU, and takes pictures of its
        # screen only then; its output in a window of an Xvfb is a picture all the same.
        self.xvfb.start()
        self.processes.append(self.xvfb.process)
        self.session_bus()
        self.bus = Bus(self.bus_address)
        env = dict(self.base_env(), QT_LOGGING_RULES="js.debug=true;kwin_scripting.debug=true")
        wrapper = start_process(
            ["kwin_wayland_wrapper", "--x11-display", self.xvfb.name, "--xwayland",
             "--width", "1600", "--height", "1000"],
            env, self.log_path,
        )
        self.processes.append(wrapper)

        def up():
            if wrapper.poll() is not None:
                raise DidNotComeUp(f"kwin_wayland_wrapper ended with status {wrapper.returncode}")
            kwin = children(wrapper.pid, "kwin_wayland")
            return kwin[0] if kwin and (self.runtime / "wayland-0").is_socket() else None

        try:
            kwin = deadline_poll(up, 20, "KWin's Wayland socket", 0.2)
        except SessionError:
            raise DidNotComeUp("KWin opened no Wayland socket in 20 s") from None
        try:
            # XWayland, started by the first X client, must find KWin up and running.
            deadline_poll(lambda: self.bus.has_owner("org.kde.KWin"), 30, "org.kde.KWin", 0.2)
        except SessionError:
            raise DidNotComeUp("KWin took no bus name in 30 s") from None
        time.sleep(1)
        self.wayland_display = "wayland-0"
        self.scale_to(scale)
        words = arguments(kwin)
        self.display = argument_after(words, "--xwayland-display")
        self.xauthority = argument_after(words, "--xwayland-xauthority")
        if not self.display:
            raise DidNotComeUp("the desktop named no XWayland display")
        self.taken = float(scale)
        self.give_xft_dpi(scale)

    def _doctor(self, *words):
        env = dict(self.base_env(), WAYLAND_DISPLAY="wayland-0", QT_QPA_PLATFORM="wayland")
        return subprocess.run(["kscreen-doctor", *words], env=env, capture_output=True,
                              text=True, timeout=30)

    def scale_to(self, scale):
        try:
            listed = self._doctor("-j")
            name = json.loads(listed.stdout)["outputs"][0]["name"]
            done = self._doctor(f"output.{name}.scale.{scale}")
        except (ValueError, KeyError, IndexError, subprocess.TimeoutExpired) as problem:
            raise DidNotComeUp(f"kscreen-doctor could not set the scale {scale}: {problem}") from None
        with open(self.log_path, "a") as log:
            log.write(done.stdout + done.stderr)
        if done.returncode != 0:
            raise DidNotComeUp(f"kscreen-doctor could not set the scale {scale}")

    def game_env(self):
        # Where no picture of the screen can be had, the game's own Wayland messages tell
        # the scale it was asked for and the size of what it drew.
        return dict(super().game_env(), WAYLAND_DEBUG="client")

    def windows(self, pid):
        """KWin's own view of the process's windows, through a script it runs."""
        self.scripts += 1
        tag = f"WINDOWS-{self.scripts} "
        script = self.folder / f"windows-{self.scripts}.js"
        script.write_text(
            f'print("{tag}" + JSON.stringify(workspace.stackingOrder.filter(w => w.pid === {int(pid)})\n'
            "    .map(w => ({title: w.caption, frame: [w.clientGeometry.x, w.clientGeometry.y,\n"
            "        w.clientGeometry.width, w.clientGeometry.height], maximizable: w.maximizable,\n"
            "        closeable: w.closeable, resizable: w.resizeable, decorated: !w.noBorder}))));\n"
        )
        (number,) = self.bus.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                  "loadScript", "s", (str(script),))
        self.bus.call("org.kde.KWin", f"/Scripting/Script{int(number)}", "org.kde.kwin.Script", "run")

        def printed():
            text = search_log(self.log_path, re.escape(tag) + r"(.*)")
            return text

        try:
            text = deadline_poll(printed, 5, "KWin's script to print the windows", 0.1)
        except SessionError:
            return []
        return json.loads(text)

    def main_shown(self, pid):
        return any(w["title"] == MAIN_TITLE for w in self.windows(pid))

    def screenshot(self, path):
        # The output's window sits at the Xvfb's top-left corner.
        screen = Desktop(self.xvfb.name, self.folder)
        try:
            return screen.screenshot(path)
        finally:
            screen.close()

    def stop(self):
        if self.bus is not None:
            self.bus.close()
        super().stop()
        self.xvfb.stop()


class WestonScaled(ScaledDesktop):
    """weston's headless backend with --scale."""

    SOCKET = "wayland-scales"

    def start(self, scale):
        self.prepare()
        self.session_bus()
        process = start_process(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--width=1200",
             "--height=800", f"--scale={scale}", f"--socket={self.SOCKET}", "--xwayland",
             "--idle-time=0", "--no-config", "--debug"],
            self.base_env(), self.log_path,
        )
        self.processes.append(process)
        self.process = process
        self.wayland_display = self.SOCKET
        try:
            deadline_poll(lambda: (self.runtime / self.SOCKET).is_socket(), 10, "weston's socket", 0.2)
            # weston starts XWayland for the first X client; it says at once where it listens.
            self.display = deadline_poll(
                lambda: search_log(self.log_path, r"xserver listening on display (:\d+)"),
                10, "weston's XWayland", 0.2,
            )
        except SessionError:
            raise DidNotComeUp("the desktop named no XWayland display") from None
        self.taken = float(scale)
        self.give_xft_dpi(scale)

    def windows(self, pid):
        return None

    def main_shown(self, pid):
        return bool(self.x11_main_windows())

    def screenshot(self, path):
        env = dict(self.base_env(), WAYLAND_DISPLAY=self.SOCKET)
        shots = self.folder / "screenshooter"
        shots.mkdir(exist_ok=True)
        try:
            subprocess.run(["weston-screenshooter"], cwd=shots, env=env, capture_output=True,
                           timeout=30)
        except subprocess.TimeoutExpired:
            return False
        taken = sorted(shots.glob("wayland-screenshot-*.png"))
        if not taken:
            return False
        taken[-1].rename(path)
        return True


def scaled_desktop(desktop, folder):
    if desktop in ("gnome", "gnome_master"):
        return GnomeScaled(folder)
    if desktop in ("kwin_self", "kwin_system"):
        return KWinScaled(folder, own_scaling=desktop == "kwin_self")
    if desktop == "weston":
        return WestonScaled(folder)
    raise ValueError(desktop)


def scale_text(value):
    """A scale as QT_SCALE_FACTOR takes it: 1.5, 2, 1.7518248558044434."""
    return repr(float(value)).removesuffix(".0")


# How long the desktop's view settles after the game shows its window, before the look.
SETTLE_SECONDS = 4.0


def play_once(desktop, asked, folder, source):
    """One session of `desktop` at scale `asked` with the game started in it; DidNotComeUp
    when the desktop did not come up as far as the game's start. gnome_master starts GNOME
    at 100 %, opens the master's window, then sets the scale, as a player who changes it in
    the settings."""
    folder.mkdir(parents=True, exist_ok=True)
    later = asked if desktop == "gnome_master" else None
    session = scaled_desktop(desktop, folder)
    view = ScaledView(desktop=desktop, asked=asked, folder=folder)
    game = None
    try:
        session.start("1" if later else asked)
        env = session.game_env()
        # SCALES_PLATFORM names a platform for the game, to measure a way it does not choose.
        if os.environ.get("SCALES_PLATFORM"):
            env["QT_QPA_PLATFORM"] = os.environ["SCALES_PLATFORM"]
        game = SessionGame(folder / "game", source, env).start()
        view.game_log = game.log_path
        # The game is up once its main window shows; then it gets what a player's eye would.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and game.running() and not session.main_shown(game.pid):
            time.sleep(0.2)
        session.leave_overview()
        if later:
            open_master_from_keyboard(session.shell)
            session.scale_to(later)
        time.sleep(SETTLE_SECONDS)
        session.leave_overview()
        view.scale = asked
        if session.taken is not None and abs(session.taken - float(asked)) >= 1e-6:
            view.scale = scale_text(session.taken)
        if game.running():
            view.windows = session.windows(game.pid)
        view.x11 = session.x11_main_windows()
        shot = folder / "shot.png"
        if session.screenshot(shot):
            view.shot = shot
        if desktop == "gnome":
            view.after_close = click_close_box(session.shell, game)
    finally:
        if game is not None:
            game.kill()
        session.stop()
    return view


def open_master_from_keyboard(shell):
    """表示 → 名人の表示, from the keyboard, through GNOME's virtual keyboard."""
    shell.make_devices(pointer=False)
    for key in ("F10", "Right", "Down", "Down", "Return"):
        shell.key(key)
        time.sleep(0.4)
    time.sleep(2)


def click_close_box(shell, game):
    """A player closes the main window with its close box: on GNOME's Wayland the game
    draws it. Returns "exited N" or "running"."""
    shell.make_devices(keyboard=False)

    def point_at_close_box():
        # Qt's GNOME-style title bar puts the close box's middle 24 pixels left of its right
        # end.
        for dx, dy in ((-30, 14), (-24, 20)):
            main = next((w for w in shell.windows(game.pid) if w["title"] == MAIN_TITLE), None)
            if main is None:
                return False
            x, y, width, _ = main["frame"]
            shell.move_pointer(x + width + dx, y + dy)
            time.sleep(0.3)
        return True

    if not game.running() or not point_at_close_box():
        return "without its main window" if game.running() else f"exited {game.process.returncode} before the click"
    # With GNOME Shell 50 the overview is open again once the new pointer has moved (its
    # first place is likely the top-left hot corner); a player would leave it and point again.
    if shell.overview_visible():
        print("the overview opened")
        try:
            shell.leave_overview()
        except SessionError:
            pass
        time.sleep(1)
        point_at_close_box()
    shell.button(True)
    time.sleep(0.1)
    shell.button(False)
    try:
        status = game.process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        return "running"
    return f"exited {status}"


def play_at_scale(desktop, asked, folder, source):
    """The game on `desktop` at scale `asked`. A desktop that does not come up as far as the
    game's start says why and is started once more, as a player would log in again; what
    the game does is judged on the second start only."""
    try:
        return play_once(desktop, asked, folder, source)
    except DidNotComeUp as why:
        print(f"{desktop} at {asked}: the desktop did not come up ({why}); once more")
        print(log_tail(folder / "compositor.log", 15) or log_tail(folder / "gnome-shell.log", 15))
        folder.rename(folder.with_name(folder.name + "-first"))
    try:
        return play_once(desktop, asked, folder, source)
    except DidNotComeUp as why:
        print(log_tail(folder / "compositor.log", 15) or log_tail(folder / "gnome-shell.log", 15))
        return ScaledView(desktop=desktop, asked=asked, folder=folder, gave_up=str(why))


# ---------------------------------------------------------------- Qt's own drawing


class QtDrawings:
    """The game's windows as Qt draws them at a scale by itself: the game on an Xvfb of its
    own with QT_SCALE_FACTOR. Each picture is made once and kept in `folder`."""

    def __init__(self, folder, source):
        self.folder = Path(folder)
        self.source = source

    def _game(self, scale, name):
        xvfb = Xvfb(self.folder / f"{name}-{scale}", "1600x1200x24").start()
        try:
            screen = Desktop(xvfb.name, xvfb.folder)
        except BaseException:
            xvfb.stop()
            raise
        game = Game(screen, xvfb.folder / "game", self.source)
        game.env["QT_SCALE_FACTOR"] = scale
        return xvfb, screen, game

    def main(self, scale):
        """Qt's drawing of the main window at `scale`, a PNG."""
        path = self.folder / f"ref-{scale}.png"
        if path.exists():
            return path
        xvfb, screen, game = self._game(scale, "main")
        try:
            game.start(timeout=10)
            time.sleep(1.5)
            window_picture(game.main_window).save(path)
        finally:
            game.kill()
            screen.close()
            xvfb.stop()
        return path

    def master(self, scale):
        """Qt's drawing of the master's picture at `scale`, the window opened from the
        keyboard: the picture alone (the speech beside it is drawn by chance)."""
        path = self.folder / f"master-{scale}.png"
        if path.exists():
            return path
        xvfb, screen, game = self._game(scale, "master")
        try:
            game.start(timeout=10)
            # No window manager: the focus is given as xdotool windowfocus gives it.
            screen.conn.set_input_focus(game.main_window, X.RevertToParent, X.CurrentTime)
            screen.sync()
            screen.tap_key("F10")
            for key in ("Right", "Down", "Down", "Return"):
                time.sleep(0.1)
                screen.tap_key(key)
            master = game.wait_window(MASTER_TITLE, 10)
            time.sleep(1.5)
            whole = window_picture(master)
            whole.save(self.folder / f"master-whole-{scale}.png")
            width, height = (math.floor(size * float(scale)) for size in MASTER_PICTURE)
            whole.crop((0, 0, width, height)).save(path)
        finally:
            game.kill()
            screen.close()
            xvfb.stop()
        return path


# ---------------------------------------------------------------- comparing pictures


def differing_share(screen, reference, left, top, threshold):
    """The share of the reference's pixels, in per cent, that differ from the screen's at
    (left, top) by more than `threshold` (0-255) in any colour channel; 100 where the
    reference does not fit there."""
    from PIL import ImageChops

    width, height = reference.size
    if left < 0 or top < 0 or left + width > screen.width or top + height > screen.height:
        return 100.0
    part = screen.crop((left, top, left + width, top + height))
    difference = ImageChops.difference(part, reference)
    # A pixel counts once, whichever of its channels is off.
    red, green, blue = difference.split()[:3]
    worst = ImageChops.lighter(ImageChops.lighter(red, green), blue)
    off = sum(worst.point(lambda v: 255 if v > threshold else 0).histogram()[255:])
    return 100.0 * off / (width * height)


def best_match(screen_path, reference_path, x, y, reach=4, limit=20.0):
    """Finds a window's drawing in a picture of the whole screen: every place within `reach`
    pixels of (x, y) is tried. Returns (share in per cent of the reference's pixels that
    differ by more than `limit` per cent of the full range in any channel, x, y) at the best
    place. A window the desktop shows pixel for pixel as it was drawn scores 0; one it
    resampled scores several per cent along every edge of its text. Photographs blur more
    gently than text: a lower limit tells a picture enlarged from small art."""
    from PIL import Image

    screen = Image.open(screen_path).convert("RGB")
    reference = Image.open(reference_path).convert("RGB")
    threshold = 255 * limit / 100
    return min(
        (differing_share(screen, reference, x + dx, y + dy, threshold), x + dx, y + dy)
        for dy in range(-reach, reach + 1)
        for dx in range(-reach, reach + 1)
    )
