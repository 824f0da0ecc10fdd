#!/usr/bin/env bash
# What the replay host costs before its first frame: an empty replay (a
# capture file with no frame) against a plain libpcap read of the same file
# (bench/pcap_read.cpp), paired: each round runs both, alternating, K times
# each on one vCPU (a different vCPU each round), CPU time from perf stat -r.
# Prints each round's mean CPU milliseconds per run and the median ratio.
#
# Usage: bench/startup.sh [--small] [-n ROUNDS] [-k RUNS] [-b BUILD_DIR] [-- REPLAY_ARGS...]
#   --small   one round of 3 runs (the smoke run)
#   REPLAY_ARGS are added to the replay's command line (e.g. -- --summary)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$here/.." && pwd)/build
rounds=7; runs=50; extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --small) rounds=1; runs=3 ;;
    -n) rounds=$2; shift ;;
    -k) runs=$2; shift ;;
    -b) build=$2; shift ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "startup: error: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
replay=$build/bin/trawlex-replay
floor=$build/bin/pcap_read
for p in "$replay" "$floor"; do
  [ -x "$p" ] || { echo "startup: error: $p: no such program (make build)" >&2; exit 1; }
done
command -v perf >/dev/null || { echo "startup: error: perf is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A classic pcap header (Ethernet) and no frame.
printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x01\x00\x00\x00' >"$work/empty.pcap"
cpus=$(nproc)
ms() {
  local cpu=$1; shift
  taskset -c "$cpu" perf stat -x, -r "$runs" -e task-clock "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1 }'
}
echo "| round | vCPU | replay ms | libpcap read ms | replay / read |"
echo "|---|---|---|---|---|"
for r in $(seq "$rounds"); do
  cpu=$(( (r * 3) % cpus ))
  if [ $((r % 2)) -eq 1 ]; then
    a=$(ms "$cpu" "$replay" --window /dev/null "${extra[@]}" "$work/empty.pcap")
    b=$(ms "$cpu" "$floor" "$work/empty.pcap")
  else
    b=$(ms "$cpu" "$floor" "$work/empty.pcap")
    a=$(ms "$cpu" "$replay" --window /dev/null "${extra[@]}" "$work/empty.pcap")
  fi
  python3 -c "import sys; a, b = float(sys.argv[3]), float(sys.argv[4]); print(f'| {sys.argv[1]} | {sys.argv[2]} | {a:.2f} | {b:.2f} | {a / b:.2f} |')" \
    "$r" "$cpu" "$a" "$b" | tee -a "$work/rows"
done
python3 - "$work/rows" <<'PY'
import statistics, sys
ratios = [float(l.split('|')[5]) for l in open(sys.argv[1])]
print(f"median replay / libpcap read: {statistics.median(ratios):.2f} ({min(ratios):.2f} to {max(ratios):.2f})")
PY
