"""The built game on a virtual X display under a real window manager, played with real
pointer clicks and key presses (XTest): a first run, a master's tie, leaving with nothing
changed, a record that is not a number, the master's window, and a start in the POSIX
locale. Each test starts from its own record file in a folder of its own.
"""

import time

import pytest
from Xlib import X, Xutil, error as xerror

from conftest import MAIN_TITLE
from player import (
    END_TITLE,
    ERROR_TITLE,
    GREAT_TITLE,
    SAVE_TITLE,
    click_button,
    expect_clean_exit,
    expect_no_box,
    expect_no_window,
    launcher,  # noqa: F401 (a fixture)
    open_master_with_pointer,
)



def put_record(game, text):
    game.record_path.write_text(text)


def expect_record(game, want):
    got = game.record()
    assert got == want, (
        f"kiroku.dat holds {'<missing>' if got is None else repr(got)}, expected {want!r}"
    )


def expect_question_stays(game, title):
    """Tries to leave the Yes/No box without answering it, by Escape and by the window
    manager's close, and expects it to stay open: only its buttons answer it."""
    desktop = game.desktop
    box = game.wait_window(title, 10)
    desktop.wait_focus(box)
    desktop.tap_key("Escape")
    desktop.close_window(box)
    # What is being checked is that nothing happens: a dismissal would take far less.
    time.sleep(1)
    assert desktop.viewable(box), (
        f"box {title!r} was dismissed by Escape or the window manager's close"
    )


# ---------------------------------------------------------------- WM_NAME as older tools read it

# The character sets COMPOUND_TEXT may designate, by their final byte: each decodes a
# character from its bytes with the high bit cleared.
SETS_94 = {
    b"B": chr,  # ASCII
    b"J": chr,  # JIS X 0201's roman half, near enough ASCII
    b"I": lambda b: bytes([0x8E, b | 0x80]).decode("euc_jp"),  # JIS X 0201's katakana
}
SETS_96 = {b"A": lambda b: chr(b | 0x80)}  # Latin-1's right half
SETS_94N = {
    final: (lambda codec: lambda pair: bytes(b | 0x80 for b in pair).decode(codec))(codec)
    for final, codec in ((b"B", "euc_jp"), (b"A", "gb2312"), (b"C", "euc_kr"))
}


def compound_text(data):
    """Decodes X's COMPOUND_TEXT (ISO 2022: GL starts as ASCII, GR as Latin-1's right
    half) as Xutf8TextPropertyToTextList would, for the sets a title can be set in here."""
    gl, gr = (1, SETS_94[b"B"]), (1, SETS_96[b"A"])
    out = []
    i = 0
    while i < len(data):
        byte = data[i]
        if byte == 0x1B:
            if data.startswith(b"\x1b%G", i):
                # A stretch of UTF-8, for what no set holds.
                end = data.find(b"\x1b%@", i + 3)
                end = len(data) if end < 0 else end
                out.append(data[i + 3 : end].decode("utf-8"))
                i = end + 3
                continue
            intermediate, final = data[i + 1 : i + 2], data[i + 2 : i + 3]
            if intermediate in (b"(", b")") and final in SETS_94:
                chosen = (1, SETS_94[final])
                gl, gr = (chosen, gr) if intermediate == b"(" else (gl, chosen)
                i += 3
                continue
            if intermediate == b"-" and final in SETS_96:
                gr = (1, SETS_96[final])
                i += 3
                continue
            if intermediate == b"$":
                # ESC $ F is the older spelling of ESC $ ( F.
                side, final, length = final, data[i + 3 : i + 4], 4
                if side not in (b"(", b")"):
                    side, final, length = b"(", data[i + 2 : i + 3], 3
                if final in SETS_94N:
                    chosen = (2, SETS_94N[final])
                    gl, gr = (chosen, gr) if side == b"(" else (gl, chosen)
                    i += length
                    continue
            raise ValueError(f"an escape this test does not read at byte {i} of {data!r}")
        if byte in (0x09, 0x0A, 0x20):
            out.append(chr(byte))
            i += 1
            continue
        width, decode = gr if byte >= 0x80 else gl
        if width == 1:
            out.append(decode(byte & 0x7F))
        else:
            out.append(decode(data[i : i + 2]))
        i += width
    return "".join(out)


def wm_name(desktop, window):
    """The window's WM_NAME, the title that older window managers, task bars and tools read,
    decoded from whichever text type it was set in."""
    try:
        prop = window.get_full_property(desktop.atom("WM_NAME"), X.AnyPropertyType)
    except xerror.XError:
        return None
    if prop is None:
        return None
    kind = desktop.conn.get_atom_name(prop.property_type)
    value = prop.value if isinstance(prop.value, bytes) else bytes(prop.value)
    if kind == "UTF8_STRING":
        return value.decode("utf-8", "replace")
    if kind == "STRING":
        return value.decode("latin-1")
    if kind == "COMPOUND_TEXT":
        return compound_text(value)
    pytest.fail(f"WM_NAME of 0x{window.id:x} is of type {kind}: {value!r}")


