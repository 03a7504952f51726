#!/usr/bin/env bash
# How long a visitor waits for telvo's answer when the mail server accepts
# the connection and then says nothing, through each of the private test
# web servers (lighttpd, Apache with mod_cgid, nginx with fcgiwrap; see
# tests/integration/*.sh for their settings). A figure for the notes, not a
# test: it prints one line per web server with the HTTP status, the Location
# and curl's time_total, the command that measures the wait:
#
#   curl -s -o /dev/null -d 'FAXNUMBER=...&DOCUMENT=a&DOCUMENT=b' \
#        -w '%{http_code} %{redirect_url} %{time_total}' http://127.0.0.1:PORT/cgi-bin/telvo
#
#   bash bench/hung_server_wait.sh TELVO VELOMAR [WEB_SERVER...]
#
# Two FAXBACK documents; velomar.ini as examples/velomar.ini sets Timeout,
# telvo.ini with ErrorURL and no ResponseTime (its default). RESPONSE_TIME
# in the environment sets [TELVO] ResponseTime, TIMEOUT velomar.ini's
# Timeout. STALL_MODE=noquit gives a server that takes every message and
# never answers QUIT instead of a silent one. Must run as root; everything it starts stops on every exit path,
# the silent server by itself too.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
IT=$ROOT/tests/integration
TELVO=$(realpath "$1") VELOMAR=$(realpath "$2")
shift 2
SERVERS=("$@")
(( ${#SERVERS[@]} )) || SERVERS=(lighttpd apache nginx)
WORK=$(mktemp -d /tmp/hung-wait.XXXXXX)
chmod 755 "$WORK"
STALL_PID=""
cleanup() {
    for web in lighttpd apache nginx; do "$IT/$web.sh" stop "$WORK/$web" >/dev/null 2>&1 || true; done
    [[ -n $STALL_PID ]] && kill "$STALL_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

python3 "$IT/stall_smtp.py" "${STALL_MODE:-hang}" --port-file "$WORK/stall.port" --lifetime 900 &
STALL_PID=$!
for _ in $(seq 50); do [[ -s $WORK/stall.port ]] && break; sleep 0.1; done
STALL_PORT=$(cat "$WORK/stall.port")
timeout=${TIMEOUT:-$(sed -n "s/^Timeout=//p" "$ROOT/examples/velomar.ini" | head -n 1)}

for web in "${SERVERS[@]}"; do
    dir=$WORK/$web
    mkdir -p "$dir/conf" "$dir/bin"
    chmod 755 "$dir" "$dir/conf" "$dir/bin"
    install -m 0755 "$VELOMAR" "$dir/bin/velomar"
    printf '[SMTP]\nServer=127.0.0.1\nPort=%s\nTimeout=%s\n' "$STALL_PORT" "${timeout:-120}" >"$dir/conf/velomar.ini"
    {
        printf '[TELVO]\nSentURL=/sent.html\nErrorURL=/fax-error.html\nFAXDOMAIN=fax.test\nMAILER=%s\n' "$dir/bin/velomar"
        [[ -n ${RESPONSE_TIME:-} ]] && printf 'ResponseTime=%s\n' "$RESPONSE_TIME"
        printf '[VOXTRAN]\nVOXTRAN=webfax@example.test\n[a]\nTYPE=FAXBACK\nFILE=A\n[b]\nTYPE=FAXBACK\nFILE=B\n'
    } >"$dir/conf/telvo.ini"
    chmod 644 "$dir/conf/"*.ini
    port=$("$IT/$web.sh" start "$dir" "$TELVO" "" "$dir/conf") || { echo "$web: did not start"; continue; }
    result=$(curl -s -o /dev/null --max-time 600 -d 'FAXNUMBER=2125550100&DOCUMENT=a&DOCUMENT=b' \
        -w '%{http_code} %{redirect_url} %{time_total}' "http://127.0.0.1:$port/cgi-bin/telvo")
    echo "$web: $result"
    "$IT/$web.sh" stop "$dir" >/dev/null 2>&1
done
