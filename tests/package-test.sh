#!/usr/bin/env bash
# The Debian package, built and tried on this machine: configures a Release
# build as Debian installs it (prefix /usr, settings in /etc/velomar, Debian's
# build flags) in its own build directory, runs `cpack -G DEB`, checks the
# .deb with lintian (an error or a warning fails; notes are listed), installs it with
# dpkg, runs the installed programs (velomar -? prints its usage; telvo reads
# /etc/velomar by itself and, run as www-data, logs to /var/log/telvo; one
# fax request through the installed telvo and velomar reaches a strict
# private Postfix), follows docs/deploy.md as written (its install commands,
# its velomar.ini and telvo.ini lines, its lighttpd snippet in a private
# lighttpd on the system's document root: the sample form's request is sent
# whole and its landing page served), removes the gateway and the package
# with deploy.md's own commands (the password file and the log stay) and
# purges it (neither stays), so that nothing of it stays installed. dpkg -i installs no recommended package (postfix), so no
# debconf question comes up. Must run as root, on a machine where no other
# velomar package is installed.
#
#   tests/package-test.sh        BUILD_DIR picks the build directory (build-deb)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
IT=$ROOT/tests/integration
BUILD_DIR=${BUILD_DIR:-$ROOT/build-deb}

fail() { echo "package-test: FAIL: $*"; exit 1; }
step() { echo "package-test: $*"; }

[[ $(id -u) == 0 ]] || fail "run as root (dpkg -i)"
if dpkg-query -W -f='${Status}' velomar 2>/dev/null | grep -q 'installed'; then
    fail "a velomar package is already installed; this test installs and removes its own"
fi
# What docs/deploy.md puts in place outside the package: this test makes it
# and takes it away, so none of it may be there before.
DEPLOYED=(/usr/lib/cgi-bin/telvo /var/www/html/fax-form.html /var/www/html/fax-sent.html
          /var/www/html/fax-error.html "/srv/fax/price list.pdf")
for path in "${DEPLOYED[@]}"; do
    [[ ! -e $path ]] || fail "$path is already there; this test puts its own in place and removes it"
done

