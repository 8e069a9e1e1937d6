#!/usr/bin/env python3
# Reads the includes of the desktop interface (pellard/), of the libraries
# (lib/) and of the benchmarks (bench/) and fails on any that runs against
# the layout: an area of pellard/ includes only itself and the areas on the
# rows above it (the areas of one row never include each other), lib/
# includes nothing outside lib/, and a benchmark reaches the program
# through its interfaces and the tests' harness libraries: no source file
# compiled into it by an include, nothing of the application object (app/),
# nothing of the main window (frame/) but in the frame's own benchmarks.
# Tests may reach anything (their harness fakes the areas above them). The
# test command runs it (the test layout.Includes).
# Usage: checkLayout.py [repository root]
import os
import re
import sys

# The areas of pellard/ from the bottom up; ORDER is the one place the
# order is written down.
ORDER = [
    ["widgets"],
    ["dialogs"],
    ["shell"],
    ["common"],
    ["channelWindow", "channelTree", "sheets", "wizards", "options", "panes", "syncDialogs"],
    ["frame"],
    ["app"],
]
# Headers the build writes for lib/ (build/generated).
GENERATED = {"rivno/version.h"}
# Includes let through against the order, as "source: included header";
# none are left. An entry whose include has gone fails too, so the list
# only shrinks.
PENDING = set()

# The benchmarks that measure the main window's own class, and so build it
# themselves.
FRAME_BENCHES = {"mainFrameBuild.cpp", "mainFrameTick.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".h", ".hpp", ".cpp", ".c", ".inc")


def sources(folder):
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames[:] = sorted(d for d in dirnames if d != "tests")
        for name in sorted(filenames):
            if name.endswith(SOURCES):
                yield os.path.join(dirpath, name)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def check_pellard(root):
    rank = {area: row for row, areas in enumerate(ORDER) for area in areas}
    folder = os.path.join(root, "pellard")
    faults = []
    pending = set()
    for area in sorted(os.listdir(folder)):
        if not os.path.isdir(os.path.join(folder, area)) or area == "tests":
            continue
        if area not in rank:
            faults.append(f"pellard/{area}/: an area that has no row in the order")
            continue
        for path in sources(os.path.join(folder, area)):
            for number, target in includes(path):
                parts = os.path.normpath(os.path.join(os.path.dirname(path), target)).split(os.sep)
                if target.startswith("pellard/"):
                    other = target.split("/")[1]
                elif "pellard" in parts and os.path.exists(os.path.join(os.path.dirname(path), target)):
                    other = parts[parts.index("pellard") + 1]
                else:
                    continue
                if other == area:
                    continue
                if other not in rank or rank[other] >= rank[area]:
                    where = os.path.relpath(path, root)
                    if f"{where}: {target}" in PENDING:
                        pending.add(f"{where}: {target}")
                        continue
                    faults.append(f"{where}:{number}: {area} includes {target} ({other} is not below {area})")
    for entry in sorted(PENDING - pending):
        faults.append(f"{entry}: no longer there, so it leaves PENDING")
    return faults


def check_lib(root):
    folder = os.path.join(root, "lib")
    modules = {d for d in os.listdir(folder) if os.path.isdir(os.path.join(folder, d))}
    faults = []
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in sorted(filenames):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(dirpath, name)
            for number, target in includes(path):
                if target in GENERATED or os.path.exists(os.path.join(dirpath, target)):
                    if os.path.realpath(os.path.join(dirpath, target)).startswith(os.path.realpath(folder) + os.sep) \
                            or target in GENERATED:
                        continue
                elif target.split("/")[0] in modules and "/" in target:
                    continue
                where = os.path.relpath(path, root)
                faults.append(f"{where}:{number}: lib/ includes {target}, which is outside lib/")
    return faults


def check_bench(root):
    folder = os.path.join(root, "bench")
    faults = []
    if not os.path.isdir(folder):
        return faults
    for path in sources(folder):
        name = os.path.basename(path)
        where = os.path.relpath(path, root)
        for number, target in includes(path):
            if target.endswith((".cpp", ".c")):
                faults.append(f"{where}:{number}: bench/ compiles {target} in; link the library that builds it")
            elif target.startswith("pellard/app/"):
                faults.append(f"{where}:{number}: bench/ includes {target}, the application object's own")
            elif target.startswith("pellard/frame/") and name not in FRAME_BENCHES:
                faults.append(f"{where}:{number}: bench/ includes {target}, the main window's own "
                              "(ask the program through pellard/shell/ or the driven harness)")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check_pellard(root) + check_lib(root) + check_bench(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} includes against the layout (the order is ORDER in {os.path.relpath(__file__, root)})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
