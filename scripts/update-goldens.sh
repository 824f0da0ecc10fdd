#!/usr/bin/env bash
# Regenerates the golden accounts under tests/data/golden/: for each case the
# window text exactly as the plug-in wrote it (GBK, CR LF), the names of every
# file the plug-in wrote, and, as log_NAME, each association log that is not
# what the window text implies (scripts/golden_logs.py: the golden test
# derives the others the same way). Each case directory
# holds replay.args: the capture and the recording options it is replayed with.
# A case with report.args also holds what trawlex-report makes of it: the
# summary (summary.txt) and the JSON Lines (records.jsonl), read from the window
# text with the capture ("window") or from the association logs ("logs"), with
# the files the replay saved.
# Read every changed golden before committing it, and say why it changed.
#
# Usage: scripts/update-goldens.sh [case...]   (no argument: every case)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
golden=$repo/tests/data/golden
replay=${REPLAY:-$repo/build/bin/trawlex-replay}
reader=${REPORT:-$repo/build/bin/trawlex-report}
[ -x "$replay" ] || { echo "update-goldens: build first (make build): $replay is missing" >&2; exit 1; }
[ -x "$reader" ] || { echo "update-goldens: build first (make build): $reader is missing" >&2; exit 1; }

cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  for d in "$golden"/*/; do cases+=("$(basename "$d")"); done
fi
for name in "${cases[@]}"; do
  dir=$golden/$name
  [ -f "$dir/replay.args" ] || { echo "update-goldens: $dir/replay.args is missing" >&2; exit 1; }
  read -r capture options < "$dir/replay.args"
  work=$(mktemp -d)
  # shellcheck disable=SC2086
  TZ=UTC "$replay" --raw --clock capture -C "$work/out" --window "$work/window.txt" $options \
    "$repo/tests/data/captures/$capture"
  find "$dir" -mindepth 1 ! -name replay.args ! -name report.args -delete
  cp "$work/window.txt" "$dir/window.txt"
  (cd "$work/out" && ls -1) > "$dir/files.txt"
  # An association log is kept only where it is not what the window text implies.
  mkdir "$work/derived"
  python3 "$here/golden_logs.py" "$dir/window.txt" "$work/out" "$work/derived"
  for log in "$work"/out/*.txt; do
    [ -e "$log" ] || continue
    cmp -s "$log" "$work/derived/$(basename "$log")" || cp "$log" "$dir/log_$(basename "$log")"
  done
  if [ -f "$dir/report.args" ]; then
    read -r source < "$dir/report.args"
    # Inside the scratch directory with relative names, so that the records name no scratch directory.
    cd "$work"
    case $source in
      window) accounts=(--capture "$repo/tests/data/captures/$capture" window.txt) ;;
      logs) accounts=(out/*.txt) ;;
      *) echo "update-goldens: $dir/report.args: \"window\" or \"logs\", not \"$source\"" >&2; exit 1 ;;
    esac
    TZ=UTC "$reader" --summary --json records.jsonl --files out "${accounts[@]}" > "$dir/summary.txt"
    cd "$repo"
    cp "$work/records.jsonl" "$dir/records.jsonl"
  fi
  rm -rf "$work"
  echo "update-goldens: $name"
done
