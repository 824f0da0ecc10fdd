#!/usr/bin/env bash
# Makes the large captures that bench/replay.sh plays: real dcmtk traffic over
# loopback, captured with tcpdump. They are big and not kept in git.
#
#   store_big    one association storing a 512x512 16-bit image N times
#                (storescu --repeat), max PDU 65534 on loopback's 64 KiB segments
#   many_small   thousands of short associations, one after another (a few
#                at a time): C-ECHO and C-STORE of a small image
#   interleaved  a few hundred storescu processes at once against storescp --fork
#   store_mtu    as store_big at a max PDU of 16 KiB, on a loopback with an MTU
#                of 1500 (1448-byte segments)
#   store_unique as store_big, each image under a SOP Instance UID of its own
#                (what saving every image costs)
# Each scenario runs in a network namespace of its own, on one CPU, and a
# capture with a segment resent or out of order is made again.
#
# Usage: scripts/make-big-capture.sh [--small] [-o DIR] [scenario...]
#   --small   tiny versions for CI (seconds, not minutes)
#   -o DIR    output directory (default build/bench-captures, or
#             build/bench-captures-small with --small)
# Writes DIR/<scenario>.pcap and DIR/ports.txt ("<scenario> <port>" lines).
# Must run as root (tcpdump on lo, ip netns).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

die() { echo "make-big-capture: error: $*" >&2; exit 1; }
note() { echo "make-big-capture: $*"; }

small=0
out=""
scenarios=()
while [ $# -gt 0 ]; do
  case $1 in
    --small) small=1 ;;
    -o) [ $# -ge 2 ] || die "-o needs a directory"; out=$2; shift ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    -*) die "unknown option $1" ;;
    *) scenarios+=("$1") ;;
  esac
  shift
