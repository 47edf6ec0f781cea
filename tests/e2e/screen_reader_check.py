"""Plays the game from the keyboard alone while Orca runs, and checks what Orca speaks.

Orca's debug log records each utterance on a line with "SPEECH OUTPUT". Each step presses
keys, waits for the utterances it expects and then a moment more for any others, and
compares what was said with what was expected, in order. Key echoes (Orca saying the name
of a key as it is pressed: Orca 43 ends them in a blank, Orca 48 and 51 log that they
present a key before them) and the key Orca 51 says after a button are shown but not
compared. The first step that goes wrong ends the run.

Usage: screen_reader_check.py <Orca's debug log> <folder holding a copy of the game>"""

import itertools
import os
import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

log_path, game_dir = sys.argv[1:3]

SPEECH = re.compile(r" - SPEECH OUTPUT: '(.*)'(?: voice=\S+)?\s*\{")
ECHO_51 = re.compile(r"TYPING ECHO PRESENTER: Echoing .* keyboard event: True")
MNEMONIC = re.compile(r"SPEECH GENERATOR: _generate_keyboard_mnemonic: \[([^,\]]+), \{")
MAIN_TITLE = "指速計"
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

transcript = []


class Failed(Exception):
    pass


class Speech:
    """What Orca has said so far, read from its debug log as it grows."""

    def __init__(self, path):
        self.file = open(path, encoding="utf-8", errors="replace")
        self.pending = ""
        self.said = []
        self.echo_follows = False
        self.mnemonic = None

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


def is_echo(utterance):
    return utterance.endswith(" ")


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
    return any(text == " ".join(before[:cut] + via + after)
               for before in readings(expected) for cut in range(len(before) + 1)
               for via in readings(through) for after in readings(again))


