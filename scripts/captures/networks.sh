# shellcheck shell=bash
# Sourced by scripts/make-captures.sh. The real-network scenarios: dcmtk peers in network
# namespaces of their own, with loss, duplicates, jitter, large PDUs, a short snap length
# and cut captures.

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
  await_tcpdump "$scen.tcpdump.txt"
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
