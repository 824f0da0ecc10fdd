#!/usr/bin/env bash
# The report reader against the replay that wrote its account: wall time and
# peak memory of trawlex-replay writing the window text of CAPTURE (played
# COPIES times in one run), then of trawlex-report reading that text for the
# summary and for the JSON records.
#
# With ROUNDS=N (and CPU=K, default 3), then the CPU time (perf stat
# task-clock, pinned to vCPU K) of N rounds of the replay, --summary, --json
# and --report run back to back, and the median of each: wall times on a
# shared machine vary by half.
#
# Usage: bench/report.sh [-b BUILD] CAPTURE [COPIES]   (default build, 1 copy)
# e.g.   scripts/make-big-capture.sh --small many_small &&
#        ROUNDS=7 bench/report.sh build/bench-captures-small/many_small.pcap 60
set -euo pipefail
build=build
if [ "${1:-}" = "-b" ]; then build=$2; shift 2; fi
capture=${1:?usage: bench/report.sh [-b BUILD] CAPTURE [COPIES]}
copies=${2:-1}
bin=$(cd "$build/bin" && pwd)
capture=$(cd "$(dirname "$capture")" && pwd)/$(basename "$capture")
work=$(mktemp -d /tmp/report-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
args=()
for _ in $(seq "$copies"); do args+=("$capture"); done

# measure NAME COMMAND...: one line "NAME  SECONDS s  PEAK MiB".
measure() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null
  read -r seconds kib <time.txt
  printf '%-22s %8s s %8d MiB\n' "$name" "$seconds" $((kib / 1024))
}

export TZ=UTC
measure "replay (window text)" "$bin/trawlex-replay" --clock capture --raw --window window.txt "${args[@]}"
printf '%-22s %8d MiB\n' "account" $(($(stat -c %s window.txt) / 1048576))
measure "report --summary" "$bin/trawlex-report" --summary window.txt
measure "report --json" "$bin/trawlex-report" --json records.jsonl window.txt
measure "report --report" "$bin/trawlex-report" --report html window.txt

rounds=${ROUNDS:-0}
[ "$rounds" -gt 0 ] || exit 0
cpu=${CPU:-3}
# cpu_ms COMMAND...: the command's CPU time in ms.
cpu_ms() {
  taskset -c "$cpu" perf stat -x, -e task-clock -o stat.txt "$@" >/dev/null 2>&1
  awk -F, '/task-clock/ { printf "%.1f\n", $1 }' stat.txt
}
: >replay.ms; : >summary.ms; : >json.ms; : >html.ms
for _ in $(seq "$rounds"); do
  cpu_ms "$bin/trawlex-replay" --clock capture --raw --window again.txt "${args[@]}" >>replay.ms
  cpu_ms "$bin/trawlex-report" --summary window.txt >>summary.ms
  cpu_ms "$bin/trawlex-report" --json records.jsonl window.txt >>json.ms
  rm -rf html
  cpu_ms "$bin/trawlex-report" --report html window.txt >>html.ms
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.1f (%.1f to %.1f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
printf 'CPU ms, median (min to max) of %d rounds on vCPU %s:\n' "$rounds" "$cpu"
for n in replay summary json html; do printf '  %-8s %s\n' "$n" "$(median $n.ms)"; done
