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

# ---------------------------------------------------------------- helpers

# wait_listen PORT PID LOG: waits until a server listens on 127.0.0.1:PORT.
# Uses ss rather than a probe connection, which would show in the capture.
wait_listen() {
  local port=$1 pid=$2 log=$3 i
  for i in $(seq 100); do
    # The listener must be this server, not a stray one on the same port.
    if ss -Hltnp "sport = :$port" | grep -q "pid=$pid,"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; die "server for port $port exited early (log above)"; }
    sleep 0.1
  done
  die "nothing listens on port $port after 10 s"
}

# server PORT CMD...: starts a server in the background. Each server logs to
# a file of its own; finish joins them in start order into the scp log.
server() {
  local port=$1; shift
  nservers=$((nservers + 1))
  local log
  log=s_$scen/scp_$(printf %02d "$nservers").txt
  echo "# $*" >"$log"
  "$@" >>"$log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_listen "$port" "$pid" "$log"
}

# stop_servers: ends every server started so far and waits for them.
stop_servers() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}

# client LOG CMD...: runs a client to completion; it must succeed.
client() {
  local log=$1; shift
  echo "# $*" >>"$log"
  if ! timeout 120 "$@" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    die "client failed: $* (log above)"
  fi
}

# client_any LOG CMD...: runs a client whose exit status depends on how the
# peer answered (a refused store, a cancelled query); only a timeout fails.
client_any() {
  local log=$1; shift
  echo "# $*" >>"$log"
  local rc=0
  timeout 120 "$@" >>"$log" 2>&1 || rc=$?
  [ $rc -ne 124 ] || die "client timed out: $*"
}

# client_fails LOG CMD...: runs a client that is expected to fail (rejected
# or aborted association); succeeding is the error.
client_fails() {
  local log=$1; shift
  echo "# $*" >>"$log"
  if timeout 120 "$@" >>"$log" 2>&1; then
    die "client unexpectedly succeeded: $*"
  fi
}

# capture_start NAME PORT...: starts tcpdump for the given TCP ports and
# waits until it is listening.
capture_start() {
  local name=$1; shift
  local filter="" p
  for p in "$@"; do filter+="${filter:+ or }tcp port $p"; done
  rm -f "$name.pcap" "$name.tcpdump.txt"
  # Immediate mode: otherwise packets still buffered in the kernel ring when
  # tcpdump is stopped are lost.
  # A large kernel buffer: loopback segments reach 64 KB and a store of
  # half a megabyte otherwise overruns the default one.
  tcpdump -i lo -Z root -U --immediate-mode -B 32768 -w "$name.pcap" "$filter" 2>"$name.tcpdump.txt" &
  cap_pid=$!
  local i
  for i in $(seq 100); do
    if grep -q 'listening on' "$name.tcpdump.txt" 2>/dev/null; then sleep 0.2; return 0; fi
    kill -0 "$cap_pid" 2>/dev/null || { cat "$name.tcpdump.txt" >&2; die "tcpdump exited early"; }
    sleep 0.1
  done
  die "tcpdump not listening after 10 s"
}

# capture_stop NAME: lets the last segments arrive, stops tcpdump cleanly.
capture_stop() {
  local name=$1
  sleep 0.5
  kill -INT "$cap_pid"
  wait "$cap_pid" || true
  cap_pid=""
  [ -s "$name.pcap" ] || die "capture $name.pcap is empty"
  grep -q '^0 packets dropped by kernel' "$name.tcpdump.txt" \
    || { cat "$name.tcpdump.txt" >&2; die "tcpdump lost packets in $name.pcap"; }
}

# begin NAME: resets the scenario's outputs and scratch logs.
begin() {
  scen=$1
  note "scenario $scen"
  rm -rf "$out/sent/$scen" "$out/$scen.pcap" "$out/$scen.pcapng" \
         "$out/logs/${scen}_scu.txt" "$out/logs/${scen}_scp.txt" "s_$scen"
  mkdir -p "$out/logs" "s_$scen/recv"
  scu_log=s_$scen/scu.txt
  : >"$scu_log"
  nservers=0
}

