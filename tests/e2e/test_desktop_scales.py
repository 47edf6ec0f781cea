"""The game as a player starts it on today's Wayland desktops, headless, at the scales laptops
use: each desktop shows it pixel for pixel as Qt draws it at that scale (the game under Xvfb
with QT_SCALE_FACTOR), with a close box and no maximize.

GNOME Shell 48 at 100-200 %, KWin 6 with Plasma's two ways for older programs (kwin_self:
they scale themselves; kwin_system: the desktop enlarges them), weston at 2. Each desktop and
scale is a case (gnome-1.5, kwin_self-1.25, weston-2...), started once for all the tests of
the case: `-k "gnome and 1.5"` reruns one. gnome_master-1.5 opens the master's window at
100 % and then sets 150 %, as a player who changes the scale in the settings. Desktops that
are not installed, or too old for a scale set from the command line (Debian 12 has no gdctl
and no KWin 6), are skipped.

SCALES_PLATFORM names a platform for the game (xcb), to measure a way it does not choose.
Each case's picture of the screen stays in the current folder as e2e-scales-<case>.png.

    /usr/bin/python3 -m pytest tests/e2e/test_desktop_scales.py --game build/yubisokukei
"""

import os
import re
import shutil
from pathlib import Path

import pytest

from conftest import MAIN_TITLE
from desktop_sessions import (
    MASTER_TITLE,
    QtDrawings,
    best_match,
    gnome_missing,
    kwin_missing,
    kwin_version,
    log_tail,
    play_at_scale,
    weston_missing,
)
from gnome_session import seats_without_logind

SCALES = ("1", "1.25", "1.5", "1.75", "2")
CASES = (
    [("gnome", scale) for scale in SCALES]
    # A player who changes the scale with the master's window open.
    + [("gnome_master", "1.5")]
    + [("kwin_self", scale) for scale in SCALES]
    + [("kwin_system", scale) for scale in SCALES]
    + [("weston", "2")]
)
GNOME = ("gnome", "gnome_master")
KWIN = ("kwin_self", "kwin_system")

# Share of a window's pixels, in per cent, that may differ from Qt's own drawing: its last
# row and column where the scale makes its size a fraction of a pixel (half a pixel at 150 %
# for the main window's 113), and a few pixels of text drawn a hair apart.
ALLOWED = 1.5
# A pixel differs when a channel is off by more than this share of the full range, in per
# cent; the master's picture is held to a finer limit, which tells a picture enlarged from
# the small art (6 % of its pixels then differ) from one drawn anew.
LIMIT = 20.0
MASTER_LIMIT = 8.0
# How far from where the desktop says the window is its picture is looked for, in pixels;
# weston moves X11 windows by its own rules.
REACH = 12
WESTON_REACH = 48

# Where KWin 6.7 shows a window whose size is not whole at 150 % (113 logical pixels come to
# 169.5), it drops a column in the middle: the right half sits a pixel left. The game drew
# the size and scale KWin asked for (its Wayland messages say so), and KWin 6.3 shows the
# same buffer 1:1.
KWIN_COLUMN = (
    "KWin 6.7 at 150 % drops a column in the middle of a window whose size is not whole "
    "there (113 logical px, 169.5 px), where KWin 6.3 shows the game's buffer 1:1; reported "
    "upstream for other programs as LookingGlass #1335"
)


def unavailable(desktop):
    """Why the desktop's cases cannot run here, or None."""
    if desktop in GNOME:
        missing = gnome_missing()
        if missing:
            return "needs GNOME Shell 48 or later with gdctl (Debian 13 on); missing: " + ", ".join(missing)
        return seats_without_logind()
    if desktop in KWIN:
        missing = kwin_missing()
        return "needs KWin 6 (Debian 13 on); missing: " + ", ".join(missing) if missing else None
    missing = weston_missing()
    return "needs weston; missing: " + ", ".join(missing) if missing else None


_unavailable = {}


def for_cases(applies):
    """Marks a test as one of every case of whose desktop `applies` is true."""

    def mark(function):
        function.applies = applies
        return function

    return mark


def pytest_generate_tests(metafunc):
    # Each case's desktop is started once for all its tests (see `sessions`): under xdist's
    # --dist loadgroup a case's tests stay on one worker.
    if "view" not in metafunc.fixturenames:
        return
    grouped = metafunc.config.pluginmanager.hasplugin("xdist")
    params = []
    for case in CASES:
        desktop, scale = case
        if not metafunc.function.applies(desktop):
            continue
        name = f"{desktop}-{scale}"
        if desktop not in _unavailable:
            _unavailable[desktop] = unavailable(desktop)
        marks = []
        if _unavailable[desktop]:
            marks.append(pytest.mark.skip(reason=_unavailable[desktop]))
        if grouped:
            marks.append(pytest.mark.xdist_group(name))
        params.append(pytest.param(case, id=name, marks=marks))
    metafunc.parametrize("view", params, indirect=True)


