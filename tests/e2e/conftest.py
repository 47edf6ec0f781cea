"""Fixtures shared by the pytest end-to-end modules.

A virtual X display (Xvfb with openbox managing it) for the whole session, and for each test
a fresh copy of the game in the test's own folder, played through real X input (XTest).
What the X server itself saw of that input comes from a separate connection that listens
to XInput2 raw events on the root window: their timestamps are the server's own.

Run with Debian's Python, which has python3-xlib:
    /usr/bin/python3 -m pytest tests/e2e/<module> --game build/yubisokukei -p no:cacheprovider
With --wine, --game names the Windows build's yubisokukei.exe in the folder unpacked from its
zip, and each game is a copy of that folder played by `wine` in a prefix made for the session.
"""

import contextlib
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from Xlib import X, XK, Xatom, display as xdisplay, error as xerror
from Xlib.ext import xinput, xtest
from Xlib.protocol import event as xevent, rq

# The titles of the game's windows and boxes.
MAIN_TITLE = "指速計"
MASTER_TITLE = "名人"
END_TITLE = "終了"
GREAT_TITLE = "すごい！"
SAVE_TITLE = "最高記録の保存"
CLEAR_TITLE = "最高記録のクリア"
SAVED_TITLE = "保存完了"
ERROR_TITLE = "エラー"
EXECUTABLE_NAME = "yubisokukei"
RECORD_NAME = "kiroku.dat"
# The client area under the menu bar is 110 px high while the record is shown (as at start);
# the window's height less this is the menu bar's.
CLIENT_HEIGHT = 110
# The "クリック！" button's place and size in the client area.
BUTTON = (16, 40, 81, 25)

# How long the game may take to show its window: a cold start loads fonts.
START_TIMEOUT = 20.0
# How long a rebuild of the executable may keep it missing or half written.
EXECUTABLE_TIMEOUT = 45.0
# Under Wine a window takes longer to come, and a fresh prefix longer still to be made.
WINE_START_TIMEOUT = 60.0
WINE_PREFIX_TIMEOUT = 60.0
# A click holds the button for a moment, as a hand does (and as xdotool, which the scripts
# before these clicked with, did for 12 ms): a press and a release sent back to back, in
# the same millisecond of the server's clock, are now and then lost (about one click in a
# few hundred here), which a player's click never is.
CLICK_HOLD = 0.012
# Seconds the Wine server stays up after its last program, enough to reach the next game, and
# short enough that a session ended without its teardown leaves no server behind for long.
WINE_SERVER_LINGER = 30


def pytest_addoption(parser):
    parser.addoption(
        "--game",
        default=None,
        help="the yubisokukei executable to test (default: $YUBISOKUKEI)",
    )
    parser.addoption(
        "--repeat",
        type=int,
        default=5,
        help="how many times each timing case is played, each with a game of its own",
    )
    parser.addoption(
        "--wine",
        action="store_true",
        help="--game is a Windows build's yubisokukei.exe, played under Wine with its folder",
    )
    parser.addoption(
        "--setup",
        default=None,
        help="the Windows build's installer, for the modules that install the game (--wine)",
    )


def pytest_report_header(config):
    wine = ", under Wine" if config.getoption("--wine") else ""
    return f"game: {game_path(config)}{wine}, each case {config.getoption('--repeat')} times"


@pytest.hookimpl(trylast=True)
def pytest_generate_tests(metafunc):
    # Timing cases can pass by luck; a test asking for `run` is played --repeat times.
    if "run" in metafunc.fixturenames:
        repeat = max(1, metafunc.config.getoption("--repeat"))
        metafunc.parametrize("run", range(1, repeat + 1), ids=lambda n: f"run{n}")


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    # Teardowns look at these to keep evidence of a failure.
    outcome = yield
    report = outcome.get_result()
    setattr(item, "report_" + report.when, report)


def failed(request):
    node = request.node
    return any(
        getattr(node, "report_" + when, None) is not None
        and getattr(node, "report_" + when).failed
        for when in ("setup", "call")
    )


def module_failed(request):
    """Whether a test of the requesting module failed so far: for a module's own fixtures,
    whose evidence then stays."""
    return any(
        getattr(getattr(item, f"report_{when}", None), "failed", False)
        for item in request.session.items
        if item.module is request.module
        for when in ("setup", "call")
    )


def game_path(config):
    path = config.getoption("--game") or os.environ.get("YUBISOKUKEI")
    return Path(path).resolve() if path else None


