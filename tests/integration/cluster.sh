#!/usr/bin/env bash
# A small fax gateway cluster on this machine, in network namespaces of its
# own: one load balancer (haproxy), gateway nodes (lighttpd running telvo as
# docs/deploy.md sets it up, velomar handing each message to the node's own
# Postfix, set up with examples/postfix-main.cf), and the fax service's mail
# server (the strict Postfix of postfix.sh), to which every node's Postfix
# relays.
#
#   cluster.sh start WORK VELOMAR TELVO [NODES]   NODES 1 or 2 (default 2)
#   cluster.sh stop WORK
#   cluster.sh kill-node WORK N      SIGKILL to everything of node N, then
#                                    its links down
#   cluster.sh revive-node WORK N    links up, its Postfix started again on
#                                    the same queue, its lighttpd started
#   cluster.sh lb WORK COMMAND...    runs COMMAND where the load balancer
#                                    listens (http://127.0.0.1:8080/)
#
# The addresses, 10.255.x.y, exist only on veth pairs between these
# namespaces: made inside them, never in the host's namespace. No namespace
# has a default route, and IP forwarding is off in each:
#
#   lb   10.255.N.1   <->  10.255.N.2   node N   (HTTP :80, Postfix check :25)
#   fax  10.255.1N.1  <->  10.255.1N.2  node N   (the fax service, SMTP :25)
#
# The client reaches haproxy on the load balancer's own loopback (lb).
# WORK/cluster.env names the namespaces. stop ends every process in them
# and deletes them; a watchdog started with the cluster does the same after
# CLUSTER_LIFETIME seconds (600) if nobody did. Must run as root.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
FRAGMENT=$ROOT/examples/postfix-main.cf
LB_PORT=8080

die() { echo "cluster.sh: $*" >&2; exit 1; }
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

load_env() {
    [[ -f $1/cluster.env ]] || die "no cluster in $1"
    # shellcheck source=/dev/null
    source "$1/cluster.env"
}

node_address() { echo "10.255.$1.2"; }
fax_address() { echo "10.255.1$1.1"; }

# ------------------------------------------------------------------ network

make_namespaces() {
    local ns
    for ns in "$@"; do
        ip netns add "$ns" || return 1
        in_ns "$ns" ip link set lo up
        in_ns "$ns" sysctl -qw net.ipv4.ip_forward=0 net.ipv4.conf.all.forwarding=0
    done
}

# veth NS_A NAME_A ADDR_A NS_B NAME_B ADDR_B
veth() {
    ip link add "$2" netns "$1" type veth peer name "$5" netns "$4"
    in_ns "$1" ip addr add "$3/24" dev "$2"
    in_ns "$4" ip addr add "$6/24" dev "$5"
    in_ns "$1" ip link set "$2" up
    in_ns "$4" ip link set "$5" up
}

# ------------------------------------------------------------------ servers

start_fax() {
    local work=$1 nodes=$2 etc=$1/fax/postfix/etc n
    in_ns "$NS_FAX" "$HERE/postfix.sh" start "$work/fax" >/dev/null \
        || die "the fax service's Postfix did not start"
    # The nodes reach it on their links; nothing else can.
    postconf -c "$etc" -e "mynetworks = 127.0.0.0/8 10.255.0.0/16"
    for n in $(seq 1 "$nodes"); do
        postconf -c "$etc" -M "$(fax_address "$n"):25/inet=$(fax_address "$n"):25 inet n - n - - smtpd"
    done
    in_ns "$NS_FAX" postfix -c "$etc" reload >/dev/null 2>&1 || die "the fax service's Postfix did not reload"
}

start_node_postfix() {
    local work=$1 n=$2 dir=$1/node$2/relay port
    port=$(in_ns "$(node_ns "$n")" "$HERE/postfix.sh" start-relay "$dir" "$FRAGMENT" \
        "relayhost = [$(fax_address "$n")]:25" \
        "smtp_tls_security_level = none" "smtp_sasl_auth_enable = no" "smtp_sasl_password_maps =" \
        "minimal_backoff_time = 2s" "maximal_backoff_time = 4s" "queue_run_delay = 2s") \
        || die "node $n: its Postfix did not start"
    # A second listener where the load balancer's check reaches it; relaying
    # stays with loopback (mynetworks of the fragment).
    postconf -c "$dir/postfix/etc" -M "$(node_address "$n"):25/inet=$(node_address "$n"):25 inet n - n - - smtpd"
    in_ns "$(node_ns "$n")" postfix -c "$dir/postfix/etc" reload >/dev/null 2>&1 \
        || die "node $n: its Postfix did not reload"
    echo "$port"
}

