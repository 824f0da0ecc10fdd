#!/usr/bin/env bash
# Replays one capture through the Linux build and, with the very same packet
# calls, through Trawlex_dicom.dll under Wine, then compares what both wrote,
# byte for byte once local times are masked. Several runs per build:
#   account  the host's window handed over, default options: the window's text
#            and every file in the working directory;
#   buffer   as account, the DLL's window a plain buffer (--buffer-window), against
#            the account run's edit control;
#   saved    images saved and association logs on (.dcm, .jpg and log files);
#   simple   the shortened account of storage and film print only, with logs;
#   debug    no window, DEBUGLOG "l=0 t=file file=debug.txt": the debug log
#            (abandoned streams and the like), standard output (hex dumps)
#            and again every file written.
# The options of saved and simple are set through the settings dialog by both hosts.
#   usage: compare.sh LINUX_BIN WINDOWS_BIN WINDOWS_BUILD CAPTURE WORK_DIR
set -euo pipefail
linux_bin=$1 windows_bin=$(cd "$2" && pwd) windows_build=$3 capture=$(cd "$(dirname "$4")" && pwd)/$(basename "$4") work=$5
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C TZ=UTC
unset DEBUGLOG

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
packets="$work/packets.bin"

# "[2024-01-31 12:34:56]" in texts, "20240131_123456_" at the start of log file names.
mask_text() { sed -E 's/\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\]/[YYYY-MM-DD hh:mm:ss]/g' "$1"; }
mask_name() { sed -E 's/^[0-9]{8}_[0-9]{6}_/YYYYMMDD_hhmmss_/' <<<"$1"; }

status=0
report() { echo "$*" >&2; status=1; }

compare_text() {  # NAME LINUX_FILE WINDOWS_FILE
  mask_text "$2" >"$work/masked-a"
  mask_text "$3" >"$work/masked-b"
  if ! cmp -s "$work/masked-a" "$work/masked-b"; then
    report "$1 differs (GBK shown as UTF-8, Linux first):"
    diff <(iconv -c -f GBK -t UTF-8 "$work/masked-a") <(iconv -c -f GBK -t UTF-8 "$work/masked-b") | head -40 >&2 || true
  fi
}

# Files sorted by their real names, so that files whose masked names are equal
# (opened in the same second) still pair up in the order they were made.
list_files() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }
masked_list() { for f in "$@"; do mask_name "$f"; done; }
compare_dirs() {  # VARIANT LINUX_DIR WINDOWS_DIR
  local linux_files windows_files i
  mapfile -t linux_files < <(list_files "$2")
  mapfile -t windows_files < <(list_files "$3")
  if [ "$(masked_list "${linux_files[@]}")" != "$(masked_list "${windows_files[@]}")" ]; then
    report "$1: the two builds wrote different files (Linux first):"
    diff <(masked_list "${linux_files[@]}") <(masked_list "${windows_files[@]}") >&2 || true
    return
  fi
  for i in "${!linux_files[@]}"; do
    case "${linux_files[$i]}" in
      *.txt) compare_text "$1: ${linux_files[$i]}" "$2/${linux_files[$i]}" "$3/${windows_files[$i]}" ;;
      *) cmp "$2/${linux_files[$i]}" "$3/${windows_files[$i]}" >&2 || report "$1: differs: ${linux_files[$i]}" ;;
    esac
  done
  summary+=" $1: ${#linux_files[@]} files"
}

run_linux() {  # VARIANT [HOST OPTIONS...]
  local dir="$work/$1/linux"
  shift
  mkdir -p "$dir/files"
  if ! "$linux_bin/trawlex-replay" --raw --window "$dir/window.txt" -C "$dir/files" "$@" "$capture" \
       >"$dir/stdout.txt" 2>"$dir/stderr.txt"; then
    cat "$dir/stderr.txt" >&2
    echo "the Linux replay failed" >&2
    exit 1
  fi
}

