#!/usr/bin/env python3
"""Second opinion on every real capture: the plug-in's account against tshark.

For each capture both sides are reduced to the same normalised facts, per
direction of each TCP connection and in wire order, and the order in which
the two directions' PDUs and messages interleave on each connection:

  association  calling and called AE titles, application context, every
               presentation context (ID, abstract syntax, transfer syntaxes,
               result), user information; rejection, release and abort
  DIMSE        one line per message (sender, presentation context, command
               or data set), then every element of it: nesting depth, tag,
               VR, length and the value as the account prints it (text cut
               at 64 characters, at most 16 numbers or 32 bytes)

The plug-in's side is its window account from the replay host (--raw, so
the bytes are exactly the plug-in's); tshark's side is its DICOM dissector's
PDML tree with one tree node per element.  Facts that differ for a reason
that is not a fault of the plug-in are listed in KNOWN_DIFFERENCES, each
with that reason; every other difference fails the test.

Usage: compare.py --replay PATH [--captures DIR] [--tshark PATH] [-v] [NAME...]
Exit status: 0 agreement, 1 differences, 77 tshark is not installed.
"""

import argparse
import difflib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SKIP = 77

# Every capture of tests/data/captures with the ports that carry DICOM
# (tests/data/captures/README.md).  mixed.pcap's HTTP port 11180 is given to
# the DICOM dissector as well: neither side may find DICOM in it.
CAPTURES = {
    "echo": [11101],
    "store_two": [11102],
    "mixed": [11103, 11180],
    "reject": [11104],
    "abort": [11105],
    "services": [11106, 11116],
    "store_implicit": [11107],
    "store_explicit_le": [11108],
    "store_explicit_be": [11109],
    "store_jpeg": [11110],
    "store_rle": [11111],
    "store_large": [11112],
    "store_pdu16k": [11113],
    "store_pdu64k": [11114],
    "find_worklist": [11120],
    "find_study": [11121],
    "move": [11122, 11123],
    "get": [11124],
    "two_assoc": [11125],
    "print": [11130],
    "failures": [21301, 21302, 21303],
    "hostile_image": [11131],
    "charsets": [11132],
}

# Captures of real networks (loss, duplicates, reordering, large PDUs, cut
# captures) with their DICOM port. Their accounts are not compared fact by
# fact: tshark, with its TCP reassembly taking segments out of order, counts
# the C-STORE requests it can read, and the plug-in must record at least as
# many.
STORE_COUNTS = {
    "net_clean": 21410,
    "net_loss_before": 21411,
    "net_loss_after": 21412,
    "net_duplicates": 21413,
    "net_jitter": 21414,
    "net_pdu128k": 21415,
    "net_pdu116794": 21416,
    "net_snap200": 21417,
    "net_cut_assoc": 21410,
    "net_cut_command": 21410,
    "net_cut_data": 21410,
    "store_compressed": 21700,
    "store_compressed_cut": 21700,
}

# Differences that are not faults of the plug-in, each with its reason.
# Every entry must take effect on at least one capture of a full run, so the
# table cannot go stale silently.  Kinds:
#   "vr"     the dissector shows a VR from its own dictionary differently;
#            its VR text "theirs" is read as "ours" (value printed by it)
#   "apart"  the dissector misreads the messages from port "sender" after
#            something earlier on the association; that sender's frames are
#            dissected again on their own and their facts taken from there
#   "line"   fact lines matching the regular expression "ours" (plug-in)
#            or "theirs" (tshark) are left out of that side
KNOWN_DIFFERENCES = [
    {"kind": "vr", "capture": "*", "theirs": "OB or OW", "ours": "OW",
     "reason": "in implicit VR the dissector takes pixel data's VR from its "
               "dictionary, which lists both choices ('OB or OW'), and then "
               "shows no value; implicit VR little endian pixel data is OW "
               "(PS3.5 A.1), which the plug-in's dictionary gives"},
    {"kind": "apart", "capture": "store_jpeg", "sender": 11110,
     "reason": "when tshark 4.0 builds its full tree it parses the bytes of "
               "an encapsulated pixel data fragment (the JPEG stream) as data "
               "elements, leaves the bogus element it finds there open and "
               "carries it into the next PDV of the association: the "
               "C-STORE-RSP from the acceptor becomes a malformed private tag "
               "(d8ff,e0ff). Dissected without the requester's frames, the "
               "response reads right"},
    {"kind": "apart", "capture": "store_rle", "sender": 11111,
     "reason": "as for store_jpeg: the RLE fragment's bytes are parsed as "
               "elements and the open one swallows the C-STORE-RSP"},
]

