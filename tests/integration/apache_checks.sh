# shellcheck shell=bash
# The gateway behind Apache 2 (apache.sh, mod_cgid), driven by curl the way a
# browser drives it. Sourced by run.sh, whose helpers it uses (check, the
# gateway settings readers, expect_gateway_messages, maildir.sh); Apache gets
# its own settings directory, WORK/apache-conf, and its own mailer copy,
# outside cgi-bin, in WORK/apache-bin.

APACHE_PORT=""
APACHE_TEXT='Sent through Apache,
second line
..two dots'

apache_url() { echo "http://127.0.0.1:$APACHE_PORT$1"; }

# sample_form_settings CONF_DIR SENT_URL MAILER: the settings a web
# server's gateway reads on its next request: the sample form's documents,
# typed as the sample settings type them.
sample_form_settings() {
    local conf=$1 name type
    cat >"$conf/velomar.ini" <<EOF
[SMTP]
Server=127.0.0.1
Port=$SMTP_PORT
Domain=gateway.it.test
Address=velomar@gateway.it.test
EOF
    {
        cat <<EOF
[VOXTRAN]
VOXTRAN=webfax@example.test
[TELVO]
SERVER=127.0.0.1
SentURL=$2
FAXDOMAIN=fax.test
MAILER=$3
EOF
        while IFS= read -r name; do
            type=$(ini_value "$SAMPLE_TELVO_INI" "$name" TYPE 2>/dev/null)
            printf '[%s]\nTYPE=%s\n' "$name" "$type"
            case ${type^^} in
                FAXDOC)  printf 'FILE=%s\n' "$FAX_DOC" ;;
                FAXBACK) printf 'FILE=%s\n' "$FAXBACK_FILE" ;;
                FAXGRAM) printf 'FILE=%s\n' "$(form_textarea_name)" ;;
            esac
        done < <(form_documents)
    } >"$conf/telvo.ini"
    chmod 644 "$conf/velomar.ini" "$conf/telvo.ini"
}

# apache_settings SENT_URL [MAILER]: Apache's gateway settings.
apache_settings() {
    sample_form_settings "$WORK/apache-conf" "$1" "${2:-$WORK/apache-bin/velomar}"
}

start_apache() {
    [[ -n $APACHE_PORT ]] && return 0
    need_velomar || return 1
    [[ -n $TELVO && -x $TELVO ]] || { echo "telvo not built: '$TELVO'"; return 1; }
    [[ -f $FORM && -n $(form_documents) ]] || { echo "no sample form with documents at $FORM"; return 1; }
    mkdir -p "$WORK/apache-bin" "$WORK/apache-conf" "$WORK/docs"
    chmod 755 "$WORK/apache-bin" "$WORK/apache-conf" "$WORK/docs"
    install -m 0755 "$VELOMAR" "$WORK/apache-bin/velomar"
    # A mailer that takes a second per document, as a busy mail server does.
    printf '#!/bin/sh\nsleep 1\nexec %q "$@"\n' "$WORK/apache-bin/velomar" >"$WORK/apache-bin/slow-velomar"
    chmod 755 "$WORK/apache-bin/slow-velomar"
    if [[ -z $FAX_DOC ]]; then
        FAX_DOC="$WORK/docs/price list.pdf"
        { printf '%%PDF-1.4\n'; head -c 20000 /dev/urandom; printf '\n%%%%EOF\n'; } >"$FAX_DOC"
        chmod 644 "$FAX_DOC"
    fi
    APACHE_PORT=$("$HERE/apache.sh" start "$WORK" "$TELVO" "$FORM" "$WORK/apache-conf") \
        || { APACHE_PORT=""; return 1; }
}

