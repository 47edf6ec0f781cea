"""Reads a copyright file as Debian's machine-readable format (DEP-5) and fails, saying
why, unless every Files paragraph names its copyright holders and a licence whose text
is there.
Usage: /usr/bin/python3 dep5_check.py <copyright file>"""
import sys

from debian import copyright

parsed = copyright.Copyright(open(sys.argv[1], encoding="utf-8"), strict=True)
if not parsed.header.known_format():
    sys.exit(f"unknown Format: {parsed.header.format}")
texts = {p.license.synopsis for p in parsed.all_license_paragraphs() if p.license.text}
for files in parsed.all_files_paragraphs():
    if not files.copyright:
        sys.exit(f"Files: {' '.join(files.files)} has no Copyright")
    if not files.license.text and files.license.synopsis not in texts:
        sys.exit(f"Files: {' '.join(files.files)}: no text for licence {files.license.synopsis}")
