# shellcheck shell=bash
# Sourced by scripts/make-captures.sh. Servers, clients, tcpdump and the DICOM files the scenarios send.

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
  await_tcpdump "$name.tcpdump.txt"
}

# await_tcpdump LOG: waits until the tcpdump started as $cap_pid, logging to
# LOG, says it is listening.
await_tcpdump() {
  local log=$1 i
  for i in $(seq 100); do
    if grep -q 'listening on' "$log" 2>/dev/null; then sleep 0.2; return 0; fi
    kill -0 "$cap_pid" 2>/dev/null || { cat "$log" >&2; die "tcpdump exited early"; }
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
# (each SYN answered and closed by FIN or RST on both sides, or by one RST
# with one_end=1) and, if tshark is installed, DICOM PDUs on the first port.
check() {
  local name=$1 conns=$2; shift 2
  local f="$out/$name.pcap" syn fin
  syn=$(tcpdump -nr "$f" 'tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn' 2>/dev/null | wc -l)
  fin=$(tcpdump -nr "$f" 'tcp[tcpflags] & (tcp-fin|tcp-rst) != 0' 2>/dev/null | wc -l)
  [ "$syn" -eq "$conns" ] || die "$name: $syn connections opened, expected $conns"
  # A connection reset (one_end=1) ends with the one RST.
  [ "$fin" -ge $(( ${one_end:-0} ? conns : 2 * conns )) ] || die "$name: only $fin FIN/RST segments for $conns connections"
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
