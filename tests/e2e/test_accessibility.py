"""What the game tells a screen reader user, read and played through the desktop's
accessibility interface (AT-SPI).

The game runs on the display with a session bus whose accessibility bus is switched on the
way a screen reader switches it on (session_bus.py); this process reads it through pyatspi, as
a screen reader does, and presses its controls through their actions. A listener for name
changes is registered before each game starts, as on a desktop where the screen reader runs
from login.
"""

import time

import pytest

from conftest import END_TITLE, GREAT_TITLE, MAIN_TITLE, MASTER_TITLE, SAVE_TITLE

# The session bus, its accessibility bus and the games on it.
pytest_plugins = ["session_bus"]

TAP = "クリック！"
RETRY = "リトライ！"
MENU_ITEMS = ["ファイル", "記録の保存", "記録のクリア", "終了", "表示", "最高記録の表示", "名人の表示"]
# Taps that tie the master's record.
MASTER_MARK = 16


class Reader:
    """The accessibility bus as a screen reader reads it, through pyatspi."""

    def __init__(self, pyatspi, GLib):
        self.at = pyatspi
        self.GLib = GLib
        # Roles are compared as AT-SPI's constants: their names change between releases (a
        # push button is "button" in Debian 13's AT-SPI, "push button" in 12's).
        self.window_roles = (
            pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT, pyatspi.ROLE_WINDOW
        )

    def pump(self, seconds):
        """Runs the main loop for a while: events arrive through it, and the names pyatspi
        keeps are brought up to date by them."""
        loop = self.GLib.MainLoop()
        self.GLib.timeout_add(int(seconds * 1000), loop.quit)
        loop.run()

    def pump_until(self, condition, timeout=5.0):
        """Events arrive over the bus in their own time: waits for them, within bounds."""
        end = time.monotonic() + timeout
        while not condition() and time.monotonic() < end:
            self.pump(0.1)
        return condition()

    def wait_for(self, find, what, timeout=10.0):
        end = time.monotonic() + timeout
        while True:
            found = find()
            if found is not None:
                return found
            if time.monotonic() >= end:
                pytest.fail(f"timed out after {timeout} s waiting for {what}")
            self.pump(0.1)

    def descendants(self, o):
        for i in range(o.childCount):
            c = o.getChildAtIndex(i)
            if c is None:
                continue
            yield c
            yield from self.descendants(c)

    def application(self, pid):
        for app in self.at.Registry.getDesktop(0):
            if app is None:
                continue
            try:
                if app.name == "yubisokukei" and app.get_process_id() == pid:
                    return app
            except Exception:
                # An application that has just left the bus.
                continue
        return None

    def window(self, pid, title):
        app = self.application(pid)
        if app is None:
            return None
        for w in self.descendants(app):
            if w.name == title and w.getRole() in self.window_roles:
                return w
        return None

    def find(self, parent, role, name=None, description=None):
        for c in self.descendants(parent):
            if c.getRole() != role:
                continue
            if name is not None and c.name != name:
                continue
            if description is not None and c.description != description:
                continue
            return c
        return None

    def press(self, o):
        # Its first action, as a screen reader presses it.
        o.do_action(0)


@pytest.fixture
def reader(accessibility_bus):
    # Only now: libatspi connects to the bus it finds first, and keeps it.
    import pyatspi
    from gi.repository import GLib

    return Reader(pyatspi, GLib)


@pytest.fixture
def name_changes(reader):
    """(description, name) of each accessible whose name changes, from before the game starts."""
    changes = []

    def on_name_change(event):
        changes.append((event.source.description, event.source.name))

    reader.at.Registry.registerEventListener(
        on_name_change, "object:property-change:accessible-name"
    )
    # The registration travels asynchronously: let it land before the game starts.
    reader.pump(0.5)
    try:
        yield changes
    finally:
        reader.at.Registry.deregisterEventListener(
            on_name_change, "object:property-change:accessible-name"
        )


class Played:
    """A running game as its accessible objects show it."""

    def __init__(self, reader, game):
        self.reader = reader
        self.game = game
        at = reader.at
        self.main = reader.wait_for(
            lambda: reader.window(game.pid, MAIN_TITLE),
            f"the main window {MAIN_TITLE} on the accessibility bus",
        )
        self.button = reader.find(self.main, at.ROLE_PUSH_BUTTON, TAP)
        self.count = reader.find(self.main, at.ROLE_LABEL, description="連打数")
        self.best = reader.find(self.main, at.ROLE_LABEL, description="最高記録")

    def window(self, title):
        return self.reader.window(self.game.pid, title)

    def menu_item(self, name):
        return self.reader.find(self.main, self.reader.at.ROLE_MENU_ITEM, name)

    def tap(self, times=1):
        for _ in range(times):
            self.reader.press(self.button)

    def tap_and_see(self):
        """A press while a box is open must count as a click would: not at all."""
        self.tap()
        self.reader.pump(0.3)

    def answer(self, title, prompt, button="OK", meanwhile=None):
        reader, at = self.reader, self.reader.at
        box = reader.wait_for(lambda: self.window(title), f"a box titled {title}")
        # The box's text is its description, which screen readers speak with the box, and a
        # paragraph inside it for reading on.
        assert box.description.startswith(prompt), (
            f"box {title} is described by {box.description!r}, not {prompt!r}"
        )
        assert reader.find(box, at.ROLE_PARAGRAPH, prompt) is not None, (
            f"box {title} has no paragraph reading {prompt!r}"
        )
        if meanwhile:
            meanwhile()
        buttons = [
            c for c in reader.descendants(box)
            if c.getRole() == at.ROLE_PUSH_BUTTON and c.name.startswith(button)
        ]
        assert buttons, f"box {title} has no push button named {button}…"
        reader.press(buttons[0])
        reader.wait_for(lambda: None if self.window(title) else True, f"box {title} to go away")