@pytest.fixture(scope="session")
def source(request):
    """The executable under test (--game, or $YUBISOKUKEI); the test fails without one."""
    path = game_path(request.config)
    if path is None:
        pytest.fail("no game to test: pass --game PATH or set YUBISOKUKEI")
    return path


# ---------------------------------------------------------------- waiting


def poll(condition, timeout, interval=0.02):
    """condition()'s first true value, or None once `timeout` seconds have passed without one."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def wait_for(condition, timeout, what, interval=0.02):
    """Returns condition()'s first true value; fails the test after `timeout` seconds."""
    value = poll(condition, timeout, interval)
    if not value:
        pytest.fail(f"timed out after {timeout} s waiting for {what}")
    return value


def sleep_until(moment):
    """Sleeps until time.monotonic() reaches `moment`; the last stretch spins, as sleep()
    may overshoot by a fraction of a millisecond."""
    while True:
        left = moment - time.monotonic()
        if left <= 0:
            return
        if left > 0.002:
            time.sleep(left - 0.0015)


# ---------------------------------------------------------------- the display


class DisplayNotAnswering(Exception):
    """An X display whose socket takes a connection but whose server says nothing."""


# Long enough for an XWayland that its compositor starts when the first client comes.
ANSWER_TIMEOUT = 30.0


def wait_answering(name, timeout=ANSWER_TIMEOUT):
    """Returns once the X server of display `name` (":N" or ":N.S") answers a connection's
    set-up, whatever its answer. python-xlib waits for that answer without a time limit, and
    a compositor holds its XWayland's listening socket even when XWayland failed to start."""
    match = re.fullmatch(r":(\d+)(\.\d+)?", name or "")
    if not match:
        return
    path = f"/tmp/.X11-unix/X{match.group(1)}"
    if not os.path.exists(path):
        # Where python-xlib looks next: the server's abstract socket.
        path = "\0" + path
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        probe.settimeout(timeout)
        try:
            probe.connect(path)
            # Set-up without authorization: byte order, protocol 11.0, no name, no data.
            probe.sendall(b"l\0" + (11).to_bytes(2, "little") + bytes(8))
            if probe.recv(1):
                return
        except socket.timeout:
            raise DisplayNotAnswering(f"the X server of {name} did not answer in {timeout} s") from None
        except OSError as problem:
            raise DisplayNotAnswering(f"no X server answers on {name}: {problem}") from None
    raise DisplayNotAnswering(f"the X server of {name} closed the connection unanswered")


def open_display(name, timeout=ANSWER_TIMEOUT):
    """A python-xlib connection to display `name`, once its server answers."""
    wait_answering(name, timeout)
    return xdisplay.Display(name)


