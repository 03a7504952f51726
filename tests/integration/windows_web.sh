# shellcheck shell=bash
# telvo.exe as a real web server runs it: Debian's lighttpd, as its own user
# (www-data), hands every .exe to Wine through a small wrapper; telvo.exe
# runs the velomar.exe named by MAILER; Chromium submits the sample form.
# Sourced by windows.sh, which provides WORK, WINE, SMTP_PORT, winpath and
# the maildir helpers.
#
# Wine refuses a prefix that the running user does not own, so www-data gets
# its own, made once per run (wineboot is the slow part). The web server's
# error log for CGI programs (lighttpd's breakagelog) gets telvo.exe's
# operator lines. Stopping the web
# server ends Wine itself along with telvo.exe, so what a stop does to the
# running mailer cannot be seen here: that path stays with the unit tests
# (ChildProcess.StopRequestEndsAStalledChild).

WEB_USER=www-data
WEB_DIR="" WEB_PORT="" WEB_PREFIX=""

# Runs a command as the web server's user with its Wine prefix.
as_web_user() {
    runuser -u "$WEB_USER" -- env HOME="$WEB_DIR/home" WINEPREFIX="$WEB_PREFIX" WINEDEBUG=-all \
        WINELOADER="$WINE" LC_ALL=C.UTF-8 "$@"
}

web_stop() {
    [[ -n $WEB_DIR ]] || return 0
    if [[ -f $WEB_DIR/lighttpd.pid ]]; then
        local pid
        pid=$(tr -dc 0-9 <"$WEB_DIR/lighttpd.pid")
        if [[ -n $pid ]]; then
            kill -TERM "$pid" 2>/dev/null || true
            for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
            kill -KILL "$pid" 2>/dev/null || true
        fi
        rm -f "$WEB_DIR/lighttpd.pid"
    fi
    [[ -z $WEB_PREFIX ]] || as_web_user /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
}

# The web server, its CGI wrapper, its Wine prefix, the programs and the
# settings; the sample telvo.ini for Windows with the documents of this test.
web_start() {
    local started=$SECONDS
    WEB_DIR="$WORK/web-win"
    WEB_PREFIX="$WEB_DIR/home/wine"
    mkdir -p "$WEB_DIR"/{htdocs,bin,cgi-bin,conf,log,home,tmp} "$WORK/docs-web"
    cp "$TELVO_EXE" "$WEB_DIR/cgi-bin/telvo.exe"
    cp "$VELOMAR_EXE" "$WEB_DIR/bin/velomar.exe"
    cp "$HERE/../../examples/fax-form.html" "$HERE/../../examples/fax-sent.html" \
        "$HERE/../../examples/fax-error.html" "$WEB_DIR/htdocs/"
    WEB_DOC="$WORK/docs-web/"$'price list \u0d9a\U0001f600.pdf'
    { printf '%%PDF-1.4\n'; head -c 5000 /dev/urandom; printf '\n%%%%EOF\n'; } >"$WEB_DOC"
    printf '[SMTP]\r\nServer=127.0.0.1\r\nPort=%s\r\nDomain=web.it.test\r\n' "$SMTP_PORT" >"$WEB_DIR/conf/velomar.ini"
    WEB_PORT=$(free_tcp_port) || return 1
    # The Windows sample, with this test's pages, mailer, log, document and
    # the site the form is served from.
    sed -e 's#^SentURL=.*#SentURL=/fax-sent.html#' -e 's#^ErrorURL=.*#ErrorURL=/fax-error.html#' \
        -e 's#^LOG=.*#LOG=all#' -e 's#^FAXDOMAIN=.*##' \
        -e "s#^;MAILER=.*#MAILER=$(winpath "$WEB_DIR/bin/velomar.exe" | sed 's/\\/\\\\/g')#" \
        -e "s#^FILE=C:.*#FILE=$(winpath "$WEB_DOC" | sed 's/\\/\\\\/g')#" \
        -e 's#^;FAXDOMAIN=.*#FAXDOMAIN=fax.test#' \
        -e "s#^AllowedOrigins=.*#AllowedOrigins=http://127.0.0.1:$WEB_PORT#" \
        "$HERE/../../examples/windows/telvo.ini" >"$WEB_DIR/conf/telvo.ini"
    cat >"$WEB_DIR/wine-cgi" <<WRAP
#!/bin/sh
# lighttpd runs a .exe CGI program through this: Wine, in the prefix of the
# web server's own user.
export HOME="$WEB_DIR/home" WINEPREFIX="$WEB_PREFIX" WINEDEBUG=-all WINELOADER="$WINE" LC_ALL=C.UTF-8
exec "$WINE" "\$1"
WRAP
    chmod 755 "$WEB_DIR/wine-cgi" "$WORK/docs-web"
    chown -R "$WEB_USER": "$WEB_DIR/home" "$WEB_DIR/log" "$WEB_DIR/tmp"
    chmod -R a+rX "$WEB_DIR" "$WORK/docs-web"
    # velomar.exe uses settings owned by its own account or the system's.
    # Wine shows a file of another Unix user as owned by ANONYMOUS LOGON;
    # on Windows this folder would belong to Administrators. So here the
    # settings belong to the web server's user, and only it may write them.
    chown -R "$WEB_USER": "$WEB_DIR/conf"
    chmod 755 "$WEB_DIR/conf"; chmod 644 "$WEB_DIR/conf/velomar.ini" "$WEB_DIR/conf/telvo.ini"
    as_web_user /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    as_web_user timeout 300 "$WINE" wineboot -i </dev/null >"$WEB_DIR/wineboot.log" 2>&1 \
        || { echo "wineboot for $WEB_USER failed"; cat "$WEB_DIR/wineboot.log"; return 1; }
    echo "Wine prefix for $WEB_USER in $(( SECONDS - started )) s"
    cat >"$WEB_DIR/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_setenv", "mod_cgi")