@pytest.fixture
def played(reader, name_changes, accessible_game):
    return Played(reader, accessible_game)


# ---------------------------------------------------------------- what the main window reads


@pytest.mark.timeout(90)
def test_main_window_is_a_frame(reader, played):
    assert played.main.getRole() == reader.at.ROLE_FRAME


@pytest.mark.timeout(90)
def test_tap_button_is_a_push_button_named_click(played):
    assert played.button is not None, f"no push button named {TAP} in the main window"


LABELS = {
    # (the label's description, its name): the figures are the labels' names, described by
    # what they count.
    "count_reads_0": ("連打数", "0"),
    "best_record_reads_0": ("最高記録", "0"),
    # Captions are named by their text.
    "caption_best_record": (None, "最高記録"),
    "unit_taps_per_second": (None, "連打／秒"),
}


@pytest.mark.timeout(90)
@pytest.mark.parametrize("description, name", LABELS.values(), ids=LABELS.keys())
def test_label_reads(reader, played, description, name):
    at = reader.at
    if description is None:
        assert reader.find(played.main, at.ROLE_LABEL, name) is not None, (
            f"no label reads {name!r}"
        )
    else:
        label = reader.find(played.main, at.ROLE_LABEL, description=description)
        assert label is not None, f"no label described as {description}"
        assert label.name == name, f"the label described as {description} reads {label.name!r}"


@pytest.mark.timeout(90)
def test_menus_read_in_order(reader, played):
    items = [c.name for c in reader.descendants(played.main) if c.getRole() == reader.at.ROLE_MENU_ITEM]
    assert items == MENU_ITEMS


@pytest.mark.timeout(90)
def test_best_record_view_is_announced_as_checked(reader, played):
    item = played.menu_item("最高記録の表示")
    assert item is not None, "no menu item 最高記録の表示"
    assert item.getState().contains(reader.at.STATE_CHECKED)


# ---------------------------------------------------------------- playing through AT-SPI


@pytest.mark.timeout(90)
def test_round_of_three_presses(reader, name_changes, played):
    played.tap(3)
    assert reader.pump_until(lambda: played.count.name == "3"), (
        f"three presses through the accessibility interface count {played.count.name}"
    )
    assert reader.pump_until(lambda: ("連打数", "3") in name_changes), (
        f"the new count was not announced as it changed: {name_changes}"
    )

    played.answer(END_TITLE, "終了です", meanwhile=played.tap_and_see)
    assert played.button.name == RETRY, f"the button is announced as {played.button.name}"
    assert played.count.name == "3", (
        f"a press during the end box added a tap (count reads {played.count.name})"
    )
    # Longer than a second's measurement.
    reader.pump(1.5)
    assert played.window(END_TITLE) is None, "a press during the end box started a second measurement"
    assert played.best.name == "3", f"the raised best record reads {played.best.name}"
    assert reader.pump_until(lambda: ("最高記録", "3") in name_changes), (
        f"the raised best record was not announced: {name_changes}"
    )


@pytest.mark.timeout(90)
def test_master_window_reads(reader, played):
    at = reader.at
    reader.press(played.menu_item("名人の表示"))
    master = reader.wait_for(
        lambda: played.window(MASTER_TITLE), f"the master window {MASTER_TITLE} on the accessibility bus"
    )
    pictures = [
        c for c in reader.descendants(master)
        if c.getRole() == at.ROLE_IMAGE and c.getState().contains(at.STATE_SHOWING)
    ]
    names = [p.name for p in pictures]
    assert len(pictures) == 1 and pictures[0].name.startswith("名人の絵"), (
        f"not one picture shown with a Japanese name: {names}"
    )
    speech = [c.name for c in reader.descendants(master) if c.getRole() == at.ROLE_LABEL and c.name]
    assert len(speech) == 2, f"the two speech lines are not readable text: {speech}"


@pytest.mark.timeout(120)
def test_tie_with_the_master_and_leave_without_saving(reader, played):
    played.tap(3)
    assert reader.pump_until(lambda: played.count.name == "3"), f"the count reads {played.count.name}"
    played.answer(END_TITLE, "終了です")

    played.tap()
    assert reader.pump_until(lambda: played.count.name == "0"), (
        f"a press on {RETRY} did not clear the count (it reads {played.count.name})"
    )
    played.tap(MASTER_MARK)
    played.answer(END_TITLE, "終了です", meanwhile=played.tap_and_see)
    played.answer(GREAT_TITLE, "あなたは稲妻名人と並んだ！", meanwhile=played.tap_and_see)
    assert (played.count.name, played.button.name) == (str(MASTER_MARK), RETRY), (
        "presses during the end and tie boxes changed the count or the button"
    )
    assert reader.pump_until(lambda: played.best.name == str(MASTER_MARK)), (
        f"the best record reads {played.best.name}, not {MASTER_MARK}"
    )

    reader.press(played.menu_item("終了"))
    played.answer(SAVE_TITLE, "最高記録が更新されています。保存しますか？", button="いいえ")
    status = played.game.wait_exit(timeout=10)
    assert status == 0, f"the game ended with status {status}"
    assert played.game.record() is None, (
        f"leaving with いいえ wrote {played.game.record_path.name}: {played.game.record()!r}"
    )