class Desktop:
    """The X display, through one python-xlib connection."""

    def __init__(self, name, folder, server_pid=None):
        self.name = name
        self.folder = folder
        # The X server's process, when this session started it.
        self.server_pid = server_pid
        self.conn = open_display(name)
        self.root = self.conn.screen().root
        for extension in ("XTEST", "XInputExtension"):
            if not self.conn.has_extension(extension):
                pytest.fail(f"the X server on {name} lacks {extension}")
        self._atoms = {}

    def close(self):
        self.conn.close()

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self.conn.intern_atom(name)
        return self._atoms[name]

    def sync(self):
        self.conn.sync()

    # --------------------------------------------------- windows

    def window(self, window_id):
        return self.conn.create_resource_object("window", window_id)

    def _property(self, window, name, kind=X.AnyPropertyType):
        try:
            prop = window.get_full_property(self.atom(name), kind)
        except xerror.XError:
            return None
        return prop.value if prop is not None else None

    def title(self, window):
        value = self._property(window, "_NET_WM_NAME", self.atom("UTF8_STRING"))
        if value is None:
            value = self._property(window, "WM_NAME", Xatom.STRING)
        if value is None:
            return None
        if isinstance(value, bytes):
            return value.decode("utf-8", "replace")
        return str(value)

    def pid_of(self, window):
        value = self._property(window, "_NET_WM_PID", Xatom.CARDINAL)
        return int(value[0]) if value is not None and len(value) else None

    def viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except xerror.XError:
            return False

    def _walk(self, window, depth):
        try:
            children = window.query_tree().children
        except xerror.XError:
            return
        for child in children:
            yield child
            if depth > 1:
                yield from self._walk(child, depth - 1)

    def windows_titled(self, title=None, pid=None, viewable=True):
        """Top-level windows (reparented or not) titled `title` (any title when None) of the
        process `pid` (any when None)."""
        found = []
        # Under openbox a client window sits below its frame: depth 3 reaches it.
        for window in self._walk(self.root, 3):
            name = self.title(window)
            if name is None or (title is not None and name != title):
                continue
            if pid is not None and self.pid_of(window) != pid:
                continue
            if viewable and not self.viewable(window):
                continue
            found.append(window)
        return found

    def describe_windows(self, pid=None):
        return [
            f"0x{w.id:x} {self.title(w)!r}"
            for w in self.windows_titled(None, pid=pid, viewable=True)
        ]

    def exists(self, window):
        try:
            window.get_attributes()
            return True
        except xerror.XError:
            return False

    def geometry(self, window):
        """(x, y, width, height) of the window, its corner in root coordinates."""
        g = window.get_geometry()
        corner = window.translate_coords(self.root, 0, 0)
        return (-corner.x, -corner.y, g.width, g.height)

    def wait_still(self, window, timeout=5.0):
        """Waits for the window to keep its place and size between two looks."""
        last = [None]

        def still():
            now = self.geometry(window)
            same = now == last[0]
            last[0] = now
            return same

        wait_for(still, timeout, f"window 0x{window.id:x} to stand still", interval=0.1)
        return last[0]

    def root_point(self, window, x, y):
        corner = self.geometry(window)
        return corner[0] + x, corner[1] + y

    # --------------------------------------------------- focus and the window manager

    def focused(self):
        return self.conn.get_input_focus().focus

    def _client_message(self, window, type_name, data):
        message = xevent.ClientMessage(
            window=window, client_type=self.atom(type_name), data=(32, data + [0] * (5 - len(data)))
        )
        self.root.send_event(
            message, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask
        )
        self.conn.flush()

    def activate(self, window):
        # Source 2: a pager, which the window manager obeys without focus-stealing checks.
        self._client_message(window, "_NET_ACTIVE_WINDOW", [2, X.CurrentTime, 0])

    def wait_focus(self, window, timeout=5.0):
        """Waits for `window` to hold the keyboard focus, asking the window manager for it
        about once a second."""
        deadline = time.monotonic() + timeout
        asked = time.monotonic()
        while True:
            focus = self.focused()
            if getattr(focus, "id", focus) == window.id:
                return
            if time.monotonic() >= deadline:
                pytest.fail(
                    f"window 0x{window.id:x} {self.title(window)!r} never got the keyboard "
                    f"focus (it is at {focus})"
                )
            if time.monotonic() - asked >= 1.0:
                self.activate(window)
                asked = time.monotonic()
            time.sleep(0.02)

    def close_window(self, window):
        """Asks the window manager to close the window, as its title bar's close button does."""
        self._client_message(window, "_NET_CLOSE_WINDOW", [X.CurrentTime, 2])

    # --------------------------------------------------- input through XTest
    # Each request is synced: the server stamps a fake event when it processes the request,
    # so the stamp falls right when the test sends it.

    def move_pointer(self, x, y):
        xtest.fake_input(self.conn, X.MotionNotify, x=x, y=y)
        self.conn.sync()

    def button(self, pressed, button=1):
        xtest.fake_input(self.conn, X.ButtonPress if pressed else X.ButtonRelease, button)
        self.conn.sync()

    def keycode(self, name):
        code = self.conn.keysym_to_keycode(XK.string_to_keysym(name))
        if not code:
            pytest.fail(f"no keycode for the key {name}")
        return code

    def key(self, pressed, name):
        code = self.keycode(name)
        xtest.fake_input(self.conn, X.KeyPress if pressed else X.KeyRelease, code)
        self.conn.sync()

    def tap_key(self, name):
        self.key(True, name)
        self.key(False, name)

    def click(self, button=1):
        self.button(True, button)
        time.sleep(CLICK_HOLD)
        self.button(False, button)

    def click_at(self, window, x, y, button=1):
        """Points at (x, y) in the window and clicks there."""
        self.point_at(*self.root_point(window, x, y))
        self.click(button)

    def point_at(self, x, y):
        # Two motions, as a hand makes: the window sees the pointer enter and then move.
        self.move_pointer(x - 3, y - 3)
        self.move_pointer(x, y)

    # --------------------------------------------------- evidence

    def grab(self):
        """The whole screen's pixels as they are now: (width, height, BGRX bytes)."""
        g = self.root.get_geometry()
        image = self.root.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else bytes(image.data)
        return g.width, g.height, data

    @staticmethod
    def save_png(grabbed, path):
        """Writes what grab() took to `path` as a PNG; False when PIL is not installed."""
        try:
            from PIL import Image
        except ImportError:
            return False
        width, height, data = grabbed
        Image.frombytes("RGB", (width, height), data, "raw", "BGRX").save(path)
        return True

    def screenshot(self, path):
        """Writes the whole screen to `path` as a PNG; False when PIL is not installed."""
        return self.save_png(self.grab(), path)

    def input_log(self):
        return InputLog(self.name)


