#!/usr/bin/env bash
# No fax request is lost while the fax service's mail server is down, in the
# recommended deployment: the web server (lighttpd, lighttpd.sh) runs the
# gateway, whose velomar hands each message to the web server's own Postfix,
# set up with examples/postfix-main.cf as written (postfix.sh start-relay),
# which relays to the fax service's mail server with STARTTLS, a verified
# certificate and a login (the strict instance of postfix.sh start-tls, its
# submission port).
#
#   outage.sh VELOMAR TELVO [WORK]
#
# One request goes through while the fax service is up; then the fax
# service stops, REQUESTS requests (one FaxGram each, with a token of its
# own) are submitted, and each must be answered with the redirect, nothing
# "not sent" and nothing on the web server's error log; then the fax service
# starts again, the relaying Postfix is told to flush its queue, and every
# token must arrive exactly once (bounded wait). Prints what it does and
# "outage: PASS" or "outage: FAIL: why"; exits 1 on failure. Stops everything
# it started on every path; WORK (default: a new directory, removed after a
# pass) keeps the logs and mail. Must run as root.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
[[ $# == 2 || $# == 3 ]] || { echo "usage: outage.sh VELOMAR TELVO [WORK]" >&2; exit 2; }
VELOMAR=$(realpath "$1")
TELVO=$(realpath "$2")
WORK=${3:-}
REQUESTS=${OUTAGE_REQUESTS:-50}
FRAGMENT=$ROOT/examples/postfix-main.cf
DELIVERY_WAIT=60        # seconds for the queue to reach the fax service once it is back
RUN_TIMEOUT=20          # seconds for one request

own_work=""
if [[ -z $WORK ]]; then
    WORK=$(mktemp -d /tmp/velomar-outage.XXXXXX); own_work=1
fi
mkdir -p "$WORK"; chmod 755 "$WORK"
FAX=$WORK/fax           # the fax service's mail server
RELAY=$WORK/relay       # the web server's own Postfix
result=1

cleanup() {
    "$HERE/lighttpd.sh" stop "$WORK" >/dev/null 2>&1 || true
    "$HERE/postfix.sh" stop "$RELAY" >/dev/null 2>&1 || true
    "$HERE/postfix.sh" stop "$FAX" >/dev/null 2>&1 || true
    if [[ -n $own_work ]]; then
        if (( result == 0 )); then rm -rf "$WORK"; else echo "outage: work files kept in $WORK"; fi
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "outage: FAIL: $*"; exit 1; }

# shellcheck source=maildir.sh
source "$HERE/maildir.sh"

[[ $(id -u) == 0 ]] || fail "run as root"
[[ -x $VELOMAR && -x $TELVO ]] || fail "velomar or telvo not built: $VELOMAR $TELVO"

# ------------------------------------------------------- the two Postfixes

fax_port=$("$HERE/postfix.sh" start-tls "$FAX") || fail "the fax service's Postfix did not start"
# shellcheck source=/dev/null
source "$FAX/postfix/ports.env"     # SUBMISSION_PORT, TLS_USER, TLS_PASSWORD, TLS_CA
relayhost="[localhost]:$SUBMISSION_PORT"

# The login, as the fragment's comments say to store it.
mkdir -p "$RELAY"
printf '%s %s:%s\n' "$relayhost" "$TLS_USER" "$TLS_PASSWORD" >"$RELAY/sasl_passwd"
chmod 600 "$RELAY/sasl_passwd"

# The fragment as an operator sets it for this fax service, with retries a
# few seconds apart instead of minutes.
relay_port=$("$HERE/postfix.sh" start-relay "$RELAY" "$FRAGMENT" \
    "relayhost = $relayhost" \
    "smtp_sasl_password_maps = hash:$RELAY/sasl_passwd" \
    "smtp_tls_CAfile = $TLS_CA" "smtp_tls_loglevel = 1" \
    "minimal_backoff_time = 2s" "maximal_backoff_time = 4s" "queue_run_delay = 2s") \
    || fail "the relaying Postfix did not start"
# Its SMTP client, started for the first message, reads the table then.
postmap -c "$RELAY/postfix/etc" "hash:$RELAY/sasl_passwd" || fail "postmap failed"
echo "outage: fax service's mail server on 127.0.0.1:$fax_port (submission $SUBMISSION_PORT), relaying Postfix on 127.0.0.1:$relay_port"

# ------------------------------------------------------------ the web server

conf=$WORK/conf
mkdir -p "$conf" "$WORK/bin"
chmod 755 "$conf" "$WORK/bin"
install -m 0755 "$VELOMAR" "$WORK/bin/velomar"
http_port=$("$HERE/lighttpd.sh" start "$WORK" "$TELVO" "" "$conf") || fail "lighttpd did not start"
cat >"$conf/velomar.ini" <<EOF
[SMTP]
Server=127.0.0.1
Port=$relay_port
Domain=gateway.outage.test
Address=webfax@example.test
EOF
cat >"$conf/telvo.ini" <<EOF
[TELVO]
SERVER=127.0.0.1
SentURL=/sent.html
FAXDOMAIN=fax.test
MAILER=$WORK/bin/velomar
[VOXTRAN]
VOXTRAN=webfax@example.test
[faxgram]
TYPE=FAXGRAM
FILE=message
EOF
chmod 644 "$conf/velomar.ini" "$conf/telvo.ini"

RUN_ID=$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')
token() { echo "outage-$RUN_ID-$1"; }

# submit N: one fax request with one FaxGram carrying token N; fails unless
# the answer is the redirect and names nothing unsent.
submit() {
    local n=$1 number status
    number=$(printf '212555%04d' "$n")
    status=$(curl -sS --max-time "$RUN_TIMEOUT" -o "$WORK/answer.$n" -w '%{http_code} %{redirect_url}' \
        --data-raw "FAXNUMBER=$number&DOCUMENT=faxgram&message=Fax+request+$(token "$n")" \
        "http://127.0.0.1:$http_port/cgi-bin/telvo") || { echo "request $n: curl failed"; return 1; }
    [[ $status == "303 http://127.0.0.1:$http_port/sent.html" ]] \
        || { echo "request $n: answer '$status', want 303 to /sent.html"; return 1; }
    ! grep -q 'not sent' "$WORK/answer.$n" || { echo "request $n answered:"; cat "$WORK/answer.$n"; return 1; }
    rm -f "$WORK/answer.$n"
}

# The tokens that reached the fax service, one a line, with repeats.
arrived_tokens() {
    find "$FAX/mail/inbox/new" -type f -print0 2>/dev/null \
        | xargs -0 -r grep -ho "outage-$RUN_ID-[0-9]*"
}

relay_queue_size() {
    find "$RELAY/postfix/queue/incoming" "$RELAY/postfix/queue/active" "$RELAY/postfix/queue/deferred" \
        "$RELAY/postfix/queue/maildrop" -type f 2>/dev/null | wc -l
}

# ------------------------------------------------------------------ the run

# While the fax service is up, the whole road works.
submit 0 || fail "request while the fax service is up"
MAILDIR_POLL_SECONDS=20 maildir_wait "$FAX" 12125550000@fax.test 1 >/dev/null \
    || fail "the first request did not reach the fax service through the relay:
$(tail -n 5 "$RELAY/postfix/maillog")"

"$HERE/postfix.sh" stop "$FAX" || fail "the fax service's Postfix did not stop"
echo "outage: fax service stopped; submitting $REQUESTS requests"
start=$SECONDS
for n in $(seq 1 "$REQUESTS"); do
    submit "$n" || fail "while the fax service was down"
done
echo "outage: $REQUESTS requests answered in $(( SECONDS - start )) s"
[[ ! -s $WORK/web/log/cgi-stderr.log ]] \
    || fail "the gateway reported on the web server's error log:
$(cat "$WORK/web/log/cgi-stderr.log")"
queued=$(relay_queue_size)
(( queued == REQUESTS )) || fail "the relaying Postfix holds $queued messages, want $REQUESTS"
grep -q 'connect to localhost\[127.0.0.1\]:[0-9]*: Connection refused' "$RELAY/postfix/maillog" \
    || fail "the relaying Postfix never found the fax service down:
$(tail -n 5 "$RELAY/postfix/maillog")"

"$HERE/postfix.sh" start-again "$FAX" >/dev/null || fail "the fax service's Postfix did not start again"
postqueue -c "$RELAY/postfix/etc" -f || fail "postqueue -f failed"
echo "outage: fax service back; relaying Postfix flushed"
deadline=$(( SECONDS + DELIVERY_WAIT ))
while (( $(relay_queue_size) > 0 || $(arrived_tokens | wc -l) < REQUESTS + 1 )) && (( SECONDS < deadline )); do
    sleep 0.5
done

for n in $(seq 0 "$REQUESTS"); do token "$n"; done | sort >"$WORK/want.tokens"
arrived_tokens | sort >"$WORK/got.tokens"
lost=$(comm -23 "$WORK/want.tokens" <(sort -u "$WORK/got.tokens") | wc -l)
doubled=$(uniq -d "$WORK/got.tokens" | wc -l)
echo "outage: $(wc -l <"$WORK/want.tokens") documents sent, $(wc -l <"$WORK/got.tokens") arrived, lost $lost, doubled $doubled, still queued $(relay_queue_size)"
(( lost == 0 && doubled == 0 )) || fail "lost $lost, doubled $doubled:
$(tail -n 5 "$RELAY/postfix/maillog")"
grep -q 'sasl_method=PLAIN\|sasl_method=LOGIN' "$FAX/postfix/maillog" \
    || fail "the fax service's log shows no login from the relaying Postfix"
grep -q 'Verified TLS connection established to localhost' "$RELAY/postfix/maillog" \
    || fail "the relaying Postfix did not verify the fax service's certificate:
$(grep -i tls "$RELAY/postfix/maillog" | tail -n 3)"
result=0
echo "outage: PASS"