server.bind = "127.0.0.1"
server.port = $WEB_PORT
server.username = "$WEB_USER"
server.groupname = "$WEB_USER"
server.document-root = "$WEB_DIR/htdocs"
server.pid-file = "$WEB_DIR/lighttpd.pid"
server.errorlog = "$WEB_DIR/log/error.log"
server.breakagelog = "$WEB_DIR/log/cgi-stderr.log"
server.stream-response-body = 0
mimetype.assign = (".html" => "text/html; charset=utf-8")
alias.url += ("/cgi-bin/telvo" => "$WEB_DIR/cgi-bin/telvo.exe")
cgi.assign = (".exe" => "$WEB_DIR/wine-cgi")
setenv.add-environment = (
    "VELOMAR_CONFIG_DIR" => "$(winpath "$WEB_DIR/conf")",
    "TMP" => "$(winpath "$WEB_DIR/tmp")",
    "TEMP" => "$(winpath "$WEB_DIR/tmp")"
)
CONF
    lighttpd -f "$WEB_DIR/lighttpd.conf" >"$WEB_DIR/start.log" 2>&1 \
        || { cat "$WEB_DIR/start.log"; return 1; }
    for _ in $(seq 1 50); do
        curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$WEB_PORT/fax-sent.html" && return 0
        sleep 0.2
    done
    echo "lighttpd gave no answer on port $WEB_PORT"; cat "$WEB_DIR/log/error.log"
    return 1
}

# Chromium submits the sample form for all three documents: the visitor
# lands on SentURL (a 303), each document is delivered once (the FAXDOC one
# with its path in any script), and the operator's lines are in the web
# server's error log.
check_telvo_web_form() {
    web_start || return 1
    local started=$SECONDS base="http://127.0.0.1:$WEB_PORT"
    timeout 120 node "$HERE/browser.mjs" "$base/fax-form.html" "$base/fax-sent.html" '(212) 555-0199' \
        $'Typed in Chromium\nsecond line' || return 1
    local files
    files=$(maildir_wait "$WORK" 12125550199@fax.test 3) || return 1
    sleep 2  # a second delivery of any document would be here by now
    files=$(maildir_files "$WORK" 12125550199@fax.test)
    (( $(wc -l <<<"$files") == 3 )) || { echo "got $(wc -l <<<"$files") messages, want 3"; return 1; }
    local file words named=0
    for file in $files; do
        words=$(python3 "$HERE/header_words.py" "$file") || return 1
        grep -qxF "attachment: ${WEB_DOC##*/}" <<<"$words" && named=$(( named + 1 ))
    done
    (( named == 1 )) || { echo "$named messages carry an attachment named ${WEB_DOC##*/}, want 1"; return 1; }
    local sent
    sent=$(grep -c 'telvo: request=.* result="sent' "$WEB_DIR/log/cgi-stderr.log")
    (( sent == 3 )) || { echo "error log has $sent 'result=sent' lines, want 3:"; cat "$WEB_DIR"/log/*.log; return 1; }
    echo "form to three deliveries in $(( SECONDS - started )) s"
}

# An invalid number goes to ErrorURL with its reason, by a 303; nothing is
# mailed, and the operator's line says why.
check_telvo_web_invalid_number() {
    [[ -n $WEB_PORT ]] || { echo "the web server is not running"; return 1; }
    local head before
    before=$(find "$WORK/mail" -type f | wc -l)
    head=$(curl -s -D - -o /dev/null --max-time 60 -H "Origin: http://127.0.0.1:$WEB_PORT" \
        --data 'FAXNUMBER=12&DOCUMENT=pricelist' \
        "http://127.0.0.1:$WEB_PORT/cgi-bin/telvo" | tr -d '\r')
    grep -q '^HTTP/1.1 303' <<<"$head" || { echo "$head"; return 1; }
    grep -q '^Location: /fax-error.html?reason=invalid-number' <<<"$head" || { echo "$head"; return 1; }
    grep -q 'telvo: request=.*refused: invalid-number' "$WEB_DIR/log/cgi-stderr.log" \
        || { echo "no refusal line in the error log:"; cat "$WEB_DIR"/log/*.log; return 1; }
    sleep 2
    (( $(find "$WORK/mail" -type f | wc -l) == before )) || { echo "a message was mailed"; return 1; }
}
