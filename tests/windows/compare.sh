#!/usr/bin/env bash
# Replays one capture through the Linux build and, with the very same packet
# calls, through Trawlex_dicom.dll under Wine, then compares what both wrote:
# the window's text and every file in the working directory (association logs,
# .dcm and .jpg files), byte for byte once local times are masked.
#   usage: compare.sh LINUX_BIN WINDOWS_BIN WINDOWS_BUILD CAPTURE WORK_DIR
# Exit status 77 (skipped) when the Linux host cannot load its plug-in.
set -euo pipefail
linux_bin=$1 windows_bin=$2 windows_build=$3 capture=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C TZ=UTC
unset DEBUGLOG

rm -rf "$work"
mkdir -p "$work/linux/files" "$work/windows/files" "$work/masked"
work=$(cd "$work" && pwd)

if ! "$linux_bin/trawlex-replay" --raw --window "$work/linux/window.txt" -C "$work/linux/files" \
     --write-packets "$work/packets.bin" "$capture" 2>"$work/linux/stderr.txt"; then
  cat "$work/linux/stderr.txt" >&2
  if grep -q 'lacks the export' "$work/linux/stderr.txt"; then
    echo "SKIPPED: the Linux plug-in is incomplete, nothing to compare against" >&2
    exit 77
  fi
  exit 1
fi

(
  . "$here/wine-env.sh" "$windows_build"
  # Wine maps / to drive Z:.
  timeout 300 wine "Z:$windows_bin/trawlex-replay.exe" --follow-seconds --window "Z:$work/windows/window.txt" \
    -C "Z:$work/windows/files" "Z:$work/packets.bin"
) 2>"$work/windows/stderr.txt" || { cat "$work/windows/stderr.txt" >&2; echo "the Windows replay failed" >&2; exit 1; }

# "[2024-01-31 12:34:56]" in texts, "20240131_123456_" at the start of log file names.
mask_text() { sed -E 's/\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\]/[YYYY-MM-DD hh:mm:ss]/g' "$1"; }
mask_name() { sed -E 's/^[0-9]{8}_[0-9]{6}_/YYYYMMDD_hhmmss_/' <<<"$1"; }

status=0
report() { echo "$*" >&2; status=1; }

mask_text "$work/linux/window.txt" >"$work/masked/linux-window.txt"
mask_text "$work/windows/window.txt" >"$work/masked/windows-window.txt"
if ! cmp -s "$work/masked/linux-window.txt" "$work/masked/windows-window.txt"; then
  report "window texts differ (GBK shown as UTF-8, Linux first):"
  diff <(iconv -c -f GBK -t UTF-8 "$work/masked/linux-window.txt") \
       <(iconv -c -f GBK -t UTF-8 "$work/masked/windows-window.txt") | head -40 >&2 || true
fi

# Files sorted by their real names, so that files whose masked names are equal
# (opened in the same second) still pair up in the order they were made.
list_files() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }
mapfile -t linux_files < <(list_files "$work/linux/files")
mapfile -t windows_files < <(list_files "$work/windows/files")
masked_list() { for f in "$@"; do mask_name "$f"; done; }
if [ "$(masked_list "${linux_files[@]}")" != "$(masked_list "${windows_files[@]}")" ]; then
  report "the two builds wrote different files:"
  diff <(masked_list "${linux_files[@]}") <(masked_list "${windows_files[@]}") >&2 || true
else
  for i in "${!linux_files[@]}"; do
    l="$work/linux/files/${linux_files[$i]}" w="$work/windows/files/${windows_files[$i]}"
    case "${linux_files[$i]}" in
      *.txt) mask_text "$l" >"$work/masked/a" && mask_text "$w" >"$work/masked/b" ;;
      *) cp "$l" "$work/masked/a" && cp "$w" "$work/masked/b" ;;
    esac
    cmp "$work/masked/a" "$work/masked/b" >&2 || report "differs: ${linux_files[$i]}"
  done
fi

echo "$(basename "$capture"): window $(wc -c <"$work/linux/window.txt") bytes, ${#linux_files[@]} files" \
     "$([ $status -eq 0 ] && echo identical || echo DIFFERENT)"
exit $status
