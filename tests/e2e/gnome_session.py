"""A headless GNOME Shell session for the end-to-end tests, driven as a player's hands would.

GNOME Shell runs with --headless --unsafe-mode on a virtual monitor, inside a session bus of
its own. In unsafe mode org.gnome.Shell.Eval runs JavaScript inside the shell: it finds the
game's windows, and it drives a Clutter virtual pointer and keyboard whose events carry the
time the caller gives them (microseconds of CLOCK_MONOTONIC), which GNOME passes on to Wayland
clients as their event time in ms. The shell also scales its monitor (gdctl), names its
XWayland, and takes pictures of its screen.

Also here: a look at what the compositor has written to a stopped game's Wayland connection
and the game has not read yet (so that a tap is known to be queued for it before it runs on),
and a reader of the game's own WAYLAND_DEBUG=client log (what it received, with which stamp,
and when it created its windows).
"""

import ast
import ctypes
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import termios
import time
from pathlib import Path

from conftest import (
    make_x11_socket_folder,
    poll,
    read_announcement,
    short_runtime,
    start_logged,
    thread_states,
)

try:
    from gi.repository import Gio, GLib  # python3-gi, where installed
except (ImportError, ValueError):  # Calls then go through gdbus, a few ms slower each.
    Gio = GLib = None


class SessionError(RuntimeError):
    pass


def deadline_poll(condition, timeout, what, interval=0.05):
    """condition()'s first true value; SessionError after `timeout` seconds, for the session's
    own steps, which fail a fixture with the session's logs rather than the test."""
    value = poll(condition, timeout, interval)
    if not value:
        raise SessionError(f"timed out after {timeout} s waiting for {what}")
    return value


def monotonic_us():
    """CLOCK_MONOTONIC in microseconds: g_get_monotonic_time() in GNOME Shell reads the same."""
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000


def missing_programs():
    """What GNOME Shell's headless session needs and this machine lacks (gdctl comes with
    mutter 48, the first whose virtual monitors these tests know)."""
    return [
        name
        for name in ("gnome-shell", "gdctl", "dbus-daemon", "gdbus")
        if shutil.which(name) is None
    ]


# ---------------------------------------------------------------- the session bus


class Bus:
    """Method calls on one session bus, through Gio where python3-gi is installed."""

    def __init__(self, address):
        self.address = address
        self.conn = None
        if Gio is not None:
            self.conn = Gio.DBusConnection.new_for_address_sync(
                address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None,
                None,
            )

    @property
    def way(self):
        return "Gio" if self.conn is not None else "gdbus"

    def close(self):
        if self.conn is not None:
            try:
                self.conn.close_sync(None)
            except GLib.Error:
                pass
            self.conn = None

    def has_owner(self, name):
        if self.conn is not None:
            reply = self.conn.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                Gio.DBusCallFlags.NONE, 5000, None,
            )
            return reply.unpack()[0]
        out = self._gdbus(
            "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.NameHasOwner", [name], 5,
        )
        return out.strip() == "(true,)"

    def eval(self, code, timeout=10.0):
        """(success, text) of org.gnome.Shell.Eval."""
        if self.conn is not None:
            try:
                reply = self.conn.call_sync(
                    "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                    GLib.Variant("(s)", (code,)), GLib.VariantType("(bs)"),
                    Gio.DBusCallFlags.NONE, int(timeout * 1000), None,
                )
            except GLib.Error as problem:
                raise SessionError(f"Eval failed on the bus: {problem.message}") from None
            return reply.unpack()
        out = self._gdbus(
            "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Eval", [code], timeout
        )
        return parse_gdbus_pair(out)

    def call(self, dest, path, interface, method, signature="", args=(), timeout=10.0):
        """The reply of a method call, as a tuple of Python values; `signature` is the
        arguments' D-Bus signature (of basic types only where gdbus is the way)."""
        if self.conn is not None:
            parameters = GLib.Variant(f"({signature})", tuple(args)) if signature else None
            try:
                reply = self.conn.call_sync(
                    dest, path, interface, method, parameters, None,
                    Gio.DBusCallFlags.NONE, int(timeout * 1000), None,
                )
            except GLib.Error as problem:
                raise SessionError(f"{interface}.{method} failed: {problem.message}") from None
            return reply.unpack() if reply is not None else ()
        words = [gvariant_text(value) for value in args]
        return parse_gvariant_text(self._gdbus(dest, path, f"{interface}.{method}", words, timeout))

    def _gdbus(self, dest, path, method, args, timeout):
        command = [
            "gdbus", "call", "--session", "--dest", dest, "--object-path", path,
            "--method", method, "--timeout", str(max(1, int(timeout))), "--", *args,
        ]
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        try:
            done = subprocess.run(
                command, env=env, capture_output=True, text=True, timeout=timeout + 5
            )
        except subprocess.TimeoutExpired:
            raise SessionError(f"gdbus {method} did not answer within {timeout} s") from None
        if done.returncode != 0:
            raise SessionError(f"gdbus {method}: {done.stderr.strip()}")
        return done.stdout