# finish NAME [FILE...]: stops the servers, commits the capture, the logs and
# the files that were sent.
finish() {
  local name=$1; shift
  stop_servers
  cp "$name.pcap" "$out/$name.pcap"
  cp "$scu_log" "$out/logs/${scen}_scu.txt"
  cat "s_$scen"/scp_*.txt >"$out/logs/${scen}_scp.txt"
  if [ $# -gt 0 ]; then
    mkdir -p "$out/sent/$scen"
    cp "$@" "$out/sent/$scen/"
  fi
}

# check NAME CONNS PORT...: the capture holds CONNS complete TCP connections
# (each SYN answered and closed by FIN or RST on both sides) and, if tshark
# is installed, DICOM PDUs on the first port.
check() {
  local name=$1 conns=$2; shift 2
  local f="$out/$name.pcap" syn fin
  syn=$(tcpdump -nr "$f" 'tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn' 2>/dev/null | wc -l)
  fin=$(tcpdump -nr "$f" 'tcp[tcpflags] & (tcp-fin|tcp-rst) != 0' 2>/dev/null | wc -l)
  [ "$syn" -eq "$conns" ] || die "$name: $syn connections opened, expected $conns"
  [ "$fin" -ge $((2 * conns)) ] || die "$name: only $fin FIN/RST segments for $conns connections"
  if command -v tshark >/dev/null; then
    local d="" p pdus
    for p in "$@"; do d+=" -d tcp.port==$p,dicom"; done
    # shellcheck disable=SC2086
    pdus=$(tshark -r "$f" $d -Y dicom 2>/dev/null | wc -l)
    [ "$pdus" -gt 0 ] || die "$name: tshark sees no DICOM PDU"
    [ "$(tshark -r "$f" -Y 'tcp.analysis.lost_segment || tcp.analysis.ack_lost_segment' 2>/dev/null | wc -l)" -eq 0 ] \
      || die "$name: segments are missing from the capture"
    note "  $name: $conns connection(s), $pdus frames with DICOM PDUs, $(stat -c %s "$f") bytes"
  else
    note "  $name: $conns connection(s), $(stat -c %s "$f") bytes (tshark not installed)"
  fi
}

# ------------------------------------------------------------ test files

# raw FILE W H BITS KIND: writes W*H pixels of BITS (8 or 16) as raw little
# endian bytes, a fixed pattern per KIND so images are recognisable.
raw() {
  python3 - "$@" <<'EOF'
import struct, sys
path, w, h, bits, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
px = []
for y in range(h):
    for x in range(w):
        if kind == "gradient":      # diagonal ramp
            v = (x + y) * 255 // (w + h - 2)
        elif kind == "rings":       # concentric rings, 12-bit range
            d2 = (x - w // 2) ** 2 + (y - h // 2) ** 2
            v = (d2 * 37) % 4096
        else:                       # checker of 8x8 blocks with a ramp
            v = ((x // 8 + y // 8) % 2) * 2048 + (x * 2047 // max(w - 1, 1))
        px.append(v)
with open(path, "wb") as f:
    if bits == 8:
        f.write(bytes(px))
    else:
        f.write(struct.pack("<%dH" % len(px), *px))
EOF
}

uid_root=2.25.31415926535897932384626433832795
ct_study=$uid_root.1.1
ct_series=$uid_root.1.2
ct_sop=$uid_root.1.3
mr_study=$uid_root.2.1
mr_series=$uid_root.2.2
mr_sop=$uid_root.2.3
big_study=$uid_root.3.1
big_series=$uid_root.3.2
big_sop=$uid_root.3.3
mid_sop=$uid_root.3.4

# image DCM SOPCLASS SOP STUDY SERIES MODALITY W H BITS STORED KIND PATIENT...
# makes a single-frame grey image with dump2dcm.
image() {
  local dcm=$1 cls=$2 sop=$3 study=$4 series=$5 mod=$6 w=$7 h=$8 bits=$9 stored=${10} kind=${11}
  local pname=${12} pid=${13} birth=${14} sex=${15} sdate=${16} stime=${17} acc=${18} desc=${19}
  local vr=OW; [ "$bits" -eq 8 ] && vr=OB
  raw "$dcm.raw" "$w" "$h" "$bits" "$kind"
  cat >"$dcm.txt" <<EOF
(0008,0005) CS [ISO_IR 100]
(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]
(0008,0016) UI [$cls]
(0008,0018) UI [$sop]
(0008,0020) DA [$sdate]
(0008,0023) DA [$sdate]
(0008,0030) TM [$stime]
(0008,0033) TM [$stime]
(0008,0050) SH [$acc]
(0008,0060) CS [$mod]
(0008,0070) LO [TRAWLEX TEST]
(0008,0080) LO [St. Nowhere General Hospital]
(0008,0090) PN [HOUSE^GREGORY]
(0008,1030) LO [$desc]
(0008,103e) LO [$desc series 1]
(0010,0010) PN [$pname]
(0010,0020) LO [$pid]
(0010,0030) DA [$birth]
(0010,0040) CS [$sex]
(0018,0050) DS [5]
(0020,000d) UI [$study]
(0020,000e) UI [$series]
(0020,0010) SH [1]
(0020,0011) IS [1]
(0020,0013) IS [1]
(0020,0020) CS [L\\P]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $h
(0028,0011) US $w
(0028,0030) DS [0.5\\0.5]
(0028,0100) US $bits
(0028,0101) US $stored
(0028,0102) US $((stored - 1))
(0028,0103) US 0
(0028,1050) DS [$(( (1 << stored) / 2 ))]
(0028,1051) DS [$(( 1 << stored ))]
EOF
  if [ "$mod" = CT ]; then
    printf '%s\n' '(0028,1052) DS [-1024]' '(0028,1053) DS [1]' >>"$dcm.txt"
  fi
  echo "(7fe0,0010) $vr =$dcm.raw" >>"$dcm.txt"
  dump2dcm -q "$dcm.txt" "$dcm" || die "dump2dcm failed for $dcm"
  rm -f "$dcm.raw" "$dcm.txt"
}

make_images() {
  mkdir -p img
  image img/ct8.dcm 1.2.840.10008.5.1.4.1.1.2 "$ct_sop" "$ct_study" "$ct_series" CT 16 16 8 8 gradient \
    "DOE^JANE" PAT0001 19700312 F 20240105 093000 ACC0001 "CT HEAD"
  image img/mr16.dcm 1.2.840.10008.5.1.4.1.1.4 "$mr_sop" "$mr_study" "$mr_series" MR 32 32 16 12 rings \
    "ROE^RICHARD" PAT0002 19581120 M 20240106 141500 ACC0002 "MR KNEE"
  image img/mid16.dcm 1.2.840.10008.5.1.4.1.1.2 "$mid_sop" "$big_study" "$big_series" CT 256 256 16 12 checker \
    "MUSTERMANN^ERIKA" PAT0003 19640812 F 20240107 101010 ACC0003 "CT ABDOMEN"
  image img/large16.dcm 1.2.840.10008.5.1.4.1.1.2 "$big_sop" "$big_study" "$big_series" CT 512 512 16 12 checker \
    "MUSTERMANN^ERIKA" PAT0003 19640812 F 20240107 101010 ACC0003 "CT ABDOMEN"
  dcmcjpeg img/mr16.dcm img/mr16_jpeg.dcm || die "dcmcjpeg failed"
  dcmcrle img/ct8.dcm img/ct8_rle.dcm || die "dcmcrle failed"
  # storescu sends a file in its own transfer syntax when a context accepts
  # it, so big endian needs a big-endian file.
  dcmconv +tb img/mr16.dcm img/mr16_be.dcm || die "dcmconv failed"
  # Six small images of one series for the net_ scenarios, and two of just
  # over 64 KiB for the large PDUs.
  local n
  for n in 1 2 3 4 5 6; do
    local side=$(( n == 1 ? 16 : n == 4 ? 128 : n == 6 ? 96 : 64 ))
    image img/net$n.dcm 1.2.840.10008.5.1.4.1.1.4 "$uid_root.9.$n" "$uid_root.9.0" "$uid_root.9.00" MR \
      "$side" "$side" 16 12 rings "NETWORK^PAT" PAT0009 19800101 O 20240108 080000 ACC0009 "MR NET $n"
  done
  for n in 1 2; do
    image img/netbig$n.dcm 1.2.840.10008.5.1.4.1.1.2 "$uid_root.9.1$n" "$uid_root.9.0" "$uid_root.9.00" CT \
      256 136 16 12 checker "NETWORK^PAT" PAT0009 19800101 O 20240108 080000 ACC0009 "CT NET $n"
  done
}

# ------------------------------------------------------------- scenarios

# A plain storescp: store_scp PORT [OPTIONS...]
store_scp() {
  local port=$1; shift
  server "$port" storescp -d -aet STORESCP -od "s_$scen/recv" "$@" "$port"
}

sc_echo() {
  begin echo
  store_scp 11101
  capture_start echo 11101
  client "$scu_log" echoscu -d -aet ECHOSCU -aec STORESCP 127.0.0.1 11101
  capture_stop echo
  finish echo
  check echo 1 11101
}

sc_store_two() {
  begin store_two
  store_scp 11102
  capture_start store_two 11102
  client "$scu_log" storescu -d -R -aet MODALITY -aec STORESCP 127.0.0.1 11102 img/ct8.dcm img/mr16.dcm
  capture_stop store_two
  finish store_two img/ct8.dcm img/mr16.dcm
  check store_two 1 11102
  # The same frames as pcapng, for the replay host's pcapng path.
  editcap -F pcapng "$out/store_two.pcap" "$out/store_two.pcapng" || die "editcap failed"
}

sc_mixed() {
  begin mixed
  mkdir -p s_mixed/www
  printf 'hello from a plain web server\n' >s_mixed/www/hello.txt
  store_scp 11103
  server 11180 python3 -m http.server --bind 127.0.0.1 --directory s_mixed/www 11180
  capture_start mixed 11103 11180
  client "$scu_log" python3 -c 'import urllib.request,sys; sys.stdout.write(urllib.request.urlopen("http://127.0.0.1:11180/hello.txt").read().decode())'
  client "$scu_log" storescu -d -aet MODALITY -aec STORESCP 127.0.0.1 11103 img/ct8.dcm
  capture_stop mixed
  finish mixed img/ct8.dcm
  check mixed 2 11103
}

# qr_setup PORT [FILE...]: writes a dcmqrscp configuration for AE ARCHIVE on
# PORT, knowing the move destination MOVEDEST on 127.0.0.1:11123, and
# indexes the given files into its database (no network needed for that).
# qr_quota, when set, replaces the storage quota "(studies, bytes per study)".
qr_setup() {
  local port=$1; shift
  local db=s_$scen/db/ARCHIVE
  mkdir -p "$db"
  cat >"s_$scen/dcmqrscp.cfg" <<EOF
NetworkTCPPort  = $port
MaxPDUSize      = 16384
MaxAssociations = 16

HostTable BEGIN
movedest = (MOVEDEST, 127.0.0.1, 11123)
HostTable END

VendorTable BEGIN
VendorTable END

AETable BEGIN
ARCHIVE  $db  RW  ${qr_quota:-(50, 64mb)}  ANY
AETable END
EOF
  local f
  for f in "$@"; do
    cp "$f" "$db/"
    dcmqridx "$db" "$db/$(basename "$f")" || die "dcmqridx failed for $f"
  done
}

# dcmqrscp forks a child per association: in --single-process mode dcmtk
# 3.6.7 crashes after the first association.
qr_scp() {
  server "$1" dcmqrscp -d -c "s_$scen/dcmqrscp.cfg" "$1"
}

sc_reject() {
  begin reject
  qr_setup 11104
  qr_scp 11104
  capture_start reject 11104
  # ARCHIVE is the only AE title dcmqrscp serves; calling another is rejected.
  client_fails "$scu_log" storescu -d -R -aet MODALITY -aec NOSUCHAE 127.0.0.1 11104 img/ct8.dcm
  capture_stop reject
  finish reject img/ct8.dcm
  check reject 1 11104
}

sc_abort() {
  begin abort
  store_scp 11105
  capture_start abort 11105
  client "$scu_log" storescu -d -R --abort -aet MODALITY -aec STORESCP 127.0.0.1 11105 img/ct8.dcm
  capture_stop abort
  finish abort img/ct8.dcm
  check abort 1 11105
}

# ts_read_name OPTION: the name dcmtk's reader logs for the data set's transfer syntax.
ts_read_name() {
  case $1 in
    -xi) echo 'Little Endian Implicit' ;;
    -xe) echo 'Little Endian Explicit' ;;
    -xb) echo 'Big Endian Explicit' ;;
    -xs) echo 'JPEG Lossless, Non-hierarchical, 1st Order Prediction' ;;
    -xr) echo 'RLE Lossless' ;;
  esac
}

