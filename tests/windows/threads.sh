#!/usr/bin/env bash
# The DLL driven by a multi-threaded host under Wine (trawlex-replay.exe
# --threads, see host-win/threaded.h), against one single-threaded Linux
# replay of the same packets with images saved and association logs on:
#   - every round wrote the same files (log contents with local times masked,
#     saved .dcm and .jpg byte for byte), in any order;
#   - every entry reached the window whole, and the window holds exactly the
#     reference's entries (round 2, whose window comes and goes, a part of them);
#   - round 2 follows round 1 in the same load, whose file names stay taken: its
#     "Saved as" notes (a name other than the plain one) are left out of the comparison;
#   - after FreeLibrary the DLL is gone, and loaded again it starts from its
#     defaults: its dialog shows them and it hands out the reference's file names;
#   - the process ends by itself.
#   usage: threads.sh WORKERS LINUX_BIN WINDOWS_BIN WINDOWS_BUILD WORK_DIR CAPTURE...
set -euo pipefail
workers=$1 linux_bin=$2 windows_bin=$(cd "$3" && pwd) windows_build=$4 work=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C TZ=UTC
unset DEBUGLOG

rm -rf "$work"
mkdir -p "$work/linux/files" "$work/windows"
work=$(cd "$work" && pwd)

"$linux_bin/trawlex-replay" --raw --save-images --auto-log --window "$work/linux/window.txt" \
  -C "$work/linux/files" --write-packets "$work/packets.bin" "$@" >/dev/null
( . "$here/wine-env.sh" "$windows_build"
  timeout 120 wine "Z:$windows_bin/trawlex-replay.exe" --threads "$workers" --save-images --auto-log \
    --settings "Z:$here/settings-defaults.txt" -C "Z:$work/windows" "Z:$work/packets.bin" ) \
  || { echo "the threaded replay failed (status $?)" >&2; exit 1; }

python3 - "$work" <<'PYEOF'
import collections, os, re, sys
work = sys.argv[1]
stamp = re.compile(rb"(?:^|(?<=\n))\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] - ")
masked_stamp = re.compile(rb"(?:^|(?<=\n))\[YYYY-MM-DD hh:mm:ss\] - ")
def masked(data):
    return stamp.sub(b"[YYYY-MM-DD hh:mm:ss] - ", data)

saved_as = re.compile(rb"(?m)^Saved as [^\r\n]*\r\n")
def entries(path, names_taken=False):
    text = masked(open(path, "rb").read())
    if names_taken:
        text = saved_as.sub(b"", text)
    starts = [m.start() for m in masked_stamp.finditer(text)]
    if text and (not starts or starts[0] != 0):
        return None, "text before the first entry: %r" % text[:80]
    pieces = [text[a:b] for a, b in zip(starts, starts[1:] + [len(text)])]
    def direction(e):
        return e.split(b"\r\n")[1].split(b" ")[:3]
    for i, e in enumerate(pieces):
        if e.endswith(b"\r\n\r\n"):
            continue
        # A shortened C-STORE record whose data set came in full.
        if i + 1 < len(pieces) and direction(e) == direction(pieces[i + 1]):
            continue
        return None, "an entry in pieces: %r" % e[:300]
    return collections.Counter(pieces), None

def files(d, names_taken=False):
    out = collections.Counter()
    for name in os.listdir(d):
        data = open(os.path.join(d, name), "rb").read()
        if name.endswith(".txt"):
            data = masked(data)
            if names_taken:
                data = saved_as.sub(b"", data)
        out[(name.endswith(".txt"), data)] += 1
    return out

failures = []
ref_entries, _ = entries(os.path.join(work, "linux", "window.txt"))
ref_files = files(os.path.join(work, "linux", "files"))
ref_names = sorted(n for n in os.listdir(os.path.join(work, "linux", "files")) if not n.endswith(".txt"))
for name in ("round1", "round2", "reload"):
    got, problem = entries(os.path.join(work, "windows", name + ".window.txt"), name == "round2")
    if problem:
        failures.append("%s: window: %s" % (name, problem))
    elif name == "round2":
        if got - ref_entries:
            failures.append("%s: window: entries the reference lacks: %r" % (name, list((got - ref_entries))[:1]))
    elif got != ref_entries:
        failures.append("%s: window: %d entries missing, %d extra" % (name, sum((ref_entries - got).values()),
                                                                    sum((got - ref_entries).values())))
    d = os.path.join(work, "windows", name)
    got_files = files(d, name == "round2")
    if got_files != ref_files:
        failures.append("%s: files: %d differ from the reference's or are missing, %d extra" %
                        (name, sum((ref_files - got_files).values()), sum((got_files - ref_files).values())))
    if name == "reload":
        names = sorted(n for n in os.listdir(d) if not n.endswith(".txt"))
        if names != ref_names:
            failures.append("reload: file names %s, the reference's %s" % (names[:6], ref_names[:6]))
for f in failures:
    print(f, file=sys.stderr)
print("%d entries, %d files per round: %s" % (sum(ref_entries.values()), sum(ref_files.values()),
                                               "the same" if not failures else "DIFFERENT"))
sys.exit(1 if failures else 0)
PYEOF