def parse_gdbus_pair(text):
    """(bool, str) from gdbus's GVariant text of a (bs) reply: "(true, 'text')"."""
    match = re.fullmatch(r"\((true|false), (.*)\)\s*", text, re.S)
    if not match:
        raise SessionError(f"gdbus gave an answer of another shape: {text!r}")
    return match.group(1) == "true", ast.literal_eval(match.group(2))


def gvariant_text(value):
    """A basic value as gdbus takes it on its command line."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return repr(value)
    return str(value)


# Where gdbus prints a reply, the types it names before numbers, and its booleans.
_GVARIANT_WORD = re.compile(
    r"'(?:[^'\\]|\\.)*'|\"(?:[^\"\\]|\\.)*\"|\b(?:true|false)\b"
    r"|\b(?:u?int(?:16|32|64)|byte|handle|objectpath|signature|double)\s+"
)


def parse_gvariant_text(text):
    """A tuple of Python values from gdbus's text of a reply of basic types: "(true, 'a')"."""
    def word(match):
        found = match.group(0)
        if found in ("true", "false"):
            return "True" if found == "true" else "False"
        if found[0] in "'\"":
            return found
        return ""

    try:
        value = ast.literal_eval(_GVARIANT_WORD.sub(word, text.strip()))
    except (SyntaxError, ValueError):
        raise SessionError(f"gdbus gave an answer of another shape: {text!r}") from None
    return value if isinstance(value, tuple) else (value,)


