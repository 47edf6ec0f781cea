#!/usr/bin/env python3
"""Checks that what players read says the same as the program about the two things every
text of theirs repeats: where the best record is kept and which keys play the game.

The READMEs (English and Japanese), the manual pages (English and Japanese) and the
metainfo's description (each language apart) must each name the record file, the per-user
record path, and the keys that tap, answer a box and open the menus; and any function key
they name must be the one the program binds. The record file, the data folder and the menu
key are read from the program's source, so a change there shows up in every text.

Usage: docs_agree.py <source directory>
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def from_source(source: Path, path: str, pattern: str) -> str:
    match = re.search(pattern, (source / path).read_text(encoding="utf-8"))
    if not match:
        sys.exit(f"FAIL: {path} no longer matches {pattern!r}; update this check")
    return match.group(1)


def roff_text(path: Path) -> str:
    """The page's words as a reader sees them, near enough for a search."""
    text = path.read_text(encoding="utf-8")
    for escape, plain in ((r"\(ti", "~"), (r"\-", "-"), (r"\%", ""), (r"\&", ""), (r"\c", "")):
        text = text.replace(escape, plain)
    return re.sub(r"\\f[BIRP]", "", text)


def metainfo_texts(path: Path) -> dict[str, str]:
    """The description's paragraphs, one text for each language."""
    texts: dict[str, str] = {}
    for paragraph in ET.parse(path).getroot().find("description").iter("p"):
        lang = paragraph.get(XML_LANG, "en")
        texts[lang] = texts.get(lang, "") + " " + "".join(paragraph.itertext())
    return texts


def names_key(text: str, key: str) -> bool:
    return re.search(rf"(?<![A-Za-z0-9]){re.escape(key)}(?![A-Za-z0-9])", text) is not None


def main() -> int:
    source = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    record = from_source(source, "main_window/recordfile.h", r'FileName\[\] = "([^"]+)"')
    folder = from_source(source, "main.cpp", r'setApplicationName\(QStringLiteral\("([^"]+)"\)\)')
    menu_key = from_source(source, "desktop/menukeys.cpp", r"Qt::Key_(F\d+)")
    # Space and Enter are the button's and the box's own keys in Qt, Alt the menu bar's.
    keys = ["Space", "Enter", menu_key, "Alt"]
    per_user = f"~/.local/share/{folder}/{record}"

    texts = {
        "README.md": (source / "README.md").read_text(encoding="utf-8"),
        "README.ja.md": (source / "README.ja.md").read_text(encoding="utf-8"),
        "packaging/yubisokukei.6": roff_text(source / "packaging/yubisokukei.6"),
        "packaging/yubisokukei.ja.6": roff_text(source / "packaging/yubisokukei.ja.6"),
    }
    metainfo = "packaging/org.example.yubisokukei.metainfo.xml"
    for lang, text in sorted(metainfo_texts(source / metainfo).items()):
        texts[f"{metainfo} ({lang})"] = text
    if f"{metainfo} (ja)" not in texts:
        texts[f"{metainfo} (ja)"] = ""

    failures = 0

    def check(ok: bool, what: str) -> None:
        nonlocal failures
        print(("PASS: " if ok else "FAIL: ") + what)
        failures += not ok

    for name, text in texts.items():
        check(record in text, f"{name} names the record file {record}")
        check(per_user in text, f"{name} names the player's own record {per_user}")
        for key in keys:
            check(names_key(text, key), f"{name} names the key {key}")
        others = sorted(set(re.findall(r"(?<![A-Za-z0-9])F\d{1,2}(?![0-9])", text)) - {menu_key})
        check(not others, f"{name} names no function key but {menu_key}" +
              (f" (it names {', '.join(others)})" if others else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
