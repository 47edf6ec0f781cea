"""Starts Orca as /usr/bin/orca does, with two differences for the screen-reader test.

Its --debug-file is written a line at a time: Orca opens it with the default block
buffering, so whatever it logged since the last full block would be missing while it runs
and lost when it is stopped.

It keeps the process name python3: Orca renames its process "orca", the name by which
`orca --replace` finds every Orca of the user to end it and by which a newly started Orca
refuses to run beside another, so the test's Orca could end a user's screen reader, be
ended by it, or stop it from starting.

Run it with Debian's /usr/bin/python3, which has Orca's modules."""

import builtins
import os
import sys

ORCA = "/usr/bin/orca"

debug_file = next((arg.split("=", 1)[1] for arg in sys.argv[1:] if arg.startswith("--debug-file=")),
                  None)
open_as_given = builtins.open


def open_debug_file_line_buffered(file, mode="r", buffering=-1, *args, **kwargs):
    if (debug_file and buffering == -1 and "w" in mode and "b" not in mode
            and isinstance(file, str) and os.path.abspath(file) == os.path.abspath(debug_file)):
        buffering = 1
    return open_as_given(file, mode, buffering, *args, **kwargs)


builtins.open = open_debug_file_line_buffered
sys.argv[0] = ORCA
with open_as_given(ORCA, encoding="utf-8") as script:
    launcher = {"__name__": "orca_launcher", "__file__": ORCA}
    exec(compile(script.read(), ORCA, "exec"), launcher)
launcher["setProcessName"] = lambda name: False
sys.exit(launcher["main"]())
