"""The game played from the keyboard alone while Debian's screen reader, Orca, listens: what
Orca speaks at each step.

Orca speaks through speech-dispatcher and espeak-ng into a sound card that discards it, and
its debug log, written a line at a time (orca_line_buffered.py), records every utterance on a
line with "SPEECH OUTPUT". Each step presses keys, waits for the utterances it expects and
then a moment more for any others, and compares what was said with what was expected, in
order. Key echoes (Orca saying the name of a key as it is pressed: Orca 43 ends them in a
blank, Orca 48 and 51 log that they present a key before them) and the key Orca 51 says
after a button are shown but not compared. The first step that goes wrong ends its game.

Orca and the game never meet the machine's own session: they run on an X display of their
own, with a session bus and accessibility bus of their own (session_bus.py), in a process
namespace of their own (the kernel ends whatever is left in it when the module is done), and,
when root runs the suite, as the unprivileged user 65534. Orca is never started with
--replace, which ends every Orca of the same user on the machine; where no namespace can be
made, the tests skip beside a running Orca of that user instead.

SCREEN_READER_TRANSCRIPT=<file> keeps what Orca spoke, step by step, in that file.
"""

import itertools
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import gi
import pytest

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from conftest import MAIN_TITLE, copy_executable, start_display, stop_processes  # noqa: E402
from session_bus import (  # noqa: E402
    SESSION_PROGRAMS,
    PlayerNamespace,
    Session,
    SessionError,
    poll,
    require,
)

HERE = Path(__file__).resolve().parent
ORCA_WRAPPER = HERE / "orca_line_buffered.py"
PROGRAMS = SESSION_PROGRAMS + (
    "orca", "speech-dispatcher", "spd-say", "espeak-ng", "Xvfb", "openbox", "unshare",
    "nsenter", "setpriv", "pgrep", "/usr/lib/speech-dispatcher-modules/sd_espeak-ng",
    "/usr/bin/python3",
)

SPEECH = re.compile(r" - SPEECH OUTPUT: '(.*)'(?: voice=\S+)?\s*\{")
ECHO_51 = re.compile(r"TYPING ECHO PRESENTER: Echoing .* keyboard event: True")
MNEMONIC = re.compile(r"SPEECH GENERATOR: _generate_keyboard_mnemonic: \[([^,\]]+), \{")
# Orca 43 logs the first, Orca 48 the second as it starts listening.
ORCA_LISTENS = re.compile(r"ORCA: Starting (ATSPI registry|Atspi main event loop)")
ORCA_ON = "SPEECH OUTPUT: 'Screen reader on.'"
# What Orca calls a push button after its name: AT-SPI's own name for the role, which is
# "push button" in Debian 12 and "button" in 13.
BUTTON = Atspi.role_get_name(Atspi.Role.PUSH_BUTTON)
# A window coming back to the front: Orca 43 says its title and role, Orca 48 its title
# alone. A caption that changes under the focus: Orca 43 says the caption, Orca 48 its role too.
MAIN_WINDOW = {f"{MAIN_TITLE} frame.", MAIN_TITLE}


def menu(title):
    """A menu as it opens: Orca 43 and 48 say its title, Orca 51 its role too."""
    return {f"{title}.", f"{title} {Atspi.role_get_name(Atspi.Role.MENU)}."}


# The master's speech, both lines as one sentence, by column (the draw) and view.
FIRST_VIEW = {"one hour": "ゲームは一日一時間！", "spring": "バネを使っちゃだめだぞ！"}
SECOND_VIEW = {"one hour": "稲妻の奴はバネを使っている。", "spring": "いけー！ピアノ打ちだ！"}
FIRST_PICTURE = "名人の絵：黄色い上着の笑顔の若者 image."
SECOND_PICTURE = "名人の絵：炎を背にしたスーツの男 image."

# How long a key is held, and the pause after it, as xdotool types: Qt takes a release and a
# press stamped in the same millisecond for the keyboard's auto-repeat.
HOLD = 0.012
# Between keys of one step, as a quick hand leaves them.
BETWEEN_KEYS = 0.08


# ---------------------------------------------------------------- what Orca said


def is_echo(utterance):
    return utterance.endswith(" ")