# ts_name OPTION: the transfer syntax name dcmtk logs for a storescu option.
ts_name() {
  case $1 in
    -xi) echo '=LittleEndianImplicit' ;;
    -xe) echo '=LittleEndianExplicit' ;;
    -xb) echo '=BigEndianExplicit' ;;
    -xs) echo '=JPEGLossless:Non-hierarchical-1stOrderPrediction' ;;
    -xr) echo '=RLELossless' ;;
  esac
}

# store_ts NAME PORT SCU_OPTION SCP_OPTION FILE: one store in one transfer
# syntax; storescp's log must show that syntax accepted.
store_ts() {
  local name=$1 port=$2 scu_opt=$3 scp_opt=$4 file=$5
  begin "$name"
  store_scp "$port" "$scp_opt"
  capture_start "$name" "$port"
  client "$scu_log" storescu -d -R "$scu_opt" -aet MODALITY -aec STORESCP 127.0.0.1 "$port" "$file"
  capture_stop "$name"
  finish "$name" "$file"
  check "$name" 1 "$port"
  grep -A1 'Accepted Transfer Syntax' "$out/logs/${name}_scp.txt" | grep -qF "$(ts_name "$scu_opt")" \
    || die "$name: storescp did not accept the expected transfer syntax"
  grep -q "DcmDataset::read() TransferSyntax=\"$(ts_read_name "$scu_opt")\"" "$out/logs/${name}_scp.txt" \
    || die "$name: the data set did not travel in the expected transfer syntax"
}

