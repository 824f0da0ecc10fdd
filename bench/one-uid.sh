#!/usr/bin/env bash
# Saving many data sets under one SOP Instance UID costs what saving them under
# distinct UIDs costs, per save, at 4,000 and at 32,000 saves. Runs
# BM_SaveManyDataSets and fails when a save at 32,000 costs more than FACTOR
# times one at 4,000, or more than FACTOR times one under distinct UIDs. A
# quadratic cost gives about 7 and 45 (the earlier bookkeeping); linear, 1.
#
# Usage: bench/one-uid.sh [BUILD_DIR] [FACTOR]   (FACTOR 3 unless given)
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
factor=${2:-3}
bench=$build/bin/trawlex_bench
[ -x "$bench" ] || { echo "one-uid: error: $bench: no such program (make build)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter='BM_SaveManyDataSets' --benchmark_format=json >"$out"
python3 - "$out" "$factor" <<'PY'
import json, sys
runs = {b["name"].split("/", 1)[1]: b["per_save"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
factor = float(sys.argv[2])
small, big, distinct = runs["one_uid:1/saves:4000"], runs["one_uid:1/saves:32000"], runs["one_uid:0/saves:32000"]
growth, against = big / small, big / distinct
print(f"per save under one UID: {small * 1e6:.1f} us at 4,000, {big * 1e6:.1f} us at 32,000 ({growth:.2f}x); "
      f"distinct UIDs at 32,000: {distinct * 1e6:.1f} us ({against:.2f}x)")
if growth > factor or against > factor:
    sys.exit(f"one-uid: error: a save under one UID costs more than {factor:g} times the baseline")
PY
