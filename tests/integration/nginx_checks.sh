# shellcheck shell=bash
# The gateway behind nginx and fcgiwrap (nginx.sh), driven by curl the way a
# browser drives it. Sourced by run.sh after apache_checks.sh, whose helpers
# it uses too (sample_form_settings, sample_form_body, postfix_settled);
# nginx gets its own settings directory, WORK/nginx-conf, and its own mailer
# copy, outside cgi-bin, in WORK/nginx-bin.

NGINX_PORT=""

nginx_url() { echo "http://127.0.0.1:$NGINX_PORT$1"; }

# nginx_settings SENT_URL [MAILER]
nginx_settings() {
    sample_form_settings "$WORK/nginx-conf" "$1" "${2:-$WORK/nginx-bin/velomar}"
}

start_nginx() {
    [[ -n $NGINX_PORT ]] && return 0
    need_velomar || return 1
    [[ -n $TELVO && -x $TELVO ]] || { echo "telvo not built: '$TELVO'"; return 1; }
    [[ -f $FORM && -n $(form_documents) ]] || { echo "no sample form with documents at $FORM"; return 1; }
    mkdir -p "$WORK/nginx-bin" "$WORK/nginx-conf" "$WORK/docs"
    chmod 755 "$WORK/nginx-bin" "$WORK/nginx-conf" "$WORK/docs"
    install -m 0755 "$VELOMAR" "$WORK/nginx-bin/velomar"
    # A mailer that takes a second per document, as a busy mail server does.
    printf '#!/bin/sh\nsleep 1\nexec %q "$@"\n' "$WORK/nginx-bin/velomar" >"$WORK/nginx-bin/slow-velomar"
    chmod 755 "$WORK/nginx-bin/slow-velomar"
    if [[ -z $FAX_DOC ]]; then
        FAX_DOC="$WORK/docs/price list.pdf"
        { printf '%%PDF-1.4\n'; head -c 20000 /dev/urandom; printf '\n%%%%EOF\n'; } >"$FAX_DOC"
        chmod 644 "$FAX_DOC"
    fi
    NGINX_PORT=$("$HERE/nginx.sh" start "$WORK" "$TELVO" "$FORM" "$WORK/nginx-conf") \
        || { NGINX_PORT=""; return 1; }
}

nginx_log_size() { stat -c %s "$WORK/nginx/log/error.log" 2>/dev/null || echo 0; }

# nginx_log_entries OFFSET: the error log's entries since byte OFFSET that
# are not the gateway's own, one entry (possibly of several lines) after
# another. nginx logs what a FastCGI program writes to standard error as
#   DATE TIME [error] PID#TID: *CONN FastCGI sent in stderr: "TEXT" while ...
# where TEXT holds every line one read brought, line breaks kept. Such an
# entry is the gateway's own when each line of TEXT starts with "telvo: ";
# every other entry (nginx's own complaints, fcgiwrap's, a mailer's) is not.
# With "own", prints the gateway's lines instead.
nginx_log_entries() {
    tail -c +"$(( $1 + 1 ))" "$WORK/nginx/log/error.log" | awk -v want="${2:-foreign}" '
        function judge(    text, n, lines, i, own) {
            if (entry == "") return
            own = 0
            if (match(entry, /^[0-9\/]+ [0-9:]+ \[[a-z]+\] [0-9]+#[0-9]+: \*[0-9]+ FastCGI sent in stderr: "/)) {
                text = substr(entry, RLENGTH + 1)
                sub(/" while [^"]*$/, "", text)
                n = split(text, lines, "\n")
                own = 1
                for (i = 1; i <= n; i++) if (lines[i] !~ /^telvo: /) own = 0
            }
            if (want == "own" && own) for (i = 1; i <= n; i++) print lines[i]
            if (want == "foreign" && !own) print entry
            entry = ""
        }
        /^[0-9][0-9][0-9][0-9]\/[0-9][0-9]\/[0-9][0-9] / { judge(); entry = $0; next }
        { entry = entry "\n" $0 }
        END { judge() }'
}

nginx_log_clean_since() {
    local extra
    extra=$(nginx_log_entries "$1")
    [[ -z $extra ]] || { echo "nginx's error log got more than the gateway's own lines:"; echo "$extra"; return 1; }
}