class Game:
    def __init__(self, folder):
        self.folder = folder
        self.process = None

    def start(self):
        self.process = subprocess.Popen(["./yubisokukei"], cwd=self.folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.kill()
            self.process.wait()

    def record(self):
        try:
            with open(os.path.join(self.folder, "kiroku.dat"), encoding="utf-8") as f:
                return f.readline().rstrip("\n")
        except FileNotFoundError:
            return None


speech = Speech(log_path)
game = Game(game_dir)


def keycode(name):
    """An F key's keycode, which xdotool presses alone: by its name, xdotool 3.20160805 holds
    Alt with it where the keymap gives F keys an Alt level (xkeyboard-config 2.48). Other
    names are kept."""
    if not re.fullmatch(r"F\d+", name):
        return name
    table = subprocess.run(["xmodmap", "-pke"], capture_output=True, text=True).stdout
    for line in table.splitlines():
        fields = line.split()
        if len(fields) > 3 and fields[3] == name:
            return fields[1]
    return name


def keys(*names):
    """Presses keys on whatever window has the focus, as a user would."""
    def press():
        for name in names:
            subprocess.run(["xdotool", "key", keycode(name)], check=True)
            time.sleep(0.08)
    return press


def step(name, action, expected, settle=1.2, timeout=20, passing=None, fallback=None):
    """Runs the action, then waits until the expected utterances have been heard in order
    and nothing more is said for `settle` seconds; what was said must be exactly that (or
    that with `passing`, see heard_exactly). Otherwise `fallback`, if given, gets what was
    said and gives the step's utterances or None."""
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
    transcript.append((name, said))
    shown = " / ".join(f"[{u.strip()}]" if is_echo(u) else u for u in said) or "(nothing)"
    ok = heard_exactly(expected, spoken, passing)
    if ok:
        print(f"PASS: {name}: {shown}")
        return spoken
    if fallback:
        print(f"NOTE: {name}: Orca said {shown}")
        spoken = fallback(spoken)
        if spoken is not None:
            return spoken
    wanted = " / ".join("|".join(sorted(e)) if isinstance(e, (set, frozenset)) else e
                        for e in expected) or "(nothing)"
    print(f"FAIL: {name}: Orca said {shown}; expected {wanted}")
    raise Failed


def game_exits(name):
    end = time.monotonic() + 10
    while game.running() and time.monotonic() < end:
        time.sleep(0.1)
    if game.running():
        print(f"FAIL: {name}: the game still runs 10 s later")
        raise Failed
    status = game.process.returncode
    print(("PASS" if status == 0 else "FAIL") + f": {name}: the game ended with status {status}")
    if status != 0:
        raise Failed


def column_of(spoken, view):
    """Which line was drawn: the last utterance that holds one of them."""
    return next(column for utterance in reversed(spoken)
                for column, text in view.items() if text in utterance)


def passing_through_button(caption, again):
    """A window opened from a menu: as the menu closes, the focus is back on the main window's
    button for a moment before the new window takes it. Orca 48 puts a window's activation
    before a change of focus when both wait in its queue, so on a busy machine it says the new
    window, then the button it has already left, then the new window again (`again`)."""
    return [MAIN_WINDOW, f"{caption} {BUTTON}."], again


def walk_to_master_window(opened_view, picture, caption):
    step("F10 opens ファイル", keys("F10"), [menu("ファイル")])
    step("Right walks to 表示", keys("Right"), [menu("表示")])
    step("Left walks back to ファイル", keys("Left"), [menu("ファイル")])
    step("Right again", keys("Right"), [menu("表示")])
    step("Down: the check mark", keys("Down"), ["最高記録の表示 checked."])
    step("Down: 名人の表示", keys("Down"), ["名人の表示."])
    opened = [picture, set(opened_view.values())]

    def ask_where_am_i(spoken):
        """When Orca 48 handles the Enter only after the window has opened, it names the
        window, takes the focused picture as known without presenting it, and says it only
        as its name is reported, without the description. The master's speech is then the
        description a player gets by asking Orca where the focus is (Where Am I, KP_Enter)."""
        if not heard_exactly(["名人 frame.", picture], spoken):
            return None
        return step("Where Am I: his picture and what he says", keys("KP_Enter"),
                    opened, fallback=lambda said: said if heard_in_order(opened, said) else None)

    # A window named again is named by its title alone in Orca 48.
    spoken = step("Enter opens the master window: his picture and what he says",
                  keys("Return"), ["名人 frame."] + opened,
                  passing=passing_through_button(caption, [{"名人 frame.", "名人"}] + opened),
                  fallback=ask_where_am_i)
    return column_of(spoken, opened_view)


def close_master_window(caption):
    step("Alt+F4 closes the master window; the focus is back on the button",
         keys("alt+F4"), [MAIN_WINDOW, f"{caption} {BUTTON}."])


def leave_by_menu(then):
    step("F10 opens ファイル", keys("F10"), [menu("ファイル")])
    for item in ["記録の保存.", "記録のクリア.", "終了."]:
        step(f"Down: {item.rstrip('.')}", keys("Down"), [item])
    then()


def game_begins(title):
    print(f"--- {title}")
    transcript.append((title, None))


def first_run():
    game_begins("a first game: no record yet")
    step("the game starts", game.start, [MAIN_WINDOW, f"クリック！ {BUTTON}."])
    step("three taps of Space; the second ends with the count",
         keys("space", "space", "space"),
         ["alert 終了.", "終了です 連打数 3.", f"OK {BUTTON}."])
    step("Enter answers the box; the new best record follows the button",
         keys("Return"), [MAIN_WINDOW, f"リトライ！ {BUTTON}.", "最高記録更新 3."])
    step("Space on リトライ！ clears the counter; the new caption is spoken",
         keys("space"), [{"クリック！", f"クリック！ {BUTTON}."}])
    step("one tap; no new record this time", keys("space"),
         ["alert 終了.", "終了です 連打数 1.", f"OK {BUTTON}."])
    step("Enter answers the box", keys("Return"),
         [MAIN_WINDOW, f"リトライ！ {BUTTON}."])
    walk_to_master_window(FIRST_VIEW, FIRST_PICTURE, "リトライ！")
    step("Space on his picture below the mark changes nothing", keys("space"), [])
    step("Enter on his picture below the mark changes nothing", keys("Return"), [])
    close_master_window("リトライ！")

    def save():
        box = ["alert 最高記録の保存.", "最高記録が更新されています。保存しますか？",
               f"はい(Y) {BUTTON}."]
        step("Enter chooses 終了: the save box", keys("Return"), box,
             passing=passing_through_button("リトライ！", box))
        subprocess.run(["xdotool", "key", "Return"], check=True)
        game_exits("Enter answers はい")
    leave_by_menu(save)
    record = game.record()
    print(("PASS" if record == "3" else "FAIL") + f": the saved record is {record!r}, expected '3'")
    if record != "3":
        raise Failed


def second_run():
    game_begins("a second game over a record of 16, the master's mark")
    with open(os.path.join(game_dir, "kiroku.dat"), "w", encoding="utf-8") as f:
        f.write("16\n")
    step("the game starts", game.start, [MAIN_WINDOW, f"クリック！ {BUTTON}."])
    column = walk_to_master_window(SECOND_VIEW, SECOND_PICTURE, "クリック！")
    step("Space switches to his first picture and its speech", keys("space"),
         [FIRST_PICTURE, FIRST_VIEW[column]])
    step("Enter switches back", keys("Return"), [SECOND_PICTURE, SECOND_VIEW[column]])
    close_master_window("クリック！")

    def leave():
        subprocess.run(["xdotool", "key", "Return"], check=True)
        game_exits("Enter chooses 終了 and, with nothing to save, the game ends at once")
    leave_by_menu(leave)


def main():
    speech.poll()
    try:
        first_run()
        second_run()
        status = 0
    except Failed:
        status = 1
    finally:
        game.stop()
    print("--- what Orca spoke, step by step ([key echoes] in brackets)")
    for name, said in transcript:
        if said is None:
            print(f"({name})")
            continue
        print(f"{name}:")
        for utterance in said:
            print(f"    [{utterance.strip()}]" if is_echo(utterance) else f"    {utterance}")
    print("--- end of what Orca spoke")
    return status


sys.exit(main())