start_node() {
    local work=$1 n=$2 velomar=$3 telvo=$4 node=$1/node$2 relay_port
    mkdir -p "$node/conf" "$node/bin" "$node/log"
    chmod 755 "$node" "$node/conf" "$node/bin"
    chown www-data: "$node/log"
    install -m 0755 "$velomar" "$node/bin/velomar"
    relay_port=$(start_node_postfix "$work" "$n")
    cat >"$node/conf/velomar.ini" <<EOF
[SMTP]
Server=127.0.0.1
Port=$relay_port
Domain=node$n.cluster.test
Address=webfax@example.test
EOF
    cat >"$node/conf/telvo.ini" <<EOF
[TELVO]
SERVER=127.0.0.1
SentURL=/sent.html
ErrorURL=/error.html
FAXDOMAIN=fax.test
MAILER=$node/bin/velomar
LogFile=$node/log/telvo.log
; A line for every document, sent ones too: the record to reconcile with.
LOG=all
[VOXTRAN]
VOXTRAN=webfax@example.test
[faxback]
TYPE=FAXBACK
FILE=catalogue
[faxgram]
TYPE=FAXGRAM
FILE=message
EOF
    chmod 644 "$node/conf/velomar.ini" "$node/conf/telvo.ini"
    LIGHTTPD_ADDRESS=$(node_address "$n") LIGHTTPD_PORT=80 \
        in_ns "$(node_ns "$n")" "$HERE/lighttpd.sh" start "$node" "$telvo" "" "$node/conf" >/dev/null \
        || die "node $n: lighttpd did not start"
    # What the load balancer's check fetches: a static page, no gateway run.
    printf 'ok\n' >"$node/web/htdocs/health.html"
    printf '<!DOCTYPE html><title>Not sent</title><p>Not sent.</p>\n' >"$node/web/htdocs/error.html"
    chmod 644 "$node/web/htdocs/health.html" "$node/web/htdocs/error.html"
}

write_haproxy_cfg() {
    local work=$1 nodes=$2 n
    mkdir -p "$work/lb"
    {
        cat <<EOF
# The load balancer of tests/integration/cluster.sh.
global
    user haproxy
    group haproxy
    maxconn 200
    log stdout format raw local0

defaults
    mode http
    log global
    option httplog
    timeout connect 1s
    timeout client 60s
    # Longer than telvo's ResponseTime (45 s), as for any web server.
    timeout server 60s
    timeout check 2s

frontend fax
    bind 127.0.0.1:$LB_PORT
    default_backend nodes

backend nodes
    balance roundrobin
    # A request goes to another node only when no connection was made:
    # a POST that reached a node is never sent twice.
    retries 3
    retry-on conn-failure
    option redispatch
    http-reuse never
    http-after-response set-header X-Node %s
    # Healthy: the web server serves a static page and the node's Postfix
    # greets. Neither runs the gateway nor queues anything.
    option tcp-check
    tcp-check connect port 80
    tcp-check send "GET /health.html HTTP/1.0\r\n\r\n"
    tcp-check expect rstring "^HTTP/1\.[01] 200 "
    tcp-check connect port 25
    tcp-check expect rstring "^220 "
    tcp-check send "QUIT\r\n"
    default-server inter 1s fall 2 rise 2
EOF
        for n in $(seq 1 "$nodes"); do
            echo "    server node$n $(node_address "$n"):80 check"
        done
    } >"$work/lb/haproxy.cfg"
}

start_lb() {
    local work=$1 nodes=$2
    write_haproxy_cfg "$work" "$nodes"
    haproxy -c -q -f "$work/lb/haproxy.cfg" || die "haproxy's configuration is refused"
    setsid ip netns exec "$NS_LB" haproxy -db -f "$work/lb/haproxy.cfg" \
        >"$work/lb/haproxy.log" 2>&1 </dev/null &
}

# Bounded wait until every node passes what haproxy checks, then long
# enough for haproxy to have seen it twice (rise 2).
wait_nodes_up() {
    local work=$1 nodes=$2 n ok
    for _ in $(seq 1 60); do
        ok=1
        for n in $(seq 1 "$nodes"); do
            in_ns "$NS_LB" curl -s -o /dev/null --max-time 2 "http://$(node_address "$n")/health.html" || ok=""
            in_ns "$NS_LB" bash -c "exec 3<>/dev/tcp/$(node_address "$n")/25 && head -n1 <&3 | grep -q ^220" \
                2>/dev/null || ok=""
        done
        [[ -n $ok ]] && sleep 3 && return 0
        sleep 0.5
    done
    return 1
}

# ----------------------------------------------------------------- commands

node_ns() { local v="NS_NODE$1"; echo "${!v}"; }

