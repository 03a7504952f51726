#!/usr/bin/env bash
# The load of the cluster road and its benchmark: REQUESTS fax requests, two
# documents each (a FAXBACK and a FAXGRAM carrying TAG and the request's
# number), sent by CLIENTS clients at once to BASE_URL. Request N asks for
# the fax number 212555NNNN. Never retries: each request is sent once, and
# what came back is written as one line per request to OUT:
#
#   N STATUS REDIRECT_URL NODE SECONDS
#
# STATUS 000 means no HTTP answer at all; NODE is haproxy's X-Node header
# ("-" when none). Bounded: each request gives up after 70 s (haproxy waits
# 60 s for a node).
#
#   cluster_load.sh BASE_URL TAG REQUESTS CLIENTS OUT
set -uo pipefail

[[ $# == 5 ]] || { echo "usage: cluster_load.sh BASE_URL TAG REQUESTS CLIENTS OUT" >&2; exit 2; }
BASE_URL=$1 TAG=$2 REQUESTS=$3 CLIENTS=$4 OUT=$5

one_client() {
    local c=$1 n line status url node seconds
    for (( n = c; n <= REQUESTS; n += CLIENTS )); do
        line=$(curl -s -o /dev/null --max-time 70 \
            -w '%{http_code}|%{redirect_url}|%header{x-node}|%{time_total}' \
            --data-raw "FAXNUMBER=212555$(printf '%04d' "$n")&DOCUMENT=faxback&DOCUMENT=faxgram&message=$TAG+$n" \
            "$BASE_URL/cgi-bin/telvo")
        IFS='|' read -r status url node seconds <<<"$line"
        printf '%s %s %s %s %s\n' "$n" "${status:-000}" "${url:--}" "${node:--}" "${seconds:-0}" >>"$OUT.$c"
    done
}

: >"$OUT"
for c in $(seq 1 "$CLIENTS"); do
    : >"$OUT.$c"
    one_client "$c" &
done
wait
cat "$OUT".* | sort -n >"$OUT"
rm -f "$OUT".*
