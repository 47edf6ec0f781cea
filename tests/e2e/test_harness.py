"""The harness's own promises: a test that hangs fails in its timeout, a wait whose
condition never comes gives up with the test failed, not passed and not waiting on, an X
display whose server does not answer is given up in its time, and a program started in the
player's namespace runs in the folder it was given, inside its root.

No display is needed; the planted hangs run in a pytest of their own.
"""

import shutil
import socket
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

from conftest import DisplayNotAnswering, make_x11_socket_folder, wait_answering, wait_for
from session_bus import PlayerNamespace, SessionError

# Well above the planted runs' own timeouts: only a hang check of the check.
OUTER_LIMIT = 60

PLANTED = {
    "test body": """
        import time

        def test_hangs():
            time.sleep(600)
    """,
    "fixture": """
        import time
        import pytest

        @pytest.fixture
        def slow():
            time.sleep(600)

        def test_never_starts(slow):
            pass
    """,
    "wait without end": """
        import time

        def test_polls_for_ever():
            while True:
                time.sleep(0.01)
    """,
}


@pytest.mark.timeout(OUTER_LIMIT + 10)
@pytest.mark.parametrize("where", PLANTED)
def test_planted_hang_fails_in_its_timeout(tmp_path, where):
    module = tmp_path / "test_planted.py"
    module.write_text(textwrap.dedent(PLANTED[where]))
    # The repository's pytest.ini would make tests/e2e the root; the planted module stands alone.
    (tmp_path / "pytest.ini").write_text("[pytest]\n")
    try:
        run = subprocess.run(
            [sys.executable, "-m", "pytest", str(module), "--timeout=2", "-p", "no:cacheprovider",
             "-q"],
            cwd=tmp_path, capture_output=True, text=True, timeout=OUTER_LIMIT,
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"the planted hang in the {where} was still running after {OUTER_LIMIT} s")
    assert run.returncode == 1, run.stdout + run.stderr
    assert "Timeout" in run.stdout, run.stdout
    assert "1 failed" in run.stdout or "1 error" in run.stdout, run.stdout


@pytest.mark.timeout(10)
def test_wait_gives_up_with_the_test_failed():
    with pytest.raises(pytest.fail.Exception, match="timed out after 0.3 s waiting for nothing"):
        wait_for(lambda: False, 0.3, "nothing")


@pytest.mark.timeout(10)
def test_wait_returns_what_it_waited_for():
    answers = iter([None, 0, "", "window"])
    assert wait_for(lambda: next(answers), 5, "a window", interval=0.01) == "window"


def listening_display():
    """A listening socket where an X server's would be, under a display number no server
    uses, as (name, socket)."""
    make_x11_socket_folder()
    for number in range(4000, 4100):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind(f"/tmp/.X11-unix/X{number}")
        except OSError:
            listener.close()
            continue
        listener.listen(1)
        return f":{number}", listener
    pytest.fail("no free display number from 4000 to 4099")


# What the server behind the socket does with a client's set-up.
SERVERS = {
    # A compositor holding the socket of an XWayland that failed to start.
    "silent": (None, "did not answer in 0.5 s"),
    "hanging up": (b"", "closed the connection unanswered"),
    # The first byte of a refusal: an answer all the same.
    "refusing": (b"\0", None),
}


@pytest.mark.timeout(10)
@pytest.mark.parametrize("server", list(SERVERS))
def test_display_that_does_not_answer_is_given_up(server):
    answer, complaint = SERVERS[server]
    name, listener = listening_display()
    taken = []

    def serve():
        client, _ = listener.accept()
        taken.append(client)
        client.recv(12)
        if answer is not None:
            if answer:
                client.sendall(answer)
            client.close()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        if complaint is None:
            wait_answering(name, timeout=5)
        else:
            with pytest.raises(DisplayNotAnswering, match=complaint):
                wait_answering(name, timeout=0.5)
    finally:
        thread.join(5)
        for client in taken:
            client.close()
        listener.close()
        Path(f"/tmp/.X11-unix/X{name[1:]}").unlink(missing_ok=True)


@pytest.mark.timeout(60)
def test_player_namespace_starts_programs_in_their_folder():
    """The game finds kiroku.dat by its own path (/proc/self/exe): a program started in the
    player's namespace is in the folder it was given, as a path of its own root, even where
    the suite runs in a chroot."""
    launcher = PlayerNamespace()
    folder = None
    try:
        try:
            launcher.start()
        except SessionError as problem:
            pytest.fail(f"the player's namespace did not start: {problem}")
        if not launcher.namespaced:
            pytest.skip(f"no process namespace can be made here ({launcher.reason})")
        folder = launcher.make_folder("harness-")
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        status, out = launcher.run(
            ["sh", "-c", "pwd -P; readlink /proc/self/cwd"], env, 20, cwd=str(folder)
        )
        assert status == 0, out
        assert out.split() == [str(folder.resolve())] * 2, out
    finally:
        launcher.close()
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)