WORK=$(mktemp -d /tmp/velomar-package.XXXXXX)
chmod 755 "$WORK"
installed="" deployed=""
cleanup() {
    stop_lighttpd
    "$IT/postfix.sh" stop "$WORK" >/dev/null 2>&1 || true
    [[ -z $deployed ]] || { rm -f "${DEPLOYED[@]}"; rmdir /srv/fax 2>/dev/null || true; }
    [[ -z $installed ]] || dpkg --purge velomar >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
# The private lighttpd of the deploy.md steps, when it runs.
stop_lighttpd() {
    local pid
    [[ -f $WORK/lighttpd/lighttpd.pid ]] || return 0
    pid=$(tr -dc 0-9 <"$WORK/lighttpd/lighttpd.pid")
    [[ -n $pid ]] && kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$WORK/lighttpd/lighttpd.pid"
}
trap cleanup EXIT

# ------------------------------------------------------------------- build

step "building in $BUILD_DIR"
# Debian's build flags with all its hardening, as a Debian build would use them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
{
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_INSTALL_PREFIX=/usr -DVELOMAR_SETTINGS_DIR=/etc/velomar \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
        && cmake --build "$BUILD_DIR" -j "$(nproc)"
} >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log"; fail "build"; }
rm -f "$BUILD_DIR"/velomar_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$BUILD_DIR"/velomar_*.deb)
step "built $(basename "$deb")"

# -------------------------------------------------------------- contents

dpkg-deb --info "$deb" >"$WORK/info"
dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$WORK/contents"
for path in /usr/bin/velomar /usr/bin/telvo /usr/share/man/man1/velomar.1.gz /usr/share/man/man1/telvo.1.gz \
    /usr/share/doc/velomar/copyright /usr/share/doc/velomar/changelog.gz /usr/share/doc/velomar/deploy.md \
    /usr/share/doc/velomar/examples/velomar.ini /usr/share/doc/velomar/examples/telvo.ini \
    /usr/share/doc/velomar/examples/fax-form.html /usr/share/doc/velomar/examples/postfix-main.cf \
    /etc/velomar/velomar.ini /etc/velomar/telvo.ini /etc/logrotate.d/telvo; do
    grep -qx -- "$path" "$WORK/contents" || fail "$path is not in the package"
done
! grep -q '^/usr/local\|velomar_telvo' "$WORK/contents" || fail "the package has files of a plain install:
$(grep '^/usr/local\|velomar_telvo' "$WORK/contents")"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$WORK/conffiles"
printf '/etc/velomar/velomar.ini\n/etc/velomar/telvo.ini\n/etc/logrotate.d/telvo\n' | cmp -s - "$WORK/conffiles" \
    || fail "conffiles: $(cat "$WORK/conffiles")"
grep -q '^ Depends: .*libssl3' "$WORK/info" || fail "no libssl3 among the dependencies:
$(grep Depends "$WORK/info")"
grep -qx ' Recommends: postfix | mail-transport-agent, logrotate' "$WORK/info" || fail "no local mail server or logrotate recommended:
$(grep -i recommends "$WORK/info")"
maintainer=${VELOMAR_PACKAGE_MAINTAINER:-velomar maintainers <velomar@example.org>}
grep -qxF " Maintainer: $maintainer" "$WORK/info" || fail "the Maintainer is not '$maintainer':
$(grep Maintainer "$WORK/info")"
# The package and both man pages carry the project's version, one for all.
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
grep -qx " Version: $version" "$WORK/info" || fail "the package's version is not $version: $(grep Version "$WORK/info")"
for page in velomar telvo; do
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man1/$page.1.gz" | gzip -dc | head -n 1 \
        | grep -q "^\.TH [A-Z]* 1 \"[^\"]*\" \"$page $version\"" || fail "$page.1 does not say version $version"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/velomar/copyright >"$WORK/copyright"
grep -qx 'License: Expat' "$WORK/copyright" || fail "the copyright file names no Expat (MIT) licence"

# ---------------------------------------------------------------- lintian

# lintian refuses to run as root unless told it may; it exits non-zero on
# an error or warning tag, and when it cannot check the package at all.
lintian --allow-root --display-info --tag-display-limit 0 --fail-on error,warning "$deb" >"$WORK/lintian.log" 2>&1 \
    || { cat "$WORK/lintian.log"; fail "lintian reports errors or warnings"; }
step "lintian: no errors, no warnings, $(grep -c '^I: ' "$WORK/lintian.log") note(s)"
sed -n 's/^I: /    &/p' "$WORK/lintian.log"

# ---------------------------------------------------------------- install

dpkg -i "$deb" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg -i"; }
installed=1
step "installed"

code=0
/usr/bin/velomar -? >"$WORK/usage" 2>&1 || code=$?
(( code == 1 )) || fail "velomar -? exited with $code, want 1"
grep -q -- '-t' "$WORK/usage" && grep -qi 'usage' "$WORK/usage" \
    || fail "velomar -? printed no usage: $(head -c 300 "$WORK/usage")"

# The log directory, for the web server's user; logrotate takes its settings.
[[ $(stat -c '%U:%G %a' /var/log/telvo 2>/dev/null) == "www-data:adm 2750" ]] \
    || fail "/var/log/telvo: $(stat -c '%U:%G %a' /var/log/telvo 2>&1)"
if command -v logrotate >/dev/null; then
    logrotate -d -s "$WORK/logrotate.state" /etc/logrotate.d/telvo >"$WORK/logrotate.log" 2>&1 \
        || { cat "$WORK/logrotate.log"; fail "logrotate refuses /etc/logrotate.d/telvo"; }
fi

# The compiled-in settings directory: with no VELOMAR_CONFIG_DIR, telvo reads
# /etc/velomar/telvo.ini, whose ErrorURL is the sample's. (A document the
# sample has no section for: nothing is mailed, the visitor goes to ErrorURL.)
# Run as the web server's user, it logs the refusal to the packaged LogFile.
# The sample refuses GET and requests from other sites than its own.
body='FAXNUMBER=2125550190&DOCUMENT=no-such-document'
runuser -u www-data -- env -i PATH=/usr/bin:/bin REQUEST_METHOD=POST CONTENT_LENGTH=${#body} \
    HTTP_ORIGIN=https://www.example.com REMOTE_ADDR=192.0.2.90 \
    /usr/bin/telvo <<<"$body" >"$WORK/telvo-default.out" 2>&1 || true
grep -qx 'Location: /fax-error.html?reason=unknown-document' "$WORK/telvo-default.out" \
    || fail "telvo without VELOMAR_CONFIG_DIR did not use /etc/velomar/telvo.ini: $(head -c 300 "$WORK/telvo-default.out")"
grep -q ' client=192.0.2.90 document=no-such-document .* result="refused: unknown-document"$' \
    /var/log/telvo/telvo.log || fail "no line in /var/log/telvo/telvo.log: $(cat /var/log/telvo/telvo.log 2>&1)"
# Made by telvo, the log is as logrotate makes it anew.
[[ $(stat -c '%U:%G %a' /var/log/telvo/telvo.log) == "www-data:adm 640" ]] \
    || fail "/var/log/telvo/telvo.log: $(stat -c '%U:%G %a' /var/log/telvo/telvo.log)"
runuser -u www-data -- env -i PATH=/usr/bin:/bin REQUEST_METHOD=GET QUERY_STRING="$body" \
    /usr/bin/telvo >"$WORK/telvo-get.out" 2>&1 || true
grep -q '^Status: 405' "$WORK/telvo-get.out" || fail "the sample settings let a GET through: $(head -c 300 "$WORK/telvo-get.out")"

# One fax request through the installed programs to a strict Postfix; telvo
# finds the installed velomar beside itself (no MAILER).
smtp_port=$("$IT/postfix.sh" start "$WORK")
mkdir -p "$WORK/conf"
chmod 755 "$WORK/conf"
cat >"$WORK/conf/velomar.ini" <<EOF
[SMTP]
Server=127.0.0.1
Port=$smtp_port
Domain=package.test
EOF
cat >"$WORK/conf/telvo.ini" <<EOF
[TELVO]
SentURL=/sent.html
FAXDOMAIN=fax.test
[VOXTRAN]
VOXTRAN=webfax@example.test
[faxgram]
TYPE=FAXGRAM
FILE=message
EOF
token="installed-package-$RANDOM$RANDOM"
body="FAXNUMBER=212-555-0191&DOCUMENT=faxgram&message=$token"
env -i PATH=/usr/bin:/bin VELOMAR_CONFIG_DIR="$WORK/conf" REQUEST_METHOD=POST \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} \
    /usr/bin/telvo <<<"$body" >"$WORK/telvo.out" 2>&1 \
    || fail "the installed telvo did not mail the document: $(cat "$WORK/telvo.out")"
# shellcheck source=integration/maildir.sh
source "$IT/maildir.sh"
file=$(maildir_wait "$WORK" 12125550191@fax.test 1) || fail "nothing arrived at the Postfix"
grep -q "$token" "$file" || fail "the delivered message lacks the request's text: $file"
step "one fax request mailed by the installed telvo and velomar"

# ------------------------------------------------- docs/deploy.md, as written

DEPLOY=$ROOT/docs/deploy.md
# deploy_block HEADING N: the Nth fenced block of the section of deploy.md
# whose heading line is HEADING.
deploy_block() {
    awk -v heading="$1" -v want="$2" '
        /^```/ { if (fence) { fence = 0; if (inside && n == want) exit; next }
                 fence = 1; if (inside) n++; next }
        fence { if (inside && n == want) print; next }
        /^#+ / { inside = ($0 == heading) }' "$DEPLOY"
}
section_install="## 1. What goes where"
section_lighttpd="### lighttpd (mod_cgi, mod_setenv)"
section_postfix="## 5. The mail server: a local Postfix (recommended)"
section_removing="## 6. Removing"

# Section 1's commands, from the directory cpack wrote the package to.
deploy_block "$section_install" 1 >"$WORK/deploy-install.sh"
grep -q '^dpkg -i ' "$WORK/deploy-install.sh" || fail "no install commands in $DEPLOY: $(cat "$WORK/deploy-install.sh")"
deployed=1
(cd "$(dirname "$deb")" && bash -e "$WORK/deploy-install.sh") >"$WORK/deploy-install.log" 2>&1 \
    || { cat "$WORK/deploy-install.log"; fail "deploy.md's install commands"; }
# The operator's settings: section 5's velomar.ini (but for the test
# Postfix's port) and section 1's telvo.ini keys in the packaged telvo.ini.
deploy_block "$section_postfix" 2 | sed "s/^Port=25\r\?$/Port=$smtp_port/" >/etc/velomar/velomar.ini
grep -qx "Port=$smtp_port" /etc/velomar/velomar.ini || fail "no velomar.ini with Port=25 in deploy.md section 5"
while IFS='=' read -r key value; do
    [[ $key == \[* || -z $key ]] && continue
    grep -q "^;\?$key=" /etc/velomar/telvo.ini || fail "the packaged telvo.ini has no $key line"
    sed -i "0,/^;\?$key=.*/s||$key=$value|" /etc/velomar/telvo.ini
done < <(deploy_block "$section_install" 2)

# Section 2's lighttpd snippet, included as written in a private lighttpd
# on 127.0.0.1 serving the system's document root; only the CGI error log
# goes under WORK rather than /var/log/lighttpd.
web=$WORK/lighttpd
mkdir -p "$web/log"
chown www-data: "$web/log"
deploy_block "$section_lighttpd" 1 | sed "s|/var/log/lighttpd/|$web/log/|" >"$web/telvo.conf"
grep -q 'cgi.assign' "$web/telvo.conf" || fail "no lighttpd snippet in $DEPLOY"
http_port=$(source "$IT/ports.sh" && free_tcp_port)
cat >"$web/lighttpd.conf" <<EOF
server.bind = "127.0.0.1"
server.port = $http_port
server.username = "www-data"
server.groupname = "www-data"
server.document-root = "/var/www/html"
server.pid-file = "$web/lighttpd.pid"
server.errorlog = "$web/log/error.log"
mimetype.assign = (".html" => "text/html; charset=utf-8")
include "$web/telvo.conf"
EOF
lighttpd -f "$web/lighttpd.conf" >"$web/start.log" 2>&1 || { cat "$web/start.log"; fail "lighttpd did not start"; }
url=http://127.0.0.1:$http_port
for _ in $(seq 1 50); do
    curl -s -o /dev/null --max-time 2 "$url/fax-form.html" && break
    sleep 0.2
done

# The sample form's request, every document ticked, from the site the
# packaged telvo.ini allows: a redirect to the sent page, which is served,
# and one message per document, the file's whole.
body='FAXNUMBER=212-555-0123&DOCUMENT=pricelist&DOCUMENT=catalogue&DOCUMENT=faxgram&message=deploy+as+written'
curl -sS --max-time 60 -D "$WORK/deploy.headers" -o "$WORK/deploy.body" -H 'Origin: https://www.example.com' \
    --data-raw "$body" "$url/cgi-bin/telvo" || fail "no answer from the gateway"
grep -q '^Location: /fax-sent.html' "$WORK/deploy.headers" \
    || fail "the sample request was not sent whole: $(cat "$WORK/deploy.headers" "$WORK/deploy.body" "$web/log/cgi-stderr.log" 2>&1)"
curl -sS --fail --max-time 10 "$url/fax-sent.html" | cmp -s - /var/www/html/fax-sent.html \
    || fail "the sent page is not served"
curl -sS --fail --max-time 10 -o /dev/null "$url/fax-error.html" || fail "the error page is not served"
files=$(maildir_wait "$WORK" 12125550123@fax.example.net 3) || fail "not every document arrived"
# shellcheck disable=SC2086
python3 - "/srv/fax/price list.pdf" $files <<'EOF' || fail "the price list did not arrive whole"
import email, email.policy, sys
want = open(sys.argv[1], "rb").read()
for name in sys.argv[2:]:
    message = email.message_from_binary_file(open(name, "rb"), policy=email.policy.default)
    if any(part.get_payload(decode=True) == want for part in message.iter_attachments()):
        sys.exit(0)
sys.exit(1)
EOF
step "deploy.md as written: the sample form's request sent whole through lighttpd, the sent page served"

"$IT/postfix.sh" stop "$WORK"
# Section 6: the gateway, the pages and the package go; the web server finds
# no gateway any more. The operator's password file (section 5) and the log
# outlive a remove, and go with a purge.
install -m 600 -o www-data -g www-data /dev/null /etc/velomar/smtp-password
deploy_block "$section_removing" 1 >"$WORK/deploy-remove.sh"
grep -q '^dpkg --remove ' "$WORK/deploy-remove.sh" || fail "no removal commands in $DEPLOY"
bash -e "$WORK/deploy-remove.sh" >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "deploy.md's removal commands"; }
status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -H 'Origin: https://www.example.com' \
    --data-raw "$body" "$url/cgi-bin/telvo")
[[ $status == 404 ]] || fail "after the removal the web server answers $status, want 404"
stop_lighttpd
[[ -e /etc/velomar/smtp-password && -d /var/log/telvo ]] || fail "dpkg --remove took the password file or the log"
dpkg --purge velomar >"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log"; fail "dpkg --purge"; }
installed=""
[[ ! -e /usr/bin/velomar && ! -e /usr/bin/telvo && ! -e /etc/velomar && ! -e /var/log/telvo \
    && ! -e /etc/logrotate.d/telvo ]] \
    || fail "files left after dpkg --purge velomar: $(ls -d /etc/velomar /var/log/telvo /etc/logrotate.d/telvo 2>/dev/null)"
step "removed (password file and log kept), purged (nothing left); PASS"