# The sample form as a browser posts it, URL-encoded, every document ticked.
urlencode() {
    local LC_ALL=C s=$1 i c out=""
    for (( i = 0; i < ${#s}; i++ )); do
        c=${s:i:1}
        case $c in
            [A-Za-z0-9._~-]) out+=$c ;;
            ' ') out+=+ ;;
            *) printf -v c '%%%02X' "'$c"; out+=$c ;;
        esac
    done
    printf '%s' "$out"
}
sample_form_body() {
    local number=$1 name body
    body="FAXNUMBER=$(urlencode "$number")"
    while IFS= read -r name; do body+="&DOCUMENT=$(urlencode "$name")"; done < <(form_documents)
    # A browser sends the text area's line ends as CRLF.
    body+="&$(form_textarea_name)=$(urlencode "${APACHE_TEXT//$'\n'/$'\r\n'}")"
    printf '%s' "$body"
}

# Waits (bounded) until the test Postfix holds no message it has not yet
# delivered, so that a count of the Maildir is final.
postfix_settled() {
    local queue=$WORK/postfix/queue
    for _ in $(seq 1 50); do
        [[ -z $(find "$queue/maildrop" "$queue/incoming" "$queue/active" -type f 2>/dev/null) ]] && return 0
        sleep 0.2
    done
    echo "the test Postfix still holds undelivered messages after 10 s"
    return 1
}

# What reached Apache's error log since byte OFFSET, other than the gateway's
# own "telvo:" lines; fails when there is any.
apache_log_clean_since() {
    local extra
    extra=$(tail -c +"$(( $1 + 1 ))" "$WORK/apache/log/error.log" | grep -v '^telvo:')
    [[ -z $extra ]] || { echo "Apache's error log got:"; echo "$extra"; return 1; }
}
apache_log_size() { stat -c %s "$WORK/apache/log/error.log" 2>/dev/null || echo 0; }

# The sample form through Apache: a redirect to SentURL that the browser
# follows with a GET, every document mailed as composed, nothing on the error
# log but the gateway's own lines.
check_apache_post() {
    start_apache || return 1
    local number='(212) 555-0160' address=12125550160@fax.test log_offset status location
    apache_settings "$(apache_url /sent.html)"
    printf '%s\n' "$APACHE_TEXT" >"$WORK/apache-post.text"
    log_offset=$(apache_log_size)
    curl -sS --max-time "$RUN_TIMEOUT" -D "$WORK/apache-post.headers" -o "$WORK/apache-post.body" \
        --data-raw "$(sample_form_body "$number")" "$(apache_url /cgi-bin/telvo)" || return 1
    status=$(head -n 1 "$WORK/apache-post.headers" | cut -d' ' -f2)
    location=$(grep -i '^Location:' "$WORK/apache-post.headers" | cut -d' ' -f2- | tr -d '\r')
    [[ $status == 30[23] && $location == "$(apache_url /sent.html)" ]] \
        || { echo "answer $status to '$location', want 302 or 303 to $(apache_url /sent.html)"; cat "$WORK/apache-post.headers"; return 1; }
    expect_gateway_messages "$address" "$(form_documents | wc -l)" "$WORK/apache-post.text" || return 1
    postfix_settled || return 1
    apache_log_clean_since "$log_offset"
}

# check_apache_reload full-url|path NUMBER: SentURL is a full URL or a path
# on this server (as in the sample settings). The visitor posts the form,
# lands where the browser's redirect handling takes it (curl -L: a 301, 302
# or 303 is followed with a GET), and reloads that page. A reload repeats the
# last request: a GET of SentURL mails nothing; if the page came back as the
# answer to the POST itself, the reload posts the form again. Nothing more
# may be mailed.
check_apache_reload() {
    start_apache || return 1
    local sent_url number=$2 address count body landed url method status files
    case $1 in
        full-url) sent_url=$(apache_url /sent.html) ;;
        path) sent_url=/fax-sent.html ;;
        *) echo "check_apache_reload: SentURL form '$1'?"; return 1 ;;
    esac
    address=1$(tr -dc 0-9 <<<"$number")@fax.test
    count=$(form_documents | wc -l)
    apache_settings "$sent_url"
    body=$(sample_form_body "$number")
    landed=$(curl -sS -L --max-redirs 3 --max-time "$RUN_TIMEOUT" -o "$WORK/apache-landed.body" \
        -w '%{url_effective} %{method} %{http_code}' --data-raw "$body" "$(apache_url /cgi-bin/telvo)") || return 1
    read -r url method status <<<"$landed"
    { [[ $status == 200 ]] && grep -q 'Fax request sent' "$WORK/apache-landed.body"; } \
        || { echo "after the POST the browser shows $url ($method, $status), not the landing page"; return 1; }
    maildir_wait "$WORK" "$address" "$count" >/dev/null || return 1
    if [[ $method == POST ]]; then
        curl -sS --max-time "$RUN_TIMEOUT" -o /dev/null --data-raw "$body" "$url" || return 1
    else
        curl -sS --max-time "$RUN_TIMEOUT" -o /dev/null "$url" || return 1
    fi
    postfix_settled || return 1
    files=$(maildir_files "$WORK" "$address")
    (( $(wc -l <<<"$files") == count )) \
        || { echo "the landing page was $url, shown as the answer to a $method; reloading it mailed" \
                  "the request again: $address got $(wc -l <<<"$files") messages, want $count"; return 1; }
}

