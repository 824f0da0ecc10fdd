#!/usr/bin/env bash
# Two builds on one capture, paired: each round replays the capture with the
# first build, then the second, on one vCPU (a different vCPU each round), CPU
# time from perf stat. Prints the medians and the median of second / first.
#
# Usage: bench/paired-builds.sh CAPTURE ROUNDS FIRST_BIN SECOND_BIN [REPLAY_ARGS...]
#   e.g. bench/paired-builds.sh build/bench-captures/store_mtu.pcap 7 /tmp/old/build/bin build/bin
set -euo pipefail
[ $# -ge 4 ] || { sed -n '2,7p' "$0"; exit 2; }
cap=$1; rounds=$2; first=$3; second=$4; shift 4
command -v perf >/dev/null || { echo "paired-builds: error: perf is missing" >&2; exit 1; }
cpus=$(nproc)
ms() {
  local cpu=$1; shift
  taskset -c "$cpu" perf stat -x, -e task-clock "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1 }'
}
for r in $(seq "$rounds"); do
  cpu=$(( (r * 3) % cpus ))
  a=$(ms "$cpu" "$first/trawlex-replay" --window /dev/null "$@" "$cap")
  b=$(ms "$cpu" "$second/trawlex-replay" --window /dev/null "$@" "$cap")
  echo "$a $b"
done | python3 -c '
import statistics, sys
rows = [tuple(map(float, l.split())) for l in sys.stdin]
r = [b / a for a, b in rows]
print("first %.0f ms, second %.0f ms, second / first %.2f (%.2f to %.2f)" % (
    statistics.median(a for a, _ in rows), statistics.median(b for _, b in rows), statistics.median(r), min(r), max(r)))'
