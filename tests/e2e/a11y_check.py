"""Plays the running game through the desktop accessibility interface (AT-SPI), as a
screen reader user would, and checks what each control tells such a user."""

import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

failures = 0


def check(ok, what):
    global failures
    print(("PASS: " if ok else "FAIL: ") + what)
    if not ok:
        failures += 1


# Roles are compared as AT-SPI's constants: their names change between releases (a push
# button is "button" in Debian 13's AT-SPI, "push button" in 12's).
def role(o):
    return o.getRole()


def descendants(o):
    for i in range(o.childCount):
        c = o.getChildAtIndex(i)
        if c is None:
            continue
        yield c
        yield from descendants(c)


def wait_for(find, what, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = find()
        if found is not None:
            return found
        time.sleep(0.1)
    check(False, what)
    sys.exit(1)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "yubisokukei":
            return app
    return None


def window(title):
    app = application()
    if app is None:
        return None
    for w in descendants(app):
        if w.name == title and role(w) in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT, pyatspi.ROLE_WINDOW):
            return w
    return None


def find(parent, wanted, name=None, description=None):
    for c in descendants(parent):
        if role(c) != wanted:
            continue
        if name is not None and c.name != name:
            continue
        if description is not None and c.description != description:
            continue
        return c
    return None


def press(o):
    o.queryAction().doAction(0)


def answer(title, prompt, button="OK", meanwhile=None):
    box = wait_for(lambda: window(title), f"a box titled {title} appears")
    # The box's text is its description, which screen readers speak with the box, and a
    # paragraph inside it for reading on.
    check(box.description.startswith(prompt), f"box {title} is described by {prompt!r}: {box.description!r}")
    check(find(box, pyatspi.ROLE_PARAGRAPH, prompt) is not None, f"box {title} reads {prompt!r}")
    if meanwhile:
        meanwhile()
    press(next(c for c in descendants(box) if role(c) == pyatspi.ROLE_PUSH_BUTTON and c.name.startswith(button)))
    wait_for(lambda: None if window(title) else True, f"box {title} goes away")


changes = []


def on_name_change(event):
    changes.append((event.source.description, event.source.name))


def pump(seconds):
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


def pump_until(condition, timeout=5.0):
    """Events arrive over the bus in their own time: wait for them, within bounds."""
    end = time.monotonic() + timeout
    while not condition() and time.monotonic() < end:
        pump(0.1)
    return condition()


pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
# A screen reader is listening before the game starts, as on a desktop where it runs from
# login; the registration travels asynchronously, so let it land first.
pump(0.5)
game = subprocess.Popen([sys.argv[1]], stderr=subprocess.DEVNULL)

main = wait_for(lambda: window("指速計"), "the main window 指速計 is on the accessibility bus")
check(role(main) == pyatspi.ROLE_FRAME, "the main window is a frame")
button = find(main, pyatspi.ROLE_PUSH_BUTTON, "クリック！")
check(button is not None, "the tap button is a push button named クリック！")
count = find(main, pyatspi.ROLE_LABEL, description="連打数")
best = find(main, pyatspi.ROLE_LABEL, description="最高記録")
check(count is not None and count.name == "0", "the count is a label reading 0, described as 連打数")
check(best is not None and best.name == "0", "the best record is a label reading 0, described as 最高記録")
check(find(main, pyatspi.ROLE_LABEL, "最高記録") is not None, "the caption 最高記録 is readable")
check(find(main, pyatspi.ROLE_LABEL, "連打／秒") is not None, "the unit 連打／秒 is readable")
menu_items = [c.name for c in descendants(main) if role(c) == pyatspi.ROLE_MENU_ITEM]
check(menu_items == ["ファイル", "記録の保存", "記録のクリア", "終了", "表示", "最高記録の表示", "名人の表示"],
      f"the menus read in order: {menu_items}")
check(find(main, pyatspi.ROLE_MENU_ITEM, "最高記録の表示").getState().contains(pyatspi.STATE_CHECKED),
      "最高記録の表示 is announced as checked")

for _ in range(3):
    press(button)
pump(0.3)
check(count.name == "3", f"three presses through the accessibility interface count 3 (reads {count.name})")
check(pump_until(lambda: ("連打数", "3") in changes), "the new count is announced as it changes")


def press_tap_button():
    """A press while a box is open must count as a click would: not at all."""
    press(button)
    pump(0.3)


answer("終了", "終了です", meanwhile=press_tap_button)
check(button.name == "リトライ！", "the button is announced as リトライ！ after the end")
check(count.name == "3", f"a press during the end box added no tap (count reads {count.name})")
pump(1.5)
check(window("終了") is None, "a press during the end box started no second measurement")
check(best.name == "3", "the raised best record reads 3")
check(pump_until(lambda: ("最高記録", "3") in changes), "the raised best record is announced")

press(find(main, pyatspi.ROLE_MENU_ITEM, "名人の表示"))
master = wait_for(lambda: window("名人"), "the master window 名人 is on the accessibility bus")
pictures = [c for c in descendants(master) if role(c) == pyatspi.ROLE_IMAGE and c.getState().contains(pyatspi.STATE_SHOWING)]
check(len(pictures) == 1 and pictures[0].name.startswith("名人の絵"),
      f"one picture is shown, with a Japanese name: {[p.name for p in pictures]}")
speech = [c.name for c in descendants(master) if role(c) == pyatspi.ROLE_LABEL and c.name]
check(len(speech) == 2, f"the two speech lines are readable text: {speech}")

press(button)
check(pump_until(lambda: count.name == "0"), "a press on リトライ！ clears the count")
for _ in range(16):
    press(button)
answer("終了", "終了です", meanwhile=press_tap_button)
answer("すごい！", "あなたは稲妻名人と並んだ！", meanwhile=press_tap_button)
check(count.name == "16" and button.name == "リトライ！",
      f"presses during the end and tie boxes changed nothing ({count.name}, {button.name})")
check(pump_until(lambda: best.name == "16"), "the best record rises to 16")

press(find(main, pyatspi.ROLE_MENU_ITEM, "終了"))
answer("最高記録の保存", "最高記録が更新されています。保存しますか？", button="いいえ")
try:
    check(game.wait(timeout=10) == 0, "the game ends with status 0")
except subprocess.TimeoutExpired:
    check(False, "the game still runs after leaving")
    game.kill()
sys.exit(1 if failures else 0)