class Speech:
    """What Orca has said so far, read from its debug log as it grows."""

    def __init__(self, path):
        self.file = open(path, encoding="utf-8", errors="replace")
        self.pending = ""
        self.said = []
        self.echo_follows = False
        self.mnemonic = None

    def close(self):
        self.file.close()

    def poll(self):
        self.pending += self.file.read()
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            # Orca 48 and Orca 51 log these before a key echo, which they no longer end in a
            # blank.
            if "DEFAULT: Presenting keyboard event" in line or ECHO_51.search(line):
                self.echo_follows = True
            # Orca 51 says a button's key after it, apart ("OK button", "Enter"): like an
            # echo, it is shown and not compared.
            mnemonic = MNEMONIC.search(line)
            if mnemonic:
                self.mnemonic = mnemonic.group(1)
            found = SPEECH.search(line)
            if found:
                utterance = found.group(1)
                if utterance == self.mnemonic:
                    self.echo_follows = True
                    self.mnemonic = None
                if self.echo_follows and not is_echo(utterance):
                    utterance += " "
                self.echo_follows = False
                self.said.append(utterance)


def bare(utterance):
    """An utterance without the full stop that Orca 43 puts after each and Orca 48 only after
    some: it marks a pause, not a word."""
    return utterance[:-1] if utterance.endswith(".") else utterance


def readings(expected):
    """Each way of saying the expected utterances, as one text: an item may be a set of
    alternatives. Utterances are compared as one text because Orca 48 joins some that Orca 43
    says apart (a picture's name and its description)."""
    choices = [sorted(e) if isinstance(e, (set, frozenset)) else [e] for e in expected]
    for chosen in itertools.product(*choices):
        yield [bare(c) for c in chosen]


def heard_in_order(expected, spoken):
    text = " ".join(bare(u) for u in spoken)
    for pieces in readings(expected):
        at = 0
        for piece in pieces:
            at = text.find(piece, at)
            if at < 0:
                break
            at += len(piece)
        else:
            return True
    return False


def heard_exactly(expected, spoken, passing=None):
    """What was said is the expected utterances. `passing` is (through, again): what may be
    said of the focus passing through on its way, after a part of the expected utterances or
    before them, which are then said again as `again` has them."""
    text = " ".join(bare(u) for u in spoken)
    if any(text == " ".join(pieces) for pieces in readings(expected)):
        return True
    if not passing:
        return False
    through, again = passing
    return any(
        text == " ".join(before[:cut] + via + after)
        for before in readings(expected)
        for cut in range(len(before) + 1)
        for via in readings(through)
        for after in readings(again)
    )


def shown(said):
    return " / ".join(f"[{u.strip()}]" if is_echo(u) else u for u in said) or "(nothing)"


def wanted(expected):
    return " / ".join(
        "|".join(sorted(e)) if isinstance(e, (set, frozenset)) else e for e in expected
    ) or "(nothing)"


# ---------------------------------------------------------------- the session


