"""A shared install, as a player meets it: the game's folder and the record shipped in it
belong to someone else. The player's record goes to their own data folder (XDG_DATA_HOME),
the shipped record is read until they have one, and the next start reads their own.
A record the player may write in a folder they may not is saved in place.
"""

import os
import shutil
import stat
import subprocess

import pytest

from conftest import RECORD_NAME
from player import (
    SAVE_ITEM,
    SAVE_TITLE,
    SAVED_TITLE,
    ERROR_TITLE,
    choose_file_item,
    expect_runs_as,
    fingerprint,
    first_line,
    expect_clean_exit,
    measure,
)

# Fixtures: pytest finds them in the module.
from player import launcher, player  # noqa: F401


def start_as_player(game, player, data):
    """Starts the game as the player, with `data` as the player's data folder."""
    game.start(player.command({"XDG_DATA_HOME": str(data)}))
    expect_runs_as(game, player.uid)
    return game


class SharedInstall:
    """The game in a folder the player may not write, with a shipped record of 12 they may
    not write either, and the player's data folder, not made yet."""

    def __init__(self, player, launcher):
        self.game = launcher.prepare(player.work / "install")
        self.shipped = self.game.folder / RECORD_NAME
        self.shipped.write_text("12\n")
        self.shipped.chmod(0o444)
        self.game.folder.chmod(0o555)
        self.shipped_before = fingerprint(self.shipped)
        self.data = player.home / "data"
        self.own = self.data / "yubisokukei" / RECORD_NAME
        assert not player.can_write(self.game.folder), (
            "the install folder is writable by the player after all"
        )


@pytest.fixture
def shared_install(player, launcher):
    return SharedInstall(player, launcher)


@pytest.mark.timeout(60)
def test_shipped_record_is_read_while_the_player_has_none(shared_install, player):
    game = start_as_player(shared_install.game, player, shared_install.data)
    # 5 is below the shipped 12: nothing was raised, so leaving asks nothing.
    measure(game, 5)
    game.close()
    expect_clean_exit(game, SAVE_TITLE)
    assert not shared_install.own.exists(), "a record was written without being asked for"


@pytest.mark.timeout(90)
def test_raised_record_is_saved_for_the_player_and_read_next(shared_install, player):
    # A raised record is saved into the player's data folder.
    game = start_as_player(shared_install.game, player, shared_install.data)
    measure(game, 14)
    game.close()
    game.answer(SAVE_TITLE, "Return")
    expect_clean_exit(game, ERROR_TITLE)
    assert first_line(shared_install.own) == "14", (
        f"the player's own kiroku.dat holds {first_line(shared_install.own)!r}, expected '14'"
    )
    assert fingerprint(shared_install.shipped) == shared_install.shipped_before, (
        "the shipped record changed"
    )

    # The next start reads the player's own record: 13 beats the shipped 12 but not the
    # player's 14, so leaving asks nothing.
    game = start_as_player(shared_install.game, player, shared_install.data)
    measure(game, 13)
    game.close()
    expect_clean_exit(game, SAVE_TITLE)
    assert first_line(shared_install.own) == "14", (
        f"the player's own kiroku.dat holds {first_line(shared_install.own)!r} after a lower "
        f"count, expected '14'"
    )


@pytest.fixture
def as_root():
    """The command prefix that runs what follows as root: none for root, sudo where it asks
    no password; the test is skipped otherwise."""
    if os.getuid() == 0:
        return []
    if shutil.which("sudo") and subprocess.run(
        ["sudo", "-n", "true"], capture_output=True, timeout=10
    ).returncode == 0:
        return ["sudo", "-n"]
    pytest.skip("a folder owned by root needs root, or sudo without a password")


@pytest.mark.timeout(60)
def test_folder_only_its_owner_may_write_sends_the_record_to_the_player(
    as_root, player, launcher
):
    # A package installs the game root's and 0755: the owner's write bit is on, but the
    # player is not the owner. Only root can give the folder to a user other than the caller.
    game = launcher.prepare(player.work / "packaged")
    packaged = game.folder / RECORD_NAME
    packaged.write_text("12\n")
    packaged.chmod(0o644)
    game.folder.chmod(0o755)
    subprocess.run(as_root + ["chown", "-R", "0:0", str(game.folder)], check=True, timeout=30)
    try:
        data = player.home / "packaged-data"
        assert not player.can_write(game.folder), (
            "the packaged folder is writable by the player after all"
        )
        st = game.folder.stat()
        assert (stat.filemode(st.st_mode), st.st_uid) == ("drwxr-xr-x", 0), (
            f"the packaged folder is {stat.filemode(st.st_mode)}, owner {st.st_uid}, not "
            f"root's and 0755"
        )
        start_as_player(game, player, data)
        measure(game, 14)
        game.close()
        game.answer(SAVE_TITLE, "Return")
        expect_clean_exit(game, ERROR_TITLE)
        own = data / "yubisokukei" / RECORD_NAME
        assert first_line(own) == "14", (
            f"the player's own kiroku.dat holds {first_line(own)!r}, expected '14'"
        )
        assert first_line(packaged) == "12", (
            f"the packaged record holds {first_line(packaged)!r}, expected '12'"
        )
    finally:
        if as_root:
            # Given back so that the work folder can go.
            subprocess.run(
                as_root + ["chown", "-R", f"{os.getuid()}:{os.getgid()}", str(game.folder)],
                timeout=30,
            )


@pytest.mark.timeout(60)
def test_writable_record_in_a_read_only_folder_is_saved_in_place(player, launcher):
    game = launcher.prepare(player.work / "in-place")
    record = game.folder / RECORD_NAME
    record.write_text("2\n")
    record.chmod(0o644)
    player.give(record)
    game.folder.chmod(0o555)
    inode_before = record.stat().st_ino
    data = player.work / "in-place-data"

    start_as_player(game, player, data)
    measure(game, 6)
    choose_file_item(game, SAVE_ITEM)
    game.answer(SAVED_TITLE, "Return")
    game.close()
    # Saved, so leaving asks nothing.
    expect_clean_exit(game, SAVE_TITLE)

    assert first_line(record) == "6", (
        f"the record beside the game holds {first_line(record)!r}, expected '6'"
    )
    assert record.stat().st_ino == inode_before, "the record was replaced by another file"
    assert not data.exists(), "a record was written into the player's data folder as well"