cmd_start() {
    local work=$1 velomar telvo nodes=${4:-2} id n
    [[ $(id -u) == 0 ]] || die "must run as root"
    [[ $nodes == 1 || $nodes == 2 ]] || die "NODES is 1 or 2"
    velomar=$(realpath "$2"); telvo=$(realpath "$3")
    mkdir -p "$work"; chmod 755 "$work"
    id=$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')
    NS_LB=vc-$id-lb NS_FAX=vc-$id-fax NS_NODE1=vc-$id-n1 NS_NODE2=vc-$id-n2
    {
        printf 'NODES=%s\nLB_PORT=%s\n' "$nodes" "$LB_PORT"
        printf 'NS_LB=%s\nNS_FAX=%s\nNS_NODE1=%s\n' "$NS_LB" "$NS_FAX" "$NS_NODE1"
        (( nodes == 2 )) && printf 'NS_NODE2=%s\n' "$NS_NODE2"
    } >"$work/cluster.env"
    (( nodes == 2 )) || NS_NODE2=""
    # The watchdog first: whatever fails below, the namespaces go.
    setsid bash -c "sleep ${CLUSTER_LIFETIME:-600}; exec '$HERE/cluster.sh' stop '$work'" \
        >/dev/null 2>&1 </dev/null &
    echo $! >"$work/watchdog.pid"
    make_namespaces "$NS_LB" "$NS_FAX" $(for n in $(seq 1 "$nodes"); do node_ns "$n"; done) \
        || { cmd_stop "$work"; die "cannot make network namespaces"; }
    for n in $(seq 1 "$nodes"); do
        veth "$NS_LB" "to-n$n" "10.255.$n.1" "$(node_ns "$n")" lb "$(node_address "$n")"
        veth "$NS_FAX" "to-n$n" "$(fax_address "$n")" "$(node_ns "$n")" fax "10.255.1$n.2"
    done
    start_fax "$work" "$nodes"
    for n in $(seq 1 "$nodes"); do start_node "$work" "$n" "$velomar" "$telvo"; done
    start_lb "$work" "$nodes"
    wait_nodes_up "$work" "$nodes" || die "the nodes did not come up"
}

# signal_ns NS SIGNAL TRIES: sends SIGNAL to every process in the namespace
# and waits up to TRIES x 0.2 s for them all to go; false when some are left.
signal_ns() {
    local ns=$1 pids
    pids=$(ip netns pids "$ns")
    [[ -n $pids ]] && kill "-$2" $pids 2>/dev/null
    for _ in $(seq 1 "$3"); do
        [[ -z $(ip netns pids "$ns") ]] && return 0
        sleep 0.2
    done
    return 1
}

cmd_stop() {
    local work=$1 ns pid
    [[ -f $work/cluster.env ]] || return 0
    load_env "$work"
    if [[ -f $work/watchdog.pid ]]; then
        pid=$(<"$work/watchdog.pid")
        # Unless the watchdog is the one stopping: it and its sleep.
        [[ $pid != "$PPID" && $pid != "$$" ]] && kill -- "-$pid" 2>/dev/null
        rm -f "$work/watchdog.pid"
    fi
    for ns in "$NS_LB" "${NS_NODE1:-}" "${NS_NODE2:-}" "$NS_FAX"; do
        [[ -n $ns ]] && ip netns pids "$ns" >/dev/null 2>&1 || continue
        signal_ns "$ns" TERM 50 || signal_ns "$ns" KILL 25
        ip netns del "$ns"
    done
    return 0
}

cmd_kill_node() {
    local work=$1 n=$2 ns pids
    load_env "$work"
    ns=$(node_ns "$n")
    # Everything that runs there: lighttpd, the gateways and mailers under
    # way, the Postfix master and its children.
    pids=$(ip netns pids "$ns")
    [[ -n $pids ]] && kill -KILL $pids 2>/dev/null
    in_ns "$ns" ip link set lb down
    in_ns "$ns" ip link set fax down
    for _ in $(seq 1 50); do
        [[ -z $(ip netns pids "$ns") ]] && return 0
        sleep 0.1
    done
    die "node $n: processes outlived SIGKILL"
}

cmd_revive_node() {
    local work=$1 n=$2 ns node=$1/node$2
    load_env "$work"
    ns=$(node_ns "$n")
    in_ns "$ns" ip link set lb up
    in_ns "$ns" ip link set fax up
    in_ns "$ns" "$HERE/postfix.sh" start-again "$node/relay" >/dev/null || die "node $n: Postfix did not start again"
    rm -f "$node/web/lighttpd.pid"
    in_ns "$ns" lighttpd -f "$node/web/lighttpd.conf" || die "node $n: lighttpd did not start again"
}

case ${1:-} in
    start) [[ $# == 4 || $# == 5 ]] || die "usage: cluster.sh start WORK VELOMAR TELVO [NODES]"
           cmd_start "${@:2}" ;;
    stop) [[ $# == 2 ]] || die "usage: cluster.sh stop WORK"; cmd_stop "$2" ;;
    kill-node) [[ $# == 3 ]] || die "usage: cluster.sh kill-node WORK N"; cmd_kill_node "$2" "$3" ;;
    revive-node) [[ $# == 3 ]] || die "usage: cluster.sh revive-node WORK N"; cmd_revive_node "$2" "$3" ;;
    lb) (( $# >= 3 )) || die "usage: cluster.sh lb WORK COMMAND..."; load_env "$2"; in_ns "$NS_LB" "${@:3}" ;;
    *) die "usage: cluster.sh start|stop|kill-node|revive-node|lb WORK ..." ;;
esac
