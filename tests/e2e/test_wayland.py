"""The game on a Wayland desktop: a real compositor (weston, GNOME's mutter or KDE's KWin)
runs nested in a window of the test's own Xvfb, with its XWayland beside it, and the game
starts with a Wayland session's environment. Pointer and keys go through the compositor's
window, as a player's would; the game's windows are looked up on the compositor's X display.

Each compositor is a case, started once for its tests (`-k weston`). mutter and KWin are
large installs: they run with DESKTOPS_TEST=1 and are skipped otherwise. Screenshots with
both windows and with the end box stay in the current folder as
e2e-wayland-<compositor>.png and e2e-wayland-<compositor>-box.png.

    /usr/bin/python3 -m pytest tests/e2e/test_wayland.py --game build/yubisokukei
"""

import os
import time
from pathlib import Path

import pytest

from conftest import (
    CLIENT_HEIGHT,
    END_TITLE,
    GREAT_TITLE,
    MAIN_TITLE,
    MASTER_TITLE,
    SAVE_TITLE,
    Game,
    failed,
    wait_for,
)
from desktop_sessions import (
    NESTED_PACKAGES,
    NestedCompositor,
    SessionError,
    installed_packages_missing,
    mutter_nested_missing,
)


# _MOTIF_WM_HINTS: the functions and decorations that stand for minimize and maximize.
MWM_FUNC_MINIMIZE_MAXIMIZE = 0x08 | 0x10
MWM_DECOR_MINIMIZE_MAXIMIZE = 0x20 | 0x40


def large(compositor):
    return pytest.param(
        compositor,
        marks=pytest.mark.skipif(
            os.environ.get("DESKTOPS_TEST") != "1",
            reason=f"desktop {compositor} runs only with DESKTOPS_TEST=1 (it is a large install)",
        ),
    )


COMPOSITORS = ["weston", large("mutter"), large("kwin")]


@pytest.fixture(scope="module")
def compositor(request, tmp_path_factory):
    """The case's compositor nested in its own Xvfb, with its XWayland."""
    kind = request.param
    # Installing is tools/install-deps.sh's work (with DESKTOPS_TEST=1 for mutter and KWin):
    # an install inside the test would count against its time limit.
    missing = installed_packages_missing(NESTED_PACKAGES[kind])
    if missing:
        pytest.fail(f"{' '.join(missing)} not installed; run DESKTOPS_TEST=1 tools/install-deps.sh")
    if kind == "mutter":
        reason = mutter_nested_missing()
        if reason:
            pytest.skip(f"mutter cannot run nested: {reason}")
    nested = NestedCompositor(kind, tmp_path_factory.mktemp(f"nested-{kind}-"))
    try:
        nested.start()
    except SessionError as problem:
        pytest.fail(f"{kind} did not come up: {problem}")
    print(f"{kind} on {nested.outer.name}: Wayland socket {nested.socket}, XWayland "
          f"{nested.xwayland}, its window at {nested.origin}")
    try:
        yield nested
    finally:
        nested.stop()


@pytest.fixture
def start_game(request, compositor, source, tmp_path):
    """Starts the game with the session's environment and waits for its main window on the
    compositor's XWayland. Games still running at the end are killed."""
    games = []

    def start():
        game = Game(compositor.lookup, tmp_path / f"game{len(games) + 1}", source)
        game.env = compositor.game_env(game.env)
        games.append(game)
        try:
            game.start()
        except pytest.fail.Exception:
            print(f"{compositor.kind}'s output:\n{compositor.log_tail(20)}")
            raise
        return game

    try:
        yield start
    finally:
        for game in games:
            game.kill()
        if failed(request):
            shot = tmp_path / "screen.png"
            if compositor.screen is not None and compositor.screen.screenshot(shot):
                print(f"work folder kept: {tmp_path} (screenshot {shot.name})")
            for game in games:
                if game.output():
                    print(f"{game.folder.name} output:\n{game.output()}")


# ---------------------------------------------------------------- what a desktop offers


def title_bar_problems(compositor, window, name):
    """What is wrong with the window's title bar: it must offer no minimize or maximize
    and keep its size. On KWin every window has a minimize button: no window can refuse it
    there."""
    lookup = compositor.lookup
    problems = []
    motif = lookup.motif_hints(window)
    if motif is None or len(motif) < 3:
        problems.append(f"{name}: its hints allow minimize or maximize (_MOTIF_WM_HINTS {motif})")
    elif motif[1] & MWM_FUNC_MINIMIZE_MAXIMIZE or motif[2] & MWM_DECOR_MINIMIZE_MAXIMIZE:
        problems.append(
            f"{name}: its hints allow minimize or maximize (_MOTIF_WM_HINTS "
            f"{', '.join(hex(v) for v in motif)})"
        )
    minimum, maximum = lookup.size_hints(window)
    if minimum is None or minimum != maximum:
        problems.append(f"{name}: its size hints do not fix it (min {minimum}, max {maximum})")
    # What the window manager itself offers (mutter's and KWin's say; weston's do not).
    actions = lookup.allowed_actions(window)
    if not actions:
        print(f"{name}: the window manager lists no allowed actions")
    elif any("MAXIMIZE" in a or "RESIZE" in a for a in actions):
        problems.append(f"{name}: the window manager offers maximize or resize: {actions}")
    elif any("MINIMIZE" in a for a in actions) and compositor.kind != "kwin":
        problems.append(f"{name}: the window manager offers minimize: {actions}")
    else:
        print(f"{name}: the window manager offers {actions}")
    title = lookup.net_wm_name(window)
    if title != name:
        problems.append(f"{name}: the window's title (_NET_WM_NAME) is {title!r}")
    return problems