TEXT_LIMIT, BYTE_LIMIT, VALUE_LIMIT = 64, 32, 16

# Command field values and the names both sides' message lines use.
COMMANDS = {
    0x0001: "C-STORE-RQ", 0x8001: "C-STORE-RSP",
    0x0010: "C-GET-RQ", 0x8010: "C-GET-RSP",
    0x0020: "C-FIND-RQ", 0x8020: "C-FIND-RSP",
    0x0021: "C-MOVE-RQ", 0x8021: "C-MOVE-RSP",
    0x0030: "C-ECHO-RQ", 0x8030: "C-ECHO-RSP",
    0x0100: "N-EVENT-REPORT-RQ", 0x8100: "N-EVENT-REPORT-RSP",
    0x0110: "N-GET-RQ", 0x8110: "N-GET-RSP",
    0x0120: "N-SET-RQ", 0x8120: "N-SET-RSP",
    0x0130: "N-ACTION-RQ", 0x8130: "N-ACTION-RSP",
    0x0140: "N-CREATE-RQ", 0x8140: "N-CREATE-RSP",
    0x0150: "N-DELETE-RQ", 0x8150: "N-DELETE-RSP",
    0x0FFF: "C-CANCEL-RQ",
}

# How the account prints a value, by the VR it prints: (unit size, struct
# format of one unit, how one unit reads).  VRs not listed print as text.
NUMERIC_VRS = {
    "US": (2, "H", str), "SS": (2, "h", str),
    "UL": (4, "i", str), "SL": (4, "i", str),
    "FL": (4, "f", lambda v: "%g" % v), "FD": (8, "d", lambda v: "%g" % v),
    "OW": (2, "H", lambda v: "%.4x" % v),
    "AT": (4, None, None),
    "OB": (1, "B", lambda v: "%.2x" % v), "UN": (1, "B", lambda v: "%.2x" % v),
}

ASSOC_RESULTS = {0: "accept", 3: "reject-abstract-syntax",
                 4: "reject-transfer-syntax"}

BIG_ENDIAN_TS = "1.2.840.10008.1.2.2"


class Facts:
    """The facts of one capture: per direction of a connection (sender to
    receiver), lines in wire order."""

    def __init__(self):
        self.conns = {}
        # Per connection, the order of the PDUs and messages of both
        # directions: (direction, ordinal among that direction's headers).
        self.order = {}

    def add(self, src, dst, line):
        direction = "%s -> %s" % (src, dst)
        lines = self.conns.setdefault(direction, [])
        if not line.startswith("  "):
            ordinal = sum(1 for l in lines if not l.startswith("  "))
            self.order.setdefault(" <-> ".join(sorted([src, dst])), []).append((direction, ordinal))
        lines.append(line)

    def interleaving(self):
        """Both directions' header lines of each connection in wire order."""
        out = []
        for conn in sorted(self.order):
            heads = {d: [l for l in lines if not l.startswith("  ")]
                     for d, lines in self.conns.items()}
            for direction, ordinal in self.order[conn]:
                head = heads[direction][ordinal] if ordinal < len(heads[direction]) else "?"
                out.append(("order " + conn, "%s: %s" % (direction, head)))
        return out


def text_fact(raw):
    """A text value as the account shows it: the first 64 bytes, ending at
    the first zero byte, and ".." when the value is longer."""
    shown = raw[:TEXT_LIMIT].split(b"\0", 1)[0]
    return '"%s%s"' % (shown.decode("latin-1"), ".." if len(raw) > TEXT_LIMIT else "")


def numeric_fact(vr, raw, big_endian):
    size, fmt, show = NUMERIC_VRS[vr]
    count = len(raw) // size
    values = []
    for i in range(min(count, BYTE_LIMIT if size == 1 else VALUE_LIMIT)):
        unit = raw[i * size:(i + 1) * size]
        if vr == "AT":
            order = ">" if big_endian else "<"
            values.append("(%.4x,%.4x)" % struct.unpack(order + "HH", unit))
        else:
            order = ">" if big_endian and size > 1 else "<"
            values.append(show(struct.unpack(order + fmt, unit)[0]))
    cut = count > (BYTE_LIMIT if size == 1 else VALUE_LIMIT)
    return " ".join(values) + (" .." if cut else "")