done
[ ${#scenarios[@]} -gt 0 ] || scenarios=(store_big many_small interleaved store_mtu store_unique)
if [ -z "$out" ]; then
  if [ $small -eq 1 ]; then out=$repo/build/bench-captures-small; else out=$repo/build/bench-captures; fi
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ $small -eq 1 ]; then
  big_repeat=20; unique_count=20; echo_count=40; small_store_count=20; parallel=12; parallel_repeat=2
else
  big_repeat=1000; unique_count=1000; echo_count=2000; small_store_count=1000; parallel=300; parallel_repeat=4
fi

[ "$(id -u)" -eq 0 ] || die "must run as root (tcpdump on lo, ip netns)"
"$here/install-deps.sh" || die "installing the Debian packages in scripts/packages.txt failed"
for tool in tcpdump tshark ss python3 timeout taskset dump2dcm echoscu storescu storescp ip xargs; do
  command -v "$tool" >/dev/null || die "required tool '$tool' not found"
done

work=$(mktemp -d /tmp/make-big-capture.XXXXXX)
netns=""
pids=()
cap_pid=""

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$cap_pid" ]; then kill -INT "$cap_pid" 2>/dev/null || true; fi
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}" $cap_pid; do wait "$p" 2>/dev/null || true; done
  if [ -n "$netns" ]; then ip netns del "$netns" 2>/dev/null || true; fi
  rm -f /dev/shm/*."$$".pcap
  rm -rf "$work"
  [ $rc -eq 0 ] || echo "make-big-capture: failed (exit $rc)" >&2
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cd "$work"

# in_ns CMD...: runs CMD in the scenario's namespace.
in_ns() {
  ip netns exec "$netns" "$@"
}

wait_listen() {
  local port=$1 pid=$2 log=$3 i
  for i in $(seq 100); do
    if in_ns ss -Hltnp "sport = :$port" | grep -q "pid=$pid,"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; die "server for port $port exited early"; }
    sleep 0.1
  done
  die "nothing listens on port $port after 10 s"
}

# server PORT CMD...: a dcmtk server in the background, logging to scp.txt.
server() {
  local port=$1; shift
  # Called directly, not through in_ns: ip netns exec execs the command, so
  # $! is the server itself.
  ip netns exec "$netns" "$@" >>scp.txt 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_listen "$port" "$pid" scp.txt
}

stop_servers() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}

capture_start() {
  local name=$1 port=$2
  rm -f "$name.pcap" tcpdump.txt
  # The capture is written to memory first: a slow disk must not make the
  # kernel ring overrun while loopback runs at full speed.
  local dump=(tcpdump -i lo -Z root -U --immediate-mode -B 131072 -w "/dev/shm/$name.$$.pcap" "tcp port $port")
  ip netns exec "$netns" "${dump[@]}" 2>tcpdump.txt &
  cap_pid=$!
  local i
  for i in $(seq 100); do
    if grep -q 'listening on' tcpdump.txt 2>/dev/null; then sleep 0.2; return 0; fi
    kill -0 "$cap_pid" 2>/dev/null || { cat tcpdump.txt >&2; die "tcpdump exited early"; }
    sleep 0.1
  done
  die "tcpdump not listening after 10 s"
}

capture_stop() {
  local name=$1 port=$2
  sleep 0.5
  kill -INT "$cap_pid"
  wait "$cap_pid" || true
  cap_pid=""
  grep -q '^0 packets dropped by kernel' tcpdump.txt || { cat tcpdump.txt >&2; die "tcpdump lost packets in $name"; }
  # The plug-in takes segments in the order they were captured, so a segment
  # sent twice or one that overtook another breaks its stream: the replay
  # would measure an abandoned stream instead of the traffic. Segments without
  # payload (a SYN sent again to a full listen queue) do no harm.
  tshark -r "/dev/shm/$name.$$.pcap" -o tcp.desegment_tcp_streams:FALSE --disable-protocol dicom \
    -Y '(tcp.analysis.out_of_order || tcp.analysis.lost_segment || tcp.analysis.retransmission) && tcp.len > 0' >unordered.txt 2>/dev/null
  if [ -s unordered.txt ]; then
    head -n 3 unordered.txt >&2
    note "  $name: $(wc -l <unordered.txt) segments resent or out of order; captured again"
    rm -f "/dev/shm/$name.$$.pcap"
    return 1
  fi
  mv "/dev/shm/$name.$$.pcap" "$out/$name.pcap"
  sed -i "/^$name /d" "$out/ports.txt" 2>/dev/null || true
  echo "$name $port" >>"$out/ports.txt"
  note "  $name: $(stat -c %s "$out/$name.pcap") bytes, $(tcpdump -nr "$out/$name.pcap" 2>/dev/null | wc -l) frames"
}

client() {
  if ! in_ns timeout 600 "$@" >>scu.txt 2>&1; then
    tail -n 30 scu.txt >&2
    die "client failed: $*"
  fi
}

# image DCM SOP W H: a single-frame 16-bit CT image made with dump2dcm.
image() {
  local dcm=$1 sop=$2 w=$3 h=$4
  python3 - "$dcm.raw" "$w" "$h" <<'EOF'
import struct, sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
row = lambda y: struct.pack("<%dH" % w, *(((x * 7 + y * 13) ^ (x * y)) & 0x0FFF for x in range(w)))
with open(path, "wb") as f:
    for y in range(h):
        f.write(row(y))
EOF
  cat >"$dcm.txt" <<EOF
(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]
(0008,0018) UI [$sop]
(0008,0020) DA [20240102]
(0008,0030) TM [101500]
(0008,0060) CS [CT]
(0008,0070) LO [TRAWLEX BENCH]
(0010,0010) PN [BENCH^PATIENT]
(0010,0020) LO [BENCH001]
(0020,000d) UI [2.25.27182818284590452353602874713526.1]
(0020,000e) UI [2.25.27182818284590452353602874713526.2]
(0020,0013) IS [1]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US $h
(0028,0011) US $w
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$dcm.raw
EOF
  dump2dcm -q "$dcm.txt" "$dcm" || die "dump2dcm failed for $dcm"
}

uid_root=2.25.27182818284590452353602874713526
image big.dcm "$uid_root.3.1" 512 512
image tiny.dcm "$uid_root.3.2" 64 64
image mid.dcm "$uid_root.3.3" 256 256

# ns_create [MTU]: a network namespace of the scenario's own, whose loopback
# carries the traffic. Everything in it runs on one CPU: segments of one
# connection sent from two CPUs (the sender's and the ACK-driven transmissions)
# can overtake each other on loopback. Tail loss probes are off: with hundreds
# of clients on one CPU a probe fires before the ACK is sent and resends a
# segment that was not lost.
ns_create() {
  local mtu=${1:-}
  netns=trawlexbench$$
  ip netns add "$netns"
  if [ -n "$mtu" ]; then
    # No segmentation offload either: tcpdump would see the unsplit segments.
    ip netns exec "$netns" ip link set lo mtu "$mtu" gso_max_size "$mtu" gso_max_segs 1 up
  else
    ip netns exec "$netns" ip link set lo up
  fi
  # Where /proc/sys is read-only (some containers) the probes stay on; the
  # check after the capture still turns away a capture they spoilt.
  ip netns exec "$netns" sh -c 'echo 0 >/proc/sys/net/ipv4/tcp_early_retrans' 2>/dev/null \
    || note "  tail loss probes stay on (/proc/sys/net is read-only here)"
}

ns_delete() {
  ip netns del "$netns"
  netns=""
}

# The first CPU this script may run on (a container may not offer CPU 0).
one_cpu="taskset -c $(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')"

# store_one NAME PORT PDU: one association storing big.dcm big_repeat times.
store_one() {
  local name=$1 port=$2 pdu=$3
  server "$port" $one_cpu storescp --ignore -pdu "$pdu" "$port"
  capture_start "$name" "$port"
  client $one_cpu storescu -xs -pdu "$pdu" --repeat "$big_repeat" 127.0.0.1 "$port" big.dcm
  capture_stop "$name" "$port"
}

# store_unique: one association storing unique_count copies of big.dcm, each
# under a UID of its own.
store_unique() {
  local port=11305 i
  mkdir -p unique
  for i in $(seq "$unique_count"); do
    sed "s/^(0008,0018) UI .*/(0008,0018) UI [$uid_root.4.$i]/" big.dcm.txt >unique.txt
    dump2dcm -q unique.txt "unique/$i.dcm" || die "dump2dcm failed for unique/$i.dcm"
  done
  server "$port" $one_cpu storescp --ignore -pdu 65534 "$port"
  capture_start store_unique "$port"
  client $one_cpu storescu -xs -pdu 65534 127.0.0.1 "$port" unique/*.dcm
  capture_stop store_unique "$port"
}

many_small() {
  local port=11302
  server "$port" $one_cpu storescp --fork --ignore "$port"
  capture_start many_small "$port"
  # Echoes and small stores alternate, a few associations at a time.
  {
    for i in $(seq "$echo_count"); do echo "echoscu 127.0.0.1 $port"; done
    for i in $(seq "$small_store_count"); do echo "storescu 127.0.0.1 $port tiny.dcm"; done
  } | awk 'NR % 2 { a[NR] = $0; next } { print; if (a[NR-1]) print a[NR-1] } END { if (NR % 2) print a[NR] }' \
    | in_ns $one_cpu xargs -P 4 -I{} sh -c '{} >>scu.txt 2>&1' || die "a many_small client failed (scu.txt)"
  capture_stop many_small "$port"
}

interleaved() {
  local port=11303 i p failed=0 cpids=()
  # The server (and each child it forks) goes before the clients on the CPU
  # they share: a parent that waited its turn behind hundreds of clients would
  # let its accept queue fill, and the kernel would drop requests that the
  # clients then send again.
  server "$port" $one_cpu nice -n -15 storescp --fork --ignore "$port"
  capture_start interleaved "$port"
  for i in $(seq "$parallel"); do
    in_ns timeout 600 $one_cpu storescu --repeat "$parallel_repeat" 127.0.0.1 "$port" mid.dcm >>scu.txt 2>&1 &
    cpids+=("$!")
  done
  for p in "${cpids[@]}"; do wait "$p" || failed=1; done
  [ $failed -eq 0 ] || { tail -n 30 scu.txt >&2; die "an interleaved client failed"; }
  capture_stop interleaved "$port"
}

# run_scenario NAME: one attempt; false when the capture was not clean.
run_scenario() {
  local rc=0
  case $1 in
    store_big) ns_create; store_one store_big 11301 65534 || rc=$? ;;
    many_small) ns_create; many_small || rc=$? ;;
    interleaved) ns_create; interleaved || rc=$? ;;
    store_mtu) ns_create 1500; store_one store_mtu 11304 16384 || rc=$? ;;
    store_unique) ns_create; store_unique || rc=$? ;;
    *) die "unknown scenario $1" ;;
  esac
  stop_servers
  ns_delete
  return $rc
}

for scen in "${scenarios[@]}"; do
  note "scenario $scen"
  attempt=1
  until run_scenario "$scen"; do
    [ $attempt -lt 5 ] || die "$scen: no clean capture in $attempt attempts"
    attempt=$((attempt + 1))
  done
done
note "captures in $out"
