#!/usr/bin/env python3
"""Prints the machine's own Debian entries from /etc/apt/ again as deb-src entries, so that
apt-get source can fetch from the mirror this machine already uses."""
import glob
import re

codename = next(line.split("=", 1)[1].strip().strip('"')
                for line in open("/etc/os-release") if line.startswith("VERSION_CODENAME="))
entries = []

for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.strip()
        suites = fields.get("suites", "").split()
        if ("deb" not in fields.get("types", "").split() or fields.get("enabled") == "no"
                or not any(s.startswith(codename) for s in suites)):
            continue
        entry = ["Types: deb-src", "URIs: " + fields["uris"], "Suites: " + " ".join(suites),
                 "Components: " + fields.get("components", "main")]
        if "signed-by" in fields:
            entry.append("Signed-By: " + fields["signed-by"])
        entries.append("\n".join(entry))

for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        words = line.split("#", 1)[0].split()
        if len(words) < 3 or words[0] != "deb":
            continue
        options = []
        if words[1].startswith("["):
            while not words[1].endswith("]"):
                options.append(words.pop(1))
            options.append(words.pop(1))
        uri, suite, components = words[1], words[2], words[3:]
        if suite.startswith(codename):
            entry = ["Types: deb-src", "URIs: " + uri, "Suites: " + suite,
                     "Components: " + " ".join(components or ["main"])]
            for option in " ".join(options).strip("[]").split():
                if option.startswith("signed-by="):
                    entry.append("Signed-By: " + option.split("=", 1)[1])
            entries.append("\n".join(entry))

if not entries:
    raise SystemExit("no Debian entries for " + codename + " in /etc/apt/")
print("\n\n".join(entries))