# ---------------------------------------------------------------- plug-in side

ENTRY_HEAD = re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] - (Idx:\d+)?$")
DIRECTION = re.compile(r"^(\d+\.\d+\.\d+\.\d+:\d+) ---> (\d+\.\d+\.\d+\.\d+:\d+) (.*)$")
DUMP_LINE = re.compile(r"^(<*)\(([0-9a-f]{4}),([0-9a-f]{4})\),(..),(-?\d+),([^\t]*)\t(.*)$")


def plugin_value(vr, shown):
    """Normalises one printed value of the account to the form of
    text_fact / numeric_fact."""
    if vr == "SQ" or shown == "(null)":
        return "(items)"
    if vr in NUMERIC_VRS:
        cut = shown.endswith("..")
        body = shown[:-2] if cut else shown
        if vr == "AT":
            values = re.findall(r"\([0-9a-f]{4},[0-9a-f]{4}\)", body)
        elif vr in ("OB", "UN", "OW"):
            values = body.split()
        else:
            values = [str(int(v)) if vr not in ("FL", "FD") else v for v in body.split()]
        return " ".join(values) + (" .." if cut else "")
    return shown


def plugin_facts(window_bytes):
    facts = Facts()
    lines = window_bytes.decode("latin-1").split("\r\n")
    i = 0
    while i < len(lines):
        if not (ENTRY_HEAD.match(lines[i]) and i + 1 < len(lines)):
            i += 1
            continue
        m = DIRECTION.match(lines[i + 1])
        if not m:
            i += 1
            continue
        src, dst, title = m.groups()
        body = []
        i += 2
        while i < len(lines) and lines[i] != "":
            body.append(lines[i])
            i += 1
        for fact in plugin_entry(src, title, body):
            facts.add(src, dst, fact)
    return facts


def plugin_entry(src, title, body):
    sender = src.split(":")[1]
    if title in ("AA_RQ", "AA_AC"):
        return plugin_association(title, body)
    if title == "AA_RJ":
        nums = [re.match(r"^\w+: (\d+) - ", l).group(1) for l in body]
        return ["A-ASSOCIATE-RJ result=%s source=%s reason=%s" % tuple(nums)]
    if title in ("AR_RQ", "AR_RP"):
        return ["A-RELEASE-%s" % title[3:]]
    if title == "AB_RQ":
        m = re.match(r"^Source: (\d+) Reason: (\d+)$", body[0])
        return ["A-ABORT source=%s reason=%s" % m.groups()]
    if title.startswith("PDATATF - "):
        kind = title[len("PDATATF - "):]
        pc = re.match(r"^Presentation Context ID: (\d+)$", body[0]).group(1)
        if kind == "DataSet":
            out = ["data set from %s pc=%s" % (sender, pc)]
        else:
            out = ["command from %s pc=%s %s" % (sender, pc, kind.replace("_", "-"))]
        for line in body[1:]:
            d = DUMP_LINE.match(line)
            if not d:
                out.append("  unparsed: " + line)
                continue
            depth, group, elem, vr, length, _name, shown = d.groups()
            if vr == "SQ":
                # The account prints a sequence with the length it holds it
                # with in memory, always undefined; the wire length is only
                # the dissector's.
                length = "seq"
            out.append("  %s(%s,%s) %s %s %s" % (depth, group, elem, vr, length,
                                               plugin_value(vr, shown)))
        return out
    return ["entry from %s: %s %s" % (sender, title, " | ".join(body))]


def plugin_association(title, body):
    out = []
    pc = None
    for line in body:
        key, _, value = line.partition(": ")
        if key == "Calling AET":
            calling = value.rstrip(" ")
        elif key == "Called  AET":
            out.append("A-ASSOCIATE-%s calling=%s called=%s"
                       % (title[3:], calling, value.rstrip(" ")))
        elif key == "ApplicationContextName":
            out.append("  application context %s" % value)
        elif key == "Presentation Context ID":
            pc = ["  pc %s" % value]
            out.append(pc)
        elif key == "AbstractSyntaxName":
            pc.append("abstract=%s" % value)
        elif key == "PresContextAccept Result":
            pc.append("result=%s" % {
                "Accept": "accept", "Reject AbstractSyntax": "reject-abstract-syntax",
                "Reject TransferSyntax": "reject-transfer-syntax"}.get(value, "reject"))
        elif key == "TransferSyntaxName":
            pc.append("ts=%s" % value)
        elif key == "Max Sub Length":
            out.append("  max length %s" % value)
        elif key == "Implementation Class":
            out.append("  implementation class %s" % value)
        elif key == "Implementation Version":
            out.append("  implementation version %s" % value)
        elif key == "Asynchronous Operations":
            out.append("  asynchronous operations %s" % value.replace(", ", ","))
        elif key == "SCPSCURoleSelect":
            out.append("  role selection %s" % value)
        else:
            out.append("  unparsed: " + line)
    return [" ".join(f) if isinstance(f, list) else f for f in out]