sc_store_implicit()    { store_ts store_implicit    11107 -xi +xi img/mr16.dcm; }
sc_store_explicit_le() { store_ts store_explicit_le 11108 -xe +xe img/mr16.dcm; }
sc_store_explicit_be() { store_ts store_explicit_be 11109 -xb +xb img/mr16_be.dcm; }
sc_store_jpeg()        { store_ts store_jpeg        11110 -xs +xa img/mr16_jpeg.dcm; }
sc_store_rle()         { store_ts store_rle         11111 -xr +xa img/ct8_rle.dcm; }

# store_pdu NAME PORT PDU FILE: one store with the given max PDU on both sides.
store_pdu() {
  local name=$1 port=$2 pdu=$3 file=$4
  begin "$name"
  store_scp "$port" --max-pdu "$pdu"
  capture_start "$name" "$port"
  client "$scu_log" storescu -d -R --max-pdu "$pdu" -aet MODALITY -aec STORESCP 127.0.0.1 "$port" "$file"
  capture_stop "$name"
  finish "$name" "$file"
  check "$name" 1 "$port"
}

sc_store_large()  { store_pdu store_large  11112 16384 img/large16.dcm; }
sc_store_pdu16k() { store_pdu store_pdu16k 11113 16384 img/mid16.dcm; }
sc_store_pdu64k() { store_pdu store_pdu64k 11114 65534 img/mid16.dcm; }