@pytest.fixture(scope="module")
def sessions():
    """What each case's session saw (or how it failed), by case. A session is over before
    its tests judge what it saw, so one serves all the tests of its case in whatever order
    they run: each test is for some desktops only, so pytest does not run a case's tests
    one after the other, and a module-scoped fixture of its would start the desktop again
    each time the case changes."""
    return {}


@pytest.fixture
def view(request, sessions, tmp_path_factory, source):
    """The case's session of its desktop at its scale with the game started in it, as the
    desktop showed it: started by the case's first test."""
    case = request.param
    if case not in sessions:
        try:
            sessions[case] = play(case, tmp_path_factory, source)
        except Exception as problem:
            sessions[case] = problem
            raise
        except pytest.fail.Exception as problem:  # its time limit, say
            sessions[case] = problem
            raise
    seen = sessions[case]
    if isinstance(seen, BaseException):
        pytest.fail(f"the case's session failed in an earlier test: {seen!r}")
    return seen


def play(case, tmp_path_factory, source):
    desktop, scale = case
    folder = tmp_path_factory.mktemp(f"{desktop}-{scale}-")
    seen = play_at_scale(desktop, scale, folder / "session", source)
    if seen.gave_up is None:
        if seen.scale != scale:
            # Where the desktop took another scale than the one asked for, that is the one
            # to meet.
            print(f"{desktop}: asked for {scale}, the desktop took {seen.scale}")
        print(f"{desktop} at {seen.scale}: the game went through {seen.path}")
    if seen.shot is not None:
        shutil.copy(seen.shot, Path.cwd() / f"e2e-scales-{desktop}-{scale}.png")
    print(f"{desktop} at {scale}: its session in {seen.folder}")
    return seen


@pytest.fixture(scope="module")
def drawings(tmp_path_factory, source):
    """Qt's own drawings of the game's windows, each scale's made once."""
    return QtDrawings(tmp_path_factory.mktemp("qt-drawings"), source)


def where(view):
    return f"{view.desktop} at {view.scale or view.asked}"


def shown(view):
    """Fails unless the desktop came up and, where it has a view of windows, shows the
    game's main window."""
    if view.gave_up is not None:
        pytest.fail(
            f"{where(view)}: the desktop shows no window {MAIN_TITLE} (it did not come up: "
            f"{view.gave_up})"
        )
    if view.desktop != "weston" and view.window(MAIN_TITLE) is None:
        logs = "\n".join(
            f"{path.name}:\n{log_tail(path, 15)}"
            for path in (view.game_log, view.folder / "compositor.log", view.folder / "gnome-shell.log")
            if path is not None and path.exists()
        )
        pytest.fail(
            f"{where(view)}: the desktop shows no window {MAIN_TITLE}; its windows: "
            f"{view.windows}\n{logs}"
        )
    return view.window(MAIN_TITLE)


def picture(view):
    if view.shot is None:
        pytest.fail(f"{where(view)}: the desktop gave no picture of its screen")
    return view.shot


def measured(desktop, view, share, place):
    print(f"{where(view)} ({view.path}): {share:.2f} % of the pixels differ from Qt's drawing "
          f"(best at {place[0]},{place[1]})")
    print(f"measured: {desktop} {view.scale} {view.path} {share:.2f}")


@pytest.mark.timeout(480)
@for_cases(lambda desktop: True)
def test_desktop_shows_the_main_window(view):
    shown(view)


@pytest.mark.timeout(480)
@for_cases(lambda desktop: desktop != "weston")
def test_main_window_may_be_closed_not_maximized(view):
    # weston's X11 title bar is checked by test_wayland.py.
    main = shown(view)
    assert (main["maximizable"], main["closeable"]) == (False, True), (
        f"{where(view)}: maximizable {main['maximizable']}, closeable {main['closeable']}; "
        "expected False, True"
    )


@pytest.mark.timeout(480)
@for_cases(lambda desktop: desktop in KWIN)
def test_kwin_draws_the_title_bar_and_offers_no_resizing(view):
    main = shown(view)
    assert (main["resizable"], main["decorated"]) == (False, True), (
        f"{where(view)}: resizable {main['resizable']}, decorated {main['decorated']}; "
        "expected False, True"
    )


