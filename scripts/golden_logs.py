#!/usr/bin/env python3
"""The association logs a window text implies.

A log holds the entries of one connection as the window shows them, in the same
order and bytes, except that its entry headers carry no frame index: the
window's "[time] - Idx:N" is the log's "[time] - ". So a golden case keeps only
its window text; the golden test and scripts/update-goldens.sh derive the logs
from it, and a case keeps a log file only where the plug-in wrote something
else.

Usage: golden_logs.py WINDOW LOGDIR OUTDIR
  For each log LOGDIR/NAME.txt, writes OUTDIR/NAME.txt: what WINDOW says it
  holds, found by the connection its first entry names. A log whose connection
  the window does not show, or shows for another log already, gets no file.
"""
import os
import re
import sys

HEADER = re.compile(rb"^(\[[^\]\r\n]*\] - )Idx:\d+\r\n$")
ENDPOINTS = re.compile(rb"^(\S+) (?:--->|<---) (\S+) ")


def connection(entry_lines):
    """The entry's two endpoints, in either direction; None for an entry of none."""
    if len(entry_lines) < 2:
        return None
    m = ENDPOINTS.match(entry_lines[1])
    return tuple(sorted((m.group(1), m.group(2)))) if m else None


def derive(window):
    """Each connection's log text, keyed by its endpoints."""
    entries = []
    for line in window.splitlines(keepends=True):
        m = HEADER.match(line)
        if m:
            entries.append([m.group(1) + b"\r\n"])
        elif entries:
            entries[-1].append(line)
    logs = {}
    for entry in entries:
        key = connection(entry)
        if key is not None:
            logs[key] = logs.get(key, b"") + b"".join(entry)
    return logs


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    window, logdir, outdir = argv[1:]
    with open(window, "rb") as f:
        logs = derive(f.read())
    for name in sorted(os.listdir(logdir)):
        if not name.endswith(".txt"):
            continue
        with open(os.path.join(logdir, name), "rb") as f:
            key = connection(f.read().splitlines(keepends=True))
        if key in logs:
            with open(os.path.join(outdir, name), "wb") as f:
                f.write(logs.pop(key))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
