#!/usr/bin/env bash
# What an open association costs: the same recorded associations replayed one
# after the other and all open at once (bench/make-open-associations.py),
# in alternating runs. Prints the median wall time and peak memory of each,
# the memory per open association ((peak at once - peak one at a time) / N)
# and the time at once / one at a time.
#
# Usage: bench/open-associations.sh [--small] [-n RUNS] [-a ASSOCIATIONS] [-b BUILD_DIR] [-d CAPTURE_DIR]
#   --small   20 associations, one run (the smoke run)
#   -a N      associations (default 10000); the captures are made again when
#             they hold another number
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
die() { echo "open-associations: error: $*" >&2; exit 1; }

runs=5
count=10000
build=$repo/build
captures=""
while [ $# -gt 0 ]; do
  case $1 in
    --small) runs=1; count=20 ;;
    -n) runs=$2; shift ;;
    -a) count=$2; shift ;;
    -b) build=$2; shift ;;
    -d) captures=$2; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) die "unknown argument $1" ;;
  esac
  shift
done
[ -n "$captures" ] || captures=$build/bench-open-associations
replay=$build/bin/trawlex-replay
[ -x "$replay" ] || die "$replay is missing: build first (make build)"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (package time)"

if [ "$(cat "$captures/count.txt" 2>/dev/null)" != "$count" ]; then
  "$here/make-open-associations.py" -n "$count" -o "$captures"
  echo "$count" >"$captures/count.txt"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for shape in one_at_a_time open_at_once; do
  "$replay" --window "$work/$shape.txt" "$captures/$shape.pcap"
  if grep -q 'DICOM协议数据异常' "$work/$shape.txt"; then die "$shape: a stream breaks in the plug-in's account"; fi
  rm -f "$work/$shape.txt"
done
for r in $(seq "$runs"); do
  for shape in one_at_a_time open_at_once; do
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/t" "$replay" --window /dev/null "$captures/$shape.pcap" >/dev/null
    end=$EPOCHREALTIME
    echo "$shape $(python3 -c "print('%.4f' % ($end - $start))") $(tail -n 1 "$work/t")" >>"$work/results.txt"
  done
done
python3 - "$work/results.txt" "$count" <<'PYEOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    shape, secs, kb = line.split()
    rows.setdefault(shape, []).append((float(secs), int(kb)))
n = int(sys.argv[2])
med = lambda s, i: statistics.median(r[i] for r in rows[s])
print("| shape | wall s | peak MiB |")
print("|---|---|---|")
for s in ("one_at_a_time", "open_at_once"):
    print("| %s | %.3f | %.1f |" % (s, med(s, 0), med(s, 1) / 1024.0))
print()
print("%d associations: %.2f KiB per open association, at once / one at a time %.2f" % (
    n, (med("open_at_once", 1) - med("one_at_a_time", 1)) / n, med("open_at_once", 0) / med("one_at_a_time", 0)))
PYEOF
