#!/usr/bin/env bash
# --jobs N against a single run on one big capture of many associations:
# wall and CPU time (all processes, from /usr/bin/time) of each, alternating,
# medians; and whether the window text is byte-identical. The capture is made
# once from make-big-capture.sh's many_small and interleaved, each copy moved
# on in time past the one before (editcap -t, mergecap -a).
#
# Usage: [OPTIONS='...'] bench/jobs.sh ROUNDS JOBS [CPUS] [BUILD_DIR]
#   e.g. bench/jobs.sh 3 8 0-7     (runs on vCPUs 0-7 only)
#   OPTIONS: more options for both runs, e.g. OPTIONS=--no-window
# Needs build/bench-captures/{many_small,interleaved}.pcap; writes
# build/bench-captures/jobs_big.pcap (about 2 GB) when it is missing.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,12p' "$0"; exit 2; }
rounds=$1; jobs=$2; cpus=${3:-0-$(( $(nproc) - 1 ))}
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${4:-$repo/build}
caps=$build/bench-captures
big=$caps/jobs_big.pcap
replay=$build/bin/trawlex-replay

if [ ! -f "$big" ]; then
  parts=()
  tmp=$(mktemp -d "$caps/jobs_parts.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  # 36 copies of many_small, 6 of interleaved, each an hour after the one before.
  for i in $(seq 0 41); do
    src=$caps/many_small.pcap
    [ "$i" -ge 36 ] && src=$caps/interleaved.pcap
    editcap -F pcap -t $(( i * 3600 )) "$src" "$tmp/$i.pcap"
    parts+=("$tmp/$i.pcap")
  done
  mergecap -F pcap -a -w "$big" "${parts[@]}"
  rm -rf "$tmp"
fi

# "wall user system" seconds of one run; the window text to $2.
measure() {
  local out=$1; shift
  { /usr/bin/time -f "%e %U %S" taskset -c "$cpus" "$replay" --clock capture ${OPTIONS:-} "$@" "$big" > "$out"; } 2>&1 | tail -1
}

w1=$(mktemp /dev/shm/jobs_single.XXXXXX); wn=$(mktemp /dev/shm/jobs_n.XXXXXX)
trap 'rm -f "$w1" "$wn"' EXIT
echo "| round | single wall s | single CPU s | --jobs $jobs wall s | --jobs $jobs CPU s | speed-up | CPU ratio |"
echo "|---|---|---|---|---|---|---|"
rows=()
for r in $(seq "$rounds"); do
  read -r sw su ss < <(measure "$w1")
  read -r jw ju js < <(measure "$wn" --jobs "$jobs")
  cmp -s "$w1" "$wn" || { echo "jobs: the window text of --jobs $jobs differs from a single run's" >&2; exit 1; }
  row=$(awk -v sw="$sw" -v su="$su" -v ss="$ss" -v jw="$jw" -v ju="$ju" -v js="$js" -v r="$r" 'BEGIN {
    printf "%d %.2f %.2f %.2f %.2f %.2f %.3f", r, sw, su + ss, jw, ju + js, sw / jw, (ju + js) / (su + ss) }')
  rows+=("$row")
  echo "$row" | awk '{ printf "| %d | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }'
done
printf '%s\n' "${rows[@]}" | sort -k6 -n | awk '{ a[NR] = $6 } END { printf "median speed-up: %s\n", a[int((NR + 1) / 2)] }'
printf '%s\n' "${rows[@]}" | sort -k7 -n | awk '{ a[NR] = $7 } END { printf "median CPU ratio: %s\n", a[int((NR + 1) / 2)] }'
echo "window text byte-identical in every round ($(stat -c %s "$w1") bytes)"
