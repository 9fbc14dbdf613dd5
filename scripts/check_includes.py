#!/usr/bin/python3
"""Fails when a file of a library includes a header of another library that its own library
does not declare in DEPS.

A library is a folder under platform/ or app/ whose CMakeLists.txt calls
kelvo_library(<name> SOURCES ... DEPS ...); its files are the .cpp and .hpp files in that
folder and its subfolders that are not libraries themselves (platform/http/detail belongs to
platform_http). A project include is `#include "platform/..."` or `#include "app/..."`; it
belongs to the library of the deepest library folder above the header. Only direct DEPS
count: every library whose header a file includes is named in its own DEPS.

    scripts/check_includes.py [SOURCE_ROOT]     prints each violation as
    app/langs/langs.cpp:5: includes app/model/language.hpp of app_model, not in the DEPS of app_langs
"""
import pathlib
import re
import sys

LIBRARY = re.compile(r"kelvo_library\(\s*(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:platform|app)/[^"]+)"', re.M)


def libraries(root):
    """{folder relative to root: (name, set of DEPS)} for every library folder."""
    libs = {}
    for top in ("platform", "app"):
        for lists in sorted((root / top).rglob("CMakeLists.txt")):
            m = LIBRARY.search(lists.read_text())
            if not m:
                continue
            args = m.group(2).split()
            deps = set(args[args.index("DEPS") + 1:]) if "DEPS" in args else set()
            libs[lists.parent.relative_to(root)] = (m.group(1), deps)
    return libs


def owner(path, libs):
    """The library folder that holds `path` (relative to root), or None."""
    for folder in [path.parent, *path.parent.parents]:
        if folder in libs:
            return folder
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    libs = libraries(root)
    faults = []
    for folder, (name, deps) in libs.items():
        for f in sorted((root / folder).rglob("*")):
            rel = f.relative_to(root)
            if f.suffix not in (".cpp", ".hpp") or owner(rel, libs) != folder:
                continue
            text = f.read_text()
            for m in INCLUDE.finditer(text):
                target = owner(pathlib.Path(m.group(1)), libs)
                if target is None or target == folder:
                    continue
                other = libs[target][0]
                if other not in deps:
                    line = text.count("\n", 0, m.start()) + 1
                    faults.append(f"{rel}:{line}: includes {m.group(1)} of {other}, not in the DEPS of {name}")
    for fault in faults:
        print(fault)
    print(f"include check: {len(libs)} libraries, {len(faults)} undeclared uses")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
