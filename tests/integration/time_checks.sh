# shellcheck shell=bash
# The gateway against a mail server that is silent, down, silent only
# after the end of the message, or slow to greet, through the private web
# servers (run.sh's lighttpd, apache_checks.sh, nginx_checks.sh): the
# visitor's answer comes within [TELVO] ResponseTime and says what became of
# the documents, and visitors at once are served at once.
# Sourced by run.sh after nginx_checks.sh, whose helpers it uses; each check
# puts the web servers' usual settings back when it ends. The silent servers
# are stall_smtp.py, which stops by itself.

STALL_RESPONSE_TIME=5   # far below the silent server's lifetime, and below Apache's 10 s

# stall_server MODE [UPSTREAM_PORT]: starts stall_smtp.py, prints its port.
stall_server() {
    local mode=$1 file
    file=$(mktemp -u "$WORK/stall.XXXXXX")
    python3 "$HERE/stall_smtp.py" "$mode" ${2:+--upstream "$2"} --port-file "$file" --lifetime 60 \
        >/dev/null 2>&1 &
    for _ in $(seq 50); do
        [[ -s $file ]] && { cat "$file"; return 0; }
        sleep 0.1
    done
    echo "stall_smtp.py $mode did not start" >&2
    return 1
}

# stall_settings CONF_DIR MAILER SMTP_PORT: two FAXBACK documents mailed
# through the server at SMTP_PORT, within STALL_RESPONSE_TIME seconds.
stall_settings() {
    local conf=$1 mailer=$2 port=$3
    printf '[SMTP]\nServer=127.0.0.1\nPort=%s\nDomain=gateway.it.test\nAddress=velomar@gateway.it.test\n' \
        "$port" >"$conf/velomar.ini"
    printf '[VOXTRAN]\nVOXTRAN=webfax@example.test\n[TELVO]\nSentURL=/sent.html\nErrorURL=/fax-error.html#why\n' \
        >"$conf/telvo.ini"
    printf 'ResponseTime=%s\nFAXDOMAIN=fax.test\nMAILER=%s\n' "$STALL_RESPONSE_TIME" "$mailer" >>"$conf/telvo.ini"
    printf '[it-a]\nTYPE=FAXBACK\nFILE=A\n[it-b]\nTYPE=FAXBACK\nFILE=B\n' >>"$conf/telvo.ini"
    chmod 644 "$conf/velomar.ini" "$conf/telvo.ini"
}

# stall_post PORT NUMBER: posts both documents; prints the status and the
# Location. The visitor's wait goes to WORK/stall.time, for the failure's
# message only (bench/hung_server_wait.sh measures it).
stall_post() {
    local out
    out=$(curl -s -o /dev/null --max-time 60 -d "FAXNUMBER=$2&DOCUMENT=it-a&DOCUMENT=it-b" \
        -w '%{http_code} %{redirect_url} %{time_total}' "http://127.0.0.1:$1/cgi-bin/telvo")
    echo "${out##* }" >"$WORK/stall.time"
    echo "${out% *}"
}

# expect_answer GOT PORT REASON: a 303 to ErrorURL with the reason, before
# the fragment.
expect_answer() {
    local want="303 http://127.0.0.1:$2/fax-error.html?reason=$3#why"
    [[ $1 == "$want" ]] || { echo "answer '$1', want '$want'"; return 1; }
}

# expect_logged LOG LINE...: each LINE is in the web server's log.
expect_logged() {
    local log=$1 line
    shift
    for line in "$@"; do
        grep -qF -- "$line" "$log" || { echo "not in $log: $line"; tail -n 5 "$log"; return 1; }
    done
}

# web_server WEB: sets the caller's port, conf, mailer and log for run.sh's
# lighttpd, apache_checks.sh's Apache or nginx_checks.sh's nginx.
web_server() {
    case $1 in
        lighttpd) port=$HTTP_PORT conf=$WORK/conf mailer=$WORK/bin/velomar log=$WORK/web/log/cgi-stderr.log ;;
        apache) port=$APACHE_PORT conf=$WORK/apache-conf mailer=$WORK/apache-bin/velomar log=$WORK/apache/log/error.log ;;
        nginx) port=$NGINX_PORT conf=$WORK/nginx-conf mailer=$WORK/nginx-bin/velomar log=$WORK/nginx/log/error.log ;;
    esac
}

# put_web_settings_back: the three web servers' usual settings.
put_web_settings_back() {
    write_gateway_settings
    apache_settings "$(apache_url /sent.html)"
    nginx_settings "$(nginx_url /sent.html)"
}

# A mail server that takes the connection and says nothing, far longer than
# ResponseTime: through each web server the visitor reaches ErrorURL with
# reason=not-sent, the first document stopped at the limit and the second
# not started.
check_hung_server_each_web_server() {
    { start_gateway && start_apache && start_nginx; } || return 1
    local stall web port conf mailer log answer failed=0
    stall=$(stall_server hang) || return 1
    for web in lighttpd apache nginx; do
        web_server "$web"
        stall_settings "$conf" "$mailer" "$stall"
        answer=$(stall_post "$port" 2125550171)
        if ! { expect_answer "$answer" "$port" not-sent &&
               expect_logged "$log" "document=it-a type=FAXBACK to=12125550171@fax.test result=\"not sent: time limit\"" \
                   "document=it-b type=FAXBACK to=12125550171@fax.test result=\"not sent: time limit\""; }; then
            echo "  ($web, answered after $(cat "$WORK/stall.time") s)"
            failed=1
        fi
    done
    put_web_settings_back
    return $failed
}