def start_session_bus(folder, env, log_name="session-bus.log"):
    """A session bus of its own, as dbus-run-session starts one: (its process, its address).
    Its log goes to `folder`/`log_name`; the caller stops the process."""
    read_end, write_end = os.pipe()
    daemon = start_logged(
        ["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
        env,
        Path(folder) / log_name,
        pass_fds=(write_end,),
    )
    os.close(write_end)
    try:
        address = read_announcement(
            read_end, daemon, 15, "the session bus", "its address", SessionError
        )
    except BaseException:
        daemon.kill()
        daemon.wait(timeout=10)
        raise
    finally:
        os.close(read_end)
    return daemon, address


def ensure_system_bus():
    """GNOME Shell needs a system bus: starts one where none runs (as root, or through a
    sudo that asks for no password). SessionError when none can be had."""
    if Path("/run/dbus/system_bus_socket").exists():
        return
    sudo = [] if os.getuid() == 0 else ["sudo", "-n"]
    for command in (["mkdir", "-p", "/run/dbus"], ["dbus-daemon", "--system", "--fork"]):
        try:
            done = subprocess.run(sudo + command, capture_output=True, text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired) as problem:
            raise SessionError(
                f"GNOME needs a system bus, and none could be started: {problem}"
            ) from None
        if done.returncode != 0:
            raise SessionError(
                f"GNOME needs a system bus, and none could be started: {done.stderr.strip()}"
            )
    deadline_poll(
        lambda: Path("/run/dbus/system_bus_socket").exists(), 10, "the system bus's socket"
    )


# ---------------------------------------------------------------- GNOME Shell


class GnomeSession:
    """GNOME Shell headless on a 1920x1200 virtual monitor, with a session bus of its own and
    a system bus (started if none runs: ensure_system_bus()). Everything it starts, but for
    the system bus, ends with stop()."""

    DISPLAY_NAME = "wayland-taps"

    def __init__(self, folder, display_name=None):
        self.folder = Path(folder)
        if display_name is not None:
            self.DISPLAY_NAME = display_name
        self.runtime = short_runtime(self.folder)
        self.home = self.folder / "home"
        self.processes = []
        self.bus = None
        self.bus_address = None
        self.log_path = self.folder / "gnome-shell.log"
        self.shell = None

    # --------------------------------------------------- starting and stopping

    def start(self, timeout=90.0):
        (self.home / ".config").mkdir(parents=True, exist_ok=True)
        try:
            ensure_system_bus()
            # GNOME Shell stops at once without /tmp/.X11-unix (its XWayland).
            make_x11_socket_folder()
            self._session_bus()
            self._shell(timeout)
        except BaseException:
            self.stop()
            raise
        return self

    def base_env(self):
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            # Debian's GNOME settings (its experimental features) apply only under GNOME.
            "XDG_CURRENT_DESKTOP": "GNOME",
            "XDG_SESSION_TYPE": "wayland",
            "LANG": "C.UTF-8",
        }

    def _session_bus(self):
        daemon, self.bus_address = start_session_bus(self.folder, self.base_env())
        self.processes.append(daemon)
        self.bus = Bus(self.bus_address)

    def _shell_command(self):
        command = [
            "gnome-shell", "--headless", "--unsafe-mode", "--virtual-monitor", "1920x1200",
            "--wayland-display", self.DISPLAY_NAME,
        ]
        # GNOME Shell takes /run/systemd/seats for a running logind and then fails to start;
        # in a root where systemd is installed but not running, it gets a /run/systemd of its
        # own, empty, in a mount namespace of its own.
        if Path("/run/systemd/seats").is_dir() and not logind_runs():
            if seats_without_logind():
                raise SessionError(seats_without_logind())
            command = [
                "unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                'mount -t tmpfs -o mode=755 tmpfs /run/systemd && exec "$@"', "sh", *command,
            ]
        return command

    def _shell(self, timeout):
        env = dict(self.base_env(), DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        self.shell = start_logged(self._shell_command(), env, self.log_path)
        self.processes.append(self.shell)

        def up():
            if self.shell.poll() is not None:
                raise SessionError(
                    f"gnome-shell ended with status {self.shell.returncode}:\n{self.log_tail()}"
                )
            if not self.bus.has_owner("org.gnome.Shell"):
                return False
            try:
                ok, _ = self.bus.eval("1", timeout=5)
            except SessionError:
                return False
            if not ok:
                raise SessionError("org.gnome.Shell.Eval refused: the shell is not in unsafe mode")
            return True

        deadline_poll(up, timeout, "GNOME Shell to answer org.gnome.Shell.Eval", interval=0.2)
        deadline_poll(
            lambda: self.wayland_socket.exists(), 10, f"the Wayland socket {self.wayland_socket}"
        )

    @property
    def wayland_socket(self):
        return self.runtime / self.DISPLAY_NAME

    def client_env(self):
        """The environment of a program in this session: its buses and its Wayland."""
        return dict(
            self.base_env(),
            DBUS_SESSION_BUS_ADDRESS=self.bus_address,
            WAYLAND_DISPLAY=self.DISPLAY_NAME,
        )

    def wait_name(self, name, timeout):
        """Waits for `name` to have an owner on the session bus."""
        deadline_poll(lambda: self.bus.has_owner(name), timeout, f"{name} on the session bus", 0.2)

    def set_scale(self, scale, timeout=30.0):
        """Scales the virtual monitor as the display settings do (gdctl, mutter 48 on); its
        output goes to gdctl.log. SessionError when gdctl refuses."""
        env = dict(self.base_env(), DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        command = ["gdctl", "set", "--logical-monitor", "--primary", "--monitor", "Meta-0",
                   "--scale", str(scale)]
        with open(self.folder / "gdctl.log", "ab") as log:
            log.write(f"$ {' '.join(command)}\n".encode())
            log.flush()
            try:
                done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                      stderr=subprocess.STDOUT, timeout=timeout)
            except subprocess.TimeoutExpired:
                raise SessionError(f"gdctl did not set the scale {scale} within {timeout} s") from None
        if done.returncode != 0:
            raise SessionError(f"gdctl could not set the scale {scale} (status {done.returncode})")

    def monitor_scale(self):
        """The scale GNOME took for the monitor: it rounds one that leaves the screen a
        fraction of a logical pixel wide to one that does not."""
        return float(self.js("global.display.get_monitor_scale(0)"))

    def xwayland(self, timeout=10.0):
        """(DISPLAY, XAUTHORITY) of the shell's XWayland: the display its log names, and the
        key mutter writes in the runtime folder (None when there is none)."""
        pattern = re.compile(r"Using public X11 display (:\d+)")

        def named():
            try:
                match = pattern.search(self.log_path.read_text(errors="replace"))
            except FileNotFoundError:
                return None
            return match.group(1) if match else None

        display = deadline_poll(named, timeout, "GNOME Shell to name its X11 display", 0.2)
        keys = sorted(self.runtime.glob(".mutter-Xwaylandauth.*"))
        return display, (str(keys[0]) if keys else None)

    def screenshot(self, path, timeout=20.0):
        """The composed screen, in physical pixels, as a PNG at `path` (unsafe mode)."""
        done, _ = self.bus.call(
            "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
            "org.gnome.Shell.Screenshot", "Screenshot", "bbs", (False, False, str(path)),
            timeout,
        )
        return bool(done) and Path(path).exists()

    def overview_visible(self):
        return bool(self.js("Main.overview.visible"))

    def log_tail(self, lines=25):
        try:
            text = self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""
        return "\n".join(text.splitlines()[-lines:])

    def running(self):
        return self.shell is not None and self.shell.poll() is None

    def stop(self):
        if self.bus is not None:
            self.bus.close()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=10)
        self.processes = []

    # --------------------------------------------------- JavaScript in the shell

    def js(self, code, timeout=10.0):
        """The value of `code`, run in GNOME Shell, through JSON."""
        if not self.running():
            raise SessionError(f"GNOME Shell is gone:\n{self.log_tail()}")
        ok, text = self.bus.eval(code, timeout)
        if not ok:
            raise SessionError(f"the shell's JavaScript failed: {text}\n{code}")
        return json.loads(text) if text else None

    def wait_started(self, timeout=30.0):
        """Waits for the shell's start-up to be over. Until then a cover over the whole stage
        takes every pointer event, and a monitor's scale changed meanwhile can leave the
        start-up unfinished, and the cover there, for good."""
        deadline_poll(
            lambda: not self.js("!!Main.layoutManager._startingUp"),
            timeout,
            "GNOME Shell to finish starting up",
            interval=0.1,
        )

    def leave_overview(self, timeout=10.0):
        """A session starts in the overview, where windows are shown small; a player leaves it."""
        deadline_poll(
            lambda: self.js(
                "Main.overview.hide(); !(Main.overview.visible || Main.overview.animationInProgress)"
            ),
            timeout,
            "the overview to close",
            interval=0.2,
        )

    def make_devices(self, pointer=True, keyboard=True):
        """A virtual pointer and keyboard (or one of them), kept in the shell's globals for
        the session. A pointer made in the same call as a keyboard sometimes never enters
        a window at all (GNOME 48): where a click must land, make the pointer alone."""
        self.js(
            "const C = imports.gi.Clutter;"
            "const seat = C.get_default_backend().get_default_seat();"
            + ("global._tapPointer = seat.create_virtual_device(C.InputDeviceType.POINTER_DEVICE);"
               if pointer else "")
            + ("global._tapKeys = seat.create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE);"
               if keyboard else "")
            + "true"
        )
        # A new input device is taken in by the shell's main loop before its events count.
        time.sleep(0.5)

    def windows(self, pid):
        """The windows of the process `pid`: title, frame rect (logical px), focus, and
        what GNOME offers on each."""
        return self.js(
            "const r = x => [x.x, x.y, x.width, x.height];"
            "const focus = global.display.focus_window;"
            "global.get_window_actors().map(a => a.meta_window)"
            f".filter(w => w.get_pid() === {int(pid)})"
            ".map(w => ({title: w.get_title(), frame: r(w.get_frame_rect()),"
            " buffer: r(w.get_buffer_rect()), focused: w === focus,"
            " x11: w.get_client_type() === 1,"
            " maximizable: w.can_maximize(), closeable: w.can_close()}))"
        )

    def _window_js(self, pid, title):
        return (
            "global.get_window_actors().map(a => a.meta_window)"
            f".find(w => w.get_pid() === {int(pid)} && w.get_title() === {json.dumps(title)})"
        )

    def activate(self, pid, title):
        return self.js(
            f"const w = {self._window_js(pid, title)};"
            "if (w) w.activate(global.get_current_time()); !!w"
        )

    def delete(self, pid, title):
        """Asks the window to close, as its title bar's close box does."""
        return self.js(
            f"const w = {self._window_js(pid, title)};"
            "if (w) w.delete(global.get_current_time()); !!w"
        )

    def focused_title(self):
        return self.js("const w = global.display.focus_window; w ? w.get_title() : null")

    # --------------------------------------------------- the virtual devices

    def move_pointer(self, x, y):
        return self.js(
            "const t = imports.gi.GLib.get_monotonic_time();"
            f"global._tapPointer.notify_absolute_motion(t, {float(x)}, {float(y)}); t"
        )

    def bring_pointer(self, x, y, timeout=5.0):
        """Moves the virtual pointer to (x, y), sending the motion again until it is there.
        On GNOME Shell 50 a new virtual pointer's first motion moves it along one axis only
        (sent to 959,642 from 0,0, it stops at 0,642 or 959,0), and the motions after it go
        where they are sent; on GNOME 48 the first already does. SessionError when the
        pointer is not there in `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            self.move_pointer(x, y)
            if poll(lambda: [round(v) for v in self.pointer_at()] == [round(x), round(y)],
                    min(0.5, max(0.0, deadline - time.monotonic())), 0.05):
                return
            if time.monotonic() >= deadline:
                raise SessionError(
                    f"timed out after {timeout} s waiting for the pointer to move to {x},{y}: "
                    f"it is at {self.pointer_at()}"
                )

    def button(self, pressed):
        """The primary button of the virtual pointer, pressed or released now."""
        state = "PRESSED" if pressed else "RELEASED"
        return self.js(
            "const C = imports.gi.Clutter;"
            "global._tapPointer.notify_button(imports.gi.GLib.get_monotonic_time(),"
            f" C.BUTTON_PRIMARY, C.ButtonState.{state}); true"
        )

    def pointer_at(self):
        return self.js("const [x, y] = global.get_pointer(); [x, y]")

    def click(self, stamp_us):
        """Press and release of the primary button, both stamped `stamp_us`; returns the
        shell's clock when it queued them."""
        stamp = int(stamp_us)
        return self.js(
            "const C = imports.gi.Clutter, p = global._tapPointer;"
            f"p.notify_button({stamp}, C.BUTTON_PRIMARY, C.ButtonState.PRESSED);"
            f"p.notify_button({stamp}, C.BUTTON_PRIMARY, C.ButtonState.RELEASED);"
            "imports.gi.GLib.get_monotonic_time()"
        )

    def key(self, keyval_name, stamp_us=None):
        """Press and release of a key (a Clutter.KEY_ name: space, Return), both stamped
        `stamp_us` (the shell's clock now when None)."""
        stamp = "imports.gi.GLib.get_monotonic_time()" if stamp_us is None else str(int(stamp_us))
        return self.js(
            "const C = imports.gi.Clutter, k = global._tapKeys;"
            f"const t = {stamp};"
            f"k.notify_keyval(t, C.KEY_{keyval_name}, C.KeyState.PRESSED);"
            f"k.notify_keyval(t, C.KEY_{keyval_name}, C.KeyState.RELEASED);"
            "imports.gi.GLib.get_monotonic_time()"
        )


