#!/usr/bin/env bash
# The report reader against the replay that wrote its account: wall time and
# peak memory of trawlex-replay writing the window text of CAPTURE (played
# COPIES times in one run), then of trawlex-report reading that text for the
# summary and for the JSON records.
#
# Usage: bench/report.sh [-b BUILD] CAPTURE [COPIES]   (default build, 1 copy)
# e.g.   scripts/make-big-capture.sh --small many_small &&
#        bench/report.sh build/bench-captures-small/many_small.pcap 60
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
