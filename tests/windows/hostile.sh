#!/usr/bin/env bash
# Crafted captures through Trawlex_dicom.dll under Wine, whose file system is
# case-insensitive as Windows is:
#   flood   100,000 spoofed P-DATA-TF headers from as many addresses, then a
#           genuine C-STORE: the DLL survives, records the store and saves it;
#   titles  calling titles MODALITY, modality and one ending in a GBK lead
#           byte in one second: three association logs, none emptied;
#   hidden  a P-DATA-TF pair or an A-ASSOCIATE-RQ hidden in pixel data behind
#           a hole the client forces (its carrier's header seen or in the
#           hole): nothing forged recorded, saved or logged, the genuine
#           store saved as the Linux build saves it;
#   view-*  forgeries the receiving TCP drops inside a genuine association of
#           two stores (a SYN ahead and one behind with a forged store in the
#           space it reopens, a segment beyond the window, a bad checksum, an
#           urgent byte, 20,001 spoofed streams between the stores): both
#           stores saved as the Linux build saves them, nothing forged, the
#           log's 8 entries all there;
#   held    20,000 streams of 200 one-byte segments each held behind a hole:
#           their cost reaches the 32-bit budget of 256 MiB, streams are
#           dropped with the summing line, the DLL's peak memory stays below
#           1 GiB.
# The packet files are written by the Linux build's host from captures its
# mutate_capture makes.
#   usage: hostile.sh LINUX_BIN WINDOWS_BIN WINDOWS_BUILD WORK_DIR
set -euo pipefail
linux_bin=$1 windows_bin=$(cd "$2" && pwd) windows_build=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C TZ=UTC
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
status=0
fail() { echo "$*" >&2; status=1; }

replay() {  # NAME KIND COUNT
  local dir="$work/$1"
  mkdir -p "$dir/linux" "$dir/windows"
  "$linux_bin/mutate_capture" synth "$2" "$3" "$dir/in.pcap"
  "$linux_bin/trawlex-replay" --raw --save-images --auto-log --clock capture --write-packets "$dir/packets.bin" \
    --window "$dir/linux/window.txt" -C "$dir/linux" "$dir/in.pcap" 2>"$dir/linux.err" || fail "$1: the Linux replay failed"
  if ! ( . "$here/wine-env.sh" "$windows_build"
         timeout 900 wine "Z:$windows_bin/trawlex-replay.exe" --follow-seconds --save-images --auto-log \
           --window "Z:$dir/window.txt" -C "Z:$dir/windows" "Z:$dir/packets.bin" ) >"$dir/stdout.txt" 2>"$dir/stderr.txt"; then
    cat "$dir/stderr.txt" >&2
    fail "$1: the Windows replay failed"
  fi
}

replay flood spoofed-headers 100000
grep -q "Calling AET: GENUINE" "$work/flood/window.txt" || fail "flood: the genuine association is not recorded"
grep -q 'PatientName.*"DOE^JANE"' "$work/flood/window.txt" || fail "flood: the genuine data set is not recorded"
grep -q "bad_alloc\|Faile to alloc" "$work/flood/window.txt" && fail "flood: an allocation failed"
dcmdump +P PatientName "$work/flood/windows/1.2.3.dcm" 2>/dev/null | grep -q "DOE^JANE" || fail "flood: 1.2.3.dcm not saved"
cmp -s "$work/flood/linux/1.2.3.dcm" "$work/flood/windows/1.2.3.dcm" || fail "flood: 1.2.3.dcm differs from the Linux build's"

replay titles case-titles 1
for log in MODALITY_STORESCP.txt modality_STORESCP_2.txt CT__STORESCP.txt; do
  f=$(ls "$work/titles/windows" | grep -i "^[0-9]*_[0-9]*_$log\$" || true)
  [ -n "$f" ] && grep -q "PDATATF - DataSet" "$work/titles/windows/$f" || fail "titles: no whole log *_$log"
done
[ "$(ls "$work/titles/windows" | wc -l)" -eq 6 ] || fail "titles: expected 3 logs and 3 images, got: $(ls "$work/titles/windows")"

for n in 0 1 2 3; do
  replay "hidden$n" hidden-pdus "$n"
  grep -q "FORGED\|6\.6\.6" "$work/hidden$n/window.txt" && fail "hidden$n: a forged PDU was taken"
  [ -e "$work/hidden$n/windows/6.6.6.dcm" ] && fail "hidden$n: the forged store was saved"
  cmp -s "$work/hidden$n/linux/1.2.4.dcm" "$work/hidden$n/windows/1.2.4.dcm" ||
    fail "hidden$n: 1.2.4.dcm is missing or differs from the Linux build's"
done

for kind in syn-ahead syn-behind ahead-of-window bad-checksum urgent-byte flood-between-stores; do
  name=view-$kind count=1
  [ "$kind" = flood-between-stores ] && count=20001
  replay "$name" "$kind" "$count"
  dir="$work/$name"
  for f in 1.2.3.dcm 1.2.4.dcm; do
    cmp -s "$dir/linux/$f" "$dir/windows/$f" || fail "$name: $f missing or differs from the Linux build's"
  done
  dcmdump +P PatientName "$dir/windows/1.2.4.dcm" 2>/dev/null | grep -q "ROE^RICHARD" || fail "$name: 1.2.4.dcm is not ROE^RICHARD's"
  [ -e "$dir/windows/6.6.6.dcm" ] && fail "$name: the forged store is saved"
  grep -aq "EVIL\|began before the capture\|message lost" "$dir/window.txt" && fail "$name: forged or lost in the window"
  log=$(ls "$dir/windows" | grep "_GENUINE_STORESCP.txt\$" || true)
  [ -n "$log" ] && [ "$(grep -ac '^\[20' "$dir/windows/$log")" -eq 8 ] || fail "$name: the association log is not whole"
done

# The peak of the process tree Wine runs the host in.
held="$work/held"
mkdir -p "$held/linux" "$held/windows"
"$linux_bin/mutate_capture" synth tiny-held-segments 20000 "$held/in.pcap"
"$linux_bin/trawlex-replay" --raw --write-packets "$held/packets.bin" --window "$held/linux/window.txt" \
  -C "$held/linux" "$held/in.pcap" 2>"$held/linux.err" || fail "held: the Linux replay failed"
rm -f "$held/in.pcap"
if ! ( . "$here/wine-env.sh" "$windows_build"
       /usr/bin/time -f "%M" -o "$held/peak-kb" timeout 900 wine "Z:$windows_bin/trawlex-replay.exe" --follow-seconds \
         --window "Z:$held/window.txt" -C "Z:$held/windows" "Z:$held/packets.bin" ) >"$held/stdout.txt" 2>"$held/stderr.txt"; then
  cat "$held/stderr.txt" >&2
  fail "held: the Windows replay failed"
fi
grep -aq "the memory budget of 256 MiB for all streams is reached" "$held/window.txt" || fail "held: nothing dropped at the budget"
grep -aq "bad_alloc\|Faile to alloc" "$held/window.txt" && fail "held: an allocation failed"
peak=$(tail -1 "$held/peak-kb" 2>/dev/null || echo unknown)
[ "$peak" -lt $((1024 * 1024)) ] 2>/dev/null || fail "held: peak memory $peak kB"
rm -f "$held/packets.bin"

echo "flood: $(wc -c <"$work/flood/window.txt") bytes of window, $(ls "$work/flood/windows" | wc -l) files; titles: $(ls "$work/titles/windows" | wc -l) files; held: peak $peak kB"
exit $status
