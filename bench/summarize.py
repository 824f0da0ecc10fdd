# Summarises bench/replay.sh's results: median times, ratios, peak memory.
import statistics, sys
rows, order = {}, []
timeouts = {}
for line in open(sys.argv[1]):
    name, kind, secs, kb = line.split()
    if name not in order: order.append(name)
    if secs.startswith("timeout:"):
        timeouts[(name, kind)] = float(secs.split(":")[1])
        continue
    rows.setdefault((name, kind), []).append((float(secs), int(kb)))
def med(name, kind, i):
    v = rows.get((name, kind))
    return statistics.median(x[i] for x in v) if v else None
def f(x, d=3): return "-" if x is None else ("%.*f" % (d, x))
def ft(name, kind):
    if (name, kind) in timeouts and (name, kind) not in rows: return ">%g" % timeouts[(name, kind)]
    return f(med(name, kind, 0))
def ratio(a, b, d=2): return "-" if a is None or not b else ("%.*f" % (d, a / b))
kinds = ("floor", "floor+copy", "fixed-copies", "copy-once", "plugin", "plugin+save", "copy", "tshark", "tshark-V")
print("Median wall time in seconds:")
print()
print("| capture | floor | floor+copy | fixed copies | copy-once | plug-in | plug-in+save | cp of the capture | tshark -q | tshark -V -O dicom |")
print("|---|---|---|---|---|---|---|---|---|---|")
for n in order:
    print("| %s | %s |" % (n, " | ".join(ft(n, k) for k in kinds)))
print()
print("| capture | plug-in / floor | plug-in / floor+copy | plug-in / copy-once | tshark -q / plug-in | tshark -V -O dicom / plug-in | (save - no save) / cp |")
print("|---|---|---|---|---|---|---|")
for n in order:
    fl, fc, fx, co, pl, ps, cp, ts, tv = (med(n, k, 0) for k in kinds)
    extra = None if ps is None or pl is None else ps - pl
    tvr = ratio(tv, pl, 1)
    if tv is None and (n, "tshark-V") in timeouts and pl: tvr = ">%.0f" % (timeouts[(n, "tshark-V")] / pl)
    print("| %s | %s | %s | %s | %s | %s | %s |" % (n, ratio(pl, fl), ratio(pl, fc), ratio(pl, co), ratio(ts, pl, 1), tvr,
                                           ratio(extra, cp)))
print()
# What the targets leave room for: anything that copies each payload byte once
# costs at least floor+copy, the copies the plug-in is built to make cost
# fixed copies, and no plug-in run on this host can be faster than its floor.
print("Bounds: plug-in / floor of a plug-in that copied each payload once, or made only its fixed copies;")
print("the most tshark -q / plug-in could be; the share of the plug-in's own time that its fixed copies take:")
print()
print("| capture | floor+copy / floor | fixed copies / floor | tshark -q / floor | (fixed copies - floor) / (plug-in - floor) |")
print("|---|---|---|---|---|")
for n in order:
    fl, fc, fx, pl, ts = (med(n, k, 0) for k in ("floor", "floor+copy", "fixed-copies", "plugin", "tshark"))
    share = None if fx is None or fl is None or pl is None else fx - fl
    print("| %s | %s | %s | %s | %s |" % (n, ratio(fc, fl), ratio(fx, fl), ratio(ts, fl, 1),
                                        ratio(share, None if pl is None or fl is None else pl - fl)))
print()
print("Peak resident memory in MiB (median):")
print()
print("| capture | floor | copy-once | plug-in | plug-in+save | tshark -q | tshark -V -O dicom |")
print("|---|---|---|---|---|---|---|")
for n in order:
    print("| %s | %s |" % (n, " | ".join(f(None if med(n, k, 1) is None else med(n, k, 1) / 1024.0, 1)
                                        for k in ("floor", "copy-once", "plugin", "plugin+save", "tshark", "tshark-V"))))