# ---------------------------------------------------------------- a player's hands


def settle(compositor, window, timeout=5.0):
    """The window's geometry once it stands still (or after `timeout` seconds, as it is)."""
    lookup = compositor.lookup
    deadline = time.monotonic() + timeout
    before = lookup.geometry(window)
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = lookup.geometry(window)
        if now == before:
            return now
        before = now
    return before


def click_in(compositor, window, x, y, times=1, timeout=5.0):
    """Clicks `times` times at (x, y) in the window's client area, once it stands still."""
    wx, wy, _, _ = settle(compositor, window, timeout)
    compositor.point_at(wx + x, wy + y)
    compositor.click(times)


def take_focus(compositor, window, what, timeout=3.0):
    """Waits for the window to hold the focus, clicking into it (at its top-left corner,
    on nothing that reacts) about once a second if it does not get it by itself."""
    lookup = compositor.lookup
    deadline = time.monotonic() + timeout
    turn = 0
    while lookup.active_window() != window.id:
        if time.monotonic() >= deadline:
            pytest.fail(f"{what} never got the keyboard focus")
        if turn % 10 == 5:
            click_in(compositor, window, 2, 2, 1, max(0.0, deadline - time.monotonic()))
        turn += 1
        time.sleep(0.1)


def screenshot(compositor, name):
    path = Path.cwd() / name
    if compositor.screen.screenshot(path):
        print(f"screenshot: {path}")


def answer(compositor, game, title, key, problems, shot=None):
    """Answers the box titled `title` with `key`, once its title bar is checked (what is
    wrong goes to `problems`); a screenshot with the box goes to `shot` if given."""
    box = game.wait_window(title, 10)
    problems += title_bar_problems(compositor, box, title)
    take_focus(compositor, box, f"the box {title!r}")
    if shot:
        screenshot(compositor, shot)
    compositor.keys(key)
    wait_for(
        lambda: not compositor.lookup.viewable(box), 5, f"the box {title!r} to close after {key}"
    )


# ---------------------------------------------------------------- the cases


@pytest.mark.timeout(120)
@pytest.mark.parametrize("compositor", COMPOSITORS, indirect=True)
def test_main_window_title_bar(compositor, start_game):
    game = start_game()
    problems = title_bar_problems(compositor, game.main_window, MAIN_TITLE)
    assert not problems, "\n".join(problems)


@pytest.mark.timeout(120)
@pytest.mark.parametrize("compositor", COMPOSITORS, indirect=True)
def test_main_window_keeps_its_size(compositor, start_game):
    """A player tries to stretch the window: a double click on its title bar, then a drag
    from its lower right corner."""
    game = start_game()
    window = game.main_window
    lookup = compositor.lookup
    x, y, width, height = lookup.geometry(window)
    before = (width, height)
    # A third of the way along: between the icon and the buttons on every desktop here.
    compositor.point_at(x + width * 3 // 10, y - 10)
    compositor.click(2, delay=0.08)
    time.sleep(1.5)
    x, y, width, height = lookup.geometry(window)
    compositor.point_at(x + width, y + height)
    compositor.screen.button(True)
    time.sleep(0.3)
    compositor.move(x + width + 80, y + height + 80)
    time.sleep(0.3)
    compositor.move(x + width + 150, y + height + 120)
    time.sleep(0.3)
    compositor.screen.button(False)
    time.sleep(1)
    _, _, width, height = settle(compositor, window)
    assert (width, height) == before, (
        f"{MAIN_TITLE}: a double click on the title or a drag on the corner made it "
        f"{width} x {height}, not {before[0]} x {before[1]}"
    )


@pytest.mark.timeout(120)
@pytest.mark.parametrize("compositor", COMPOSITORS, indirect=True)
def test_three_taps_the_master_and_leaving_with_a_save(compositor, start_game):
    game = start_game()
    main = game.main_window
    kind = compositor.kind
    problems = []
    _, _, _, height = compositor.lookup.geometry(main)
    menu_bar = height - CLIENT_HEIGHT
    # The button's centre sits 52 px into the client area, 56 px from its left.
    click_in(compositor, main, 56, menu_bar + 52, 3)
    answer(compositor, game, END_TITLE, "Return", problems, f"e2e-wayland-{kind}-box.png")
    deadline = time.monotonic() + 1
    while time.monotonic() < deadline:
        assert not game.windows(GREAT_TITLE), f"a box {GREAT_TITLE!r} appeared for 3 taps"
        time.sleep(0.1)

    take_focus(compositor, main, "the main window")
    compositor.keys("F10", "Right", "Down", "Down", "Return")
    master = game.wait_window(MASTER_TITLE, 10)
    problems += title_bar_problems(compositor, master, MASTER_TITLE)
    # The picture the master shows comes up with the window; let it paint.
    time.sleep(1)
    screenshot(compositor, f"e2e-wayland-{kind}.png")

    take_focus(compositor, main, "the main window")
    # Up from the menu bar reaches the ファイル menu's last item, 終了.
    compositor.keys("F10", "Up", "Return")
    answer(compositor, game, SAVE_TITLE, "Return", problems)
    status = game.wait_exit(10)
    assert status == 0, f"the game exited with status {status}\n{game.output()}"
    assert game.record() == "3", f"kiroku.dat holds {game.record()!r}, expected '3'"
    assert not problems, "\n".join(problems)
