#!/usr/bin/env bash
# Regenerates the real DICOM test captures under tests/data/captures/.
#
# Every scenario runs dcmtk peers over loopback (127.0.0.1) on a port of its
# own, captured with tcpdump on lo. The DICOM files sent are made here from
# text dumps with fixed UIDs, so only dcmtk's own generated UIDs and the
# packet timestamps change between runs. Outputs per scenario:
#   tests/data/captures/<scenario>.pcap            the capture
#   tests/data/captures/sent/<scenario>/           the files that were sent
#   tests/data/captures/logs/<scenario>_scu.txt    dcmtk's log of the client(s)
#   tests/data/captures/logs/<scenario>_scp.txt    dcmtk's log of the server(s)
#
# Usage: scripts/make-captures.sh [scenario...]   (no argument: all of them)
# Must run as root (tcpdump on lo). Exits non-zero on the first failure.
# KEEP_WORK=1 keeps the scratch directory for inspection.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
out=$repo/tests/data/captures

die() { echo "make-captures: error: $*" >&2; exit 1; }
note() { echo "make-captures: $*"; }

[ "$(id -u)" -eq 0 ] || die "must run as root (tcpdump captures on lo)"
"$here/install-deps.sh" || die "installing the Debian packages in scripts/packages.txt failed"
for tool in tcpdump ss python3 timeout editcap dump2dcm dcmdump dcmconv dcmcjpeg dcmcrle dcmqridx \
            echoscu storescu storescp findscu movescu getscu wlmscpfs dcmqrscp \
            dcmpsprt dcmprscu dcmprscp dcmpsmk; do
  command -v "$tool" >/dev/null || die "required tool '$tool' not found"
done

work=$(mktemp -d /tmp/make-captures.XXXXXX)
pids=()        # servers started by this script
cap_pid=""     # the running tcpdump, if any
net_ns=()      # network namespaces made by the net_ scenarios
net_pids=()    # their vde daemons

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$cap_pid" ]; then kill -INT "$cap_pid" 2>/dev/null || true; fi
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}" $cap_pid; do wait "$p" 2>/dev/null || true; done
  for p in "${net_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${net_ns[@]}"; do ip netns del "$p" 2>/dev/null || true; done
  if [ -n "${KEEP_WORK:-}" ]; then echo "make-captures: work directory kept: $work" >&2; else rm -rf "$work"; fi
  [ $rc -eq 0 ] || echo "make-captures: failed (exit $rc)" >&2
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Everything runs inside the work directory with relative paths, so the
# committed logs name no temporary directory.
cd "$work"

for part in helpers loopback networks; do
  # shellcheck source=/dev/null
  . "$here/captures/$part.sh"
done

all_scenarios=(echo store_two mixed reject abort
  store_implicit store_explicit_le store_explicit_be store_jpeg store_rle store_compressed
  store_large store_pdu16k store_pdu64k
  find_worklist find_study move get services two_assoc print
  net_clean net_loss_before net_loss_after net_duplicates net_jitter net_pdu128k net_pdu116794 net_snap200 net_cuts failures
  hostile_image charsets)

# ------------------------------------------------------------------ main

want=("$@")
[ ${#want[@]} -gt 0 ] || want=("${all_scenarios[@]}")
for s in "${want[@]}"; do
  declare -F "sc_$s" >/dev/null || die "unknown scenario '$s' (known: ${all_scenarios[*]})"
done
make_images
for s in "${want[@]}"; do "sc_$s"; done
note "done: ${want[*]}"