# A browser follows a redirect as soon as it has the answer's header and
# drops the rest of the answer. That must cost no document, even when each
# takes the mailer a second.
check_apache_early_leave() {
    start_apache || return 1
    local address=12125550163@fax.test body line fd log_offset
    apache_settings "$(apache_url /sent.html)" "$WORK/apache-bin/slow-velomar"
    body=$(sample_form_body '212 555 0163')
    log_offset=$(apache_log_size)
    exec {fd}<>"/dev/tcp/127.0.0.1/$APACHE_PORT" || return 1
    printf 'POST /cgi-bin/telvo HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
        "$APACHE_PORT" "${#body}" "$body" >&"$fd"
    : >"$WORK/apache-leave.headers"
    while IFS= read -r -t "$RUN_TIMEOUT" line <&"$fd"; do
        [[ $line == $'\r' || -z $line ]] && break
        printf '%s\n' "$line" >>"$WORK/apache-leave.headers"
    done
    exec {fd}<&-
    grep -q '^Location:' "$WORK/apache-leave.headers" \
        || { echo "no redirect in the answer:"; cat "$WORK/apache-leave.headers"; return 1; }
    maildir_wait "$WORK" "$address" "$(form_documents | wc -l)" >/dev/null || return 1
    apache_log_clean_since "$log_offset"
}

# A form text too long is refused with 413 and the reason, and the answer
# reaches the client whole, every time: the gateway stops before reading the
# body, which must not break the answer off.
check_apache_oversized_form() {
    start_apache || return 1
    local try code log_offset
    apache_settings "$(apache_url /sent.html)"
    { printf 'FAXNUMBER=2125550164&DOCUMENT=faxgram&%s=' "$(form_textarea_name)"; head -c 41000 /dev/zero | tr '\0' a; } \
        >"$WORK/apache-413.form"
    log_offset=$(apache_log_size)
    for try in 1 2 3 4 5; do
        code=$(curl -sS --max-time "$RUN_TIMEOUT" -o "$WORK/apache-413.body" -w '%{http_code}' \
            --data-binary @"$WORK/apache-413.form" "$(apache_url /cgi-bin/telvo)") \
            || { echo "try $try: the answer broke off (status $code)"; return 1; }
        { [[ $code == 413 ]] && grep -q '^Fax request refused: ' "$WORK/apache-413.body"; } \
            || { echo "try $try: answer $code:"; cat "$WORK/apache-413.body"; return 1; }
    done
    apache_log_clean_since "$log_offset"
}