# worklist_item FILE PATIENT ID BIRTH SEX ACC MODALITY DATE TIME STEP DESC:
# one scheduled procedure step as a worklist file.
worklist_item() {
  local f=$1
  # A worklist file has no SOP class; the meta header names dcmtk's
  # placeholder class and a fixed instance UID so the file is reproducible.
  cat >"$f.txt" <<EOF
(0002,0002) UI [1.2.276.0.7230010.3.1.0.1]
(0002,0003) UI [$uid_root.9.${10}.1]
(0002,0010) UI [1.2.840.10008.1.2.1]
(0008,0005) CS [ISO_IR 100]
(0008,0050) SH [$6]
(0008,0090) PN [HOUSE^GREGORY]
(0010,0010) PN [$2]
(0010,0020) LO [$3]
(0010,0030) DA [$4]
(0010,0040) CS [$5]
(0020,000d) UI [$uid_root.9.${10}]
(0032,1060) LO [${11}]
(0040,0100) SQ (Sequence with undefined length #=1)
  (fffe,e000) na (Item with undefined length #=8)
    (0008,0060) CS [$7]
    (0040,0001) AE [${7}01]
    (0040,0002) DA [$8]
    (0040,0003) TM [$9]
    (0040,0006) PN [SMITH^ANNA]
    (0040,0007) LO [${11}]
    (0040,0009) SH [SPS${10}]
    (0040,0010) SH [${7}ROOM1]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,1001) SH [RP${10}]
EOF
  dump2dcm -q "$f.txt" "$f" || die "dump2dcm failed for $f"
  rm -f "$f.txt"
}

# worklist_setup: a wlmscpfs data directory for AE title WLMSCP.
worklist_setup() {
  local d=s_$scen/wl/WLMSCP
  mkdir -p "$d"
  : >"$d/lockfile"
  worklist_item "$d/item1.wl" "DOE^JANE" PAT0001 19700312 F ACC0101 CT 20240105 093000 0101 "CT HEAD WITHOUT CONTRAST"
  worklist_item "$d/item2.wl" "ROE^RICHARD" PAT0002 19581120 M ACC0102 MR 20240105 110000 0102 "MR KNEE LEFT"
}

wl_scp() {
  server "$1" wlmscpfs -d -dfp "s_$scen/wl" "$1"
}

# The worklist query: every scheduled step, a few return keys.
wl_query=(-k PatientName -k PatientID -k PatientBirthDate -k PatientSex -k AccessionNumber
  -k RequestedProcedureID -k RequestedProcedureDescription -k StudyInstanceUID
  -k "ScheduledProcedureStepSequence[0].Modality"
  -k "ScheduledProcedureStepSequence[0].ScheduledStationAETitle"
  -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate"
  -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartTime"
  -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepDescription"
  -k "ScheduledProcedureStepSequence[0].ScheduledProcedureStepID")

# The study root query: all studies.
study_query=(-k QueryRetrieveLevel=STUDY -k PatientName -k PatientID -k StudyDate
  -k StudyDescription -k AccessionNumber -k ModalitiesInStudy -k StudyInstanceUID)

sc_find_worklist() {
  begin find_worklist
  worklist_setup
  wl_scp 11120
  capture_start find_worklist 11120
  client "$scu_log" findscu -d -W -aet MODALITY -aec WLMSCP "${wl_query[@]}" 127.0.0.1 11120
  capture_stop find_worklist
  finish find_worklist "s_$scen"/wl/WLMSCP/*.wl
  check find_worklist 1 11120
  [ "$(grep -c 'Received Find Response [0-9]' "$out/logs/find_worklist_scu.txt")" -eq 2 ] \
    || die "find_worklist: expected two matches"
}

sc_find_study() {
  begin find_study
  qr_setup 11121 img/ct8.dcm img/mr16.dcm
  qr_scp 11121
  capture_start find_study 11121
  client "$scu_log" findscu -d -S -aet QUERYSCU -aec ARCHIVE "${study_query[@]}" 127.0.0.1 11121
  capture_stop find_study
  finish find_study img/ct8.dcm img/mr16.dcm
  check find_study 1 11121
  [ "$(grep -c 'Received Find Response [0-9]' "$out/logs/find_study_scu.txt")" -eq 2 ] \
    || die "find_study: expected two matches"
}

sc_move() {
  begin move
  qr_setup 11122 img/ct8.dcm img/mr16.dcm
  qr_scp 11122
  server 11123 storescp -d -aet MOVEDEST -od "s_$scen/recv" 11123
  capture_start move 11122 11123
  client "$scu_log" movescu -d -S -aet QUERYSCU -aec ARCHIVE -aem MOVEDEST \
    -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$ct_study" 127.0.0.1 11122
  capture_stop move
  finish move img/ct8.dcm
  check move 2 11122 11123
  [ -n "$(ls "s_$scen/recv")" ] || die "move: nothing arrived at the move destination"
}

sc_get() {
  begin get
  qr_setup 11124 img/ct8.dcm img/mr16.dcm
  qr_scp 11124
  capture_start get 11124
  client "$scu_log" getscu -d -S -aet QUERYSCU -aec ARCHIVE -od "s_$scen/recv" \
    -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$mr_study" 127.0.0.1 11124
  capture_stop get
  finish get img/mr16.dcm
  check get 1 11124
  [ -n "$(ls "s_$scen/recv")" ] || die "get: nothing was retrieved"
}

# Storage, verification, study root query and worklist query, one
# association each, against dcmqrscp and wlmscpfs.
sc_services() {
  begin services
  qr_setup 11106 img/ct8.dcm
  worklist_setup
  qr_scp 11106
  wl_scp 11116
  capture_start services 11106 11116
  client "$scu_log" echoscu -d -aet MODALITY -aec ARCHIVE 127.0.0.1 11106
  client "$scu_log" storescu -d -R -aet MODALITY -aec ARCHIVE 127.0.0.1 11106 img/mr16.dcm
  client "$scu_log" findscu -d -S -aet MODALITY -aec ARCHIVE "${study_query[@]}" 127.0.0.1 11106
  client "$scu_log" findscu -d -W -aet MODALITY -aec WLMSCP "${wl_query[@]}" 127.0.0.1 11116
  capture_stop services
  finish services img/ct8.dcm img/mr16.dcm "s_$scen"/wl/WLMSCP/*.wl
  check services 4 11106 11116
}

# Two storescu at once against a forking storescp. The server sleeps during
# each store, so the second association opens while the first is running.
sc_two_assoc() {
  begin two_assoc
  store_scp 11125 --fork --sleep-during 1
  capture_start two_assoc 11125
  local a=s_$scen/scu_a.txt b=s_$scen/scu_b.txt pa pb
  echo "# storescu -d -R -aet MODALITY_A -aec STORESCP 127.0.0.1 11125 img/ct8.dcm" >"$a"
  echo "# storescu -d -R -aet MODALITY_B -aec STORESCP 127.0.0.1 11125 img/mr16.dcm" >"$b"
  timeout 60 storescu -d -R -aet MODALITY_A -aec STORESCP 127.0.0.1 11125 img/ct8.dcm >>"$a" 2>&1 &
  pa=$!
  sleep 0.3
  timeout 60 storescu -d -R -aet MODALITY_B -aec STORESCP 127.0.0.1 11125 img/mr16.dcm >>"$b" 2>&1 &
  pb=$!
  wait "$pa" || { cat "$a" >&2; die "two_assoc: first storescu failed"; }
  wait "$pb" || { cat "$b" >&2; die "two_assoc: second storescu failed"; }
  cat "$a" "$b" >"$scu_log"
  capture_stop two_assoc
  finish two_assoc img/ct8.dcm img/mr16.dcm
  check two_assoc 2 11125
  # The second SYN must come before the first connection's first FIN.
  local syn2 fin1
  syn2=$(tcpdump -tt -nr "$out/two_assoc.pcap" 'tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn' 2>/dev/null | sed -n 2p | cut -d' ' -f1)
  fin1=$(tcpdump -tt -nr "$out/two_assoc.pcap" 'tcp[tcpflags] & tcp-fin != 0' 2>/dev/null | sed -n 1p | cut -d' ' -f1)
  python3 -c "import sys; sys.exit(0 if float('$syn2') < float('$fin1') else 1)" \
    || die "two_assoc: the associations did not overlap"
}

# print_printer NAME SUPPORTS12BIT: a printer section of a dcmpstat
# configuration, for the print SCP PRINTSCP on 127.0.0.1:11130. The keys
# follow /etc/dcmtk/dcmpstat.cfg; the film choices are kept few.
print_printer() {
  cat <<EOF
[$1]
Aetitle = PRINTSCP
Description = Film printer on loopback
Hostname = 127.0.0.1
Port = 11130
Type = LOCALPRINTER
MaxPDU = 16384
ImplicitOnly = false
DisableNewVRs = false
DisplayFormat = 1,1\\2,1\\2,2
FilmSizeID = 8INX10IN\\14INX17IN
MediumType = PAPER\\CLEAR FILM
FilmDestination = MAGAZINE\\PROCESSOR
MagnificationType = REPLICATE\\BILINEAR
SmoothingType = NONE
BorderDensity = BLACK\\WHITE
EmptyImageDensity = BLACK\\WHITE
MaxDensity = 320
MinDensity = 20
ResolutionID = STANDARD
Supports12Bit = $2
SupportsPresentationLUT = false
SupportsDecimateCrop = false
SupportsTrim = false
SupportsImageSize = false
PresentationLUTMatchRequired = false
PresentationLUTinFilmSession = false
OmitSOPClassUIDFromCreateResponse = false

EOF
}

# print_cfg SIDE PRINTER...: a dcmpstat configuration whose directories are
# under print_SIDE/; each PRINTER is "NAME SUPPORTS12BIT".
print_cfg() {
  local side=$1; shift
  local d=s_$scen/print_$side p
  mkdir -p "$d/database" "$d/spool" "$d/log" "$d/lut"
  {
    cat <<EOF
[[GENERAL]]
[APPLICATION]
LogDirectory = $d/log
LogFile = general.log
LogLevel = INFO
[PRINT]
Spooler = dcmprscu
Server = dcmprscp
Directory = $d/spool
DetailedLog = false
BinaryLog = false
Sleep = 1
MinPrintResolution = 64\\64
MaxPrintResolution = 8192\\8192
DefaultIllumination = 2000
DefaultReflection = 10
DeletePrintJobs = false
AlwaysDeleteTerminateJobs = false
[DATABASE]
Directory = $d/database
[LUT]
Directory = $d/lut
[NETWORK]
aetitle = PRINTSCU
[[COMMUNICATION]]
EOF
    for p in "$@"; do
      # shellcheck disable=SC2086
      print_printer $p
    done
  } >"s_$scen/print_$side.cfg"
}

# Film printing: dcmpsprt renders the two images into a stored print job
# with hardcopy grayscale images, dcmprscu sends the job to dcmprscp. The
# client knows the printer twice, once without 12-bit support, so one job
# carries 8-bit image boxes and the other 12-bit ones (two associations).
sc_print() {
  begin print
  print_cfg scu "PRINT8 false" "PRINT12 true"
  print_cfg scp "PRINTSCP true"
  local db=s_$scen/print_scu/database bits job sp hg pid
  mkdir -p "s_$scen/sent"
  server 11130 dcmprscp -d -c "s_$scen/print_scp.cfg" -p PRINTSCP
  capture_start print 11130
  for bits in 8 12; do
    job=print$bits
    client "$scu_log" dcmpsprt -v -c "s_$scen/print_scu.cfg" -p "PRINT$bits" --layout 2 1 img/ct8.dcm img/mr16.dcm
    # The job's files are the ones not yet renamed.
    sp=$(ls "$db"/SP_*.dcm 2>/dev/null) || die "print: dcmpsprt made no stored print object"
    [ "$(echo "$sp" | wc -l)" -eq 1 ] || die "print: expected one new stored print object"
    client "$scu_log" dcmprscu -d -c "s_$scen/print_scu.cfg" -p "PRINT$bits" "$sp"
    cp "$sp" "s_$scen/sent/${job}_storedprint.dcm"
    mv "$sp" "$db/done_${job}_sp.dcm"
    for hg in "$db"/HG_*.dcm; do
      [ -e "$hg" ] || die "print: dcmpsprt made no hardcopy image"
      pid=$(dcmdump -q +P PatientID "$hg" | sed 's/.*\[\(.*\)\].*/\1/')
      cp "$hg" "s_$scen/sent/${job}_${pid}.dcm"
      mv "$hg" "$db/done_${job}_${pid}.dcm"
    done
  done
  capture_stop print
  finish print img/ct8.dcm img/mr16.dcm "s_$scen"/sent/*.dcm
  check print 2 11130
  [ "$(grep -c 'N-SET RQ' "$out/logs/print_scp.txt")" -ge 4 ] || die "print: fewer than four image boxes set"
}

# Statuses other than success from dcmtk's own peers: an archive whose quota
# is too small for the image refuses a C-STORE, a C-MOVE names a destination
# the archive does not know, a worklist C-FIND is cancelled after its first
# match (the worklist server sleeps between matches, so the cancel arrives in
# time), and a storescp started with --refuse rejects the association.
sc_failures() {
  begin failures
  qr_quota="(2, 2kb)" qr_setup 21301 img/ct8.dcm img/mr16.dcm
  worklist_setup
  qr_scp 21301
  server 21302 storescp -d -aet STORESCP --refuse 21302
  server 21303 wlmscpfs -d --sleep-during 1 -dfp "s_$scen/wl" 21303
  capture_start failures 21301 21302 21303
  client_any "$scu_log" storescu -d -R -aet MODALITY -aec ARCHIVE 127.0.0.1 21301 img/mr16.dcm
  client_any "$scu_log" movescu -d -S -aet QUERYSCU -aec ARCHIVE -aem NOWHERE \
    -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$ct_study" 127.0.0.1 21301
  client_any "$scu_log" findscu -d -W -aet MODALITY -aec WLMSCP --cancel 1 "${wl_query[@]}" 127.0.0.1 21303
  client_fails "$scu_log" storescu -d -R -aet MODALITY -aec STORESCP 127.0.0.1 21302 img/ct8.dcm
  capture_stop failures
  finish failures img/ct8.dcm img/mr16.dcm "s_$scen"/wl/WLMSCP/*.wl
  check failures 4 21301 21302 21303
  local log=$out/logs/failures_scu.txt
  grep -aq 'DIMSE Status *: 0xa7' "$log" || die "failures: the store was not refused"
  grep -aq 'DIMSE Status *: 0xa801' "$log" || die "failures: the move destination was known"
  grep -aq 'DIMSE Status *: 0xfe00' "$log" || die "failures: the find was not cancelled"
}

# ------------------------------------------------------ real networks
# The net_ scenarios run storescu and storescp in network namespaces of their
# own (MTU 1500, no segmentation offload), so that faults can be put on the
# path between them:
#   routed:  client ns - veth - router ns - veth - server ns. nftables in the
#            router's forward hook drops or duplicates segments that carry
#            payload; tcpdump in the router captures on the interface towards
#            one side. A segment dropped there is lost before the capture
#            point when it comes from the other side (the capture sees the
#            hole, then the retransmission) and after it when it comes from
#            the captured side (the capture sees it twice).
#   wired:   client ns tap - vde_switch - wirefilter - vde_switch - server ns
#            tap; wirefilter delays every frame by a random time of its own
#            and lets frames overtake each other; captured at the server.
# Ports 21410-21419. The faults are random: a scenario is made again until
# its capture shows the fault it is about.

net_client=10.214.1.1
net_server=10.214.2.1

# net_routed: makes the routed namespaces, clean (no rules yet).
net_routed() {
  na=tcp$$a nr=tcp$$r nb=tcp$$b
  local n
  for n in "$na" "$nr" "$nb"; do ip netns add "$n"; net_ns+=("$n"); ip -n "$n" link set lo up; done
  ip link add tcpa0 netns "$na" type veth peer name tcpra netns "$nr"
  ip link add tcpb0 netns "$nb" type veth peer name tcprb netns "$nr"
  ip -n "$na" addr add $net_client/24 dev tcpa0
  ip -n "$nr" addr add 10.214.1.2/24 dev tcpra
  ip -n "$nr" addr add 10.214.2.2/24 dev tcprb
  ip -n "$nb" addr add $net_server/24 dev tcpb0
  local pair
  for pair in "$na tcpa0" "$nr tcpra" "$nr tcprb" "$nb tcpb0"; do
    # shellcheck disable=SC2086
    set -- $pair
    ip -n "$1" link set "$2" mtu 1500 gso_max_size 1500 gso_max_segs 1 up
  done
  ip -n "$na" route add default via 10.214.1.2
  ip -n "$nb" route add default via 10.214.2.2
  ip netns exec "$nr" sysctl -qw net.ipv4.ip_forward=1
}

# net_wired DELAY: makes the wired namespaces; DELAY as wirefilter takes it
# (milliseconds+jitter).
net_wired() {
  na=tcp$$a nb=tcp$$b nr=""
  local n
  for n in "$na" "$nb"; do ip netns add "$n"; net_ns+=("$n"); ip -n "$n" link set lo up; done
  ip netns exec "$na" vde_switch -s "$work/tcpsw_a" -t tcpta -d -p "$work/tcpsw_a.pid"
  ip netns exec "$nb" vde_switch -s "$work/tcpsw_b" -t tcptb -d -p "$work/tcpsw_b.pid"
  net_pids+=("$(cat "$work/tcpsw_a.pid")" "$(cat "$work/tcpsw_b.pid")")
  wirefilter -v "$work/tcpsw_a:$work/tcpsw_b" -d "$1" -N --daemon --pidfile "$work/tcpwf.pid"
  sleep 0.3
  net_pids+=("$(cat "$work/tcpwf.pid")")
  # One /16 over the wire: both addresses are on it.
  ip -n "$na" addr add $net_client/16 dev tcpta
  ip -n "$nb" addr add $net_server/16 dev tcptb
  ip -n "$na" link set tcpta mtu 1500 gso_max_size 1500 gso_max_segs 1 up
  ip -n "$nb" link set tcptb mtu 1500 gso_max_size 1500 gso_max_segs 1 up
}

# net_down: ends the daemons and deletes the namespaces of the scenario.
net_down() {
  local p
  stop_servers
  for p in "${net_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  net_pids=()
  for p in "${net_ns[@]}"; do ip netns del "$p" 2>/dev/null || true; done
  net_ns=()
}

# net_faults RULE...: nftables rules in the router's forward hook.
net_faults() {
  local rules="" r
  for r in "$@"; do rules+="    $r"$'\n'; done
  ip netns exec "$nr" nft -f - <<EOF
table ip tcpfaults {
  chain forward {
    type filter hook forward priority 0;
$rules  }
}
EOF
}

# net_storescp PORT [OPTIONS...]: storescp in the server namespace.
net_storescp() {
  local port=$1; shift
  local log=s_$scen/scp_01.txt i
  echo "# storescp -v -aet STORESCP $* $port" >"$log"
  # Called directly: ip netns exec execs the command, so $! is storescp.
  ip netns exec "$nb" storescp -v -aet STORESCP -od "s_$scen/recv" "$@" "$port" >>"$log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for i in $(seq 100); do
    if ip netns exec "$nb" ss -Hltnp "sport = :$port" | grep -q "pid=$pid,"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; die "storescp on port $port exited early"; }
    sleep 0.1
  done
  die "nothing listens on port $port after 10 s"
}

# net_capture NS IFACE SNAPLEN PORT: starts tcpdump in NS on IFACE.
net_capture() {
  rm -f "$scen.pcap" "$scen.tcpdump.txt"
  ip netns exec "$1" tcpdump -i "$2" -s "$3" -Z root -U --immediate-mode -B 32768 -w "$scen.pcap" \
    "tcp port $4" 2>"$scen.tcpdump.txt" &
  cap_pid=$!
  local i
  for i in $(seq 100); do
    if grep -q 'listening on' "$scen.tcpdump.txt" 2>/dev/null; then sleep 0.2; return 0; fi
    kill -0 "$cap_pid" 2>/dev/null || { cat "$scen.tcpdump.txt" >&2; die "tcpdump exited early"; }
    sleep 0.1
  done
  die "tcpdump not listening after 10 s"
}

# net_count FILTER: frames of the scenario's capture that tshark's display
# filter matches.
net_count() { tshark -r "$scen.pcap" -Y "$1" 2>/dev/null | wc -l; }

# net_store NAME PORT HOW WHERE SNAPLEN SHOWS PDU FILE...: one association
# storing FILEs. HOW: routed RULES (nft rules, ;-separated) or wired DELAY.
# WHERE: the router interface to capture on (tcpra: client side, tcprb:
# server side; wired: always the server's tap). SHOWS: a display filter that
# at least one frame of the capture must match, or "" (then made once).
net_store() {
  local name=$1 port=$2 how=$3 where=$4 snap=$5 shows=$6 pdu=$7; shift 7
  local try
  for try in 1 2 3 4 5 6 7 8; do
    begin "$name"
    case $how in
      routed*)
        net_routed
        local IFS=';'
        # shellcheck disable=SC2086
        [ -z "${how#routed}" ] || net_faults ${how#routed }
        unset IFS
        ;;
      wired*) net_wired "${how#wired }"; where=tcptb ;;
    esac
    local capns=$nr
    [ "$where" = tcptb ] && capns=$nb
    local pdu_opt=()
    [ "$pdu" = - ] || pdu_opt=(--max-pdu "$pdu")
    net_storescp "$port" "${pdu_opt[@]}"
    net_capture "$capns" "$where" "$snap" "$port"
    echo "# storescu -v -aet MODALITY -aec STORESCP ${pdu_opt[*]} $net_server $port $*" >>"$scu_log"
    timeout 120 ip netns exec "$na" storescu -v -aet MODALITY -aec STORESCP "${pdu_opt[@]}" \
      "$net_server" "$port" "$@" >>"$scu_log" 2>&1 || { tail -n 30 "$scu_log" >&2; die "$name: storescu failed"; }
    sleep 0.5
    kill -INT "$cap_pid"
    wait "$cap_pid" || true
    cap_pid=""
    grep -q '^0 packets dropped by kernel' "$scen.tcpdump.txt" || die "tcpdump lost packets in $name"
    net_down
    [ "$(grep -c 'Received Store Response (Success)' "$scu_log")" -eq $# ] || die "$name: not every store succeeded"
    if [ -z "$shows" ] || [ "$(net_count "$shows")" -gt 0 ]; then
      finish "$name" "$@"
      note "  $name: $(tshark -r "$out/$name.pcap" 2>/dev/null | wc -l) frames, $(stat -c %s "$out/$name.pcap") bytes (try $try)"
      return 0
    fi
  done
  die "$name: the fault never showed in eight tries"
}

net_six=(img/net1.dcm img/net2.dcm img/net3.dcm img/net4.dcm img/net5.dcm img/net6.dcm)
# Drops one in twenty segments that carry payload, both ways.
net_loss="routed ip length > 120 numgen random mod 20 < 1 drop"

sc_net_clean() { net_store net_clean 21410 routed tcprb 0 "" - "${net_six[@]}"; }
sc_net_loss_before() {
  net_store net_loss_before 21411 "$net_loss" tcprb 0 \
    'tcp.dstport==21411 && (tcp.analysis.lost_segment || tcp.analysis.out_of_order)' - "${net_six[@]}"
}
sc_net_loss_after() {
  net_store net_loss_after 21412 "$net_loss" tcpra 0 \
    'tcp.dstport==21412 && (tcp.analysis.retransmission || tcp.analysis.fast_retransmission)' - "${net_six[@]}"
}
sc_net_duplicates() {
  net_store net_duplicates 21413 \
    "routed ip length > 120 numgen random mod 20 < 1 dup to $net_server device \"tcprb\";ip length > 120 numgen random mod 20 < 1 dup to $net_client device \"tcpra\"" \
    tcprb 0 'tcp.dstport==21413 && tcp.len>0 && tcp.analysis.retransmission' \
    - "${net_six[@]}"
}
sc_net_jitter() {
  net_store net_jitter 21414 "wired 2+2" tcptb 0 'tcp.dstport==21414 && tcp.analysis.out_of_order' - "${net_six[@]}"
}
sc_net_pdu128k() { net_store net_pdu128k 21415 routed tcprb 0 "" 131072 img/net1.dcm img/netbig1.dcm img/netbig2.dcm; }
sc_net_pdu116794() { net_store net_pdu116794 21416 routed tcprb 0 "" 116794 img/net2.dcm img/netbig1.dcm img/netbig2.dcm; }
sc_net_snap200() { net_store net_snap200 21417 routed tcprb 200 "" - img/net1.dcm img/net2.dcm img/net4.dcm; }

# net_cut NAME FIRST: the clean capture from frame FIRST on, as a capture
# started in the middle of the association; the files are net_clean's.
net_cut() {
  local name=$1 first=$2
  editcap -r "$out/net_clean.pcap" "$out/$name.pcap" "$first-1000000" >/dev/null || die "editcap failed for $name"
  rm -rf "$out/sent/$name"
  cp -r "$out/sent/net_clean" "$out/sent/$name"
  note "  $name: net_clean from frame $first on"
}

# The cuts: right behind the first segment of the A-ASSOCIATE-RQ, at the
# segment that starts the third C-STORE-RQ's command, and at the fourth
# segment of the client behind that (inside its data set's first PDU).
sc_net_cuts() {
  [ -f "$out/net_clean.pcap" ] || sc_net_clean
  local frames
  frames=$(tshark -r "$out/net_clean.pcap" -Y 'tcp.dstport==21410 && tcp.len>0' -T fields -e frame.number \
    -e tcp.payload 2>/dev/null | python3 -c '
import sys
rows = [l.split("\t") for l in sys.stdin.read().split("\n") if l]
assoc = int(rows[1][0])
# dcmtk sends each PDU header with its first PDV header as a segment of its own.
commands = [i for i, (n, p) in enumerate(rows) if p.startswith("04") and len(p) >= 24 and int(p[22:24], 16) & 1]
third = commands[2]
print(assoc, rows[third][0], rows[third + 4][0])')
  # shellcheck disable=SC2086
  set -- $frames
  net_cut net_cut_assoc "$1"
  net_cut net_cut_command "$2"
  net_cut net_cut_data "$3"
}

all_scenarios=(echo store_two mixed reject abort
  store_implicit store_explicit_le store_explicit_be store_jpeg store_rle
  store_large store_pdu16k store_pdu64k
  find_worklist find_study move get services two_assoc print
  net_clean net_loss_before net_loss_after net_duplicates net_jitter net_pdu128k net_pdu116794 net_snap200 net_cuts failures)

# ------------------------------------------------------------------ main

want=("$@")
[ ${#want[@]} -gt 0 ] || want=("${all_scenarios[@]}")
for s in "${want[@]}"; do
  declare -F "sc_$s" >/dev/null || die "unknown scenario '$s' (known: ${all_scenarios[*]})"
done
make_images
for s in "${want[@]}"; do "sc_$s"; done
note "done: ${want[*]}"
