#!/usr/bin/env bash
# Compares builds of the replay host and plug-in on one capture, in one run:
# each build's bin directory is replayed in turn, N rounds, and the median
# wall and CPU time of each is printed, with its ratio to the first.
#
# Usage: [REPEAT=K] bench/compare-builds.sh CAPTURE N BIN_DIR...
#   e.g. bench/compare-builds.sh build/bench-captures/store_big.pcap 9 /tmp/old/bin build/bin
# REPEAT=K replays the capture K times in each run, for runs long enough to
# time well.
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,9p' "$0"; exit 2; }
cap=$1; rounds=$2; shift 2
caps=()
for k in $(seq "${REPEAT:-1}"); do caps+=("$cap"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for r in $(seq "$rounds"); do
  i=0
  for dir in "$@"; do
    i=$((i + 1))
    /usr/bin/time -f '%e %U %S %M' -o "$work/t" "$dir/trawlex-replay" --window /dev/null "${caps[@]}" >/dev/null 2>&1
    tail -n 1 "$work/t" >>"$work/$i"
  done
done
python3 - "$work" "$@" <<'PYEOF'
import statistics, sys
work, dirs = sys.argv[1], sys.argv[2:]
base = None
print("| build | wall s | cpu s | cpu / first | peak MiB |")
print("|---|---|---|---|---|")
for i, d in enumerate(dirs, 1):
    rows = [l.split() for l in open("%s/%d" % (work, i))]
    wall = statistics.median(float(r[0]) for r in rows)
    cpu = statistics.median(float(r[1]) + float(r[2]) for r in rows)
    mem = statistics.median(int(r[3]) for r in rows) / 1024.0
    base = base or cpu
    print("| %s | %.3f | %.3f | %.2f | %.1f |" % (d, wall, cpu, cpu / base if base else 0, mem))
PYEOF
