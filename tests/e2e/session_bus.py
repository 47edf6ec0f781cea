"""A private D-Bus session bus with the accessibility bus (AT-SPI) on it, switched on the way a
desktop switches it on when its screen reader starts, for the tests that play the game as
assistive technology meets it.

- `accessibility_bus` (a session-scoped fixture): a session of the test's own user for tests
  that read the game through pyatspi in this process. libatspi connects to one accessibility
  bus per process and keeps that connection, so one bus serves the whole run; this process
  is pointed at it by AT_SPI_BUS_ADDRESS, and the games by their session bus alone, as a
  desktop's programs find it.
- `accessible_game_factory` / `accessible_game`: games as conftest.py's `game_factory` starts
  them, but on that session bus and with their accessibility left on.
- `Session` with a `PlayerNamespace` launcher: a session whose every process runs in a process
  namespace of its own (the kernel ends whatever is left in it when the namespace's first
  process ends) and, when root runs the suite, as the unprivileged user 65534. A screen reader
  run there never meets the machine's own session, and no screen reader of the machine's
  users sees it.

Programs that are not installed are listed by `missing(...)`; a test fails on them (the
packages are in tools/install-deps.sh), it does not skip.

A module uses the fixtures by naming this module in its `pytest_plugins`; importing them
instead would give each module a session-scoped bus of its own, and libatspi only the first.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import conftest
from conftest import read_announcement, started_games
from player import NOBODY, give_to, setpriv_prefix

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
A11Y_BUS = ("org.a11y.Bus", "/org/a11y/bus")
# What every session here needs, besides the display.
SESSION_PROGRAMS = ("dbus-daemon", "gdbus", BUS_LAUNCHER)


class SessionError(RuntimeError):
    """A part of the session did not start; `logs` are the files that may tell why."""

    def __init__(self, message, logs=()):
        super().__init__(message)
        self.logs = [Path(log) for log in logs]

    def report(self, lines=15):
        parts = [str(self)]
        for log in self.logs:
            try:
                text = log.read_text(errors="replace").strip()
            except OSError:
                continue
            if text:
                tail = "\n".join(text.splitlines()[-lines:])
                parts.append(f"--- {log.name}, last lines:\n{tail}")
        return "\n".join(parts)


def poll(condition, timeout, what, interval=0.1, logs=()):
    """condition()'s first true value; SessionError after `timeout` seconds."""
    value = conftest.poll(condition, timeout, interval)
    if not value:
        raise SessionError(f"{what} within {timeout} s", logs)
    return value


def missing(programs, python_modules=()):
    """The programs (names on the PATH, or absolute paths) and modules of Debian's
    /usr/bin/python3 that this machine lacks."""
    absent = []
    for program in programs:
        if program.startswith("/"):
            if not os.access(program, os.X_OK):
                absent.append(program)
        elif shutil.which(program) is None:
            absent.append(program)
    for module in python_modules:
        found = subprocess.run(
            ["/usr/bin/python3", "-c", f"import {module}"], capture_output=True, timeout=30
        )
        if found.returncode != 0:
            absent.append(f"python3-{module}")
    return absent


def require(programs, python_modules=(), what="this test"):
    absent = missing(programs, python_modules)
    if absent:
        pytest.fail(
            f"{what} cannot run: missing {' '.join(absent)} (tools/install-deps.sh installs them)"
        )


# ---------------------------------------------------------------- processes


def _die_with_parent():
    # A process started here must not outlive this test process if it is killed outright.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _children(pid):
    found = []
    try:
        tasks = list(Path(f"/proc/{pid}/task").iterdir())
    except OSError:
        return found
    for task in tasks:
        try:
            found += [int(child) for child in (task / "children").read_text().split()]
        except OSError:
            pass
    return found


