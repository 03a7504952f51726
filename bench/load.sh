#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Load test of the whole road: lighttpd running telvo as CGI, velomar, and
# the fax service's mail server (the strict private Postfix of
# tests/integration/postfix.sh), all on loopback. A bounded client sends
# REQUESTS fax requests, CONCURRENCY at a time, each asking for two
# documents (a FAXBACK and a FAXGRAM) for a fax number of its own; then it
# counts what the fax service received: every document must arrive exactly
# once. One run per road in ROADS:
#
#   queue   velomar -> a local relaying Postfix (its queue) -> the fax service,
#           which answers slowly
#   direct  velomar -> the fax service, which answers slowly
#   fast    velomar -> the fax service answering at once (not in the default)
#
# "Answers slowly": every reply of the fax service's Postfix is held
# REPLY_DELAY_MS (200) on its way back, by bench/delay_relay.py in front of it.
#
#   bench/load.sh [VELOMAR TELVO] [REQUESTS] [CONCURRENCY]
#   ROADS="queue direct" REPLY_DELAY_MS=200 DELIVERY_WAIT=900 bench/load.sh
#
# Defaults: build/mailer/velomar build/gateway/telvo 1000 4. Prints one table
# row per road: requests, documents sent and received, lost, doubled, the
# rate, latency percentiles (the redirect's first byte and the end of the
# response, which telvo holds until both documents are handed to velomar)
# and when the last document reached the fax service. Exits 1 when any
# document is lost or doubled or any request failed. Stops everything it
# started on every exit path; must run as root.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
IT=$ROOT/tests/integration
# shellcheck source=../tests/integration/ports.sh
source "$IT/ports.sh"
VELOMAR=$(realpath "${1:-$ROOT/build/mailer/velomar}")
TELVO=$(realpath "${2:-$ROOT/build/gateway/telvo}")
REQUESTS=${3:-1000}
CONCURRENCY=${4:-4}
ROADS=${ROADS:-queue direct}
REPLY_DELAY_MS=${REPLY_DELAY_MS:-200}
DELIVERY_WAIT=${DELIVERY_WAIT:-900}   # seconds to wait for a road's last deliveries
LIFETIME=7200                         # the delay relay stops by itself after this

