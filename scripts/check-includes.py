#!/usr/bin/env python3
"""Fails when an include breaks the tree's layers, as cmake/layers.txt writes them.

A stage of the plug-in may include headers of its own folder and of the stages
after it, nothing else of the tree; every other folder listed there may include
its own headers and what its line names (a folder, or one header). Each
offending include is printed as FILE:LINE: the include and why; the exit status
is 1 when there is one, 2 when the layers file cannot be read.

Usage: check-includes.py [SOURCE_DIR]   (default: the directory above this script)
"""
import os
import re
import sys

LAYERS = os.path.join("cmake", "layers.txt")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SUFFIXES = (".h", ".cpp", ".inc", ".rc")


def read_layers(root):
    """The stages in order, and each other folder's allowed includes."""
    stages, allowed = None, {}
    with open(os.path.join(root, LAYERS), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            folder, colon, rest = line.partition(":")
            if not colon:
                raise ValueError("%s:%d: no 'folder:' at the start" % (LAYERS, number))
            if folder == "stages":
                stages = rest.split()
            else:
                allowed[folder] = rest.split()
    if not stages:
        raise ValueError("%s: no 'stages:' line" % LAYERS)
    return stages, allowed


def verdict(folder, target, stages, allowed):
    """Why FOLDER may not include TARGET, or None when it may."""
    top = target.split("/")[0]
    if "/" not in target or top == folder:
        return None
    if folder in stages:
        if top not in stages:
            return "a stage never includes %s/" % top
        if stages.index(top) < stages.index(folder):
            return "%s/ is above %s/" % (top, folder)
        return None
    if top in allowed[folder] or target in allowed[folder]:
        return None
    return "%s/ includes only %s" % (folder, ", ".join(allowed[folder]) or "its own headers")


def problems(root, stages, allowed):
    for folder in stages + sorted(allowed):
        directory = os.path.join(root, folder)
        if not os.path.isdir(directory):
            continue
        for name in sorted(os.listdir(directory)):
            if not name.endswith(SUFFIXES):
                continue
            with open(os.path.join(directory, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    why = verdict(folder, m.group(1), stages, allowed)
                    if why:
                        yield "%s/%s:%d: %s: %s" % (folder, name, number, m.group(1), why)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    try:
        stages, allowed = read_layers(root)
    except (OSError, ValueError) as e:
        print("check-includes.py: %s" % e)
        return 2
    found = list(problems(root, stages, allowed))
    for p in found:
        print(p)
    if found:
        print("the layers are in %s; stages include only down: %s" % (LAYERS, " -> ".join(stages)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
