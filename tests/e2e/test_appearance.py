"""The windows as other desktops show them, on a real X display under openbox: where they
stand, that a 14-point desktop font changes none of their pixels, and that the line under
the button is drawn, full length, at every scale and logical dpi.

Pixels are read from each window itself (GetImage on it), once two reads in a row agree.
"""

import glob

import pytest
from Xlib import Xatom

from conftest import CLIENT_HEIGHT, SAVED_TITLE, module_failed
from player import (
    Launcher,
    capture,
    differing_pixels,
    launcher,  # noqa: F401 (a fixture)
    open_master_from_keyboard,
    press_keys,
    wait_popup,
)

# Where the main window's client area starts, and where the master's stands beside it:
# 225 twips (15 px) right of the main window's 113 px, 60 twips (4 px) higher.
MAIN_CLIENT_AREA = (289, 255)
MAIN_WIDTH = 113
MASTER_OFFSET = (MAIN_WIDTH + 15, -4)


@pytest.mark.timeout(60)
def test_client_area_and_master_window_places(launcher):
    game = launcher.start()
    desktop = game.desktop
    x, y, _, height = desktop.wait_still(game.main_window)
    # The window holds the menu bar and below it the 110-pixel client area.
    client = (x, y + height - CLIENT_HEIGHT)
    assert client == MAIN_CLIENT_AREA, (
        f"the client area starts at {client}, not {MAIN_CLIENT_AREA}"
    )
    master = open_master_from_keyboard(game)
    mx, my, _, _ = desktop.wait_still(master)
    want = (client[0] + MASTER_OFFSET[0], client[1] + MASTER_OFFSET[1])
    assert (mx, my) == want, f"the master window's client area starts at ({mx}, {my}), not {want}"


# ---------------------------------------------------------------- a larger desktop font

# A desktop's font as GTK's settings give it to Qt's gtk3 theme.
DESKTOP_FONTS = {"usual": "Sans 10", "large": "Sans 14"}
PARTS = ("main", "menu", "master")


def gtk3_theme():
    found = glob.glob("/usr/lib/*/qt6/plugins/platformthemes/libqgtk3.so")
    if not found:
        pytest.fail("Qt's gtk3 platform theme is not installed (tools/install-deps.sh installs it)")
    return found[0]


def shoot_desktop(games, name, font):
    """Shoots the main window, the ファイル menu, the master window and the 保存完了 box under
    a desktop whose font is `font`. Returns {part: (image, settled)} and what went wrong."""
    config = games.folder / f"desktop-{name}"
    (config / "gtk-3.0").mkdir(parents=True)
    (config / "gtk-3.0" / "settings.ini").write_text(f"[Settings]\ngtk-font-name={font}\n")
    game = games.start(
        f"game-{name}", env={"QT_QPA_PLATFORMTHEME": "gtk3", "XDG_CONFIG_HOME": str(config)}
    )
    desktop = game.desktop
    shots, problems = {}, {}

    def step(part, take):
        # A part that goes wrong is reported with its own test; the others are still shot.
        try:
            shots[part] = take()
        except pytest.fail.Exception as problem:
            problems[part] = str(problem)
            return
        if shots[part][0] is not None:
            shots[part][0].save(games.folder / f"{name}-{part}.png")

    step("main", lambda: capture(desktop, game.main_window))

    def menu():
        desktop.wait_focus(game.main_window)
        press_keys(desktop, "F10")
        popup = wait_popup(game, "the menu F10 opens")
        shot = capture(desktop, popup)
        press_keys(desktop, "Escape", "Escape")
        game.wait_gone(popup)
        return shot

    step("menu", menu)

    def master():
        window = open_master_from_keyboard(game)
        shot = capture(desktop, window)
        desktop.close_window(window)
        game.wait_gone(window)
        return shot

    step("master", master)

    def box():
        desktop.wait_focus(game.main_window)
        # 記録の保存, the first item of ファイル.
        press_keys(desktop, "F10", "Down", "Return")
        window = game.wait_window(SAVED_TITLE, 10)
        shot = capture(desktop, window)
        desktop.tap_key("Return")
        return shot

    step("box", box)
    game.kill()
    return shots, problems


@pytest.fixture(scope="module")
def desktop_shots(request, display, tmp_path_factory, source):
    """Each window shot under a 10- and a 14-point desktop font, each desktop with a game of
    its own: {desktop: ({part: (image, settled)}, {part: what went wrong})}."""
    gtk3_theme()
    games = Launcher(display, source, tmp_path_factory.mktemp("desktop_fonts"))
    try:
        yield {name: shoot_desktop(games, name, font) for name, font in DESKTOP_FONTS.items()}
    finally:
        games.finish(module_failed(request))



def shot_of(desktop_shots, name, part):
    shots, problems = desktop_shots[name]
    if part in problems:
        pytest.fail(f"{part} ({name} desktop font): {problems[part]}")
    image, settled = shots[part]
    assert image is not None, f"no picture of the {part} window ({name} desktop font)"
    return image, settled


