#!/usr/bin/env python3
"""The report reader's records against tshark, for every golden account.

trawlex-report reads each golden window text (tests/data/golden/*/window.txt)
with its capture and writes JSON Lines; tshark's DICOM dissector reads the
same capture (through compare.py, with its known differences). Both are
reduced to the same facts, per direction of each TCP connection in wire order:
association requests with their proposed contexts, answers with each context's
result and transfer syntax, rejections, releases and aborts, and one line per
DIMSE message: command, presentation context, message ID, the message ID it
answers, the status, and whether a data set followed.

What a golden's recording options leave out of the account is left out of
tshark's side too: the shortened record (--simple) writes no A-ASSOCIATE-RQ,
no contexts of the answer, no A-RELEASE-RP and no context or message ID of a
C-STORE-RQ; a --record choice records only some associations, so only the
connections the account has are compared, and each must be one tshark sees.

Usage: report_records.py --report PATH [CASE...]
Exit status: 0 agreement, 1 differences, 77 tshark is not installed.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare  # noqa: E402

GOLDEN = os.path.join(compare.REPO, "tests", "data", "golden")
CAPTURES = os.path.join(compare.REPO, "tests", "data", "captures")

AC_RESULTS = {"Accept": "accept", "Reject AbstractSyntax": "reject-abstract-syntax",
              "Reject TransferSyntax": "reject-transfer-syntax"}


def message_line(command, pc, msgid, to, status):
    return "%s pc=%s id=%s to=%s status=%s" % (command, pc, msgid, to, status)


def tshark_reduced(facts, simple):
    """compare.Facts -> {direction: [fact, ...]}"""
    out = {}
    for direction, lines in facts.conns.items():
        reduced = []
        section = None
        command = None
        for line in lines:
            if not line.startswith("  "):
                command = None
                words = line.split()
                if line.startswith("A-ASSOCIATE-RQ"):
                    section = "rq"
                    if not simple:
                        reduced.append("associate-rq %s %s" % tuple(w.split("=", 1)[1] for w in words[1:3]))
                elif line.startswith("A-ASSOCIATE-AC"):
                    section = "ac"
                    reduced.append("associate-ac")
                elif line.startswith("A-ASSOCIATE-RJ"):
                    reduced.append("associate-rj %s" % " ".join(w.split("=")[1] for w in words[1:]))
                elif line == "A-RELEASE-RQ":
                    reduced.append("release-rq")
                elif line == "A-RELEASE-RP":
                    if not simple:
                        reduced.append("release-rp")
                elif line.startswith("A-ABORT"):
                    reduced.append("abort %s" % " ".join(w.split("=")[1] for w in words[1:]))
                elif line.startswith("command from"):
                    section = None
                    command = {"name": words[4], "pc": words[3].split("=")[1], "id": "-", "to": "-", "status": "-"}
                    reduced.append(command)
                elif line.startswith("data set from"):
                    section = None
                    for prior in reversed(reduced):
                        if isinstance(prior, dict):
                            prior["data"] = True
                            break
                continue
            body = line.strip()
            if section == "rq" and body.startswith("pc ") and not simple:
                words = body.split()
                abstract = words[2].split("=", 1)[1]
                ts = [w.split("=", 1)[1] for w in words[3:]]
                reduced.append("  proposed %s %s %s" % (words[1], abstract, " ".join(ts)))
            elif section == "ac" and body.startswith("pc ") and not simple:
                words = body.split()
                result = words[2].split("=", 1)[1]
                ts = [w.split("=", 1)[1] for w in words[3:]]
                reduced.append("  answered %s %s %s" % (words[1], result, ts[-1] if ts else ""))
            elif command is not None and not body.startswith("<"):
                tag, _vr, _length, value = (body.split(" ", 3) + ["", "", ""])[:4]
                key = {"(0000,0110)": "id", "(0000,0120)": "to", "(0000,0900)": "status"}.get(tag)
                if key:
                    command[key] = str(int(value.split()[0]))
        lines_out = []
        for r in reduced:
            if isinstance(r, dict):
                if simple and r["name"] == "C-STORE-RQ":
                    r["pc"] = r["id"] = "-"
                lines_out.append(message_line(r["name"], r["pc"], r["id"], r["to"], r["status"]) +
                                 (" +data" if r.get("data") else ""))
            else:
                lines_out.append(r)
        out[direction] = lines_out
    return out


def records_reduced(records):
    """trawlex-report's JSON Lines -> {direction: [fact, ...]}"""
    out = {}
    for r in records:
        direction = "%s -> %s" % (r["source"], r["destination"])
        lines = out.setdefault(direction, [])
        e = r["event"]
        if r["type"] == "message":
            n = lambda v: "-" if v is None else str(v)  # noqa: E731
            lines.append(message_line(r["command"], n(r["context_id"]), n(r["message_id"]),
                                      n(r["responds_to_message_id"]), n(r["status"])) +
                         (" +data" if r["data_set"] else ""))
        elif e == "associate-rq":
            lines.append("associate-rq %s %s" % (r["calling_ae"], r["called_ae"]))
            for c in r["contexts"]:
                lines.append("  proposed %d %s %s" % (c["id"], c["abstract_syntax"]["uid"],
                                                       " ".join(t["uid"] for t in c["transfer_syntaxes"])))
        elif e == "associate-ac":
            lines.append("associate-ac")
            for c in r["contexts"]:
                lines.append("  answered %d %s %s" % (c["id"], AC_RESULTS.get(c["result"], "reject"),
                                                       c["transfer_syntax"]["uid"] or ""))
        elif e == "associate-rj":
            lines.append("associate-rj %d %d %d" % (r["result"], r["reject_source"], r["reason"]))
        elif e in ("release-rq", "release-rp"):
            lines.append(e)
        elif e == "abort":
            lines.append("abort %d %d" % (r["abort_source"], r["reason"]))
        else:
            lines.append(e)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--report", required=True)
    ap.add_argument("--tshark", default=shutil.which("tshark"))
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    if not args.tshark or not os.access(args.tshark, os.X_OK):
        print("SKIP: tshark is not installed (Debian package tshark; make test installs it)")
        return compare.SKIP
    cases = args.cases or sorted(d for d in os.listdir(GOLDEN) if os.path.isfile(os.path.join(GOLDEN, d, "replay.args")))
    ok = True
    with tempfile.TemporaryDirectory() as work:
        for case in cases:
            with open(os.path.join(GOLDEN, case, "replay.args")) as f:
                words = f.read().split()
            capture_name, options = words[0], words[1:]
            capture = os.path.join(CAPTURES, capture_name)
            name = os.path.splitext(capture_name)[0]
            here = os.path.join(work, case)
            os.makedirs(here)
            jsonl = os.path.join(here, "records.jsonl")
            done = subprocess.run([args.report, "--json", jsonl, "--capture", capture,
                                   os.path.join(GOLDEN, case, "window.txt")],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, TZ="UTC"))
            if done.returncode != 0:
                print("%-24s trawlex-report failed: %s" % (case, done.stderr.decode(errors="replace").strip()))
                ok = False
                continue
            with open(jsonl) as f:
                ours = records_reduced(json.loads(l) for l in f if l.strip())
            facts = compare.tshark_side(name, args.tshark, capture, compare.CAPTURES[name], here, set())
            theirs = tshark_reduced(facts, "--simple" in options)
            theirs = {d: l for d, l in theirs.items() if l}
            if "--record" in options:
                missing = [d for d in ours if d not in theirs]
                theirs = {d: l for d, l in theirs.items() if d in ours}
            else:
                missing = []
            differences = sorted(set(ours) ^ set(theirs)) + missing
            for d in sorted(set(ours) & set(theirs)):
                if ours[d] != theirs[d]:
                    differences.append(d)
                    print("%s: %s differs:" % (case, d))
                    for line in compare.difflib.unified_diff(theirs[d], ours[d], "tshark", "records", lineterm="", n=1):
                        print("  " + line)
            if differences:
                print("%-24s DIFFERENT in %s" % (case, ", ".join(differences)))
                ok = False
            else:
                messages = sum(1 for l in sum(ours.values(), []) if " pc=" in l)
                print("%-24s agree: %d directions, %d messages" % (case, len(ours), messages))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