# expect_nginx_redirect HEADERS: the gateway's 303 (or a 302) to SentURL.
expect_nginx_redirect() {
    local status location
    status=$(head -n 1 "$1" | cut -d' ' -f2)
    location=$(grep -i '^Location:' "$1" | cut -d' ' -f2- | tr -d '\r')
    [[ $status == 30[23] && $location == "$(nginx_url /sent.html)" ]] \
        || { echo "answer $status to '$location', want 302 or 303 to $(nginx_url /sent.html)"; cat "$1"; return 1; }
}

# The sample form through nginx and fcgiwrap: a redirect to SentURL, every
# ticked document mailed as composed, nothing on the error log but the
# gateway's own lines.
check_nginx_post() {
    start_nginx || return 1
    local number='(212) 555-0170' address=12125550170@fax.test log_offset
    nginx_settings "$(nginx_url /sent.html)"
    printf '%s\n' "$APACHE_TEXT" >"$WORK/nginx-post.text"
    log_offset=$(nginx_log_size)
    curl -sS --max-time "$RUN_TIMEOUT" -D "$WORK/nginx-post.headers" -o "$WORK/nginx-post.body" \
        --data-raw "$(sample_form_body "$number")" "$(nginx_url /cgi-bin/telvo)" || return 1
    expect_nginx_redirect "$WORK/nginx-post.headers" || return 1
    ! grep -q 'not sent' "$WORK/nginx-post.body" || { echo "response:"; cat "$WORK/nginx-post.body"; return 1; }
    expect_gateway_messages "$address" "$(form_documents | wc -l)" "$WORK/nginx-post.text" || return 1
    postfix_settled || return 1
    nginx_log_clean_since "$log_offset"
}

# What the gateway reports on standard error reaches nginx's error log (where
# the operator looks), and only that: a request whose fax number gives no
# address is refused (400 without ErrorURL) and names each of its documents
# there.
check_nginx_gateway_lines() {
    start_nginx || return 1
    local log_offset own name
    nginx_settings "$(nginx_url /sent.html)"
    log_offset=$(nginx_log_size)
    curl -sS --max-time "$RUN_TIMEOUT" -o /dev/null -D "$WORK/nginx-lines.headers" \
        --data-raw "$(sample_form_body '555 01')" "$(nginx_url /cgi-bin/telvo)" || return 1
    [[ $(head -n 1 "$WORK/nginx-lines.headers" | cut -d' ' -f2) == 400 ]] \
        || { echo "answer, want 400:"; cat "$WORK/nginx-lines.headers"; return 1; }
    nginx_log_clean_since "$log_offset" || return 1
    own=$(nginx_log_entries "$log_offset" own)
    while IFS= read -r name; do
        grep -qF -- "$name" <<<"$own" \
            || { echo "no telvo: line about document '$name' on nginx's error log; its own lines:"; echo "$own"; return 1; }
    done < <(form_documents)
}

# A browser follows the redirect as soon as it has the answer's header and
# drops the connection. That must cost no document, even when each takes the
# mailer a second.
check_nginx_early_leave() {
    start_nginx || return 1
    local address=12125550171@fax.test body line fd log_offset
    nginx_settings "$(nginx_url /sent.html)" "$WORK/nginx-bin/slow-velomar"
    body=$(sample_form_body '212 555 0171')
    log_offset=$(nginx_log_size)
    exec {fd}<>"/dev/tcp/127.0.0.1/$NGINX_PORT" || return 1
    printf 'POST /cgi-bin/telvo HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
        "$NGINX_PORT" "${#body}" "$body" >&"$fd"
    : >"$WORK/nginx-leave.headers"
    while IFS= read -r -t "$RUN_TIMEOUT" line <&"$fd"; do
        [[ $line == $'\r' || -z $line ]] && break
        printf '%s\n' "$line" >>"$WORK/nginx-leave.headers"
    done
    exec {fd}<&-
    grep -q '^Location:' "$WORK/nginx-leave.headers" \
        || { echo "no redirect in the answer:"; cat "$WORK/nginx-leave.headers"; return 1; }
    maildir_wait "$WORK" "$address" "$(form_documents | wc -l)" >/dev/null || return 1
    postfix_settled || return 1
    nginx_log_clean_since "$log_offset"
}