def logind_runs():
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if (entry / "comm").read_text().strip() == "systemd-logind":
                    return True
            except OSError:
                continue
    return False


def seats_without_logind():
    """Why GNOME Shell cannot start for this user here, or None. It takes /run/systemd/seats
    for a running logind and then fails; only root can give it a /run/systemd of its own."""
    if os.getuid() != 0 and Path("/run/systemd/seats").is_dir() and not logind_runs():
        return "GNOME not tried: /run/systemd/seats exists with no logind running"
    return None


# ---------------------------------------------------------------- a process's Wayland queue

_SYS_PIDFD_GETFD = 438  # the same number on every Linux architecture
_libc = ctypes.CDLL(None, use_errno=True)


def _take_fd(pidfd, fd):
    new = _libc.syscall(_SYS_PIDFD_GETFD, pidfd, fd, 0)
    if new < 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
    return new


class UnreadWayland:
    """How many bytes the compositor has written to a process's Wayland connections that
    the process has not read: copies of its socket descriptors (pidfd_getfd) asked with
    FIONREAD. A stopped process reads nothing, so the count grows by each message the
    compositor sends it. The copies keep the connections open: close() them before the
    process ends, or the compositor would not see it go."""

    def __init__(self, pid, wayland_socket):
        self.fds = []
        path = str(wayland_socket)
        pidfd = os.pidfd_open(pid)
        try:
            for entry in Path(f"/proc/{pid}/fd").iterdir():
                try:
                    if not os.readlink(entry).startswith("socket:"):
                        continue
                    fd = _take_fd(pidfd, int(entry.name))
                except OSError:
                    continue
                keep = False
                try:
                    probe = socket.socket(fileno=os.dup(fd))
                    try:
                        keep = probe.family == socket.AF_UNIX and probe.getpeername() == path
                    finally:
                        probe.close()
                except OSError:
                    pass
                if keep:
                    self.fds.append(fd)
                else:
                    os.close(fd)
        finally:
            os.close(pidfd)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def unread(self):
        total = 0
        for fd in self.fds:
            buf = bytearray(4)
            fcntl.ioctl(fd, termios.FIONREAD, buf)
            total += struct.unpack("i", buf)[0]
        return total

    def close(self):
        for fd in self.fds:
            os.close(fd)
        self.fds = []


