#!/usr/bin/env bash
# CPU-time ratios of the plug-in to the copy-once floor and to tshark -V -O
# dicom on one capture, paired: each round runs the plug-in, the copy-once
# floor, tshark and the plug-in again back to back on one vCPU (a different
# vCPU each round, since their speeds differ), and its ratios use the mean of
# the round's two plug-in runs. Prints each round and the medians.
#
# Usage: bench/pinned-ratios.sh CAPTURE PORT ROUNDS [BUILD_DIR]
#   e.g. bench/pinned-ratios.sh build/bench-captures/store_big.pcap 11301 7
#   PORT "-" leaves tshark out (on store_mtu it takes 200 times the plug-in).
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,10p' "$0"; exit 2; }
cap=$1; port=$2; rounds=$3
build=${4:-$(cd "$(dirname "$0")/.." && pwd)/build}
replay=$build/bin/trawlex-replay
once=$build/bin/copy_once_plugin.so
command -v perf >/dev/null || { echo "pinned-ratios: error: perf is missing" >&2; exit 1; }
[ -x "$replay" ] || { echo "pinned-ratios: error: $replay: no such program (make build)" >&2; exit 1; }
cpus=$(nproc)

# CPU milliseconds of one run of the command on the vCPU.
cpu_ms() {
  local cpu=$1; shift
  taskset -c "$cpu" perf stat -x, -e task-clock "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1 }'
}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "| round | vCPU | plug-in ms | copy-once ms | tshark -V -O dicom ms | plug-in / copy-once | tshark / plug-in |"
echo "|---|---|---|---|---|---|---|"
for r in $(seq "$rounds"); do
  cpu=$(( (r * 3) % cpus ))
  a=$(cpu_ms "$cpu" "$replay" --window /dev/null "$cap")
  c=$(cpu_ms "$cpu" "$replay" --plugin "$once" --window /dev/null "$cap")
  if [ "$port" = - ]; then t=0; else t=$(cpu_ms "$cpu" tshark -r "$cap" -d "tcp.port==$port,dicom" -V -O dicom); fi
  b=$(cpu_ms "$cpu" "$replay" --window /dev/null "$cap")
  python3 - "$r" "$cpu" "$a" "$b" "$c" "$t" <<'EOF' | tee -a "$out"
import sys
r, cpu, a, b, c, t = sys.argv[1:]
p = (float(a) + float(b)) / 2
print(f"| {r} | {cpu} | {p:.0f} | {float(c):.0f} | {float(t):.0f} | {p / float(c):.2f} | {float(t) / p:.1f} |")
EOF
done
python3 - "$out" <<'EOF'
import statistics, sys
rows = [l.split('|') for l in open(sys.argv[1]) if l.startswith('|')]
once = [float(r[6]) for r in rows]
tshark = [float(r[7]) for r in rows]
print(f"medians: plug-in / copy-once {statistics.median(once):.2f} ({min(once):.2f} to {max(once):.2f}), "
      f"tshark -V -O dicom / plug-in {statistics.median(tshark):.1f} ({min(tshark):.1f} to {max(tshark):.1f})")
EOF
