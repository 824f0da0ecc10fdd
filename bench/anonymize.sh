#!/usr/bin/env bash
# The cost of anonymizing a capture against replaying it: the median CPU time
# (user + system) of trawlex-anonymize with a key, of trawlex-replay
# --no-window, and of copying the capture with cp (the floor of writing the
# output, which replaying does not do), over RUNS runs each, and the ratios
# anonymize / replay (the target is at most 2) and anonymize / (replay + copy).
# OUT is written beside a temporary directory (TMPDIR).
#
# Usage: bench/anonymize.sh [-n RUNS] [-b BUILD_DIR] CAPTURE
# store_big comes from scripts/make-big-capture.sh store_big.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
runs=5
while [ $# -gt 1 ]; do
  case $1 in
    -n) runs=$2; shift ;;
    -b) build=$2; shift ;;
    *) echo "anonymize: error: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -eq 1 ] || { echo "usage: bench/anonymize.sh [-n RUNS] [-b BUILD_DIR] CAPTURE" >&2; exit 2; }
capture=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 32 /dev/urandom > "$work/key"

cpu() {  # the median CPU seconds of RUNS runs of the command
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%U %S' -o "$work/t" "$@" > /dev/null 2>&1
    awk '{ print $1 + $2 }' "$work/t"
  done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Once first, checked: a run that fails must not pass for a fast one.
"$build/bin/trawlex-anonymize" --key "$work/key" "$capture" "$work/out.pcap" 2>"$work/err" ||
  { echo "anonymize: error: $(cat "$work/err")" >&2; exit 1; }
anon=$(cpu "$build/bin/trawlex-anonymize" --key "$work/key" "$capture" "$work/out.pcap")
replay=$(cpu "$build/bin/trawlex-replay" --no-window "$capture")
copy=$(cpu cp "$capture" "$work/copy.pcap")
awk -v a="$anon" -v r="$replay" -v k="$copy" -v c="$(basename "$capture")" \
  'BEGIN { printf "%s: anonymize %.3f s, replay %.3f s, copy %.3f s CPU (medians); anonymize / replay %.2f, anonymize / (replay + copy) %.2f\n", c, a, r, k, (r > 0 ? a / r : 0), (r + k > 0 ? a / (r + k) : 0) }'