# ---------------------------------------------------------------- the game's Wayland log

# libwayland's WAYLAND_DEBUG lines: "[   1234.567] {queue} -> wl_pointer#12.button(...)";
# the queue name came with 1.23, "#" replaced "@" in 1.22. The stamp is CLOCK_REALTIME in
# microseconds cut to 32 bits, written as ms, taken when the message is sent or dispatched.
# libwayland 1.26 (Debian testing) writes the same moment as the time of day instead,
# "[19:50:31.810495]": wayland_messages() turns that into the older stamp.
_WAYLAND_LINE = re.compile(
    r"^\[\s*(?P<stamp>(?:\d+:\d+:)?\d+\.\d+)\]\s+(?:\{[^}]*\}\s+)?(?:discarded )?(?P<request>-> )?\s*"
    r"(?P<interface>\w+)[#@](?P<id>\d+)\.(?P<message>\w+)\((?P<args>.*)\)\s*$"
)


def wayland_messages(path):
    """Each message in the log at `path`, in order: dicts of stamp (the log's ms), request
    (True for what the program sent), interface, message and args (the text)."""
    messages = []
    try:
        text = Path(path).read_text(errors="replace")
        written = Path(path).stat().st_mtime
    except FileNotFoundError:
        return messages
    for line in text.splitlines():
        match = _WAYLAND_LINE.match(line)
        if match:
            messages.append(
                {
                    "stamp": log_stamp(match.group("stamp"), written),
                    "request": bool(match.group("request")),
                    "interface": match.group("interface"),
                    "message": match.group("message"),
                    "args": match.group("args"),
                }
            )
    return messages


