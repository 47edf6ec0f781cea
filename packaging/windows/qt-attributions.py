#!/usr/bin/env python3
"""Prints the third-party code built into the Windows Qt libraries, with each licence text,
from the qt_attribution.json files of the Qt source given as the argument."""
import json
import pathlib
import sys

source = pathlib.Path(sys.argv[1])
# Parts of the source the Windows build of the game does not compile.
unused = ("android", "wasm", "xcb", "cocoa", "gradle", "network", "dbus", "libpsl", "vulkan",
          "VulkanMemoryAllocator", "libjpeg", "forkfd")

for path in sorted(source.glob("src/**/qt_attribution.json")):
    if any(part in unused for part in path.relative_to(source).parts):
        continue
    entries = json.loads(path.read_text(encoding="utf-8"), strict=False)
    for entry in entries if isinstance(entries, list) else [entries]:
        print("=" * 78)
        print(entry.get("Name", entry.get("Id", "")), entry.get("Version", ""))
        print("License:", entry.get("License", ""))
        # One text up to Qt 6.4, a list of lines in later sources.
        copyright = entry.get("Copyright", "")
        print(("\n".join(copyright) if isinstance(copyright, list) else copyright).strip())
        files = entry.get("LicenseFile", entry.get("LicenseFiles", []))
        for name in [files] if isinstance(files, str) else files:
            licence = path.parent / name
            if licence.is_file():
                print()
                print(licence.read_text(encoding="utf-8", errors="replace").strip())
        print()