# XInput2 raw events carry the server's stamp of the device event; python-xlib parses only
# the device events, so the raw ones get their fixed head described here.
RAW_EVENT = rq.Struct(
    rq.Card16("deviceid"),
    rq.Card32("time"),
    rq.Card32("detail"),
    rq.Card16("sourceid"),
    rq.Card16("valuators_len"),
    rq.Card32("flags"),
    rq.Pad(4),
)
RAW_TYPES = {
    xinput.RawKeyPress: "key_press",
    xinput.RawKeyRelease: "key_release",
    xinput.RawButtonPress: "button_press",
    xinput.RawButtonRelease: "button_release",
}


class InputLog:
    """What the X server did, in its own order, as a separate client sees it: raw key and
    button events with their server stamps, and the top-level windows created. Events on
    one connection arrive in the order the server made them, so a raw event logged after a
    window's creation was processed after that window existed."""

    def __init__(self, name):
        self.conn = open_display(name)
        self.root = self.conn.screen().root
        self.events = []
        self.xi_opcode = self.conn.display.get_extension_major(xinput.extname)
        # Announcing 2.2 rather than python-xlib's 2.0: an XI 2.0 client gets no raw events
        # while the device is grabbed, and a button is grabbed from its press to its release.
        version = xinput.XIQueryVersion(
            display=self.conn.display, opcode=self.xi_opcode, major_version=2, minor_version=2
        )
        if (version.major_version, version.minor_version) < (2, 1):
            pytest.fail(
                f"XInput {version.major_version}.{version.minor_version} on {name}; 2.1 is needed"
            )
        for evtype in RAW_TYPES:
            self.conn.ge_add_event_data(self.xi_opcode, evtype, RAW_EVENT)
        # Master devices only: each event once, whichever slave (the XTest one) sent it.
        self.root.xinput_select_events(
            [
                (
                    xinput.AllMasterDevices,
                    xinput.RawKeyPressMask
                    | xinput.RawKeyReleaseMask
                    | xinput.RawButtonPressMask
                    | xinput.RawButtonReleaseMask,
                )
            ]
        )
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.conn.sync()

    def close(self):
        self.conn.close()

    def pump(self):
        """Takes in what has arrived; returns the number of entries logged so far."""
        while self.conn.pending_events():
            e = self.conn.next_event()
            if e.type == 35 and getattr(e, "extension", None) == self.xi_opcode:  # GenericEvent
                kind = RAW_TYPES.get(e.evtype)
                if kind is not None and not isinstance(e.data, (bytes, str)):
                    self.events.append(
                        {"kind": kind, "detail": e.data.detail, "time": e.data.time}
                    )
            elif e.type == X.CreateNotify:
                self.events.append({"kind": "create", "window": e.window.id})
        return len(self.events)

    def sync(self):
        """Takes in every event the server made before this call: a round trip's reply
        comes after all of them on the connection."""
        self.conn.sync()
        return self.pump()

    def created_at(self, window_id):
        """The log index of the window's creation, or None."""
        for index, entry in enumerate(self.events):
            if entry["kind"] == "create" and entry["window"] == window_id:
                return index
        return None


# The short runtime folders made for desktop sessions, removed when the run ends.
_runtime_folders = []


