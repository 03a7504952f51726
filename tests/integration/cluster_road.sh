#!/usr/bin/env bash
# A gateway node dies under load, and nothing the visitors were told is
# untrue. The cluster of cluster.sh (haproxy, two nodes, the fax service)
# takes REQUESTS requests (200, two documents each) from CLIENTS clients
# (4) that never retry; once KILL_AFTER (20) of them are answered, node 1
# is stopped hard (SIGKILL to all of its processes, then its links down),
# and DOWN_SECONDS (3) later brought back with the same Postfix queue.
# Then each node's queue is flushed and cluster_reconcile.py holds the
# visitors' answers, the nodes' telvo logs and the fax service's mailbox
# against each other, and prints the tables.
#
#   cluster_road.sh VELOMAR TELVO [WORK]
#
# Prints "cluster: PASS" or "cluster: FAIL: why" (exit 1), or one line
# "cluster: SKIP: ..." (exit 77) where no network namespace can be made.
# Stops everything it started on every path, and within CLUSTER_LIFETIME
# seconds (290) in any case; WORK (default: a new directory, removed after
# a pass) keeps the logs, the results and the mail. Must run as root.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[[ $# == 2 || $# == 3 ]] || { echo "usage: cluster_road.sh VELOMAR TELVO [WORK]" >&2; exit 2; }
VELOMAR=$1 TELVO=$2 WORK=${3:-}
REQUESTS=200 CLIENTS=4 KILL_AFTER=20 DOWN_SECONDS=3
DELIVERY_WAIT=90     # seconds for the queues to empty once the load is done
export CLUSTER_LIFETIME=${CLUSTER_LIFETIME:-290}

fail() { echo "cluster: FAIL: $*"; exit 1; }

[[ $(id -u) == 0 ]] || fail "run as root"
# A namespace must be made and entered: in a chroot "ip netns add" may
# succeed while "ip netns exec" cannot remount /sys (/ is no mount point).
probe=vc-probe-$$
if ! error=$(ip netns add "$probe" 2>&1 && ip netns exec "$probe" ip link set lo up 2>&1); then
    ip netns del "$probe" 2>/dev/null
    echo "cluster: SKIP: cannot make or enter a network namespace here ($(echo ${error:-ip netns failed} | tail -c 200))"
    exit 77
fi
ip netns del "$probe"
command -v haproxy >/dev/null || fail "haproxy missing: run tests/install-deps.sh"
[[ -x $VELOMAR && -x $TELVO ]] || fail "velomar or telvo not built: $VELOMAR $TELVO"

own_work=""
if [[ -z $WORK ]]; then WORK=$(mktemp -d /tmp/velomar-cluster.XXXXXX); own_work=1; fi
mkdir -p "$WORK"
result=1
load_pid=""
cleanup() {
    [[ -n $load_pid ]] && kill "$load_pid" 2>/dev/null
    "$HERE/cluster.sh" stop "$WORK"
    if [[ -n $own_work ]]; then
        if (( result == 0 )); then rm -rf "$WORK"; else echo "cluster: work files kept in $WORK"; fi
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM


queued() {   # messages still in node N's Postfix queue
    find "$WORK/node$1/relay/postfix/queue/"{incoming,active,deferred,maildrop} -type f 2>/dev/null | wc -l
}
arrived() { find "$WORK/fax/mail/inbox/new" -type f 2>/dev/null | wc -l; }
answered() { cat "$WORK/results".* 2>/dev/null | wc -l; }
started=$SECONDS
"$HERE/cluster.sh" start "$WORK" "$VELOMAR" "$TELVO" 2 || fail "the cluster did not start"
# shellcheck source=/dev/null
source "$WORK/cluster.env"
echo "cluster: up in $(( SECONDS - started )) s; $REQUESTS requests from $CLIENTS clients"

tag=cluster-$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')
"$HERE/cluster.sh" lb "$WORK" "$HERE/cluster_load.sh" "http://127.0.0.1:$LB_PORT" "$tag" \
    "$REQUESTS" "$CLIENTS" "$WORK/results" &
load_pid=$!

while (( $(answered) < KILL_AFTER )) && kill -0 "$load_pid" 2>/dev/null; do sleep 0.2; done
(( $(answered) >= KILL_AFTER )) || fail "the load ended after $(answered) answers"
at_kill=$(answered)
"$HERE/cluster.sh" kill-node "$WORK" 1 || fail "node 1 could not be stopped"
echo "cluster: $(( SECONDS - started )) s: node 1 killed after $at_kill answers, $(queued 1) messages left in its queue"
sleep "$DOWN_SECONDS"
"$HERE/cluster.sh" revive-node "$WORK" 1 || fail "node 1 did not come back"
echo "cluster: $(( SECONDS - started )) s: node 1 back after $(answered) answers"

wait "$load_pid"; load_pid=""
echo "cluster: load done, $(( SECONDS - started )) s in"
for n in 1 2; do
    ip netns exec "$(v=NS_NODE$n; echo "${!v}")" postqueue -c "$WORK/node$n/relay/postfix/etc" -f
done
deadline=$(( SECONDS + DELIVERY_WAIT ))
last=-1
while (( SECONDS < deadline )); do
    now=$(arrived)
    (( $(queued 1) + $(queued 2) == 0 && now == last )) && break
    last=$now
    sleep 2
done
echo "cluster: $(arrived) messages at the fax service; still queued: node 1 $(queued 1), node 2 $(queued 2)"

python3 "$HERE/cluster_reconcile.py" "$WORK/results" "$WORK/fax/mail/inbox" node1 \
    "node1=$WORK/node1/log/telvo.log" "node2=$WORK/node2/log/telvo.log" \
    || fail "the visitors, the logs and the fax service disagree (above)"
result=0
echo "cluster: PASS"