def log_stamp(text, near):
    """A WAYLAND_DEBUG stamp as the log's ms (CLOCK_REALTIME's us cut to 32 bits, as ms):
    "1234.567" as it is, a time of day "19:50:31.810495" (local time) as the moment of that
    time nearest to `near` (seconds since the epoch: when the log was written)."""
    if ":" not in text:
        return float(text)
    hours, minutes, seconds = text.split(":")
    of_day_us = round((int(hours) * 3600 + int(minutes) * 60 + float(seconds)) * 1e6)
    day_us = 86400 * 10**6
    local_near_us = round((near + time.localtime(near).tm_gmtoff) * 1e6)
    difference = (of_day_us - local_near_us) % day_us
    if difference >= day_us // 2:
        difference -= day_us
    realtime_us = round(near * 1e6) + difference
    return (realtime_us % (1 << 32)) / 1000


def realtime_offset_us():
    """CLOCK_REALTIME less CLOCK_MONOTONIC, in microseconds."""
    return min(
        (time.clock_gettime_ns(time.CLOCK_REALTIME) - time.clock_gettime_ns(time.CLOCK_MONOTONIC))
        // 1000
        for _ in range(5)
    )


def log_moment_us(stamp, near_us, offset_us):
    """The CLOCK_MONOTONIC moment (us) of a WAYLAND_DEBUG stamp, taken as the one nearest to
    `near_us`: the log's clock wraps every 71 minutes."""
    wrap = 1 << 32
    logged = round(stamp * 1000) % wrap
    difference = (logged - (near_us + offset_us)) % wrap
    if difference >= wrap // 2:
        difference -= wrap
    return near_us + difference


def stop_process(pid, timeout=2.0, slow=0.003):
    """SIGSTOP, then waits until every thread of the process has stopped. Returns the
    threads that were still going after `slow` seconds, each as "name state wchan", and
    nothing when all stopped sooner: a thread must run to take its stop, and on a busy
    machine one may wait for a CPU first."""
    os.kill(pid, signal.SIGSTOP)
    sent = time.monotonic()
    lagging = []

    def stopped():
        going = [t for t in thread_states(pid) if t[2] not in "tT"]
        if going and not lagging and time.monotonic() - sent >= slow:
            for tid, name, state in going:
                try:
                    wchan = Path(f"/proc/{pid}/task/{tid}/wchan").read_text().strip() or "-"
                except OSError:
                    wchan = "?"
                lagging.append(f"{name} {state} {wchan}")
        return not going

    deadline_poll(stopped, timeout, f"every thread of {pid} to stop", interval=0.0002)
    return lagging


def continue_process(pid):
    os.kill(pid, signal.SIGCONT)
