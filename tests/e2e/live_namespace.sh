#!/usr/bin/env bash
# Live capture on a card of its own: a modality namespace and a PACS
# namespace joined by a veth pair; trawlex-replay captures on the PACS side
# while storescu stores to storescp, and is stopped with SIGINT.
#
# Usage: live_namespace.sh REPLAY DIR MODE [HOST OPTION...]
#   MODE idle:  the host captures a quiet link and is stopped.
#   MODE echo:  one echo association; the stop comes the moment echoscu ends.
#   MODE timed: no signal; the host is to end by itself (--seconds). Should it
#               not within 10 s it is stopped and DIR/overdue says so.
#   MODE store: the images under SENT (the environment) go over a link held to
#               4 Mbit/s, the last one large; the stop comes while it crosses.
# Leaves in DIR: window.txt and replay.err (the host's output), host.rc (its
# exit status), promiscuity (the card's count while the host ran), host/
# (its -C directory), scp/ (what storescp stored) and stored-at-stop (the
# files storescp had stored when the signal was sent). Needs root.
set -euo pipefail

replay=$1 dir=$2 mode=$3
shift 3
port=11112
ns_scu=trxlive$$a ns_scp=trxlive$$b
pids=()

die() { echo "live_namespace: $*" >&2; exit 1; }

cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$ns_scu" 2>/dev/null || true
  ip netns del "$ns_scp" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

# until_true SECONDS CMD...: polls CMD every 20 ms until it succeeds.
until_true() {
  local limit=$1 _
  shift
  for _ in $(seq $((limit * 50))); do
    "$@" && return 0
    sleep 0.02
  done
  return 1
}

cd "$dir"
mkdir -p scp host

ip netns add "$ns_scu"
ip netns add "$ns_scp"
ip link add trx0 netns "$ns_scu" type veth peer name trx1 netns "$ns_scp"
ip -n "$ns_scu" addr add 10.215.1.1/24 dev trx0
ip -n "$ns_scp" addr add 10.215.1.2/24 dev trx1
# Segments of one MTU, so that the rate limit paces every frame.
ip -n "$ns_scu" link set trx0 mtu 1500 gso_max_size 1500 gso_max_segs 1 up
ip -n "$ns_scp" link set trx1 mtu 1500 gso_max_size 1500 gso_max_segs 1 up
ip netns exec "$ns_scu" tc qdisc add dev trx0 root tbf rate 4mbit burst 16kb latency 2s

ip netns exec "$ns_scp" storescp -aet STORESCP -od scp "$port" >scp.log 2>&1 &
scp_pid=$!
pids+=("$scp_pid")
until_true 10 sh -c "ip netns exec $ns_scp ss -Hltnp 'sport = :$port' | grep -q 'pid=$scp_pid,'" \
  || die "storescp does not listen"

ip netns exec "$ns_scp" env TZ=UTC "$replay" -i trx1 --filter "tcp port $port" --auto-log --save-images \
  -C host "$@" >window.txt 2>replay.err &
host_pid=$!
pids+=("$host_pid")
until_true 10 grep -q '^listening on' replay.err || { cat replay.err >&2; die "the host is not listening"; }
ip -n "$ns_scp" -d link show trx1 | grep -o 'promiscuity [0-9]*' | cut -d' ' -f2 >promiscuity

if [ "$mode" = echo ]; then
  ip netns exec "$ns_scu" echoscu -aet MODALITY -aec STORESCP 10.215.1.2 "$port" >scu.log 2>&1 \
    || { cat scu.log >&2; die "echoscu failed"; }
elif [ "$mode" = store ]; then
  small=() small_bytes=0
  for f in "$SENT"/net*.dcm; do small+=("$f"); small_bytes=$((small_bytes + $(stat -c %s "$f"))); done
  ip netns exec "$ns_scu" storescu -aet MODALITY -aec STORESCP 10.215.1.2 "$port" "${small[@]}" "$SENT/large16.dcm" \
    >scu.log 2>&1 &
  pids+=("$!")
  # The stop: once every small image is stored and 64 KiB of the large one's
  # half a megabyte have crossed, a second before the rest would have.
  received() {
    local n
    n=$(ip netns exec "$ns_scp" ss -Htin state established "sport = :$port" | grep -o 'bytes_received:[0-9]*' | cut -d: -f2)
    [ "$(find scp -type f | wc -l)" -ge "${#small[@]}" ] && [ "${n:-0}" -ge $((small_bytes + 65536)) ]
  }
  until_true 20 received || { cat scu.log scp.log >&2; die "the large image never started to cross"; }
  (cd scp && find . -type f | sort) >stored-at-stop
fi

if [ "$mode" = timed ]; then
  # Gone, or exited and not yet reaped.
  ended() { ! kill -0 "$host_pid" 2>/dev/null || [ "$(ps -o stat= -p "$host_pid")" = Z ]; }
  until_true 10 ended || { touch overdue; kill -INT "$host_pid"; }
else
  kill -INT "$host_pid"
fi
rc=0
wait "$host_pid" || rc=$?
echo "$rc" >host.rc
