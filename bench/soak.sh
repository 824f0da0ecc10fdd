#!/usr/bin/env bash
# Soak run (by hand, not part of make test): a long live capture on loopback,
# in a network namespace of its own, of associations that end by FIN (storescu
# to storescp), by RST (a request, then a reset) and not at all (a request and
# an unfinished data set whose FIN and RST never reach the wire: nftables drops
# them before the capture sees them). Every 30 seconds the replay host's
# resident memory and open descriptors are sampled; at the end both must be
# flat: the last sample within 8 MiB and 8 descriptors of the one a minute in.
#   usage: bench/soak.sh [-b BUILD_DIR] [-s SECONDS] [-i IDLE_SECONDS]
# Needs root (the namespace, nftables, capture), dcmtk and python3.
set -euo pipefail
build=build seconds=660 idle=60
while getopts "b:s:i:" o; do
  case $o in
    b) build=$OPTARG ;;
    s) seconds=$OPTARG ;;
    i) idle=$OPTARG ;;
    *) echo "usage: $0 [-b BUILD_DIR] [-s SECONDS] [-i IDLE_SECONDS]" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")/.." && pwd)
replay=$(cd "$build" && pwd)/bin/trawlex-replay
[ -x "$replay" ] || { echo "soak: no $replay (build first)" >&2; exit 1; }
ns=hostile-soak
work=$(mktemp -d /tmp/trawlex_soak_XXXXXX)
fin_port=21550 open_port=21551
cleanup() {
  ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  sleep 1
  ip netns delete "$ns" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns"
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up
in_ns nft -f - <<EOF
table inet hostile_soak {
  chain out {
    type filter hook output priority 0;
    tcp sport $open_port tcp flags & (fin | rst) != 0 drop
    tcp dport $open_port tcp flags & (fin | rst) != 0 drop
  }
}
EOF
mkdir -p "$work/scp" "$work/out"
in_ns storescp --ignore --aetitle SOAKSCP $fin_port >"$work/storescp-fin.log" 2>&1 &
# The acceptor of the associations that never end: it answers each request
# and closes the connection a second later (the wire never shows it).
cat >"$work/acceptor.py" <<'EOF'
import socket, struct, sys, threading, time
def item(t, v): return bytes([t, 0]) + struct.pack(">H", len(v)) + v
def pdu(t, body): return bytes([t, 0]) + struct.pack(">I", len(body)) + body
ac = pdu(2, b"\x00\x01\x00\x00" + b"SOAKSCP".ljust(16) + b"SOAKPEER".ljust(16) + bytes(32)
         + item(0x10, b"1.2.840.10008.3.1.1.1") + item(0x21, b"\x01\x00\x00\x00" + item(0x40, b"1.2.840.10008.1.2"))
         + item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.3.4")))
def serve(c):
    c.settimeout(5)
    try:
        c.recv(65536)
        c.sendall(ac)
        time.sleep(1)
    except OSError:
        pass
    c.close()
l = socket.socket()
l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("127.0.0.1", int(sys.argv[1])))
l.listen(64)
while True:
    threading.Thread(target=serve, args=(l.accept()[0],), daemon=True).start()
EOF
in_ns python3 "$work/acceptor.py" $open_port 2>"$work/acceptor.err" &
sleep 1
TZ=UTC in_ns "$replay" -i lo --filter "tcp portrange $fin_port-$open_port" --seconds "$seconds" \
  --save-images --auto-log --no-window --debuglog "idle=$idle" -C "$work/out" >"$work/replay.out" 2>"$work/replay.err" &
sleep 2
pid=$(in_ns pgrep -n -f "trawlex-replay -i lo" || true)
[ -n "$pid" ] || { cat "$work/replay.err" >&2; echo "soak: the replay host did not start" >&2; exit 1; }

# The RST and never-ending associations: an A-ASSOCIATE-RQ for CT storage,
# then the answer and a reset, or a C-STORE command and the first fragment of
# its data set and a close that the wire never shows.
cat >"$work/peer.py" <<'EOF'
import socket, struct, sys
def item(t, v): return bytes([t, 0]) + struct.pack(">H", len(v)) + v
def pdu(t, body): return bytes([t, 0]) + struct.pack(">I", len(body)) + body
ctx = item(0x30, b"1.2.840.10008.5.1.4.1.1.2") + item(0x40, b"1.2.840.10008.1.2")
rq = pdu(1, b"\x00\x01\x00\x00" + b"SOAKSCP".ljust(16) + b"SOAKPEER".ljust(16) + bytes(32)
         + item(0x10, b"1.2.840.10008.3.1.1.1") + item(0x20, b"\x01\x00\x00\x00" + ctx)
         + item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.3.4")))
def el(tag, v): return struct.pack("<HHI", tag >> 16, tag & 0xFFFF, len(v)) + v
def pdv(ctl, v): return pdu(4, struct.pack(">I", len(v) + 2) + bytes([1, ctl]) + v)
cmd = (el(0x00000002, b"1.2.840.10008.5.1.4.1.1.2\0") + el(0x00000100, b"\x01\x00") + el(0x00000110, b"\x01\x00")
       + el(0x00000700, b"\x00\x00") + el(0x00000800, b"\x00\x00") + el(0x00001000, b"1.2.3.4\0"))
port, mode = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(("127.0.0.1", port), timeout=5)
s.sendall(rq)
if mode == "rst":
    s.recv(4096)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
else:
    s.sendall(pdv(3, cmd) + pdv(0, el(0x00100010, b"NEVER^ENDS")))
s.close()
EOF
sample() { printf '%6ds  rss %7s kB  fds %4s\n' $((SECONDS - start)) \
  "$(awk '/VmRSS/ {print $2}' /proc/$pid/status 2>/dev/null)" "$(ls /proc/$pid/fd 2>/dev/null | wc -l)"; }
start=$SECONDS next=0 rounds=0
declare -a rss fds
while kill -0 "$pid" 2>/dev/null && [ $((SECONDS - start)) -lt $((seconds - 5)) ]; do
  in_ns storescu -aet SOAKSCU -aec SOAKSCP 127.0.0.1 $fin_port "$here/tests/data/dicom/implicit_le.dcm" >/dev/null 2>&1 || true
  in_ns python3 "$work/peer.py" $fin_port rst 2>/dev/null || true
  in_ns python3 "$work/peer.py" $open_port open 2>/dev/null || true
  rounds=$((rounds + 1))
  if [ $((SECONDS - start)) -ge $next ]; then
    line=$(sample)
    echo "$line"
    rss+=("$(awk '/VmRSS/ {print $2}' /proc/$pid/status)")
    fds+=("$(ls /proc/$pid/fd | wc -l)")
    next=$((next + 30))
  fi
done
wait "$pid" 2>/dev/null || true
echo "rounds: $rounds (each: one association ending by FIN, one by RST, one never ending)"
echo "files written: $(ls "$work/out" | wc -l) in $work/out"
grep -c "dropped: no packet" "$work/out"/*.txt 2>/dev/null | awk -F: '{n += $2} END {print "idle records dropped (logged): " n}'
n=${#rss[@]}
if [ "$n" -lt 4 ]; then echo "soak: too few samples" >&2; exit 1; fi
growth_kb=$((rss[n - 1] - rss[2])) growth_fds=$((fds[n - 1] - fds[2]))
echo "from the third sample to the last: rss ${growth_kb} kB, descriptors ${growth_fds}"
if [ "$growth_kb" -gt 8192 ] || [ "$growth_fds" -gt 8 ]; then
  echo "soak: NOT flat" >&2
  exit 1
fi
echo "soak: flat"