@pytest.mark.timeout(480)
@for_cases(lambda desktop: desktop in ("gnome",) + KWIN)
def test_main_window_drawn_pixel_for_pixel(request, view, drawings):
    main = shown(view)
    shot = picture(view)
    reference = drawings.main(view.scale)
    from PIL import Image

    with Image.open(reference) as image:
        ref_height = image.height
    scale = float(view.scale)
    x, y, _, height = main["frame"]
    if view.desktop in KWIN:
        # KWin gives the client area in logical pixels, for X11 windows too.
        left, top = round(x * scale), round(y * scale)
    else:
        # The content ends at the frame's bottom-left corner, in logical pixels.
        left, top = round(x * scale), round((y + height) * scale) - ref_height
    share, *place = best_match(shot, reference, left, top, REACH, LIMIT)
    measured(view.desktop, view, share, place)
    if view.desktop in KWIN and view.asked == "1.5":
        version = kwin_version()
        if version == (6, 7):
            request.applymarker(
                pytest.mark.xfail(strict=True, raises=AssertionError, reason=KWIN_COLUMN)
            )
    assert share <= ALLOWED, (
        f"{where(view)}: {share:.2f} % of the pixels differ from Qt's drawing (at most "
        f"{ALLOWED} %); the screen in {shot}"
    )


@pytest.mark.timeout(480)
@for_cases(lambda desktop: desktop == "weston")
def test_weston_keeps_to_xwayland(view, drawings):
    shown(view)
    # weston's Wayland title bar would be Qt's, with minimize and maximize; the game keeps to
    # XWayland there, which weston enlarges at 2. Its picture is measured, not held to 1:1.
    assert view.path == "xwayland", (
        f"{where(view)}: the game went to Wayland, where Qt's title bar offers maximize"
    )
    if view.shot is None:
        print(f"{where(view)}: weston gave no picture of its screen; not measured")
        return
    scale = float(view.scale)
    x, y, _, _ = view.x11[0]
    # weston enlarges X11 windows by its scale, places and all.
    share, *place = best_match(
        view.shot, drawings.main(view.scale), round(x * scale), round(y * scale), WESTON_REACH, LIMIT
    )
    if share > 50:
        # weston 10 gives its X11 windows places of its own, not the ones it shows.
        print(f"{where(view)}: the window is not where XWayland says it is; not measured")
    else:
        measured("weston", view, share, place)


@pytest.mark.timeout(480)
@for_cases(lambda desktop: desktop == "gnome_master")
def test_master_picture_redrawn_for_the_new_scale(view, drawings):
    main = shown(view)
    master = view.window(MASTER_TITLE)
    assert master is not None, (
        f"{where(view)}: 表示 → 名人の表示 opened no master's window; its windows: {view.windows}"
    )
    print(f"{where(view)}: the main window's frame at {main['frame']}, the master's at "
          f"{master['frame']} (logical pixels)")
    shot = picture(view)
    reference = drawings.master(view.scale)
    from PIL import Image

    with Image.open(reference) as image:
        ref_height = image.height
    scale = float(view.scale)
    mx, my, _, mh = master["frame"]
    # The picture fills the master's client area from its bottom-left corner up.
    share, *place = best_match(
        shot, reference, round(mx * scale), round((my + mh) * scale) - ref_height, REACH,
        MASTER_LIMIT,
    )
    measured("gnome-master", view, share, place)
    assert share <= ALLOWED, (
        f"{where(view)}: the master's picture differs by {share:.2f} % from Qt's drawing at "
        f"{view.scale} after the scale changed (at most {ALLOWED} %)"
    )


@pytest.mark.timeout(480)
@for_cases(lambda desktop: desktop in KWIN)
def test_kwin_shows_the_game_on_wayland_at_its_scale(view, drawings):
    shown(view)
    # The game's own Wayland messages say what scale KWin asked for and the size it drew
    # at: Qt's own size at that scale is what KWin shows 1:1.
    log = view.game_log.read_text(errors="replace") if view.game_log else ""
    asked = re.findall(r"preferred_scale\((\d+)\)", log)
    drawn = re.findall(r"create_buffer\(new id wl_buffer[@#]\d*, \d+, (\d+), (\d+)", log)
    asked = int(asked[-1]) if asked else None
    drawn = f"{drawn[-1][0]}x{drawn[-1][1]}" if drawn else None
    from PIL import Image

    with Image.open(drawings.main(view.scale)) as image:
        expected = f"{image.width}x{image.height}"
    wanted = round(float(view.scale) * 120)
    print(f"{where(view)}: KWin asked for {asked} 120ths; the game drew {drawn}; Qt draws "
          f"{expected} at {view.scale}")
    assert (view.path, asked, drawn) == ("wayland", wanted, expected), (
        f"{where(view)}: went through {view.path}, asked {asked}, drew {drawn}; expected "
        f"wayland, {wanted}, {expected}"
    )


@pytest.mark.timeout(480)
@for_cases(lambda desktop: desktop == "gnome")
def test_close_box_ends_the_game(view):
    shown(view)
    assert view.after_close == "exited 0", (
        f"{where(view)}: after a click on the close box the game was {view.after_close}"
    )