@pytest.mark.timeout(180)
@pytest.mark.parametrize("part", PARTS)
def test_desktop_font_changes_no_pixel(desktop_shots, part):
    pictures = []
    for name in DESKTOP_FONTS:
        image, settled = shot_of(desktop_shots, name, part)
        assert settled, f"the {part} window never settled ({name} desktop font)"
        pictures.append(image)
    usual, large = pictures
    differ = differing_pixels(usual, large)
    assert differ == 0, (
        f"{part}: {'the size' if differ is None else f'{differ} pixels'} differ between a "
        f"10- and a 14-point desktop font ({usual.size} and {large.size})"
    )


@pytest.mark.timeout(180)
def test_box_grows_with_desktop_font(desktop_shots):
    """Message boxes keep the desktop's size: this also shows the larger font reached the game."""
    usual, _ = shot_of(desktop_shots, "usual", "box")
    large, _ = shot_of(desktop_shots, "large", "box")
    assert large.width > usual.width, (
        f"the 保存完了 box did not grow with the desktop font ({usual.size} to {large.size})"
    )


# ---------------------------------------------------------------- the line under the button


def check_line(image, scale):
    """Checks the main window's picture at `scale`: the window is 113 logical pixels wide,
    so it grew with the scale; and one band of dark rows starts at its left edge, runs the
    line's 112 logical pixels, stops short of the right edge, and lies 38 logical pixels
    above the bottom of the client area. Returns a report and the problems found."""
    image = image.convert("RGB")
    width, height = image.size
    pixels = image.load()

    def dark_run(y):
        x = 0
        while x < width and max(pixels[x, y]) < 80:
            x += 1
        return x

    rows = [y for y in range(height) if dark_run(y) >= 100 * scale]
    expected_top = height - 38 * scale
    problems = []
    if abs(width - MAIN_WIDTH * scale) > 1.5:
        problems.append(f"the window is {width} px wide, not {MAIN_WIDTH * scale:.0f}")
    if not rows:
        problems.append("no line")
    else:
        if rows != list(range(rows[0], rows[-1] + 1)) or len(rows) > int(scale + 0.999):
            problems.append(f"rows {rows} are not one band at most {scale} high")
        if abs(rows[0] - expected_top) > 2:
            problems.append(f"line at row {rows[0]}, expected about {expected_top:.1f}")
        length = min(dark_run(y) for y in rows)
        if length < int(112 * scale) - 1 or length >= width:
            problems.append(f"line {length} px long in a window {width} px wide")
    return f"window {width} x {height}, line rows {rows}", problems


class Resources:
    """The X resources on the root window (RESOURCE_MANAGER, which Qt reads Xft.dpi from),
    changed for a while and then put back as they were."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.atom = desktop.atom("RESOURCE_MANAGER")
        prop = desktop.root.get_full_property(self.atom, Xatom.STRING)
        self.before = None if prop is None else bytes(prop.value)

    def set(self, name, value):
        lines = [
            line
            for line in (self.before or b"").decode("latin-1").splitlines()
            if line and line.split(":", 1)[0].strip() != name
        ]
        lines.append(f"{name}:\t{value}")
        text = ("\n".join(lines) + "\n").encode("latin-1")
        self.desktop.root.change_property(self.atom, Xatom.STRING, 8, text)
        self.desktop.sync()

    def restore(self):
        if self.before is None:
            self.desktop.root.delete_property(self.atom)
        else:
            self.desktop.root.change_property(self.atom, Xatom.STRING, 8, self.before)
        self.desktop.sync()


LINE_CASES = [
    pytest.param({"QT_SCALE_FACTOR": str(scale)}, None, scale, id=f"qt_scale_factor_{scale}")
    for scale in (1, 1.25, 1.5, 1.75, 2)
] + [
    case
    for dpi in (120, 144, 168, 192)
    for case in (
        pytest.param({}, dpi, dpi / 96, id=f"xft_dpi_{dpi}"),
        # With Qt's scaling off, the logical dpi itself is larger: twips follow it.
        pytest.param(
            {"QT_ENABLE_HIGHDPI_SCALING": "0"}, dpi, dpi / 96, id=f"xft_dpi_{dpi}_qt_scaling_off"
        ),
    )
]


@pytest.fixture
def resources(display):
    resources = Resources(display)
    try:
        yield resources
    finally:
        resources.restore()


@pytest.mark.timeout(60)
@pytest.mark.parametrize("env, dpi, scale", LINE_CASES)
def test_line_under_button(launcher, resources, env, dpi, scale, record_property):
    if dpi is not None:
        resources.set("Xft.dpi", dpi)
    game = launcher.start(env=env)
    image, settled = capture(game.desktop, game.main_window)
    assert settled, "the main window never settled"
    image.save(launcher.folder / "line.png")
    report, problems = check_line(image, scale)
    record_property("line", report)
    print(report)
    assert not problems, f"{report}; " + "; ".join(problems)
