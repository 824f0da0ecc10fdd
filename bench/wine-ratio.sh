#!/usr/bin/env bash
# The DLL under Wine against the Linux build, each against its own copy-once
# floor, paired: each round runs on one vCPU (a different vCPU each round) the
# Windows test host with the DLL and with copy_once_plugin.dll, both with
# --buffer-window (Wine's edit control would cost far more than the DLL), an
# empty packet file (Wine's start-up), then the Linux host with the plug-in
# and with copy_once_plugin.so. CPU time from perf stat; the wineserver runs
# apart (started persistent first), so its time is not counted.
# Prints each round and the medians of the two ratios and of their quotient.
#
# Usage: bench/wine-ratio.sh CAPTURE ROUNDS [LINUX_BUILD [WINDOWS_BUILD]]
#   e.g. bench/wine-ratio.sh build/bench-captures/store_big.pcap 9
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,12p' "$0"; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
cap=$1; rounds=$2; linux=${3:-$repo/build}; windows=${4:-$repo/build-win}
linux=$(cd "$linux" && pwd); windows=$(cd "$windows" && pwd)
for f in "$linux/bin/trawlex-replay" "$linux/bin/copy_once_plugin.so" "$windows/bin/trawlex-replay.exe" \
         "$windows/bin/copy_once_plugin.dll"; do
  [ -e "$f" ] || { echo "wine-ratio: error: $f is missing (make build windows)" >&2; exit 1; }
done
command -v perf >/dev/null || { echo "wine-ratio: error: perf is missing" >&2; exit 1; }
work=$(mktemp -d /dev/shm/trawlex-wine.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$repo/tests/windows/setup-prefix.sh" "$windows"
"$linux/bin/trawlex-replay" --window /dev/null --write-packets "$work/packets" "$cap"
# A classic pcap header and no frame: the packet file of Wine's start-up.
printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x01\x00\x00\x00' >"$work/empty.pcap"
"$linux/bin/trawlex-replay" --window /dev/null --write-packets "$work/empty" "$work/empty.pcap" 2>/dev/null
. "$repo/tests/windows/wine-env.sh" "$windows"
wineserver -p 60 2>/dev/null || true  # stays 60 s after its last client
exe="Z:$windows/bin/trawlex-replay.exe"
ms() {
  local cpu=$1; shift
  taskset -c "$cpu" perf stat -x, -e task-clock "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1 }'
}
cpus=$(nproc)
echo "| round | vCPU | DLL ms | copy-once DLL ms | Wine start-up ms | Linux ms | Linux copy-once ms | DLL / copy-once | Linux / copy-once |"
echo "|---|---|---|---|---|---|---|---|---|"
for r in $(seq "$rounds"); do
  cpu=$(( (r * 3) % cpus ))
  a=$(ms "$cpu" wine "$exe" --buffer-window --window "Z:$work/a.txt" "Z:$work/packets")
  b=$(ms "$cpu" wine "$exe" --plugin "Z:$windows/bin/copy_once_plugin.dll" --buffer-window --window "Z:$work/b.txt" "Z:$work/packets")
  e=$(ms "$cpu" wine "$exe" --buffer-window --window "Z:$work/e.txt" "Z:$work/empty")
  l=$(ms "$cpu" "$linux/bin/trawlex-replay" --window /dev/null "$cap")
  c=$(ms "$cpu" "$linux/bin/trawlex-replay" --plugin "$linux/bin/copy_once_plugin.so" --window /dev/null "$cap")
  python3 -c 'import sys
r, cpu, a, b, e, l, c = sys.argv[1:3] + [float(x) for x in sys.argv[3:]]
print(f"| {r} | {cpu} | {a:.0f} | {b:.0f} | {e:.0f} | {l:.0f} | {c:.0f} | {a / b:.2f} | {l / c:.2f} |")' \
    "$r" "$cpu" "$a" "$b" "$e" "$l" "$c" | tee -a "$work/rows"
done
python3 - "$work/rows" <<'PY'
import statistics, sys
rows = [[float(x) for x in l.split('|')[3:10]] for l in open(sys.argv[1])]
dll = [r[5] for r in rows]; lin = [r[6] for r in rows]
net = [(r[0] - r[2]) / (r[1] - r[2]) for r in rows if r[1] > r[2]]
print(f"medians: DLL / copy-once {statistics.median(dll):.2f} ({min(dll):.2f} to {max(dll):.2f}), "
      f"Linux / copy-once {statistics.median(lin):.2f} ({min(lin):.2f} to {max(lin):.2f}), "
      f"quotient {statistics.median(dll) / statistics.median(lin):.2f}; "
      f"without Wine's start-up: DLL / copy-once {statistics.median(net):.2f}")
PY