# ---------------------------------------------------------------- tshark side

def fields(node, name):
    return [c for c in node if c.get("name") == name]


def first(node, name):
    found = fields(node, name)
    return found[0] if found else None


def raw(node):
    return bytes.fromhex(node.get("value") or "")


def show_int(node):
    return int(node.get("show"), 0)


def item_type(node):
    t = first(node, "dicom.assoc.item.type")
    return show_int(t) if t is not None else None


def tshark_facts(pdml_root):
    facts = Facts()
    contexts = {}   # (connection, presentation context ID) -> transfer syntax
    for packet in pdml_root.iter("packet"):
        protos = {p.get("name"): p for p in packet.findall("proto")}
        ip, tcp = protos.get("ip"), protos.get("tcp")
        if ip is None or tcp is None:
            continue
        src = "%s:%s" % (first(ip, "ip.src").get("show"), first(tcp, "tcp.srcport").get("show"))
        dst = "%s:%s" % (first(ip, "ip.dst").get("show"), first(tcp, "tcp.dstport").get("show"))
        conn = tuple(sorted([src, dst]))
        for proto in packet.findall("proto"):
            if proto.get("name") != "dicom":
                continue
            for fact in tshark_pdu(proto, src, conn, contexts):
                facts.add(src, dst, fact)
    return facts


def tshark_pdu(proto, src, conn, contexts):
    pdu_type = show_int(first(proto, "dicom.pdu.type"))
    if pdu_type in (1, 2):
        return tshark_association(proto, pdu_type, conn, contexts)
    if pdu_type == 3:
        vals = [show_int(f) for f in proto.iter() if f.get("name", "").startswith(
            "dicom.assoc.reject.")]
        return ["A-ASSOCIATE-RJ result=%d source=%d reason=%d" % tuple(vals)]
    if pdu_type in (5, 6):
        return ["A-RELEASE-%s" % ("RQ" if pdu_type == 5 else "RP")]
    if pdu_type == 7:
        src_ = next(f for f in proto.iter() if f.get("name") == "dicom.assoc.abort.source")
        why = next(f for f in proto.iter() if f.get("name") == "dicom.assoc.abort.reason")
        return ["A-ABORT source=%d reason=%d" % (show_int(src_), show_int(why))]
    if pdu_type == 4:
        return tshark_pdata(proto, src, conn, contexts)
    return ["PDU type %d from %s" % (pdu_type, src.split(":")[1])]


