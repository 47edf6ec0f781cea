#!/usr/bin/env python3
"""Prints the machine's own Debian entries from /etc/apt/ again, in deb822 form, for this
release or another one, so that a root of another release, or apt-get source, fetches from the
mirror this machine already uses and no address has to be written down anywhere.

Usage: apt-entries.py [--types deb,deb-src] [--release CODENAME]

With --release, each suite named after this machine's release is renamed after that one
(bookworm-security becomes trixie-security); an -updates suite is left out for testing and sid,
which have none."""
import argparse
import glob
import re
import sys

parser = argparse.ArgumentParser()
parser.add_argument("--types", default="deb")
parser.add_argument("--release")
args = parser.parse_args()

codename = next(line.split("=", 1)[1].strip().strip('"')
                for line in open("/etc/os-release") if line.startswith("VERSION_CODENAME="))
release = args.release or codename
types = " ".join(args.types.split(","))


def renamed(suites):
    out = []
    for suite in suites:
        if not suite.startswith(codename):
            continue
        suffix = suite[len(codename):]
        if release in ("testing", "unstable", "sid") and suffix == "-updates":
            continue
        if release in ("unstable", "sid") and suffix == "-security":
            continue
        out.append(release + suffix)
    return out


def entry(uris, suites, components, signed_by):
    lines = ["Types: " + types, "URIs: " + uris, "Suites: " + " ".join(suites),
             "Components: " + components]
    if signed_by:
        lines.append("Signed-By: " + signed_by)
    return "\n".join(lines)


entries = []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.strip()
        suites = renamed(fields.get("suites", "").split())
        if "deb" not in fields.get("types", "").split() or fields.get("enabled") == "no" or not suites:
            continue
        entries.append(entry(fields["uris"], suites, fields.get("components", "main"),
                             fields.get("signed-by")))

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
        suites = renamed([words[2]])
        if suites:
            signed_by = next((o.split("=", 1)[1] for o in " ".join(options).strip("[]").split()
                              if o.startswith("signed-by=")), None)
            entries.append(entry(words[1], suites, " ".join(words[3:] or ["main"]), signed_by))

if not entries:
    sys.exit("no Debian entries for " + codename + " in /etc/apt/")
print("\n\n".join(entries))
