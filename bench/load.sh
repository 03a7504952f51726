#!/usr/bin/env bash
# Load test of the whole road: lighttpd running telvo as CGI, velomar, and a
# strict private Postfix behind them, all on loopback. A bounded client sends
# REQUESTS fax requests, CONCURRENCY at a time, each asking for two documents
# (a FAXBACK and a FAXGRAM) for a fax number of its own; then it counts what
# the mail server received: every document must arrive exactly once.
#
#   bench/load.sh [VELOMAR TELVO] [REQUESTS] [CONCURRENCY]
#
# Defaults: build/mailer/velomar build/gateway/telvo 1000 4. Prints requests,
# documents sent and received, lost, doubled, the rate and latency
# percentiles (time to the redirect's first byte and to the end of the
# response, which lighttpd holds open until both documents are mailed).
# Exits 1 when any document is lost or doubled or any request failed. Stops
# everything it started; must run as root.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
IT=$ROOT/tests/integration
VELOMAR=$(realpath "${1:-$ROOT/build/mailer/velomar}")
TELVO=$(realpath "${2:-$ROOT/build/gateway/telvo}")
REQUESTS=${3:-1000}
CONCURRENCY=${4:-4}
DELIVERY_WAIT=${DELIVERY_WAIT:-180}   # seconds to wait for the last deliveries

WORK=$(mktemp -d /tmp/velomar-load.XXXXXX)
chmod 755 "$WORK"
cleanup() {
    "$IT/lighttpd.sh" stop "$WORK" >/dev/null 2>&1 || true
    "$IT/postfix.sh" stop "$WORK" >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

smtp_port=$("$IT/postfix.sh" start "$WORK")

# Settings both programs read; everything the CGI user touches is readable.
conf=$WORK/conf
mkdir -p "$conf/bin"
cp "$VELOMAR" "$conf/bin/velomar"
cat >"$conf/velomar.ini" <<INI
[SMTP]
Server=127.0.0.1
Port=$smtp_port
Address=load@test
Timeout=30
INI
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

# One line per request: its number, then curl's HTTP code and timings.
client() {
    local i=$1 number
    number=$(printf '212%07d' "$i")
    curl -s -o /dev/null --max-time 60 \
        -w "$i %{http_code} %{time_starttransfer} %{time_total}\n" \
        --data "FAXNUMBER=$number&DOCUMENT=fb&DOCUMENT=gram&message=load+request+$i" \
        "http://127.0.0.1:$http_port/cgi-bin/telvo" || echo "$i 000 0 0"
}
export -f client
export http_port

echo "load: $REQUESTS requests, $CONCURRENCY at a time, 2 documents each"
start=$(date +%s%N)
seq 1 "$REQUESTS" | xargs -P "$CONCURRENCY" -I{} bash -c 'client {}' >"$WORK/results.txt"
elapsed_ns=$(( $(date +%s%N) - start ))

# Wait (bounded) for Postfix to deliver what it accepted.
inbox=$WORK/mail/inbox/new
want=$(( REQUESTS * 2 ))
deadline=$(( SECONDS + DELIVERY_WAIT ))
while (( $(find "$inbox" -type f 2>/dev/null | wc -l) < want && SECONDS < deadline )); do sleep 0.5; done

# Each delivered message names its request: the fax number in To, the
# document by its subject.
find "$inbox" -type f -print0 | xargs -0 -r awk '
    FNR == 1 { to = ""; subject = "" }
    /^To: / && to == "" { to = $2 }
    /^Subject: / && subject == "" { subject = substr($0, 10) }
    /^$/ { if (!done[FILENAME]++) print to, subject; nextfile }
' | sort | uniq -c >"$WORK/received.txt"

# What should have arrived: two documents per request.
for i in $(seq 1 "$REQUESTS"); do
    address=$(printf '1212%07d@fax.test' "$i")
    echo "$address FAXBACK price list"
    echo "$address FaxGram"
done | sort >"$WORK/expected.txt"

received=$(awk '{ n += $1 } END { print n + 0 }' "$WORK/received.txt")
doubled=$(awk '$1 > 1 { n += $1 - 1 } END { print n + 0 }' "$WORK/received.txt")
failed=$(awk '$2 != 303 { n++ } END { print n + 0 }' "$WORK/results.txt")
lost=$(sed 's/^ *[0-9]* //' "$WORK/received.txt" | sort | comm -23 "$WORK/expected.txt" - | wc -l)
stray=$(sed 's/^ *[0-9]* //' "$WORK/received.txt" | sort | comm -13 "$WORK/expected.txt" - | wc -l)

percentile() {  # column p
    awk -v c="$1" '$2 == 303 { print $c * 1000 }' "$WORK/results.txt" | sort -n |
        awk -v p="$2" '{ v[NR] = $1 } END { i = int((NR - 1) * p / 100) + 1; printf "%.1f", v[i] }'
}

cat <<TABLE

| requests | failed requests | documents sent | received | lost | doubled | stray | requests/s | redirect p50 / p99 ms | response p50 / p99 ms |
|---|---|---|---|---|---|---|---|---|---|
| $REQUESTS | $failed | $want | $received | $lost | $doubled | $stray | $(awk -v n="$REQUESTS" -v t="$elapsed_ns" 'BEGIN { printf "%.1f", n / (t / 1e9) }') | $(percentile 3 50) / $(percentile 3 99) | $(percentile 4 50) / $(percentile 4 99) |
TABLE

if (( failed || lost || doubled || stray )); then
    echo "load: FAILED (failed requests $failed, lost $lost, doubled $doubled, stray $stray)"
    exit 1
fi
echo "load: every document arrived exactly once"