def tshark_association(proto, pdu_type, conn, contexts):
    kind = "RQ" if pdu_type == 1 else "AC"
    called = calling = ""
    out = []
    for f in proto.iter():
        if f.get("name") == "dicom.assoc.ae.called":
            called = raw(f).split(b"\0", 1)[0].decode("latin-1").rstrip(" ")
        elif f.get("name") == "dicom.assoc.ae.calling":
            calling = raw(f).split(b"\0", 1)[0].decode("latin-1").rstrip(" ")
    out.append("A-ASSOCIATE-%s calling=%s called=%s" % (kind, calling, called))
    if kind == "AC":
        for key in [k for k in contexts if k[0] == conn]:
            del contexts[key]
    for item in proto.iter():
        t = item_type(item)
        if t == 0x10:
            out.append("  application context %s" % raw(first(item, "dicom.actx")).decode("latin-1"))
        elif t in (0x20, 0x21):
            pcid = show_int(first(item, "dicom.pctx.id"))
            parts = ["  pc %d" % pcid]
            syntaxes = []
            for sub in item:
                if item_type(sub) == 0x30:
                    parts.append("abstract=%s" % raw(first(sub, "dicom.pctx.abss.syntax")).decode("latin-1"))
                elif item_type(sub) == 0x40:
                    syntaxes.append(raw(first(sub, "dicom.pctx.xfer.syntax")).decode("latin-1"))
            if t == 0x21:
                parts.append("result=%s" % ASSOC_RESULTS.get(
                    show_int(first(item, "dicom.pctx.result")), "reject"))
                contexts[(conn, pcid)] = syntaxes[-1] if syntaxes else "1.2.840.10008.1.2"
            parts += ["ts=%s" % s for s in syntaxes]
            out.append(" ".join(parts))
        elif t == 0x51:
            out.append("  max length %d" % show_int(first(item, "dicom.max_pdu_len")))
        elif t == 0x52:
            out.append("  implementation class %s" % raw(first(item, "dicom.userinfo.uid")).decode("latin-1"))
        elif t == 0x55:
            out.append("  implementation version %s" % raw(first(item, "dicom.userinfo.version")).decode("latin-1"))
        elif t == 0x53:
            out.append("  asynchronous operations %d,%d" % (
                show_int(first(item, "dicom.userinfo.asyncneg.maxnumopsinv")),
                show_int(first(item, "dicom.userinfo.asyncneg.maxnumopsper"))))
        elif t == 0x54:
            out.append("  role selection %s" % raw(first(item, "dicom.userinfo.rolesel.sopclassuid")).decode("latin-1"))
        elif t == 0x56:
            out.append("  extended negotiation %s" % raw(first(item, "dicom.userinfo.extneg.sopclassuid")).decode("latin-1"))
    return out


def tshark_pdata(proto, src, conn, contexts):
    out = []
    sender = src.split(":")[1]
    for pdv in proto:
        if first(pdv, "dicom.pdv.flags") is None:
            continue
        flags = show_int(first(pdv, "dicom.pdv.flags"))
        if not flags & 0x02:
            continue   # a fragment; the message is complete in its last one
        pcid = show_int(first(pdv, "dicom.pdv.ctx"))
        is_command = bool(flags & 0x01)
        big_endian = not is_command and contexts.get((conn, pcid)) == BIG_ENDIAN_TS
        elements = []
        tshark_elements(pdv, 0, big_endian, elements)
        if is_command:
            field = next((int(e[4]) for e in elements if e[1] == "(0000,0100)"), None)
            out.append("command from %s pc=%d %s" % (sender, pcid, COMMANDS.get(field, "unknown")))
        else:
            out.append("data set from %s pc=%d" % (sender, pcid))
        out += ["  %s%s %s %s %s" % (("<" * e[0],) + e[1:]) for e in elements]
    return out


VR_AS_OURS = {}   # filled from the "vr" entries of KNOWN_DIFFERENCES per capture
VR_HITS = set()   # the dissector's VR texts that were read as ours


def element_tag(node):
    tag_node = first(node, "dicom.tag")
    if tag_node is None:
        return None
    tag = int(tag_node.get("show"), 16)
    return tag >> 16, tag & 0xFFFF


def tshark_elements(node, depth, big_endian, out):
    """Flattens the dissector's tree of elements, sequences and items into
    (depth, tag, VR, length, value) as the account lists them."""
    children = [c for c in node if element_tag(c) is not None]
    i = 0
    while i < len(children):
        el = children[i]
        i += 1
        group, elem = element_tag(el)
        if group == 0xFFFE:
            if elem == 0xE000:   # an item: its elements are one level deeper
                tshark_elements(el, depth, big_endian, out)
            continue             # item and sequence delimiters
        if elem == 0x0000:
            continue             # the plug-in's decoder keeps no group lengths
        vr_node = first(el, "dicom.tag.vr")
        vr = vr_node.get("show") if vr_node is not None else "??"
        if vr in VR_AS_OURS:
            VR_HITS.add(vr)
            vr = VR_AS_OURS[vr]
        length = show_int(first(el, "dicom.tag.vl"))
        if length >= 0x80000000:
            length -= 0x100000000   # the account prints the length signed
        value_node = next((c for c in el if c.get("name", "").startswith("dicom.tag.value.")), None)
        tag_text = "(%.4x,%.4x)" % (group, elem)
        if vr == "SQ":
            out.append((depth, tag_text, vr, "seq", "(items)"))
            tshark_elements(el, depth + 1, big_endian, out)
            continue
        if (group, elem) == (0x7FE0, 0x0010) and length == -1:
            # Encapsulated pixel data.  The dissector shows the offset table
            # item inside the element and the fragment items after it; the
            # plug-in holds (and prints) the fragments as a run of item
            # records without the offset table, closed by a delimiter.
            items = [c for c in el if element_tag(c) == (0xFFFE, 0xE000)]
            while i < len(children) and element_tag(children[i]) == (0xFFFE, 0xE000):
                items.append(children[i])
                i += 1
            value = b"".join(raw(item) for item in items[1:]) + bytes.fromhex("feffdde000000000")
            out.append((depth, tag_text, vr, str(length), numeric_fact("OB", value, False)))
            continue
        value = raw(value_node) if value_node is not None else b""
        if vr in NUMERIC_VRS:
            shown = numeric_fact(vr, value, big_endian)
        else:
            shown = text_fact(value)
        out.append((depth, tag_text, vr, str(length), shown))


