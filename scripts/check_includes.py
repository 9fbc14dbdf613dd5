#!/usr/bin/python3
"""Fails when a library uses another library it must not use, or one it does not declare.

A library is a folder under platform/ or app/ whose CMakeLists.txt calls
kelvo_library(<name> SOURCES ... DEPS ...) (without SOURCES: a header-only library); its files
are the .cpp and .hpp files in that folder and its subfolders that are not libraries themselves
(platform/http/detail belongs to platform_http). A project include is `#include "platform/..."`
or `#include "app/..."`; it belongs to the library of the deepest library folder above the
header. The rules:

- Declared: every library whose header a file includes is named in its own library's DEPS
  (only direct DEPS count).
- Layers: a library never includes a header of, nor names in its DEPS, a library of a layer
  below that it must not use (LAYERS below): platform never uses app; records, views and
  templates never use the HTTP layer; services never use delivery.
- Owned: every .cpp and .hpp under platform/ and app/ belongs to a library (a folder of
  headers only gets a CMakeLists.txt too), except the executable's own folder (app/cmd, which
  links every library).

    scripts/check_includes.py [SOURCE_ROOT]     prints each violation as
    app/langs/langs.cpp:5: includes app/model/language.hpp of app_model, not in the DEPS of app_langs
"""
import pathlib
import re
import sys

LIBRARY = re.compile(r"kelvo_library\(\s*(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:platform|app)/[^"]+)"', re.M)

# (rule, folders it binds, folders they must not use). A folder covers its subfolders.
LAYERS = [
    ("platform never uses app", ["platform"], ["app"]),
    ("records, views and templates never use the HTTP layer", ["app/model", "app/view", "app/templ"],
     ["platform/http", "app/delivery", "app/utils/response"]),
    ("services never use delivery", ["app/service"], ["app/delivery"]),
]
EXECUTABLE = pathlib.Path("app/cmd")


def within(path, folders):
    """Whether `path` (relative, a folder or a file) lies in one of `folders`."""
    return any(path == pathlib.Path(f) or pathlib.Path(f) in path.parents for f in folders)


def broken_layer(user, used):
    """The rule that forbids a file or folder `user` to use `used`, or None."""
    for rule, bound, forbidden in LAYERS:
        if within(user, bound) and within(used, forbidden):
            return rule
    return None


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


def check(root):
    """Every violation under `root`, as printable lines."""
    libs = libraries(root)
    folder_of = {name: folder for folder, (name, _) in libs.items()}
    faults = []
    for folder, (name, deps) in libs.items():
        for dep in sorted(deps):
            rule = broken_layer(folder, folder_of[dep]) if dep in folder_of else None
            if rule:
                faults.append(f"{folder / 'CMakeLists.txt'}: DEPS of {name} names {dep} ({folder_of[dep]}): {rule}")
    for top in ("platform", "app"):
        for f in sorted((root / top).rglob("*")):
            rel = f.relative_to(root)
            if f.suffix not in (".cpp", ".hpp"):
                continue
            folder = owner(rel, libs)
            if folder is None:
                if not within(rel, [EXECUTABLE]):
                    faults.append(f"{rel}: in no library (give {rel.parent} a CMakeLists.txt with kelvo_library)")
                continue
            name, deps = libs[folder]
            text = f.read_text()
            for m in INCLUDE.finditer(text):
                included = pathlib.Path(m.group(1))
                line = text.count("\n", 0, m.start()) + 1
                rule = broken_layer(rel, included)
                if rule:
                    faults.append(f"{rel}:{line}: includes {included}: {rule}")
                target = owner(included, libs)
                if target is None or target == folder:
                    continue
                other = libs[target][0]
                if other not in deps:
                    faults.append(f"{rel}:{line}: includes {included} of {other}, not in the DEPS of {name}")
    return libs, faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    libs, faults = check(root)
    for fault in faults:
        print(fault)
    print(f"include check: {len(libs)} libraries, {len(faults)} violations")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
