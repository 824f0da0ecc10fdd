#!/usr/bin/env bash
# Reads the export and import tables of Trawlex_dicom.dll: the six functions
# under their plain names at their ordinals, nothing else exported, and only
# system DLLs imported.
#   usage: check-exports.sh OBJDUMP DLL
set -euo pipefail
objdump=$1 dll=$2
export LC_ALL=C

expected="1 Trawlex_PlugIn_getDesc
2 Trawlex_PlugIn_setHwnd
3 Trawlex_PlugIn_setting
4 Trawlex_PlugIn_onData
5 Trawlex_PlugIn_init
6 Trawlex_PlugIn_onDataEx"

dump=$("$objdump" -p "$dll")
base=$(sed -nE 's/^Export Address Table -- Ordinal Base ([0-9]+).*/\1/p' <<<"$dump")
[ -n "$base" ] || { echo "no export table" >&2; exit 1; }
# "[   0] Trawlex_PlugIn_getDesc": the index into the address table, then the name.
actual=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
         sed -nE 's/^\s*\[\s*([0-9]+)\]\s+(\S+)$/\1 \2/p' |
         while read -r index name; do echo "$((index + base)) $name"; done | sort -n)
status=0
if [ "$actual" != "$expected" ]; then
  echo "exports differ (ordinal name), expected first:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  status=1
fi
# Exports reachable only by ordinal would not show above: count the address table too.
count=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" | grep -c 'Export RVA' || true)
if [ "$count" != "$(wc -l <<<"$expected")" ]; then
  echo "the export address table holds $count entries" >&2
  status=1
fi

system_dlls='^(kernel32|user32|gdi32|ws2_32|msvcrt|advapi32|api-ms-win-crt-[a-z0-9-]+|ucrtbase)\.dll$'
imports=$(sed -nE 's/^\s*DLL Name: (\S+)$/\1/p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
while read -r name; do
  grep -qE "$system_dlls" <<<"$name" || { echo "imports a non-system DLL: $name" >&2; status=1; }
done <<<"$imports"

[ $status -eq 0 ] && echo "exports: $(tr '\n' ' ' <<<"$actual"); imports: $(tr '\n' ' ' <<<"$imports")"
exit $status
