#!/usr/bin/env bash
# Replays the big captures side by side: the plug-in (without and with saving
# images and association logs), the same host with the null plug-in (the
# floor: reading the capture and building the packet records; a variant copies
# each payload once, another makes only the byte copies that the plug-in is
# built to make, a third frames the PDUs and copies each PDV fragment once
# into its message's buffer), and tshark's DICOM dissector. Every run is timed with
# /usr/bin/time; the table shows the median wall time and the peak memory of
# each, and the ratios plug-in / floor and tshark / plug-in.
#
# Usage: bench/replay.sh [--small] [-n RUNS] [--tshark-runs N] [-d CAPTURE_DIR] [-b BUILD_DIR]
#   --small          the tiny captures of make-big-capture.sh --small, one run each
#   -n RUNS          runs per configuration (default 5; medians are reported)
#   --tshark-runs N  runs of tshark (default: as -n; it is by far the slowest)
#   --only NAME      replay only this capture (repeatable)
#   --tshark-timeout S  stop a tshark run after S seconds (default 300); the
#                    table then shows ">S" for it
# The captures are made first when they are missing (scripts/make-big-capture.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
die() { echo "replay: error: $*" >&2; exit 1; }

small=0
runs=5
truns=""
captures=""
build=$repo/build
only=()
tlimit=300
while [ $# -gt 0 ]; do
  case $1 in
    --small) small=1; runs=1 ;;
    -n) runs=$2; shift ;;
    --tshark-runs) truns=$2; shift ;;
    -d) captures=$2; shift ;;
    -b) build=$2; shift ;;
    --only) only+=("$2"); shift ;;
    --tshark-timeout) tlimit=$2; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) die "unknown argument $1" ;;
  esac
  shift
done
[ -n "$truns" ] || truns=$runs
if [ -z "$captures" ]; then
  if [ $small -eq 1 ]; then captures=$build/bench-captures-small; else captures=$build/bench-captures; fi
fi

replay=$build/bin/trawlex-replay
plugin=$build/bin/Trawlex_dicom.so
null=$build/bin/null_plugin.so
nullcopy=$build/bin/null_copy_plugin.so
fixed=$build/bin/fixed_copies_plugin.so
once=$build/bin/copy_once_plugin.so
for f in "$replay" "$plugin" "$null" "$nullcopy" "$fixed" "$once"; do [ -x "$f" ] || [ -f "$f" ] || die "$f is missing: build first (make build)"; done
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (package time)"
command -v tshark >/dev/null || die "tshark is missing (package tshark)"

if [ ! -s "$captures/ports.txt" ]; then
  if [ $small -eq 1 ]; then "$repo/scripts/make-big-capture.sh" --small -o "$captures"
  else "$repo/scripts/make-big-capture.sh" -o "$captures"; fi
fi

# Saved files and logs go to memory, so the disk's speed does not decide.
scratch=$(mktemp -d /dev/shm/trawlex-replay.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# measure LABEL CMD...: one timed run; appends "label seconds kilobytes" to the results.
measure() {
  local label=$1; shift
  local t=$scratch/time.txt start end
  # Wall time in microseconds from bash's clock (time's own has 10 ms steps);
  # peak memory from /usr/bin/time.
  start=$EPOCHREALTIME
  local rc=0
  /usr/bin/time -f '%M' -o "$t" "$@" >/dev/null 2>"$scratch/err.txt" || rc=$?
  if [ "$rc" -eq 124 ] && [ "$1" = timeout ]; then
    echo "$label timeout:$2 0" >>"$scratch/results.txt"
    return 0
  fi
  if [ "$rc" -ne 0 ]; then
    cat "$scratch/err.txt" >&2
    die "$label failed: $*"
  fi
  end=$EPOCHREALTIME
  echo "$label $(python3 -c "print('%.4f' % ($end - $start))") $(tail -n 1 "$t")" >>"$scratch/results.txt"
}

: >"$scratch/results.txt"
while read -r name port; do
  [ -n "$name" ] || continue
  if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qx "$name"; then continue; fi
  cap=$captures/$name.pcap
  [ -f "$cap" ] || die "$cap is missing"
  echo "replay: $name ($(du -h "$cap" | cut -f1)), $runs run(s)" >&2
  # A segment resent or out of order in the capture breaks its stream, which
  # the plug-in then abandons: the timings would be of what is left.
  "$replay" --window "$scratch/window.txt" "$cap"
  broken=$(grep -c 'DICOM协议数据异常' "$scratch/window.txt" || true)
  [ "$broken" -eq 0 ] || die "$cap: $broken streams break in the plug-in's account (segments resent or out of order?)"
  for r in $(seq "$runs"); do
    measure "$name floor" "$replay" --plugin "$null" --window /dev/null "$cap"
    measure "$name floor+copy" "$replay" --plugin "$nullcopy" --window /dev/null "$cap"
    measure "$name fixed-copies" "$replay" --plugin "$fixed" --window /dev/null "$cap"
    measure "$name copy-once" "$replay" --plugin "$once" --window /dev/null "$cap"
    measure "$name plugin" "$replay" --window /dev/null "$cap"
    rm -rf "$scratch/out"; mkdir -p "$scratch/out"
    measure "$name plugin+save" "$replay" --save-images --auto-log -C "$scratch/out" --window /dev/null "$cap"
    # Writing the capture's bytes once more, for the cost of saving.
    measure "$name copy" cp "$cap" "$scratch/out/copy.pcap"
    rm -rf "$scratch/out"
  done
  for r in $(seq "$truns"); do
    measure "$name tshark" timeout "$tlimit" tshark -r "$cap" -d "tcp.port==$port,dicom" -q
    # The same dissector writing out its account of every DICOM PDU, as the
    # plug-in writes its own.
    measure "$name tshark-V" timeout "$tlimit" tshark -r "$cap" -d "tcp.port==$port,dicom" -V -O dicom
  done
done <"$captures/ports.txt"

python3 "$here/summarize.py" "$scratch/results.txt"