# ---------------------------------------------------------------- comparison

def tshark_cmd(tshark, ports):
    cmd = [tshark, "-n", "-o", "dicom.tag_tree:TRUE", "-o", "dicom.seq_tree:TRUE",
           "-o", "dicom.pdv_reassemble:TRUE", "-o", "tcp.desegment_tcp_streams:TRUE"]
    for p in ports:
        cmd += ["-d", "tcp.port==%d,dicom" % p]
    return cmd


def run(cmd):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(cmd), done.stderr.decode(errors="replace")))
    return done.stdout


def dissect(tshark, capture, ports):
    return tshark_facts(ET.fromstring(run(tshark_cmd(tshark, ports) + ["-r", capture, "-T", "pdml"])))


def tshark_side(name, tshark, capture, ports, work, used):
    VR_AS_OURS.clear()
    VR_HITS.clear()
    for n, known in enumerate(KNOWN_DIFFERENCES):
        if known["kind"] == "vr" and known["capture"] in ("*", name):
            VR_AS_OURS[known["theirs"]] = known["ours"]
    facts = dissect(tshark, capture, ports)
    for n, known in enumerate(KNOWN_DIFFERENCES):
        if known["kind"] == "vr" and known["capture"] in ("*", name):
            if known["theirs"] in VR_HITS:
                used.add(n)
        if known["kind"] != "apart" or known["capture"] != name:
            continue
        part = os.path.join(work, "sender_%d.pcap" % known["sender"])
        run(tshark_cmd(tshark, ports) + ["-r", capture, "-Y", "tcp.srcport==%d" % known["sender"],
                                         "-w", part])
        alone = dissect(tshark, part, ports)
        for direction, lines in alone.conns.items():
            if direction.split(" -> ")[0].endswith(":%d" % known["sender"]):
                if facts.conns.get(direction) != lines:
                    used.add(n)
                facts.conns[direction] = lines
    return facts


def run_replay(replay, capture, work):
    window = os.path.join(work, "window.txt")
    cmd = [replay, "--raw", "--clock", "capture", "-C", os.path.join(work, "out"),
           "--window", window, capture]
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                          env=dict(os.environ, TZ="UTC"))
    if done.returncode != 0:
        raise RuntimeError("replay failed on %s: %s" % (capture, done.stderr.decode(errors="replace")))
    with open(window, "rb") as f:
        return f.read()


def compare_store_counts(name, tshark, capture, window, verbose):
    out = run([tshark, "-n", "-o", "tcp.reassemble_out_of_order:TRUE", "-o", "dicom.pdv_reassemble:TRUE",
               "-d", "tcp.port==%d,dicom" % STORE_COUNTS[name], "-r", capture]).decode(errors="replace")
    theirs = len(set(re.findall(r"C-STORE-RQ ID=\d+", out)))
    ours = window.count(b"PDATATF - C_STORE_RQ\r\n")
    if verbose or ours < theirs:
        print("%s: the plug-in records %d C-STORE requests, tshark reads %d" % (name, ours, theirs))
    return ours >= theirs


def flatten(facts):
    return ([(conn, line) for conn in sorted(facts.conns) for line in facts.conns[conn]]
            + facts.interleaving())


def drop_known_lines(name, ours, theirs, used):
    for n, known in enumerate(KNOWN_DIFFERENCES):
        if known["kind"] != "line" or known["capture"] not in ("*", name):
            continue
        for side, lines in (("ours", ours), ("theirs", theirs)):
            pattern = known.get(side)
            if pattern is None:
                continue
            kept = [(c, l) for c, l in lines if not re.search(pattern, l)]
            if len(kept) != len(lines):
                used.add(n)
            lines[:] = kept


