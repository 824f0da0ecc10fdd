#!/usr/bin/env bash
# What saving every image costs against its floor, paired: each round runs,
# back to back on one vCPU (a different vCPU each round), the replay of every
# BIN_DIR with --save-images --auto-log into a fresh directory in /dev/shm,
# the copy-once floor, and a plain cp of the files the first build saved to
# another fresh directory there. CPU time from perf stat (cp: its own task
# clock). Prints each round and the medians of save / (copy-once + cp).
#
# Usage: bench/saving.sh CAPTURE ROUNDS BIN_DIR...
#   e.g. bench/saving.sh build/bench-captures/many_small.pcap 7 build/bin /tmp/old/build/bin
# The copy-once floor is the first BIN_DIR's copy_once_plugin.so.
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,11p' "$0"; exit 2; }
cap=$1; rounds=$2; shift 2
command -v perf >/dev/null || { echo "saving: error: perf is missing" >&2; exit 1; }
for dir in "$@"; do
  [ -x "$dir/trawlex-replay" ] || { echo "saving: error: $dir/trawlex-replay: no such program" >&2; exit 1; }
done
once=$1/copy_once_plugin.so
cpus=$(nproc)
work=$(mktemp -d /dev/shm/trawlex-saving.XXXXXX)
trap 'rm -rf "$work"' EXIT

cpu_ms() {
  local cpu=$1; shift
  taskset -c "$cpu" perf stat -x, -e task-clock "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1 }'
}

header="| round | vCPU | copy-once ms | cp ms | files | MB"
for dir in "$@"; do header="$header | $dir ms"; done
echo "$header | save / (copy-once + cp) |"
for r in $(seq "$rounds"); do
  cpu=$(( (r * 3) % cpus ))
  times=()
  i=0
  for dir in "$@"; do
    i=$((i + 1))
    rm -rf "$work/out$i"; mkdir "$work/out$i"
    times+=("$(TZ=UTC cpu_ms "$cpu" "$dir/trawlex-replay" --save-images --auto-log --clock capture \
      -C "$work/out$i" --window /dev/null "$cap")")
  done
  c=$(cpu_ms "$cpu" "$1/trawlex-replay" --plugin "$once" --window /dev/null "$cap")
  rm -rf "$work/copy"; mkdir "$work/copy"
  k=$(cpu_ms "$cpu" cp -r "$work/out1/." "$work/copy/")
  files=$(find "$work/out1" -type f | wc -l)
  mb=$(du -sm "$work/out1" | cut -f1)
  if [ $# -ge 2 ]; then
    for j in $(seq 2 $#); do
      diff -r "$work/out1" "$work/out$j" >/dev/null || echo "saving: note: $work/out$j differs from the first build's files" >&2
    done
  fi
  python3 - "$r" "$cpu" "$c" "$k" "$files" "$mb" "${times[@]}" <<'EOF' | tee -a "$work/rows"
import sys
r, cpu, c, k, files, mb, *t = sys.argv[1:]
cols = " | ".join(f"{float(x):.0f}" for x in t)
print(f"| {r} | {cpu} | {float(c):.0f} | {float(k):.0f} | {files} | {mb} | {cols} | {float(t[0]) / (float(c) + float(k)):.2f} |")
EOF
done
python3 - "$work/rows" "$#" <<'EOF'
import statistics, sys
rows = [[x.strip() for x in l.split('|')[1:-1]] for l in open(sys.argv[1])]
n = int(sys.argv[2])
ratio = [float(r[-1]) for r in rows]
print(f"median save / (copy-once + cp): {statistics.median(ratio):.2f} ({min(ratio):.2f} to {max(ratio):.2f})")
for j in range(1, n):
    other = [float(r[6 + j]) / float(r[6]) for r in rows]
    print(f"median build {j + 1} / build 1: {statistics.median(other):.2f} ({min(other):.2f} to {max(other):.2f})")
EOF
