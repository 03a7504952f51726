#!/usr/bin/env bash
# What a second gateway node buys: the cluster of tests/integration/cluster.sh
# (haproxy, lighttpd running telvo, velomar handing each message to the
# node's own Postfix, the fax service's Postfix) with one node and with two,
# under the same load: REQUESTS requests (200) of two documents each from
# CLIENTS clients (4) at once, nobody killed. For each it prints one table
# row: requests per second, the visitor's p50 and p99 (haproxy's answer, as
# curl times it), and the CPU time per request of telvo (without its
# mailers) and of velomar (both documents).
#
#   bench/cluster.sh [VELOMAR TELVO] [REQUESTS] [CLIENTS]
#
# Two loads per row: the first is timed as it is; for the second, telvo and
# velomar run under a bash wrapper whose `times` gives their CPU time (to
# the millisecond per run), so that the wrappers cost the first nothing.
# Every document must reach the fax service, or the run fails. Must run as
# root; stops everything it started on every exit path.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
IT=$ROOT/tests/integration
VELOMAR=$(realpath "${1:-$ROOT/build/mailer/velomar}")
TELVO=$(realpath "${2:-$ROOT/build/gateway/telvo}")
REQUESTS=${3:-200}
CLIENTS=${4:-4}
export LC_ALL=C CLUSTER_LIFETIME=900

[[ $(id -u) == 0 ]] || { echo "bench: run as root" >&2; exit 2; }
WORK=$(mktemp -d /tmp/velomar-cluster-bench.XXXXXX)
chmod 755 "$WORK"
current=""
cleanup() {
    [[ -n $current ]] && "$IT/cluster.sh" stop "$current"
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One load; prints "RATE P50_MS P99_MS" and checks that every request was
# answered with the redirect and that the fax service holds WANT documents.
run_load() {
    local dir=$1 tag=$2 want=$3 out=$1/$2.results t0 t1 have
    t0=$EPOCHREALTIME
    "$IT/cluster.sh" lb "$dir" "$IT/cluster_load.sh" http://127.0.0.1:8080 "$tag" "$REQUESTS" "$CLIENTS" "$out"
    t1=$EPOCHREALTIME
    awk '$2 != 303 || $3 !~ /sent\.html$/ { bad++ } END { exit bad > 0 }' "$out" \
        || { echo "bench: not every request was sent:" >&2; grep -v sent.html "$out" | head >&2; exit 1; }
    for _ in $(seq 1 120); do
        have=$(find "$dir/fax/mail/inbox/new" -type f | wc -l)
        (( have >= want )) && break
        sleep 1
    done
    (( have >= want )) || { echo "bench: $have of $want documents arrived" >&2; exit 1; }
    sort -n -k5 "$out" | awk -v t0="$t0" -v t1="$t1" '{ v[NR] = $5 } END {
        p50 = v[int(0.5 * NR + 0.999999)]; p99 = v[int(0.99 * NR + 0.999999)]
        printf "%.1f %.0f %.0f\n", NR / (t1 - t0), p50 * 1000, p99 * 1000
    }'
}

# A wrapper for PROGRAM that logs "NAME SELF_USER SELF_SYS CHILD_USER
# CHILD_SYS" to LOG in one write once PROGRAM ends. `times` runs in the
# wrapper's own shell (a subshell has no children to report) and writes
# 0m0.004s figures; builtins only after PROGRAM, so that the wrapper starts
# no process whose time would count as its caller's (its LOG.PID files
# stay, and go with the work directory).
write_wrapper() {
    local path=$1 name=$2 program=$3 log=$4
    {
        printf '#!/bin/bash\n'
        printf '%q "$@"; rc=$?\n' "$program"
        printf 'times >%q.$$\n' "$log"
        printf '{ read -r self; read -r children; } <%q.$$\n' "$log"
        printf 'printf "%s %%s %%s\\n" "$self" "$children" >>%q\n' "$name" "$log"
        printf 'exit $rc\n'
    } >"$path"
    chmod 755 "$path"
}

# telvo and velomar of every node run under wrappers that log their CPU
# time; telvo's children include the mailer wrappers, which log their own.
wrap_programs() {
    local dir=$1 nodes=$2 n node
    for n in $(seq 1 "$nodes"); do
        node=$dir/node$n
        mv "$node/web/cgi-bin/telvo" "$node/web/cgi-bin/telvo.real"
        mv "$node/bin/velomar" "$node/bin/velomar.real"
        write_wrapper "$node/web/cgi-bin/telvo" telvo "$node/web/cgi-bin/telvo.real" "$node/log/cpu"
        write_wrapper "$node/bin/velomar" velomar "$node/bin/velomar.real" "$node/log/cpu"
    done
}

# Prints "TELVO_MS VELOMAR_MS": CPU milliseconds per request.
cpu_per_request() {
    cat "$1"/node*/log/cpu | awk -v requests="$REQUESTS" '
        function s(t) { split(t, p, "m"); return p[1] * 60 + p[2] + 0 }
        $1 == "telvo" { total += s($4) + s($5) }
        $1 == "velomar" { wrapper += s($2) + s($3); mailer += s($4) + s($5) }
        END { printf "%.2f %.2f\n", (total - wrapper - mailer) * 1000 / requests, mailer * 1000 / requests }'
}

rows=()
for nodes in 1 2; do
    dir=$WORK/nodes$nodes
    current=$dir
    "$IT/cluster.sh" start "$dir" "$VELOMAR" "$TELVO" "$nodes"
    read -r rate p50 p99 < <(run_load "$dir" plain $(( 2 * REQUESTS )))
    wrap_programs "$dir" "$nodes"
    run_load "$dir" timed $(( 4 * REQUESTS )) >/dev/null
    read -r telvo_ms velomar_ms < <(cpu_per_request "$dir")
    "$IT/cluster.sh" stop "$dir"
    current=""
    rows+=("| $nodes | $REQUESTS | $CLIENTS | $rate | $p50 | $p99 | $telvo_ms | $velomar_ms |")
done

echo "load average while it ran: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 minutes), $(nproc) CPUs"
echo
echo "| nodes | requests | clients | requests/s | p50 ms | p99 ms | telvo CPU ms/request | velomar CPU ms/request |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