def compare(name, ours_facts, theirs_facts, used, verbose):
    ours, theirs = flatten(ours_facts), flatten(theirs_facts)
    counted = len(ours), len(theirs)
    drop_known_lines(name, ours, theirs, used)
    if ours == theirs:
        msgs = sum(1 for c, l in ours if l.startswith(("command ", "data set "))
                   and not c.startswith("order "))
        assocs = sum(1 for c, l in ours if l.startswith("A-ASSOCIATE-RQ")
                     and not c.startswith("order "))
        print("%-18s agree: %d association(s), %d DIMSE records, %d facts"
              % (name, assocs, msgs, len(ours)))
        if verbose:
            for c, l in ours:
                print("    %s | %s" % (c, l))
        return True
    print("%-18s DIFFER (plug-in %d facts, tshark %d facts)" % ((name,) + counted))
    for line in difflib.unified_diff(["%s | %s" % x for x in ours], ["%s | %s" % x for x in theirs],
                                     "plug-in", "tshark", n=2, lineterm=""):
        print("    " + line)
    return False


# Changes to the plug-in's account of echo.pcap that the comparison must
# notice, so that it cannot agree by finding nothing on either side.
MUTATIONS = [
    (b"CommandField\t0048 ", b"CommandField\t0049 "),
    (b"MessageID\t0001 ", b"MessageID\t0002 "),
    (b"Status\t0000 ", b"Status\t0001 "),
    (b"\"1.2.840.10008.1.1\"", b"\"1.2.840.10008.1.2\""),
    (b"TransferSyntaxName: 1.2.840.10008.1.2\r\n", b""),
    (b"Result: Accept", b"Result: Reject"),
    (b"Calling AET: ECHOSCU", b"Calling AET: ECHOSCV"),
    (b"PDATATF - C_ECHO_RSP", b"PDATATF - C_STORE_RSP"),
    (b"Presentation Context ID: 1\r\n(0000", b"Presentation Context ID: 3\r\n(0000"),
]


def self_check(replay, tshark, captures, work):
    capture = os.path.join(captures, "echo.pcap")
    case = os.path.join(work, "self_check")
    os.makedirs(case)
    window = run_replay(replay, capture, case)
    theirs = flatten(tshark_side("echo", tshark, capture, CAPTURES["echo"], case, set()))
    ok = flatten(plugin_facts(window)) == theirs
    for old, new in MUTATIONS:
        if old not in window or flatten(plugin_facts(window.replace(old, new, 1))) == theirs:
            print("self-check: the comparison misses the change %r -> %r" % (old, new))
            ok = False
    if ok:
        print("self-check: all %d changes to the account of echo are noticed" % len(MUTATIONS))
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--replay", required=True)
    ap.add_argument("--captures", default=os.path.join(REPO, "tests", "data", "captures"))
    ap.add_argument("--tshark", default=shutil.which("tshark"))
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    if not args.tshark or not os.access(args.tshark, os.X_OK):
        print("SKIP: tshark is not installed (Debian package tshark; make test installs it)")
        return SKIP

    present = sorted(f[:-5] for f in os.listdir(args.captures) if f.endswith(".pcap"))
    unknown = [p for p in present if p not in CAPTURES and p not in STORE_COUNTS]
    if unknown:
        print("captures without ports in CAPTURES: %s" % ", ".join(unknown))
        return 1
    names = args.names or present
    ok = True
    used = set()
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            capture = os.path.join(args.captures, name + ".pcap")
            case = os.path.join(work, name)
            os.makedirs(case)
            if name in STORE_COUNTS:
                window = run_replay(args.replay, capture, case)
                ok = compare_store_counts(name, args.tshark, capture, window, args.verbose) and ok
                continue
            ours = plugin_facts(run_replay(args.replay, capture, case))
            theirs = tshark_side(name, args.tshark, capture, CAPTURES[name], case, used)
            ok = compare(name, ours, theirs, used, args.verbose) and ok
        if not args.names and not self_check(args.replay, args.tshark, args.captures, work):
            ok = False
    if not args.names:
        for n, known in enumerate(KNOWN_DIFFERENCES):
            if n not in used:
                print("known difference no longer seen (%s, %s): %s"
                      % (known["capture"], known["kind"], known["reason"]))
                ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