def expect_wm_name(desktop, window, title):
    got = wm_name(desktop, window)
    assert got == title, f"the window titled {title!r} has the WM_NAME {got!r}"


# ---------------------------------------------------------------- the scenarios


@pytest.mark.timeout(90)
def test_first_run_saves_three_taps_on_leaving(launcher):
    game = launcher.new()
    game.start()
    desktop, main = game.desktop, game.main_window
    expect_no_box(game)

    hints = main.get_wm_normal_hints()
    fixed = Xutil.PMinSize | Xutil.PMaxSize
    assert hints.flags & fixed == fixed and (hints.min_width, hints.min_height) == (
        hints.max_width,
        hints.max_height,
    ), f"size hints do not fix the window (flags {hints.flags:#x}, {hints})"

    before = desktop.wait_still(main)[2:]
    main.configure(width=400, height=400)
    desktop.sync()
    # Nothing must come of the request; a window manager that obeyed it would within this.
    time.sleep(1)
    after = desktop.geometry(main)[2:]
    assert after == before, f"a resize request changed the window from {before} to {after}"

    click_button(game, 3)
    game.answer(END_TITLE, "Return")
    expect_no_window(game, GREAT_TITLE, 1)
    game.close()
    game.answer(SAVE_TITLE, "Return")
    expect_clean_exit(game)
    expect_record(game, "3")


@pytest.mark.timeout(90)
def test_master_tie_question_outlasts_escape_and_close(launcher, tmp_path):
    game = launcher.new()
    put_record(game, "3\n")
    game.start()
    expect_no_box(game)
    click_button(game, 16)
    game.answer(END_TITLE, "Return")
    game.answer(GREAT_TITLE, "Return")
    shot = tmp_path / "e2e-main.png"
    if game.desktop.screenshot(shot):
        print(f"screenshot: {shot}")
    game.close()
    # Only its buttons answer the question: a reflexive Escape must not drop the record.
    expect_question_stays(game, SAVE_TITLE)
    # N, the accelerator of いいえ, answers No.
    game.answer(SAVE_TITLE, "n")
    expect_clean_exit(game)
    expect_record(game, "3")


@pytest.mark.timeout(90)
def test_leaving_with_nothing_changed_asks_nothing(launcher):
    game = launcher.new()
    put_record(game, "3\n")
    game.start()
    game.close()
    expect_clean_exit(game, SAVE_TITLE)
    expect_record(game, "3")


@pytest.mark.timeout(90)
def test_record_that_is_not_a_number(launcher):
    game = launcher.new()
    put_record(game, "abc\n")
    game.start()
    click_button(game, 2)
    game.answer(END_TITLE, "Return")
    game.answer(ERROR_TITLE, "Return")
    expect_clean_exit(game, SAVE_TITLE)
    expect_record(game, "abc")


@pytest.mark.timeout(90)
def test_master_window_closes_alone(launcher):
    game = launcher.new()
    put_record(game, "3\n")
    game.start()
    desktop = game.desktop
    master = open_master_with_pointer(game)
    desktop.close_window(master)
    game.wait_gone(master, 5)
    # The main window or the game would go within this if the close took them along.
    time.sleep(1)
    assert game.running() and game.windows(MAIN_TITLE), (
        "closing 名人 took the main window or the game with it"
    )
    game.close()
    expect_clean_exit(game, SAVE_TITLE)
    expect_record(game, "3")


@pytest.mark.timeout(90)
def test_posix_locale_titles(launcher):
    """Started in the POSIX locale, as by a login that sets none: the game's own UTF-8 must
    not reach WM_NAME, the title older window managers, task bars and xdotool read, as
    mojibake whatever the locale."""
    game = launcher.new(unset=("LANG", "LANGUAGE"), env={"LC_ALL": "POSIX"})
    put_record(game, "3\n")
    game.start()
    desktop = game.desktop
    expect_wm_name(desktop, game.main_window, MAIN_TITLE)
    # 5 beats the 3 saved before, so leaving asks.
    click_button(game, 5)
    expect_wm_name(desktop, game.wait_window(END_TITLE), END_TITLE)
    game.answer(END_TITLE, "Return")
    game.close()
    expect_wm_name(desktop, game.wait_window(SAVE_TITLE), SAVE_TITLE)
    game.answer(SAVE_TITLE, "n")
    expect_clean_exit(game)
    expect_record(game, "3")
