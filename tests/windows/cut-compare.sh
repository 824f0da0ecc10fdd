#!/usr/bin/env bash
# A capture cut after its first FRAMES frames, with associations still open,
# compared between the Linux build and the DLL under Wine as compare.sh does:
# the Windows host unloads the DLL with the streams still open, so what the
# cut leaves (the message it cut, the logs' last entries) comes from the
# DLL's teardown, and must equal the Linux host's end of the capture.
#   usage: cut-compare.sh LINUX_BIN WINDOWS_BIN WINDOWS_BUILD CAPTURE FRAMES WORK_DIR
set -euo pipefail
linux_bin=$1 windows_bin=$2 windows_build=$3 capture=$4 frames=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
cut="$work/$(basename "${capture%.pcap}")_cut$frames.pcap"
tcpdump -r "$capture" -c "$frames" -w "$cut" 2>/dev/null
exec "$here/compare.sh" "$linux_bin" "$windows_bin" "$windows_build" "$cut" "$work/compare"