WORK=$(mktemp -d /tmp/velomar-load.XXXXXX)
chmod 755 "$WORK"
relay_pid=""
cleanup() {
    set +e
    "$IT/lighttpd.sh" stop "$WORK" >/dev/null 2>&1
    stop_queue_postfix
    "$IT/postfix.sh" stop "$WORK" >/dev/null 2>&1
    [[ -n $relay_pid ]] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null
    rm -rf "$WORK"
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the local queue: a relaying Postfix ----------------------------------------

# A second private Postfix that takes mail from loopback into its own queue
# and relays all of it to 127.0.0.1:TARGET_PORT: the local queue an operator
# puts between telvo and the fax service. Prints its SMTP port.
start_queue_postfix() {
    local target_port=$1 dir=$WORK/queue port
    mkdir -p "$dir/etc" "$dir/spool" "$dir/data"
    chown postfix: "$dir/data"
    port=$(free_tcp_port)
    cat >"$dir/etc/main.cf" <<EOF
# The local queue of bench/load.sh: relays everything to the fax service.
compatibility_level = 3.6
queue_directory = $dir/spool
data_directory = $dir/data
mail_owner = postfix
setgid_group = postdrop
maillog_file_prefixes = $dir
maillog_file = $dir/maillog
myhostname = queue.test
mydestination =
alias_maps =
alias_database =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
smtpd_peername_lookup = no
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
local_header_rewrite_clients =
always_add_missing_headers = no
relayhost = [127.0.0.1]:$target_port
smtp_dns_support_level = disabled
smtp_host_lookup = native
local_transport = error:local delivery is off in this instance
queue_run_delay = 5s
minimal_backoff_time = 5s
maximal_backoff_time = 10s
EOF
    cat >"$dir/etc/master.cf" <<EOF
127.0.0.1:$port inet n  -       n       -       -       smtpd
pickup     unix  n       -       n       60      1       pickup
cleanup    unix  n       -       n       -       0       cleanup
qmgr       unix  n       -       n       300     1       qmgr
rewrite    unix  -       -       n       -       -       trivial-rewrite
bounce     unix  -       -       n       -       0       bounce
defer      unix  -       -       n       -       0       bounce
trace      unix  -       -       n       -       0       bounce
verify     unix  -       -       n       -       1       verify
flush      unix  n       -       n       1000?   0       flush
proxymap   unix  -       -       n       -       -       proxymap
proxywrite unix  -       -       n       -       1       proxymap
smtp       unix  -       -       n       -       -       smtp
relay      unix  -       -       n       -       -       smtp
showq      unix  n       -       n       -       -       showq
error      unix  -       -       n       -       -       error
retry      unix  -       -       n       -       -       error
discard    unix  -       -       n       -       -       discard
anvil      unix  -       -       n       -       1       anvil
scache     unix  -       -       n       -       1       scache
postlog    unix-dgram n  -       n       -       1       postlogd
EOF
    if ! { postfix -c "$dir/etc" check && postfix -c "$dir/etc" start; } >"$dir/start.log" 2>&1; then
        cat "$dir/start.log" >&2; echo "load: the local queue's Postfix did not start" >&2; return 1
    fi
    for _ in $(seq 1 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && { echo "$port"; return 0; }
        sleep 0.2
    done
    echo "load: the local queue's Postfix does not answer on $port" >&2
    return 1
}

stop_queue_postfix() {
    local dir=$WORK/queue pid
    [[ -f $dir/etc/main.cf ]] || return 0
    pid=$(tr -dc 0-9 <"$dir/spool/pid/master.pid" 2>/dev/null || true)
    postfix -c "$dir/etc" stop >/dev/null 2>&1 || true
    [[ -n $pid ]] || return 0
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
}

# ---- the fax service ------------------------------------------------------------

# On a real deployment the fax service is another machine; here it shares
# the two CPUs with the gateway, so it runs at the lowest priority: its work
# (taking 2000 messages in, delivering them) must not count as telvo's time.
fax_port=$(nice -n 19 "$IT/postfix.sh" start "$WORK")
nice -n 19 python3 "$ROOT/bench/delay_relay.py" --target-port "$fax_port" --delay-ms 0 --reply-delay-ms "$REPLY_DELAY_MS" \
    --lifetime "$LIFETIME" --port-file "$WORK/slow.port" --log "$WORK/slow.log" &
relay_pid=$!
for _ in $(seq 1 50); do [[ -s $WORK/slow.port ]] && break; sleep 0.1; done
slow_port=$(cat "$WORK/slow.port")
queue_port=""
if [[ " $ROADS " == *" queue "* ]]; then queue_port=$(start_queue_postfix "$slow_port"); fi

# ---- one road -------------------------------------------------------------------

# One line per request: its number, then curl's HTTP code and timings.
client() {
    local i=$1 number
    number=$(printf '21%d%07d' "$road_number" "$i")
    curl -s -o /dev/null --max-time 120 \
        -w "$i %{http_code} %{time_starttransfer} %{time_total}\n" \
        --data "FAXNUMBER=$number&DOCUMENT=fb&DOCUMENT=gram&message=load+request+$i" \
        "http://127.0.0.1:$http_port/cgi-bin/telvo" || echo "$i 000 0 0"
}
export -f client

percentile() {  # results column p
    awk -v c="$2" '$2 == 303 { print $c * 1000 }' "$1" | sort -n |
        awk -v p="$3" '{ v[NR] = $1 } END { i = int((NR - 1) * p / 100) + 1; printf "%.1f", v[i] }'
}

# Messages of the road in the fax service's Maildir: the To line names it.
delivered() { grep -rl -m 1 "^To: 121$1" "$WORK/mail/inbox/new" 2>/dev/null | wc -l; }

rows=() all_good=1 queue_p99=""
run_road() {
    local road=$1 smtp_port conf=$WORK/conf-$1 results=$WORK/results-$1.txt
    case $road in
        queue) smtp_port=$queue_port; road_number=1 ;;
        direct) smtp_port=$slow_port; road_number=2 ;;
        fast) smtp_port=$fax_port; road_number=3 ;;
        *) echo "load: unknown road '$road'" >&2; exit 2 ;;
    esac
    export road_number
    # Settings both programs read; everything the CGI user touches is readable.
    mkdir -p "$conf/bin"
    cp "$VELOMAR" "$conf/bin/velomar"
    printf '[SMTP]\nServer=127.0.0.1\nPort=%s\nAddress=load@test\nTimeout=30\n' "$smtp_port" >"$conf/velomar.ini"
    cat >"$conf/telvo.ini" <<INI