class ScreenReader:
    """Orca listening on its own display, in its own session; the keyboard of that display."""

    def __init__(self, desktop, launcher, session, orca, speech, version):
        self.desktop = desktop
        self.launcher = launcher
        self.session = session
        self.orca = orca
        self.speech = speech
        self.version = version
        # (step or game, what was said or None for a game's heading), across the module.
        self.transcript = []
        # Where the session's logs go when the module is done.
        self.kept = None

    def orca_state(self):
        if self.orca.running():
            return ""
        out = self.session.log("orca")
        try:
            tail = "\n".join(out.read_text(errors="replace").splitlines()[-20:])
        except OSError:
            tail = ""
        return (
            f"\nOrca stopped (status {self.orca.returncode}: a fault of the screen reader or "
            f"its session); its output ends:\n{tail}"
        )

    def type_key(self, name):
        """A key, or modifiers and a key (alt+F4), pressed and released as a hand does. Each
        goes by the keycode that has it unshifted, alone: where the keymap gives F keys an
        Alt level too (xkeyboard-config 2.48), a tool typing by keysym may hold Alt with them."""
        *modifiers, key = name.split("+")
        held = [{"alt": "Alt_L", "ctrl": "Control_L", "shift": "Shift_L"}[m] for m in modifiers]
        for modifier in held:
            self.desktop.key(True, modifier)
        self.desktop.key(True, key)
        time.sleep(HOLD)
        self.desktop.key(False, key)
        for modifier in reversed(held):
            self.desktop.key(False, modifier)
        time.sleep(HOLD)

    def keys(self, *names):
        """Presses keys on whatever window has the focus, as a user would."""

        def press():
            for name in names:
                self.type_key(name)
                time.sleep(BETWEEN_KEYS)

        return press

    def wait_quiet(self, settle=1.2, timeout=15.0):
        """Waits, within bounds, for Orca to have said nothing for `settle` seconds: what a
        game before left it saying is not heard in the next one."""
        self.speech.poll()
        end = time.monotonic() + timeout
        quiet_since, count = time.monotonic(), len(self.speech.said)
        while time.monotonic() - quiet_since < settle and time.monotonic() < end:
            time.sleep(0.05)
            self.speech.poll()
            if len(self.speech.said) != count:
                quiet_since, count = time.monotonic(), len(self.speech.said)

    def step(self, name, action, expected, settle=1.2, timeout=20, passing=None, fallback=None):
        """Runs the action, then waits until the expected utterances have been heard in order
        and nothing more is said for `settle` seconds; what was said must be exactly that (or
        that with `passing`, see heard_exactly). Otherwise `fallback`, if given, gets what was
        said and gives the step's utterances or None. Returns what was said, echoes left out."""
        speech = self.speech
        speech.poll()
        start = len(speech.said)
        action()
        end = time.monotonic() + timeout
        while True:
            speech.poll()
            spoken = [u for u in speech.said[start:] if not is_echo(u)]
            if heard_in_order(expected, spoken) or time.monotonic() > end:
                break
            time.sleep(0.05)
        quiet_since, count = time.monotonic(), len(speech.said)
        while time.monotonic() - quiet_since < settle and time.monotonic() < end + settle:
            time.sleep(0.05)
            speech.poll()
            if len(speech.said) != count:
                quiet_since, count = time.monotonic(), len(speech.said)
        said = speech.said[start:]
        spoken = [u for u in said if not is_echo(u)]
        self.transcript.append((name, said))
        if heard_exactly(expected, spoken, passing):
            print(f"PASS: {name}: {shown(said)}")
            return spoken
        if fallback:
            print(f"NOTE: {name}: Orca said {shown(said)}")
            spoken = fallback(spoken)
            if spoken is not None:
                return spoken
        pytest.fail(
            f"{name}: Orca said {shown(said)}; expected {wanted(expected)}{self.orca_state()}",
            pytrace=False,
        )

    def game_begins(self, title):
        print(f"--- {title}")
        self.transcript.append((title, None))

    def transcript_text(self, entries=None):
        lines = ["--- what Orca spoke, step by step ([key echoes] in brackets)"]
        for name, said in self.transcript if entries is None else entries:
            if said is None:
                lines.append(f"({name})")
                continue
            lines.append(f"{name}:")
            for utterance in said:
                lines.append(f"    [{utterance.strip()}]" if is_echo(utterance) else f"    {utterance}")
        lines.append("--- end of what Orca spoke")
        return "\n".join(lines) + "\n"


