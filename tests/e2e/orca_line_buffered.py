"""Starts Orca as /usr/bin/orca does, but with its --debug-file written a line at a time.

Orca opens that file with the default block buffering, so whatever it logged since the last
full block would be missing while it runs and lost when it is stopped. Run it with Debian's
/usr/bin/python3, which has Orca's modules."""

import builtins
import os
import runpy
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
runpy.run_path(ORCA, run_name="__main__")