[TELVO]
SERVER=127.0.0.1
SentURL=/sent.html
FAXDOMAIN=fax.test
MAILER=$conf/bin/velomar
[VOXTRAN]
VOXTRAN=load@test
[fb]
TYPE=FAXBACK
FILE=price list
[gram]
TYPE=FAXGRAM
FILE=message
INI
    chmod -R a+rX "$conf"
    http_port=$("$IT/lighttpd.sh" start "$WORK" "$TELVO" "$ROOT/examples/fax-form.html" "$conf")
    export http_port

    echo "load: road $road: $REQUESTS requests, $CONCURRENCY at a time, 2 documents each"
    local start elapsed_ns want=$(( REQUESTS * 2 )) deadline last_delivery
    start=$(date +%s%N)
    seq 1 "$REQUESTS" | xargs -P "$CONCURRENCY" -I{} bash -c 'client {}' >"$results"
    elapsed_ns=$(( $(date +%s%N) - start ))
    "$IT/lighttpd.sh" stop "$WORK" >/dev/null

    # Wait (bounded) for the fax service to receive what was handed on.
    deadline=$(( SECONDS + DELIVERY_WAIT ))
    while (( $(delivered "$road_number") < want && SECONDS < deadline )); do sleep 1; done
    last_delivery=$(( ($(date +%s%N) - start) / 1000000000 ))

    # Each delivered message names its request: the fax number in To, the
    # document by its subject.
    # shellcheck disable=SC2016 # an awk program
    grep -rl -m 1 "^To: 121$road_number" "$WORK/mail/inbox/new" | xargs -r awk '
        FNR == 1 { to = ""; subject = "" }
        /^To: / && to == "" { to = $2 }
        /^Subject: / && subject == "" { subject = substr($0, 10) }
        /^$/ { if (!done[FILENAME]++) print to, subject; nextfile }
    ' | sort | uniq -c >"$WORK/received-$road.txt"
    for i in $(seq 1 "$REQUESTS"); do
        printf '121%d%07d@fax.test FAXBACK price list\n121%d%07d@fax.test FaxGram\n' \
            "$road_number" "$i" "$road_number" "$i"
    done | sort >"$WORK/expected-$road.txt"

    local received doubled failed lost stray rate
    received=$(awk '{ n += $1 } END { print n + 0 }' "$WORK/received-$road.txt")
    doubled=$(awk '$1 > 1 { n += $1 - 1 } END { print n + 0 }' "$WORK/received-$road.txt")
    failed=$(awk '$2 != 303 { n++ } END { print n + 0 }' "$results")
    lost=$(sed 's/^ *[0-9]* //' "$WORK/received-$road.txt" | sort | comm -23 "$WORK/expected-$road.txt" - | wc -l)
    stray=$(sed 's/^ *[0-9]* //' "$WORK/received-$road.txt" | sort | comm -13 "$WORK/expected-$road.txt" - | wc -l)
    rate=$(awk -v n="$REQUESTS" -v t="$elapsed_ns" 'BEGIN { printf "%.1f", n / (t / 1e9) }')
    rows+=("| $road | $REQUESTS | $failed | $want | $received | $lost | $doubled | $stray | $rate | $(percentile "$results" 3 50) / $(percentile "$results" 3 99) | $(percentile "$results" 4 50) / $(percentile "$results" 4 99) | $last_delivery |")
    [[ $road == queue ]] && queue_p99=$(percentile "$results" 3 99)
    if (( failed || lost || doubled || stray )); then
        echo "load: road $road FAILED (failed requests $failed, lost $lost, doubled $doubled, stray $stray)"
        all_good=0
    fi
}

for road in $ROADS; do run_road "$road"; done

cat <<TABLE

The fax service holds each reply $REPLY_DELAY_MS ms. Latencies in ms; "last delivery" is the seconds from the road's first request until its last document reached the fax service.

| road | requests | failed requests | documents sent | received | lost | doubled | stray | requests/s | redirect p50 / p99 | response p50 / p99 | last delivery s |
|---|---|---|---|---|---|---|---|---|---|---|---|
TABLE
printf '%s\n' "${rows[@]}"
if [[ -n $queue_p99 ]]; then
    verdict=$(awk -v v="$queue_p99" 'BEGIN { print (v + 0 < 100) ? "met" : "MISSED" }')
    echo
    echo "- local queue: redirect p99 under 100 ms: $queue_p99 ms: $verdict"
fi

(( all_good )) || exit 1
echo "load: every document arrived exactly once"