run_windows() {  # VARIANT [HOST OPTIONS...]
  local dir="$work/$1/windows"
  shift
  mkdir -p "$dir/files"
  # Wine maps / to drive Z:.
  if ! ( . "$here/wine-env.sh" "$windows_build"
         [ -z "${TRAWLEX_DEBUGLOG:-}" ] || export DEBUGLOG=$TRAWLEX_DEBUGLOG
         timeout 300 wine "Z:$windows_bin/trawlex-replay.exe" --follow-seconds --window "Z:$dir/window.txt" \
           -C "Z:$dir/files" "$@" "Z:$packets" ) >"$dir/stdout.txt" 2>"$dir/stderr.txt"; then
    cat "$dir/stderr.txt" >&2
    echo "the Windows replay failed" >&2
    exit 1
  fi
}

run_account() {  # VARIANT [RECORDING OPTIONS...]
  local variant=$1
  shift
  run_linux "$variant" "$@"
  run_windows "$variant" "$@"
  compare_text "$variant: window text" "$work/$variant/linux/window.txt" "$work/$variant/windows/window.txt"
  compare_dirs "$variant" "$work/$variant/linux/files" "$work/$variant/windows/files"
  summary+=" (window $(wc -c <"$work/$variant/linux/window.txt") bytes)"
}

# What the report reader (the Linux build's trawlex-report) makes of each
# build's association logs of a variant: the same records once times (and the
# latencies and log file names made of them) are left out.
compare_records() {  # VARIANT
  local side logs
  for side in linux windows; do
    mapfile -t logs < <(cd "$work/$1/$side/files" && find . -maxdepth 1 -name '*.txt' | sed 's|^\./||' | sort)
    [ ${#logs[@]} -gt 0 ] || return 0
    (cd "$work/$1/$side/files" && "$linux_bin/trawlex-report" --json "$work/$1/$side/records.jsonl" "${logs[@]}") \
      || { report "$1: trawlex-report failed on the $side build's logs"; return 0; }
  done
  local masked=()
  for side in linux windows; do
    masked+=("$work/$1/$side/records.masked")
    python3 -c 'import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    for k in ("time_us", "time", "account", "latency_us"):
        r.pop(k, None)
    print(json.dumps(r, sort_keys=True))' "$work/$1/$side/records.jsonl" >"$work/$1/$side/records.masked"
  done
  cmp -s "${masked[@]}" || { report "$1: the records of the two builds' logs differ:"; diff "${masked[@]}" | head -20 >&2; }
  summary+=" $1 records: $(wc -l <"$work/$1/linux/records.jsonl")"
}

summary=""
# The packet file is written once, by the first Linux run.
run_linux account --write-packets "$packets"
run_windows account
compare_text "account: window text" "$work/account/linux/window.txt" "$work/account/windows/window.txt"
compare_dirs account "$work/account/linux/files" "$work/account/windows/files"
summary+=" (window $(wc -c <"$work/account/linux/window.txt") bytes)"
# The buffer window the benchmarks use takes the same text as the edit control.
run_windows buffer --buffer-window
compare_text "buffer window: window text" "$work/account/windows/window.txt" "$work/buffer/windows/window.txt"
compare_dirs buffer "$work/account/windows/files" "$work/buffer/windows/files"

run_account saved --save-images --auto-log
compare_records saved
run_account simple --simple --auto-log --record storage,print

debuglog="l=0 t=file file=debug.txt"
DEBUGLOG=$debuglog run_linux debug --keep-debug-log
TRAWLEX_DEBUGLOG=$debuglog run_windows debug --keep-debug-log
compare_text "debug: standard output" "$work/debug/linux/stdout.txt" "$work/debug/windows/stdout.txt"
compare_dirs debug "$work/debug/linux/files" "$work/debug/windows/files"
summary+=" (standard output $(wc -c <"$work/debug/linux/stdout.txt") bytes)"

echo "$(basename "$capture"):$summary: $([ $status -eq 0 ] && echo identical || echo DIFFERENT)"
exit $status
