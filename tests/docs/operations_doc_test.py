#!/usr/bin/python3
"""docs/operations.md lists every setting of app/config/tags.hpp with its default, and no
other: a setting added, renamed or given another default there fails this test until the
table under "## Settings" says the same. Prints "N passed, N failed"."""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def settings_in_code():
    """{variable: default or None}, in the order of tags.hpp."""
    text = (ROOT / "app/config/tags.hpp").read_text(encoding="utf-8")
    found = {}
    # Each row: {"FieldName", "NAME,default", &Struct::Field}; an empty NAME is the field's name.
    for field, tag in re.findall(r'\{\s*"(\w+)",\s*"([^"]*)",\s*&', text):
        name, comma, default = tag.partition(",")
        found[name or field] = default if comma else None
    if not found:
        raise SystemExit("no settings found in app/config/tags.hpp: has its row form changed?")
    return found


def settings_in_docs():
    """{variable: default text} of the table under "## Settings"."""
    text = (ROOT / "docs/operations.md").read_text(encoding="utf-8")
    section = re.search(r"^## Settings\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not section:
        raise SystemExit('docs/operations.md has no "## Settings" section')
    rows = {}
    for name, default in re.findall(r"^\| `([^`]+)` \| ([^|]*?) \|", section.group(1), re.M):
        rows[name] = default
    return rows


def expected_cell(default):
    return "none" if default is None else f"`{default}`"


def main():
    code, docs = settings_in_code(), settings_in_docs()
    passed = failed = 0
    for name, default in code.items():
        want = expected_cell(default)
        if name not in docs:
            print(f'FAILED: docs/operations.md has no row for {name}; add under "## Settings":\n'
                  f"  | `{name}` | {want} | <unit or form> | <what it sets> |")
            failed += 1
        elif docs[name] != want:
            print(f"FAILED: docs/operations.md gives {name} the default {docs[name]}; "
                  f"app/config/tags.hpp has {want}")
            failed += 1
        else:
            passed += 1
    for name in docs:
        if name not in code:
            print(f"FAILED: docs/operations.md lists {name}, which app/config/tags.hpp does not have; "
                  "remove or rename its row")
            failed += 1
    print(f"operations.md settings: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
