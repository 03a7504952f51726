#!/usr/bin/env bash
# The whole road of one fax request, on loopback: installs what is missing of
# what it builds and runs with, builds both programs, starts a strict private
# Postfix as the fax service's mail server and lighttpd running telvo as CGI,
# submits one fax request with three documents (a file, a fax-back request
# and a typed FaxGram), and prints what the gateway answered and every
# message the mail server received; a copy of those messages stays in
# BUILD_DIR/delivered-mail, and it ends with where to go next. Stops
# everything it started on every path. Run as root on Debian 12. BUILD_DIR
# picks the build directory (build-demo).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
IT=$ROOT/tests/integration
BUILD_DIR=${BUILD_DIR:-$ROOT/build-demo}
KEEP=$BUILD_DIR/delivered-mail

cat <<EOF
This demo installs from Debian what is missing of: the C++ compiler, make,
CMake, OpenSSL's headers, Postfix, lighttpd and curl (Debian's own lighttpd
and Postfix services are not started). It builds velomar and telvo in
  $BUILD_DIR
and starts a private Postfix and a private lighttpd on free ports of
127.0.0.1 for the length of the run; it stops them at its end.

EOF
bash "$ROOT/tests/install-deps.sh" --demo
echo "building velomar and telvo in $BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target velomar telvo >/dev/null

WORK=$(mktemp -d /tmp/velomar-demo.XXXXXX)
chmod 755 "$WORK"
cleanup() {
    "$IT/lighttpd.sh" stop "$WORK" || true
    "$IT/postfix.sh" stop "$WORK" || true
    rm -rf "$WORK"
}
trap cleanup EXIT
# shellcheck source=../tests/integration/maildir.sh
source "$IT/maildir.sh"

smtp_port=$("$IT/postfix.sh" start "$WORK")
echo "fax service's mail server: strict Postfix on 127.0.0.1:$smtp_port"

# lighttpd runs the gateway as www-data: everything it reads lives under WORK.
mkdir -p "$WORK/bin" "$WORK/conf" "$WORK/docs"
chmod 755 "$WORK/bin" "$WORK/conf" "$WORK/docs"
install -m 0755 "$BUILD_DIR/mailer/velomar" "$WORK/bin/velomar"
install -m 0644 "$ROOT/examples/price-list.pdf" "$WORK/docs/price list.pdf"
form=$ROOT/examples/fax-form.html
[[ -f $form ]] || form=""
http_port=$("$IT/lighttpd.sh" start "$WORK" "$BUILD_DIR/gateway/telvo" "$form" "$WORK/conf")
echo "web server: lighttpd on 127.0.0.1:$http_port, telvo at /cgi-bin/telvo"

cat >"$WORK/conf/velomar.ini" <<EOF
[SMTP]
Server=127.0.0.1
Port=$smtp_port
Domain=webfax.example.test
EOF
cat >"$WORK/conf/telvo.ini" <<EOF
[VOXTRAN]
VOXTRAN=webfax@example.test
DEFAULTAC=212
[TELVO]
SERVER=127.0.0.1
SentURL=http://127.0.0.1:$http_port/sent.html
FAXDOMAIN=fax.example.test
MAILER=$WORK/bin/velomar
[pricelist]
TYPE=FAXDOC
FILE=$WORK/docs/price list.pdf
[catalogue]
TYPE=FAXBACK
FILE=catalogue-2024
[faxgram]
TYPE=FAXGRAM
FILE=message
EOF
chmod 644 "$WORK/conf/"*.ini

echo
echo "== the fax request (POST /cgi-bin/telvo) and the gateway's answer"
request='FAXNUMBER=555-0123&DOCUMENT=pricelist&DOCUMENT=catalogue&DOCUMENT=faxgram'
request+='&message=Hello+from+the+web+form%2C%0D%0Athis+is+a+FaxGram.%0D%0A..and+a+line+with+dots'
echo "$request"
echo
curl -sS --max-time 30 -i --data-raw "$request" "http://127.0.0.1:$http_port/cgi-bin/telvo"

echo
echo "== what the fax service's mail server received"
rm -rf "$KEEP"
mkdir -p "$KEEP"
count=0
for file in $(maildir_wait "$WORK" 12125550123@fax.example.test 3); do
    echo "---- ${file##*/}"
    cat "$file"
    count=$(( count + 1 ))
    cp "$file" "$KEEP/message-$count.eml"
done
echo
echo "== a copy of these $count messages stays in $KEEP/"

echo
echo "== where to go next"
cat <<EOF
velomar for your own scripts, through a mail provider on port 587 with a
login: the first example in $ROOT/README.md
(more in its "Sending through a mail provider" section, and velomar(1)).
The gateway on your own web server (lighttpd, Apache 2 or nginx), from the
Debian package, with a local Postfix queueing for the fax service:
$ROOT/docs/deploy.md
EOF