class Child:
    """A program a launcher started. `popen` is what this process started (the program
    itself, or nsenter waiting for it to end and ending with its status), `pid` the program's
    own pid as this process sees it, which signals go to."""

    def __init__(self, popen, pid, name):
        self.popen = popen
        self.pid = pid
        self.name = name

    def poll(self):
        return self.popen.poll()

    def running(self):
        return self.popen.poll() is None

    @property
    def returncode(self):
        return self.popen.returncode

    def wait(self, timeout):
        """The exit status (negative: the signal that ended it); TimeoutExpired if it still runs."""
        return self.popen.wait(timeout=timeout)

    def signal(self, number):
        if self.running():
            try:
                os.kill(self.pid, number)
            except ProcessLookupError:
                pass

    def stop(self, grace=5.0):
        """SIGTERM, then SIGKILL after `grace` seconds."""
        self.signal(signal.SIGTERM)
        try:
            self.popen.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            self.kill()

    def kill(self):
        self.signal(signal.SIGKILL)
        try:
            self.popen.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


class Launcher:
    """Starts programs as the test's own user, beside the machine's other processes."""

    def __init__(self):
        self.uid = os.getuid()
        self.isolation = f"beside the machine's processes, as uid {self.uid}"

    def command(self, argv, cwd):
        return list(argv)

    def popen(self, argv, env, cwd=None, stdout=None, stderr=None, pass_fds=()):
        popen = subprocess.Popen(
            self.command(argv, cwd),
            env=env,
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL if stdout is None else stdout,
            stderr=subprocess.DEVNULL if stderr is None else stderr,
            pass_fds=pass_fds,
            # Its own process group, so that what it starts in turn can be ended with it.
            start_new_session=True,
        )
        return Child(popen, self._program_pid(popen), Path(argv[0]).name)

    def _program_pid(self, popen):
        return popen.pid

    def run(self, argv, env, timeout, cwd=None):
        """(status, output) of a short command; a command still running after `timeout`
        seconds is killed and counts as failed."""
        with tempfile.TemporaryFile() as out:
            child = self.popen(argv, env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
            try:
                status = child.wait(timeout)
            except subprocess.TimeoutExpired:
                child.kill()
                status = None
            out.seek(0)
            text = out.read().decode("utf-8", "replace")
        if status is None:
            return 124, text + f"\n({Path(argv[0]).name} still ran after {timeout} s)"
        return status, text

    def make_folder(self, prefix):
        """A new private folder the launched programs may write in."""
        return Path(tempfile.mkdtemp(prefix=prefix))

    def give(self, *paths):
        """Makes the files and folders (and what they hold) the launched programs' own."""

    def close(self):
        pass


class PlayerNamespace(Launcher):
    """Starts programs in one process namespace of their own, with a /proc of their own, so
    that they see only each other; as root, as the unprivileged user 65534, and as any other
    user, as that user mapped to root of a user namespace. Closing it ends the namespace's
    first process, and with it, by the kernel, every process left in it.

    Where no namespace can be made (a container that forbids them), programs run beside the
    machine's processes as that user instead: `namespaced` is then False and `reason` says
    why."""

    def __init__(self):
        super().__init__()
        self.as_user = []
        if self.uid == 0:
            self.uid = NOBODY
            self.as_user = setpriv_prefix(NOBODY, NOBODY)
            self.unshare = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"]
            self.enter = ["--pid", "--mount"]
        else:
            self.unshare = [
                "unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc",
                "--kill-child",
            ]
            # The user namespace maps this user to its root, and has no setgroups to call.
            self.enter = ["--user", "--preserve-credentials", "--pid", "--mount"]
        self.holder = None
        self.init_pid = None
        self.namespaced = False
        self.reason = None

    def start(self, timeout=10.0):
        probe = subprocess.run(
            self.unshare + ["true"], capture_output=True, text=True, timeout=timeout
        )
        if probe.returncode != 0:
            self.reason = probe.stderr.strip() or f"unshare ended with status {probe.returncode}"
            self.isolation = f"beside the machine's processes, as uid {self.uid}"
            return self
        # The namespace's first process only waits; the programs join the namespace by nsenter.
        self.holder = subprocess.Popen(
            self.unshare + ["--", "sleep", "infinity"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
            preexec_fn=_die_with_parent,
        )
        try:
            self.init_pid = poll(
                lambda: (_children(self.holder.pid) or [None])[0],
                timeout,
                "the process namespace's first process did not start",
            )
        except SessionError:
            self.close()
            raise
        self.namespaced = True
        self.isolation = f"in a process namespace of its own, as uid {self.uid}"
        return self

    def command(self, argv, cwd):
        if not self.namespaced:
            return self.as_user + list(argv)
        # Entering a mount namespace puts a process at that namespace's root; --root keeps it
        # in the root the namespace's first process has, which differs inside a chroot.
        # The working folder is entered by env once inside: nsenter of util-linux 2.42 goes
        # there before it enters the namespace and its root, which inside a chroot leaves the
        # program in a folder outside its root, and /proc/self/exe then names the program by
        # the machine's path, which the program cannot open (the game found no kiroku.dat
        # beside it and kept its record in the data folder instead).
        return [
            "nsenter", f"--target={self.init_pid}", *self.enter, "--root", "--",
            *self.as_user, "env", f"--chdir={cwd or '/'}", *argv,
        ]

    def _program_pid(self, popen):
        if not self.namespaced:
            return popen.pid
        # nsenter forks the program into the namespace and waits for it.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            children = _children(popen.pid)
            if children:
                return children[0]
            if popen.poll() is not None:
                break
            time.sleep(0.005)
        return popen.pid

    def others_named(self, name):
        """Pids of the machine's processes of the launched programs' user called `name`."""
        found = subprocess.run(
            ["pgrep", "-u", str(self.uid), "-x", name], capture_output=True, text=True, timeout=10
        )
        return [int(pid) for pid in found.stdout.split()]

    def make_folder(self, prefix):
        folder = super().make_folder(prefix)
        self.give(folder)
        return folder

    def give(self, *paths):
        if self.as_user:
            give_to(self.uid, self.uid, *paths)

    def close(self):
        if self.holder is not None:
            if self.holder.poll() is None:
                self.holder.kill()
            try:
                self.holder.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            self.holder = None
        if self.init_pid is not None:
            # The kernel ends the rest of the namespace with its first process: wait for it.
            init = self.init_pid
            self.init_pid = None

            def gone():
                try:
                    state = Path(f"/proc/{init}/stat").read_text()
                except OSError:
                    return True
                return state[state.rindex(")") + 2] in "ZX"

            deadline = time.monotonic() + 10
            while not gone() and time.monotonic() < deadline:
                time.sleep(0.05)


# ---------------------------------------------------------------- the session


class Session:
    """A session bus and the accessibility bus, as a desktop session has them. Its processes
    run through `launcher`, with `env` (a private HOME and runtime folder in `folder`, the
    display, and once started the session bus), which is also what its clients get."""

    def __init__(self, folder, launcher, display_name):
        self.folder = Path(folder)
        self.launcher = launcher
        self.home = self.folder / "home"
        self.runtime = self.folder / "runtime"
        for path in (
            self.home / ".config",
            self.home / ".local" / "share",
            self.home / ".cache",
        ):
            path.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.launcher.give(self.folder)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "DISPLAY": display_name,
            "LANG": "C.UTF-8",
        }
        self.bus = None
        self.bus_address = None
        self.a11y = None
        self.a11y_address = None
        self.children = []

    def log(self, name):
        return self.folder / f"{name}.log"

    def start_program(self, name, argv, cwd=None, pass_fds=(), env=None):
        """Starts a program of the session, its output in <name>.log; it is stopped with the
        session, in the reverse order of starting."""
        with open(self.log(name), "wb") as log:
            child = self.launcher.popen(
                argv, env or self.env, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                pass_fds=pass_fds,
            )
        self.children.append(child)
        return child

    def start(self, screen_reader=False, timeout=10.0):
        """Starts the session bus and the accessibility bus and switches accessibility on;
        with `screen_reader`, tells the session a screen reader runs, where its accessibility
        bus knows of that. SessionError when a part does not start."""
        self._start_session_bus(timeout)
        self._start_a11y_bus(timeout)
        # What a desktop does when its screen reader is switched on; Qt programs follow it.
        # The bus of at-spi2-core 2.62 on (Debian testing) has IsEnabled alone, which Qt
        # follows too.
        self._set_status("IsEnabled")
        if screen_reader:
            status, out = self.a11y_call(
                "org.freedesktop.DBus.Properties.GetAll", "org.a11y.Status"
            )
            if status != 0:
                raise SessionError(f"the accessibility bus gave no status: {out.strip()}")
            if "ScreenReaderEnabled" in out:
                self._set_status("ScreenReaderEnabled")
        status, out = self.a11y_call("org.a11y.Bus.GetAddress")
        if status != 0:
            raise SessionError(f"the accessibility bus gave no address: {out.strip()}")
        self.a11y_address = out.strip().split("'")[1]
        return self

    def _start_session_bus(self, timeout):
        read_end, write_end = os.pipe()
        try:
            self.bus = self.start_program(
                "dbus",
                [
                    "dbus-daemon", "--session", "--nofork", "--nopidfile",
                    f"--address=unix:path={self.folder / 'session-bus'}",
                    f"--print-address={write_end}",
                ],
                pass_fds=(write_end,),
            )
            os.close(write_end)
            write_end = None
            self.bus_address = read_announcement(
                read_end, self.bus, timeout, "the D-Bus session bus", "its address",
                lambda message: SessionError(message, [self.log("dbus")]),
            )
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

    def _start_a11y_bus(self, timeout):
        self.a11y = self.start_program("at-spi", [BUS_LAUNCHER, "--launch-immediately"])

        # Its name owned, rather than a call to it: a call could have the bus start a second
        # launcher by activation while the first one is still getting ready.
        def owned():
            if not self.a11y.running():
                raise SessionError(
                    f"the accessibility bus launcher ended with status {self.a11y.returncode}",
                    [self.log("at-spi")],
                )
            status, out = self.call(
                "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner", A11Y_BUS[0],
            )
            return status == 0 and "true" in out

        poll(owned, timeout, "the accessibility bus did not start", logs=[self.log("at-spi")])

    def _set_status(self, prop):
        status, out = self.a11y_call(
            "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", prop, "<true>"
        )
        if status != 0:
            raise SessionError(f"the accessibility bus refused {prop}: {out.strip()}")

    def call(self, dest, path, method, *args, timeout=10):
        """(status, output) of a method call on the session bus, by the session's user."""
        return self.launcher.run(
            ["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
             "--method", method, *args],
            self.env,
            timeout,
        )

    def a11y_call(self, method, *args):
        return self.call(*A11Y_BUS, method, *args)

    def stop(self):
        """Stops what the session started, last started first, each given five seconds."""
        for child in reversed(self.children):
            child.stop(grace=5.0)
            # What it started in turn (the accessibility bus's own daemon and registry) is in
            # its process group.
            try:
                os.killpg(child.popen.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        self.children = []


# ---------------------------------------------------------------- fixtures


@pytest.fixture(scope="session")
def accessibility_bus(display, tmp_path_factory):
    """The test user's session bus with the accessibility bus on it, switched on, for the
    whole run; this process's pyatspi reads that accessibility bus. Import pyatspi only once
    this fixture is set up: libatspi keeps the first bus it connects to."""
    require(SESSION_PROGRAMS, ["pyatspi"], "the accessibility session")
    folder = tmp_path_factory.mktemp("accessibility-bus")
    session = Session(folder, Launcher(), display.name)
    try:
        session.start(screen_reader=False)
    except SessionError as problem:
        session.stop()
        pytest.fail(f"the accessibility session could not start: {problem.report()}")
    names = ("AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS")
    saved = {name: os.environ.get(name) for name in names}
    os.environ["AT_SPI_BUS_ADDRESS"] = session.a11y_address
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = session.bus_address
    try:
        yield session
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        session.stop()


def accessible_env(game, session):
    """Points a Game that has not started yet at the session's bus, with its accessibility
    left to follow the bus's switch, as on a desktop."""
    game.env.pop("QT_ACCESSIBILITY", None)
    game.env["DBUS_SESSION_BUS_ADDRESS"] = session.bus_address
    return game


@pytest.fixture
def accessible_game_factory(request, display, tmp_path, source, accessibility_bus):
    """As conftest.py's game_factory, for games on the accessibility bus: each call starts a
    game in a folder of its own under tmp_path and waits for its main window; on a failure
    the folder stays, with a screenshot; games still running at the end are killed."""
    with started_games(
        request, display, tmp_path, source, lambda game: accessible_env(game, accessibility_bus)
    ) as start:
        yield start


@pytest.fixture
def accessible_game(accessible_game_factory):
    return accessible_game_factory()