def short_runtime(folder):
    """An empty runtime folder (mode 700) for the desktop session kept in `folder`, at a short
    path in /tmp, with `folder`/runtime a link to it. A socket's path is at most 107 bytes, and
    a compositor names some of its sockets at length (KWin's XWayland input socket,
    kwin-xwayland-eis-socket.PID): in a runtime folder deep in a build folder KWin could not
    make that socket, and then started no XWayland."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    path = Path(tempfile.mkdtemp(prefix="e2e-run-", dir="/tmp"))
    _runtime_folders.append(path)
    link = folder / "runtime"
    if link.is_symlink():
        link.unlink()
    link.symlink_to(path)
    return path


def pytest_sessionfinish(session, exitstatus):  # pylint: disable=unused-argument
    for path in _runtime_folders:
        shutil.rmtree(path, ignore_errors=True)


def make_x11_socket_folder():
    """A booted system has /tmp/.X11-unix; a fresh root has none until an X server run by root
    makes it. An X server run by anyone else then listens on its abstract socket alone, and a
    compositor's XWayland started later takes the same display number and fails."""
    folder = Path("/tmp/.X11-unix")
    if not folder.is_dir():
        folder.mkdir(exist_ok=True)
        folder.chmod(0o1777)


def start_logged(command, env, out_path, err_path=None, cwd=None, pass_fds=(), mode="wb"):
    """Starts `command` in a session of its own (its process group leads what it starts)
    with nothing to read; its output goes to `out_path`, its errors to `err_path` or, when
    that is None, with its output. `mode` "ab" appends to the files."""
    with contextlib.ExitStack() as files:
        out = files.enter_context(open(out_path, mode))
        err = files.enter_context(open(err_path, mode)) if err_path else subprocess.STDOUT
        return subprocess.Popen(
            command,
            cwd=cwd,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=err,
            pass_fds=pass_fds,
            start_new_session=True,
        )


def read_announcement(read_end, process, timeout, who, what, error=RuntimeError):
    """The line a starting server writes to the pipe it was given to say where it listens
    (Xvfb's -displayfd, dbus-daemon's --print-address), without its newline. `error` (made
    from a message) is raised when none comes within `timeout` seconds, when the process
    (anything with poll()) ends first, or when it closes the pipe unsaid."""
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or process.poll() is not None:
            raise error(f"{who} did not say {what}")
        ready, _, _ = select.select([read_end], [], [], min(left, 0.5))
        if ready:
            chunk = os.read(read_end, 512)
            if not chunk:
                raise error(f"{who} closed its pipe without {what}")
            line += chunk
    return line.decode().strip()


def start_xvfb(log_path, screen="1024x768x24", timeout=15.0, error=RuntimeError):
    """Starts an Xvfb on a display it picks, its output in `log_path`; returns (its process,
    the display's name). `error` (made from a message) when it does not say which display."""
    make_x11_socket_folder()
    read_end, write_end = os.pipe()
    xvfb = start_logged(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
        None,
        log_path,
        pass_fds=(write_end,),
    )
    os.close(write_end)
    try:
        number = read_announcement(read_end, xvfb, timeout, "Xvfb", "its display number", error)
    except BaseException:
        stop_processes([xvfb])
        raise
    finally:
        os.close(read_end)
    return xvfb, ":" + number


