"""A whole game played with the keyboard alone, through real key presses (XTest) on the X
display: taps with Space, the boxes answered with Enter, the record saved from the menu bar
reached by F10, and the game left through the menu bar reached by Alt."""

import time

import pytest

from player import ANY_BOX, expect_clean_exit, wait_popup

MASTER_MARK = 16
# How long a key is held, and the pause after it, as xdotool types. Qt takes a release and
# a press stamped in the same millisecond for the keyboard's auto-repeat, which a button
# does not click on.
HOLD = 0.012


def type_key(desktop, name):
    """Presses and releases the key as a hand does, alone, by the keycode that has it
    unshifted: where the keymap gives F keys an Alt level too (xkeyboard-config 2.48), a tool
    typing by keysym may hold Alt with them."""
    desktop.key(True, name)
    time.sleep(HOLD)
    desktop.key(False, name)
    time.sleep(HOLD)


@pytest.mark.timeout(90)
def test_whole_game_by_keyboard(display, game):
    display.wait_focus(game.main_window)

    # Sixteen taps of the space bar tie the master.
    for _ in range(MASTER_MARK):
        type_key(display, "space")
    game.answer("終了", "Return")
    game.answer("すごい！", "Return")
    display.wait_focus(game.main_window)

    # F10 opens the menu bar's first menu with nothing chosen; Down reaches its first item,
    # 記録の保存, and Enter saves.
    type_key(display, "F10")
    menu = wait_popup(game, "F10 to open the ファイル menu")
    type_key(display, "Down")
    type_key(display, "Return")
    game.wait_gone(menu)
    game.answer("保存完了", "Return")
    assert game.record() == str(MASTER_MARK), f"{game.record_path.name} holds {game.record()!r}"

    # Space on the retry button clears the count. Then Alt takes the menu bar, Down opens
    # ファイル at its first item, and two more reach 終了 past the separator.
    display.wait_focus(game.main_window)
    type_key(display, "space")
    type_key(display, "Alt_L")
    # The menu bar takes the keyboard as Alt is released.
    time.sleep(0.2)
    type_key(display, "Down")
    wait_popup(game, "Down on the menu bar to open the ファイル menu")
    for key in ("Down", "Down", "Return"):
        type_key(display, key)

    # With the record saved, 終了 ends the game at once: no box of any kind on the way, and
    # the menu gone before it.
    expect_clean_exit(game, ANY_BOX)
