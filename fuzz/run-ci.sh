#!/bin/sh
# Runs every fuzz target for a short while over a copy of its committed corpus,
# all in parallel; fails when any target finds a crash, a leak, a timeout or
# an out-of-memory.
#     fuzz/run-ci.sh BINDIR [SECONDS]
set -u
bindir=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/trawlex-fuzz-ci.XXXXXX")
trap 'rm -rf "$work"' EXIT

targets="packets codec association frame tcp account"
for t in $targets; do
    mkdir -p "$work/$t/new" "$work/$t/artifacts"
    # New inputs go to the first directory; the committed corpus is only read.
    # The per-input limit leaves room for a loaded two-core machine running
    # all seven at once; a real hang still stands out.
    "$bindir/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -artifact_prefix="$work/$t/artifacts/" -print_final_stats=1 \
        "$work/$t/new" "$here/corpus/$t" >"$work/$t/log" 2>&1 &
    echo $! >"$work/$t/pid"
done

status=0
for t in $targets; do
    if wait "$(cat "$work/$t/pid")"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
        echo "fuzz_$t: ${runs:-?} runs in ${seconds}s, nothing found"
    else
        status=1
        echo "fuzz_$t FAILED:"
        tail -n 60 "$work/$t/log"
        for a in "$work/$t/artifacts"/*; do
            [ -f "$a" ] || continue
            echo "input $(basename "$a") (base64):"
            base64 "$a" | head -c 4000
            echo
        done
    fi
done
exit $status