# A mail server that takes every message and never answers QUIT, velomar
# waiting 60 s for that answer, ResponseTime 20: through each web server
# both documents are logged sent and the visitor reaches SentURL (without
# the 2 s telvo gives a mailer once its message is accepted, the second
# document ran out of time and the visitor was told partly-sent).
check_quit_stall_each_web_server() {
    { start_gateway && start_apache && start_nginx; } || return 1
    local stall web port conf mailer log answer line failed=0
    stall=$(stall_server noquit) || return 1
    for web in lighttpd apache nginx; do
        web_server "$web"
        stall_settings "$conf" "$mailer" "$stall"
        printf 'Timeout=60\n' >>"$conf/velomar.ini"
        sed -i 's/^ResponseTime=.*/ResponseTime=20\nLOG=all/' "$conf/telvo.ini"
        answer=$(stall_post "$port" 2125550174)
        line="type=FAXBACK to=12125550174@fax.test result=\"sent: 250 2.0.0 Ok: queued as NOQUIT\""
        if ! { { [[ $answer == "303 http://127.0.0.1:$port/sent.html" ]] ||
                 { echo "answer '$answer', want 303 to SentURL"; false; }; } &&
               expect_logged "$log" "document=it-a $line" "document=it-b $line"; }; then
            echo "  ($web, answered after $(cat "$WORK/stall.time") s)"
            failed=1
        fi
    done
    put_web_settings_back
    return $failed
}

# Straight to a provider that is down, no local queue: nothing was sent,
# and the visitor is told so, not "received".
check_provider_down() {
    start_gateway || return 1
    local closed answer code
    closed=$(free_tcp_port) || return 1
    stall_settings "$WORK/conf" "$WORK/bin/velomar" "$closed"
    answer=$(stall_post "$HTTP_PORT" 2125550172)
    expect_answer "$answer" "$HTTP_PORT" not-sent &&
        expect_logged "$WORK/web/log/cgi-stderr.log" \
            "document=it-a type=FAXBACK to=12125550172@fax.test result=\"not sent: mailer exit 3: " \
            "document=it-b type=FAXBACK to=12125550172@fax.test result=\"not sent: mailer exit 3: "
    code=$?
    write_gateway_settings
    return $code
}

# The server has the message but its reply to the end of data is held back
# past ResponseTime: the document is logged unknown (never "not sent"), the
# visitor is told it is unconfirmed, and the message arrives once.
check_stop_after_end_of_data() {
    start_gateway || return 1
    local relay answer code count
    relay=$(stall_server withhold "$SMTP_PORT") || return 1
    stall_settings "$WORK/conf" "$WORK/bin/velomar" "$relay"
    answer=$(stall_post "$HTTP_PORT" 2125550173)
    expect_answer "$answer" "$HTTP_PORT" unconfirmed &&
        expect_logged "$WORK/web/log/cgi-stderr.log" \
            "document=it-a type=FAXBACK to=12125550173@fax.test result=\"unknown: time limit\"" &&
        maildir_wait "$WORK" 12125550173@fax.test 1 >/dev/null
    code=$?
    if (( code == 0 )); then
        sleep 2  # a second copy would be in by now
        count=$(maildir_files "$WORK" 12125550173@fax.test | wc -l)
        (( count == 1 )) || { echo "12125550173@fax.test got $count messages, want 1"; code=1; }
    fi
    write_gateway_settings
    return $code
}

# Two visitors at once through nginx, with as many fcgiwrap processes as
# docs/deploy.md runs, to a mail server that greets no session until a
# second one has connected: each visitor's document is sent only when both
# gateways run at the same time, neither queued behind the other.
check_nginx_two_visitors_at_once() {
    start_nginx || return 1
    local pair number code failed=0 visitors=()
    pair=$(stall_server pair "$SMTP_PORT") || return 1
    # Time enough for the second request to reach its gateway on a busy
    # machine; the held greeting is what fails a lone gateway.
    STALL_RESPONSE_TIME=30 stall_settings "$WORK/nginx-conf" "$WORK/nginx-bin/velomar" "$pair"
    for number in 2125550174 2125550175; do
        curl -s -o /dev/null --max-time 60 -w '%{http_code} %{redirect_url}' \
            -d "FAXNUMBER=$number&DOCUMENT=it-a" "$(nginx_url /cgi-bin/telvo)" >"$WORK/pair-$number.answer" &
        visitors+=($!)
    done
    wait "${visitors[@]}"
    for number in 2125550174 2125550175; do
        code=$(cat "$WORK/pair-$number.answer")
        [[ $code == "303 $(nginx_url /sent.html)" ]] || { echo "visitor $number: answer '$code', want 303 to SentURL"; failed=1; }
        maildir_wait "$WORK" "1$number@fax.test" 1 >/dev/null || failed=1
    done
    (( failed == 0 )) || tail -n 5 "$WORK/nginx/log/error.log"
    nginx_settings "$(nginx_url /sent.html)"
    return $failed
}
