#!/usr/bin/env python3
"""Fails when an include of the plug-in runs back up the order of its stages.

The stages, in the order the bytes of a packet pass them:

    face -> conversation -> dimse -> imaging -> dicom -> account -> support -> platform

A file in one of these folders may include headers of its own folder and of the
folders after it, and nothing of the programs and tests beside them (host/,
host-win/, report/, tests/, fuzz/, bench/). Each offending include is printed as
FILE:LINE: the include and why; the exit status is 1 when there is one.

Usage: check-includes.py [SOURCE_DIR]   (default: the directory above this script)
"""
import os
import re
import sys

ORDER = ["face", "conversation", "dimse", "imaging", "dicom", "account", "support", "platform"]
OUTSIDE = ["host", "host-win", "report", "tests", "fuzz", "bench", "anonymize"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SUFFIXES = (".h", ".cpp", ".inc", ".rc")


def problems(root):
    for stage in ORDER:
        folder = os.path.join(root, stage)
        for name in sorted(os.listdir(folder)):
            if not name.endswith(SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1).split("/")[0]
                    where = "%s/%s:%d: %s" % (stage, name, number, m.group(1))
                    if target in OUTSIDE:
                        yield "%s: a stage never includes %s/" % (where, target)
                    elif target in ORDER and ORDER.index(target) < ORDER.index(stage):
                        yield "%s: %s/ is above %s/" % (where, target, stage)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = list(problems(root))
    for p in found:
        print(p)
    if found:
        print("includes run down only: " + " -> ".join(ORDER))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