def orca_version():
    try:
        out = subprocess.run(["orca", "--version"], capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        return "(its version did not come)"
    first = (out.stdout.strip().splitlines() or ["?"])[0]
    return re.sub(r"^[Oo]rca (version )?", "", first).split(",")[0]


def start_private_display(folder):
    problems = []
    # Once in many starts openbox finds no display on a fresh Xvfb; a second pair then starts.
    for attempt in (1, 2):
        attempt_folder = folder / f"attempt{attempt}"
        attempt_folder.mkdir()
        try:
            return start_display(attempt_folder)
        except RuntimeError as problem:
            problems.append(f"{problem} (logs in {attempt_folder})")
    pytest.fail("no display for the screen reader: " + "; ".join(problems))


def start_speech(session):
    """speech-dispatcher with espeak-ng, into ALSA's null device: no sound card is needed."""
    home = session.home
    (home / ".asoundrc").write_text("pcm.!default { type null }\nctl.!default { type null }\n")
    config = home / ".config" / "speech-dispatcher"
    config.mkdir(parents=True, exist_ok=True)
    (config / "speechd.conf").write_text(
        'AudioOutputMethod "alsa"\n'
        'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
        "DefaultModule espeak-ng\n"
    )
    session.launcher.give(home / ".asoundrc", home / ".config")
    session.start_program("speech-dispatcher", ["speech-dispatcher", "--run-single", "--timeout", "0"])
    socket = session.runtime / "speech-dispatcher" / "speechd.sock"
    poll(socket.is_socket, 10, "speech-dispatcher did not start", logs=[session.log("speech-dispatcher")])
    status, out = session.launcher.run(["spd-say", "--wait", "speech check"], session.env, 20)
    session.log("spd-say").write_text(out)
    if status != 0:
        raise SessionError(
            "speech-dispatcher could not speak through espeak-ng",
            [session.log("spd-say"), session.log("speech-dispatcher")],
        )


def start_orca(session):
    """Orca with its debug log written a line at a time; (its Child, the log's path) once it
    listens and speaks."""
    wrapper = session.folder / ORCA_WRAPPER.name
    shutil.copyfile(ORCA_WRAPPER, wrapper)
    os.chmod(wrapper, 0o644)
    log = session.folder / "orca-debug.log"
    orca = session.start_program(
        "orca",
        ["/usr/bin/python3", str(wrapper), f"--debug-file={log}"],
        cwd=str(session.folder),
    )

    def ready():
        if not orca.running():
            raise SessionError(
                f"Orca stopped as it started (status {orca.returncode})", [session.log("orca")]
            )
        try:
            text = log.read_text(errors="replace")
        except FileNotFoundError:
            return False
        return ORCA_LISTENS.search(text) is not None and ORCA_ON in text

    poll(ready, 60, "Orca did not start", logs=[session.log("orca"), log])
    if "SPEECH DISPATCHER: Speaking" not in log.read_text(errors="replace"):
        raise SessionError("Orca does not speak through speech-dispatcher", [log])
    return orca, log


@pytest.fixture(scope="module")
def screen_reader(tmp_path_factory):
    """Orca listening on a display of its own, in a session of its own, in a process
    namespace of its own as the unprivileged player. Its logs are kept in the module's
    folder under pytest's."""
    require(PROGRAMS, ["pyatspi"], "the screen-reader test")
    kept = tmp_path_factory.mktemp("screen_reader")
    launcher = PlayerNamespace()
    display_processes = []
    desktop = None
    session = None
    reader = None
    folder = None
    try:
        try:
            launcher.start()
        except SessionError as problem:
            pytest.fail(f"the screen-reader session could not start: {problem}", pytrace=False)
        if not launcher.namespaced:
            print(
                f"NOTE: no process namespace can be made here ({launcher.reason}); running "
                "beside the machine's processes"
            )
            others = launcher.others_named("orca")
            if others:
                pytest.skip(
                    f"screen reader: Orca already runs for user {launcher.uid} (pid "
                    f"{', '.join(map(str, others))}); this test never disturbs a running "
                    "screen reader"
                )
        # The player may not be able to read pytest's folders (under /tmp/pytest-of-root),
        # so the session lives in a folder of its own.
        folder = launcher.make_folder("screen-reader-")
        display_folder = kept / "display"
        display_folder.mkdir()
        desktop, display_processes = start_private_display(display_folder)
        session = Session(folder, launcher, desktop.name)
        try:
            session.start(screen_reader=True)
            start_speech(session)
            orca, log = start_orca(session)
        except SessionError as problem:
            pytest.fail(
                "the screen-reader session could not start (the game was not run): "
                + problem.report(),
                pytrace=False,
            )
        reader = ScreenReader(desktop, launcher, session, orca, Speech(log), orca_version())
        reader.kept = kept
        reader.speech.poll()
        print(f"Orca {reader.version} listens on {desktop.name}, {launcher.isolation}")
        yield reader
    finally:
        if reader is not None:
            # Orca first, so that it does not report the rest going away. It only handles
            # signals when an event wakes it, so it is killed; its log is complete, being
            # written a line at a time.
            reader.orca.kill()
            reader.speech.close()
            text = reader.transcript_text()
            (kept / "transcript.txt").write_text(text)
            target = os.environ.get("SCREEN_READER_TRANSCRIPT")
            if target:
                Path(target).write_text(text)
        if session is not None:
            session.stop()
        launcher.close()
        if desktop is not None:
            desktop.close()
        if display_processes:
            stop_processes(display_processes)
        if folder is not None:
            for log in sorted(folder.glob("*.log")):
                shutil.copy2(log, kept / log.name)
            for out in sorted(folder.glob("game-*/game.out")):
                shutil.copy2(out, kept / f"{out.parent.name}.out")
            shutil.rmtree(folder, ignore_errors=True)


# ---------------------------------------------------------------- the game


class PlayerGame:
    """The game, from a folder of the player's own, run by the player in Orca's namespace."""

    def __init__(self, reader, folder, source):
        self.reader = reader
        self.folder = Path(folder)
        self.folder.mkdir()
        copy_executable(source, self.folder / "yubisokukei")
        self.reader.launcher.give(self.folder)
        self.record_path = self.folder / "kiroku.dat"
        self.child = None
        self.env = dict(reader.session.env, QT_QPA_PLATFORM="xcb")

    def start(self):
        with open(self.folder / "game.out", "wb") as out:
            self.child = self.reader.launcher.popen(
                ["./yubisokukei"], self.env, cwd=str(self.folder), stdout=out, stderr=subprocess.STDOUT
            )

    def running(self):
        return self.child is not None and self.child.running()

    def stop(self):
        if self.child is not None:
            self.child.kill()

    def write_record(self, text):
        self.record_path.write_text(text, encoding="utf-8")
        self.reader.launcher.give(self.record_path)

    def record(self):
        try:
            with open(self.record_path, encoding="utf-8") as f:
                return f.readline().rstrip("\n")
        except FileNotFoundError:
            return None

    def exits(self, name):
        try:
            status = self.child.wait(10)
        except subprocess.TimeoutExpired:
            pytest.fail(f"{name}: the game still runs 10 s later", pytrace=False)
        assert status == 0, f"{name}: the game ended with status {status}"
        print(f"PASS: {name}: the game ended with status {status}")

    def output(self):
        try:
            return (self.folder / "game.out").read_text(errors="replace").strip()
        except FileNotFoundError:
            return ""


@pytest.fixture
def reader_game(request, screen_reader, source):
    """A fresh copy of the game for the player, not started yet; Orca quiet before it."""
    screen_reader.wait_quiet()
    first = len(screen_reader.transcript)
    game = PlayerGame(screen_reader, screen_reader.session.folder / f"game-{request.node.name}", source)
    try:
        yield game
    finally:
        game.stop()
        print(screen_reader.transcript_text(screen_reader.transcript[first:]), end="")
        output = game.output()
        if output:
            print(f"game output:\n{output}")
        print(f"the session's logs are kept in {screen_reader.kept} when the module is done")


# ---------------------------------------------------------------- the walks


def column_of(spoken, view):
    """Which line was drawn: the last utterance that holds one of them."""
    return next(
        column
        for utterance in reversed(spoken)
        for column, text in view.items()
        if text in utterance
    )


def passing_through_button(caption, again):
    """A window opened from a menu: as the menu closes, the focus is back on the main window's
    button for a moment before the new window takes it. Orca 48 puts a window's activation
    before a change of focus when both wait in its queue, so on a busy machine it says the new
    window, then the button it has already left, then the new window again (`again`); Orca 51
    does so at times as well."""
    return [MAIN_WINDOW, f"{caption} {BUTTON}."], again


def walk_to_master_window(r, opened_view, picture, caption):
    r.step("F10 opens ファイル", r.keys("F10"), [menu("ファイル")])
    r.step("Right walks to 表示", r.keys("Right"), [menu("表示")])
    r.step("Left walks back to ファイル", r.keys("Left"), [menu("ファイル")])
    r.step("Right again", r.keys("Right"), [menu("表示")])
    r.step("Down: the check mark", r.keys("Down"), ["最高記録の表示 checked."])
    r.step("Down: 名人の表示", r.keys("Down"), ["名人の表示."])
    opened = [picture, set(opened_view.values())]

    def ask_where_am_i(spoken):
        """When Orca 48 handles the Enter only after the window has opened, it names the
        window, takes the focused picture as known without presenting it, and says it only
        as its name is reported, without the description. The master's speech is then the
        description a player gets by asking Orca where the focus is (Where Am I, KP_Enter)."""
        if not heard_exactly(["名人 frame.", picture], spoken):
            return None
        return r.step(
            "Where Am I: his picture and what he says",
            r.keys("KP_Enter"),
            opened,
            fallback=lambda said: said if heard_in_order(opened, said) else None,
        )

    # A window named again is named by its title alone in Orca 48.
    spoken = r.step(
        "Enter opens the master window: his picture and what he says",
        r.keys("Return"),
        ["名人 frame."] + opened,
        passing=passing_through_button(caption, [{"名人 frame.", "名人"}] + opened),
        fallback=ask_where_am_i,
    )
    return column_of(spoken, opened_view)


def close_master_window(r, caption):
    r.step(
        "Alt+F4 closes the master window; the focus is back on the button",
        r.keys("alt+F4"),
        [MAIN_WINDOW, f"{caption} {BUTTON}."],
    )


def leave_by_menu(r, then):
    r.step("F10 opens ファイル", r.keys("F10"), [menu("ファイル")])
    for item in ["記録の保存.", "記録のクリア.", "終了."]:
        r.step(f"Down: {item.rstrip('.')}", r.keys("Down"), [item])
    then()


# ---------------------------------------------------------------- the games


@pytest.mark.timeout(240)
def test_first_game_with_no_record(screen_reader, reader_game):
    r, game = screen_reader, reader_game
    r.game_begins("a first game: no record yet")
    r.step("the game starts", game.start, [MAIN_WINDOW, f"クリック！ {BUTTON}."])
    r.step(
        "three taps of Space; the second ends with the count",
        r.keys("space", "space", "space"),
        ["alert 終了.", "終了です 連打数 3.", f"OK {BUTTON}."],
    )
    r.step(
        "Enter answers the box; the new best record follows the button",
        r.keys("Return"),
        [MAIN_WINDOW, f"リトライ！ {BUTTON}.", "最高記録更新 3."],
    )
    r.step(
        "Space on リトライ！ clears the counter; the new caption is spoken",
        r.keys("space"),
        [{"クリック！", f"クリック！ {BUTTON}."}],
    )
    r.step(
        "one tap; no new record this time",
        r.keys("space"),
        ["alert 終了.", "終了です 連打数 1.", f"OK {BUTTON}."],
    )
    r.step("Enter answers the box", r.keys("Return"), [MAIN_WINDOW, f"リトライ！ {BUTTON}."])
    walk_to_master_window(r, FIRST_VIEW, FIRST_PICTURE, "リトライ！")
    r.step("Space on his picture below the mark changes nothing", r.keys("space"), [])
    r.step("Enter on his picture below the mark changes nothing", r.keys("Return"), [])
    close_master_window(r, "リトライ！")

    def save():
        box = [
            "alert 最高記録の保存.",
            "最高記録が更新されています。保存しますか？",
            f"はい(Y) {BUTTON}.",
        ]
        r.step(
            "Enter chooses 終了: the save box",
            r.keys("Return"),
            box,
            passing=passing_through_button("リトライ！", box),
        )
        r.type_key("Return")
        game.exits("Enter answers はい")

    leave_by_menu(r, save)
    assert game.record() == "3", f"the saved record is {game.record()!r}, expected '3'"
    assert r.orca.running(), r.orca_state()


@pytest.mark.timeout(240)
def test_second_game_over_the_masters_record(screen_reader, reader_game):
    r, game = screen_reader, reader_game
    r.game_begins("a second game over a record of 16, the master's mark")
    game.write_record("16\n")
    r.step("the game starts", game.start, [MAIN_WINDOW, f"クリック！ {BUTTON}."])
    column = walk_to_master_window(r, SECOND_VIEW, SECOND_PICTURE, "クリック！")
    r.step(
        "Space switches to his first picture and its speech",
        r.keys("space"),
        [FIRST_PICTURE, FIRST_VIEW[column]],
    )
    r.step("Enter switches back", r.keys("Return"), [SECOND_PICTURE, SECOND_VIEW[column]])
    close_master_window(r, "クリック！")

    def leave():
        r.type_key("Return")
        game.exits("Enter chooses 終了 and, with nothing to save, the game ends at once")

    leave_by_menu(r, leave)
    assert r.orca.running(), r.orca_state()