def start_display(folder):
    """Starts Xvfb and openbox; returns (Desktop, processes) or raises RuntimeError."""
    xvfb, name = start_xvfb(folder / "xvfb.log")
    processes = [xvfb]
    try:
        runtime = folder / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        openbox = start_logged(
            ["openbox"],
            {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "DISPLAY": name,
                "HOME": str(folder),
                "XDG_RUNTIME_DIR": str(runtime),
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent-bus",
                "LANG": "C.UTF-8",
            },
            folder / "openbox.log",
        )
        processes.append(openbox)
        desktop = Desktop(name, folder, xvfb.pid)

        def managed():
            if openbox.poll() is not None:
                raise RuntimeError(f"openbox ended with status {openbox.returncode}")
            check = desktop._property(desktop.root, "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW)
            if check is None or not len(check):
                return False
            own = desktop._property(desktop.window(check[0]), "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW)
            return own is not None and len(own) and own[0] == check[0]

        deadline = time.monotonic() + 10
        while not managed():
            if time.monotonic() >= deadline:
                desktop.close()
                raise RuntimeError(f"openbox did not take over {name}")
            time.sleep(0.05)
        # A window mapped while openbox is still starting up can stay unmanaged.
        time.sleep(0.5)
        return desktop, processes
    except BaseException:
        stop_processes(processes)
        raise


def stop_processes(processes):
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=5)


@pytest.fixture(scope="session")
def display(tmp_path_factory):
    """The virtual X display with openbox on it, as a Desktop; logs in its own folder."""
    folder = tmp_path_factory.mktemp("display")
    problems = []
    # Once in many starts openbox finds no display on a fresh Xvfb; a second pair then starts.
    for attempt in (1, 2):
        attempt_folder = folder / f"attempt{attempt}"
        attempt_folder.mkdir()
        try:
            desktop, processes = start_display(attempt_folder)
            break
        except RuntimeError as problem:
            problems.append(f"{problem} (logs in {attempt_folder})")
    else:
        pytest.fail("no display: " + "; ".join(problems))
    try:
        yield desktop
    finally:
        desktop.close()
        stop_processes(processes)


@pytest.fixture
def input_log(display):
    """An InputLog on the display, listening from before the test's game starts."""
    log = display.input_log()
    try:
        yield log
    finally:
        log.close()


# ---------------------------------------------------------------- the game


def copy_executable(source, target, timeout=EXECUTABLE_TIMEOUT):
    """Copies the executable once it stands still: a rebuild may have it missing or half
    linked for a while. The copy keeps a running test safe from the next rebuild."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            before = source.stat()
            if before.st_size > 0 and os.access(source, os.X_OK):
                time.sleep(0.3)
                if steady(source, before):
                    shutil.copy2(source, target)
                    if steady(source, before):
                        return
        except FileNotFoundError:
            pass
        if time.monotonic() >= deadline:
            pytest.fail(f"no steady executable at {source} within {timeout} s")
        time.sleep(0.5)


def steady(path, before):
    now = path.stat()
    return (now.st_size, now.st_mtime_ns, now.st_ino) == (
        before.st_size,
        before.st_mtime_ns,
        before.st_ino,
    )


class Wine:
    """A Wine prefix for the session's games, and its server. Making a prefix takes a while,
    so it is made once; the server is kept running between games, as Windows itself is."""

    def __init__(self, desktop, folder):
        self.home = folder / "home"
        self.home.mkdir(mode=0o700, exist_ok=True)
        self.prefix = self.home / "prefix"
        self.log_path = folder / "wine.log"
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": desktop.name,
            "HOME": str(self.home),
            "WINEPREFIX": str(self.prefix),
            # Wine's own messages cost time and say nothing here.
            "WINEDEBUG": "-all",
            # No offer to install .NET or a browser engine into the fresh prefix.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent-bus",
            "LANG": "C.UTF-8",
        }
        # The prefix's user folder is named after the login.
        for name in ("USER", "LOGNAME"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def run(self, *argv, timeout):
        with open(self.log_path, "ab") as log:
            try:
                return subprocess.run(
                    list(argv),
                    env=self.env,
                    stdin=subprocess.DEVNULL,
                    stdout=log,
                    stderr=subprocess.STDOUT,
                    timeout=timeout,
                ).returncode
            except subprocess.TimeoutExpired:
                pytest.fail(f"{' '.join(argv)} did not finish within {timeout} s")

    def start(self):
        # The server first, told to linger: each game then starts in a Wine already up. It
        # works in the prefix's folder, which wineboot then fills.
        self.prefix.mkdir(mode=0o700)
        if self.run("wineserver", f"-p{WINE_SERVER_LINGER}", timeout=30) != 0:
            pytest.fail(f"wineserver did not start; {self.log_path}")
        if self.run("wineboot", "-i", timeout=WINE_PREFIX_TIMEOUT) != 0:
            pytest.fail(f"wineboot could not make a prefix; {self.log_path}")
        return self

    def stop(self):
        self.run("wineserver", "-k", timeout=30)
        self.run("wineserver", "-w", timeout=30)


@pytest.fixture(scope="session")
def wine(display, tmp_path_factory):
    """A Wine prefix with its server running, on the display, for the session's games."""
    prefix = Wine(display, tmp_path_factory.mktemp("wine"))
    try:
        yield prefix.start()
    finally:
        prefix.stop()


def thread_states(pid):
    """(thread id, name, state letter) of each thread of the process."""
    states = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            fields = (task / "stat").read_text()
        except (FileNotFoundError, ProcessLookupError):
            continue
        states.append(
            (int(task.name), fields[fields.index("(") + 1 : fields.rindex(")")],
             fields[fields.rindex(")") + 2])
        )
    return states


def read_record(path):
    """The first line of the record file at `path`, or None without one."""
    try:
        data = Path(path).read_bytes()
    except FileNotFoundError:
        return None
    return data.decode("utf-8", "replace").splitlines()[0] if data else ""


class Game:
    """One run of the game from its own folder, which holds its record file. Under Wine
    (wine, a Wine) the folder holds a copy of the Windows build's folder, the record
    beside its .exe."""

    def __init__(self, desktop, folder, source, wine=None):
        self.desktop = desktop
        self.folder = folder
        self.folder.mkdir(parents=True, exist_ok=True)
        self.wine = wine
        # The Unix pid of the process owning the main window, once it is shown under Wine.
        self.window_pid = None
        self.copied = []
        if wine is None:
            self.executable = folder / EXECUTABLE_NAME
            copy_executable(source, self.executable)
        else:
            # The .exe finds Qt's libraries, its plugins and its fonts beside it. A record
            # there is not this game's.
            self.executable = folder / source.name
            for entry in source.parent.iterdir():
                if entry.name == RECORD_NAME:
                    continue
                if entry.is_dir():
                    shutil.copytree(entry, folder / entry.name)
                else:
                    shutil.copy2(entry, folder / entry.name)
                self.copied.append(folder / entry.name)
        self.record_path = folder / RECORD_NAME
        home = folder / "home"
        home.mkdir(exist_ok=True)
        runtime = folder / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        self.out_path = folder / "game.out"
        self.err_path = folder / "game.err"
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": desktop.name,
            # Its own home: a record the game keeps per user stays in the work folder too.
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "QT_QPA_PLATFORM": "xcb",
            "QT_ACCESSIBILITY": "0",
            # An address nobody listens on: no session bus, and none autolaunched.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent-bus",
            "LANG": "C.UTF-8",
        }
        if wine is not None:
            self.env = dict(wine.env)
        self.process = None
        self.main_window = None
        # Screens taken along the way, written beside the game only if the test fails.
        self.snapshots = {}

    @property
    def pid(self):
        # Under Wine the game is the Windows process whose Unix pid Wine gives its windows
        # as _NET_WM_PID, whatever `wine` itself was started as; None until it has shown one.
        if self.wine is not None:
            return self.window_pid
        return self.process.pid

    def start(self, timeout=None):
        if timeout is None:
            timeout = START_TIMEOUT if self.wine is None else WINE_START_TIMEOUT
        command = [str(self.executable)]
        if self.wine is not None:
            command = ["wine", f"./{self.executable.name}"]
        self.process = start_logged(
            command, self.env, self.out_path, self.err_path, cwd=self.folder
        )
        self.main_window = self.wait_window(MAIN_TITLE, timeout)
        if self.wine is not None:
            self.window_pid = self.desktop.pid_of(self.main_window)
            if self.window_pid is None:
                pytest.fail("the game's main window under Wine has no _NET_WM_PID")
        return self

    def snapshot(self, name):
        """Keeps the screen as it is now, to be written as <name>.png if the test fails: a
        failure found once the game is gone is best seen on the screen it left earlier."""
        self.snapshots[name] = self.desktop.grab()

    def running(self):
        return self.process is not None and self.process.poll() is None

    def output(self):
        parts = []
        for path in (self.out_path, self.err_path):
            try:
                text = path.read_text(errors="replace").strip()
            except FileNotFoundError:
                continue
            if text:
                parts.append(f"{path.name}:\n{text}")
        return "\n".join(parts)

    def windows(self, title=None):
        return self.desktop.windows_titled(title, pid=self.pid)

    def wait_window(self, title, timeout=10.0):
        """The game's viewable window titled `title`; fails when it does not come or the
        game ends first."""

        def shown():
            if not self.running():
                pytest.fail(
                    f"the game ended (status {self.process.returncode}) while a window titled "
                    f"{title!r} was awaited\n{self.output()}"
                )
            found = self.windows(title)
            return found[0] if found else None

        return wait_for(shown, timeout, f"the game's window titled {title!r}")

    def wait_gone(self, window, timeout=5.0):
        wait_for(
            lambda: not self.desktop.viewable(window),
            timeout,
            f"window 0x{window.id:x} to go",
        )

    def answer(self, title, key="Return", timeout=10.0):
        """Answers the box titled `title` with `key` once it holds the keyboard focus: keys
        through XTest go to the focused window."""
        box = self.wait_window(title, timeout)
        self.desktop.wait_focus(box)
        self.desktop.tap_key(key)
        self.wait_gone(box)
        return box

    # The game is stopped and continued by signals to its own pid, as a stall of a busy
    # machine or a debugger would.

    def stop(self, timeout=2.0):
        """Stops the game and waits until every one of its threads has stopped."""
        os.kill(self.pid, signal.SIGSTOP)
        deadline = time.monotonic() + timeout
        while not all(state in "tT" for _, _, state in thread_states(self.pid)):
            if time.monotonic() >= deadline:
                pytest.fail(f"the game's threads did not all stop within {timeout} s")
            time.sleep(0.0002)

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def close(self):
        self.desktop.close_window(self.main_window)

    def wait_exit(self, timeout=10.0):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pytest.fail(
                f"the game did not end within {timeout} s; its windows: "
                f"{self.desktop.describe_windows(self.pid)}"
            )

    def record(self):
        """The first line of the record file beside the executable, or None without one."""
        return read_record(self.record_path)

    def kill(self):
        if self.process is None:
            return
        if self.window_pid is not None and self.window_pid != self.process.pid:
            try:
                os.kill(self.window_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.process.poll() is None:
            self.process.kill()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass

    def discard_copy(self):
        """Removes the copy of the game from its folder, leaving what the game wrote. A copy
        in a folder the test made read-only, or handed to the player, stays for the folder's
        own removal."""
        for path in [self.executable, *self.copied]:
            try:
                if path.is_dir():
                    shutil.rmtree(path, ignore_errors=True)
                else:
                    path.unlink(missing_ok=True)
            except PermissionError:
                pass


def remove_tree(folder):
    # Folders made read-only by a test would stop an unprivileged removal.
    for top, folders, _ in os.walk(folder):
        for name in folders:
            path = os.path.join(top, name)
            try:
                mode = os.lstat(path).st_mode
                if not stat.S_ISLNK(mode):
                    os.chmod(path, stat.S_IMODE(mode) | stat.S_IRWXU)
            except OSError:
                pass
    shutil.rmtree(folder, ignore_errors=True)


def finish_games(failing, display, folder, games, folders=()):
    """The end of a test's games. On a failure `folder` and `folders` stay, with a
    screenshot of `display` (when there is one) in `folder`, the screens each game kept and
    the games' output; else the copies of the game and `folders` go. Games still running
    are killed either way."""
    if failing:
        shot = folder / "screen.png"
        try:
            taken = display is not None and display.screenshot(shot)
        except Exception:  # A display already gone takes no picture.
            taken = False
        print(f"\nwork folder kept: {folder}" + (f" (screenshot {shot.name})" if taken else ""))
        for other in folders:
            print(f"work folder kept: {other}")
        for game in games:
            for name, grabbed in getattr(game, "snapshots", {}).items():
                if display.save_png(grabbed, game.folder / f"{name}.png"):
                    print(f"screen kept: {game.folder / name}.png")
            output = game.output()
            if output:
                print(f"{game.folder.name} output:\n{output}")
    for game in games:
        game.kill()
    if not failing:
        # A passing test's copy of the executable is not worth its megabytes.
        for game in games:
            game.discard_copy()
        for other in folders:
            remove_tree(other)


@contextlib.contextmanager
def started_games(request, display, folder, source, prepare=None, wine=None):
    """A function that starts games, each copied into a folder of its own under `folder`
    (`prepare`, when given, sees each before it starts), waiting for its main window; at the
    end, finish_games() for the requesting test."""
    games = []

    def start(name=None):
        game = Game(display, folder / (name or f"game{len(games) + 1}"), source, wine)
        if prepare is not None:
            prepare(game)
        games.append(game)
        return game.start()

    try:
        yield start
    finally:
        finish_games(failed(request), display, folder, games)


@pytest.fixture
def game_factory(request, display, tmp_path, source):
    """Starts games: each call copies the executable into a folder of its own under the
    test's tmp_path, starts it and waits for its main window. On a failure the folder stays,
    with a screenshot; games still running at the end are killed."""
    wine = request.getfixturevalue("wine") if request.config.getoption("--wine") else None
    with started_games(request, display, tmp_path, source, wine=wine) as start:
        yield start


@pytest.fixture
def game(game_factory):
    """One game, started, its main window on the screen."""
    return game_factory()


def button_offset(height):
    """Where the centre of the "クリック！" button is in a main window `height` high (its
    client area's and its menu bar's), from the window's top-left corner."""
    menu_bar = height - CLIENT_HEIGHT
    x, y, width, button_height = BUTTON
    return x + width // 2, menu_bar + y + button_height // 2


def button_centre(desktop, window):
    """The root coordinates of the centre of the "クリック！" button in the main window."""
    _, _, _, height = desktop.geometry(window)
    return desktop.root_point(window, *button_offset(height))
