# shellcheck shell=bash
# velomar and telvo against the test Postfix's TLS and AUTH services
# (postfix.sh start-tls): delivery over STARTTLS and implicit TLS with each
# login mechanism, the refusals, and each certificate's verdict. Sourced by
# run.sh, which registers the checks and provides WORK, VELOMAR, TELVO,
# RUN_TIMEOUT, same_bytes, need_velomar, start_gateway, sent_url,
# expect_gateway_messages, maildir.sh and the names of WORK/postfix/ports.env.

# The password files: right and private, wrong and private, right but
# readable by everyone; and a command that prints the right one.
tls_secrets() {
    local dir=$WORK/tls-secrets
    [[ -f $dir/right ]] && return 0
    mkdir -p "$dir"
    chmod 700 "$dir"
    printf '%s\n' "$TLS_PASSWORD" >"$dir/right"
    printf 'not-%s\n' "$TLS_PASSWORD" >"$dir/wrong"
    printf '%s\n' "$TLS_PASSWORD" >"$dir/open"
    printf '#!/bin/sh\nexec cat %q\n' "$dir/right" >"$dir/print-password"
    chmod 600 "$dir/right" "$dir/wrong"
    chmod 644 "$dir/open"
    chmod 700 "$dir/print-password"
}

need_velomar_tls() {
    need_velomar || return 1
    need_tls || return 1
    tls_secrets
}

# tls_settings TLS [KEY=VALUE...]: the [SMTP] section of a logged-in run
# with the right password and the test CA; a KEY=VALUE given replaces that
# key's value, and KEY= leaves the key out.
tls_settings() {
    local -A value=()
    local order=() pair key
    for pair in "TLS=$1" "User=$TLS_USER" "PasswordFile=$WORK/tls-secrets/right" "CAFile=$TLS_CA" \
        "Address=tls-sender@example.test" "Domain=client.it.test" "Timeout=10" "${@:2}"; do
        key=${pair%%=*}
        [[ -v value[$key] ]] || order+=("$key")
        value[$key]=${pair#*=}
    done
    printf '[SMTP]\n'
    for key in "${order[@]}"; do
        [[ -z ${value[$key]} ]] || printf '%s=%s\n' "$key" "${value[$key]}"
    done
}

# velomar_tls HOST PORT_NAME SETTINGS_FILE RCPT: sends WORK/vt.in with the
# velomar.ini SETTINGS_FILE; output in WORK/velomar.out, velomar's exit code.
velomar_tls() {
    local host=$1 port=${!2} settings=$3 rcpt=$4
    mkdir -p "$WORK/tls-conf"
    cp "$settings" "$WORK/tls-conf/velomar.ini"
    timeout "$RUN_TIMEOUT" env VELOMAR_CONFIG_DIR="$WORK/tls-conf" TMPDIR="$WORK/tmp-mailer" \
        "$VELOMAR" -s "$host" -p "$port" "$rcpt" <"$WORK/vt.in" >"$WORK/velomar.out" 2>&1
}

# tls_message RCPT WHAT: the message to send (WORK/vt.in) and as it must
# arrive (WORK/vt.want).
tls_message() {
    printf 'From: tls-sender@example.test\r\nTo: %s\r\nSubject: %s\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\nMessage-ID: <tls.1@example.test>\r\n\r\nsent over %s\r\n.dot line\r\n' \
        "$1" "$2" "$2" >"$WORK/vt.in"
    tr -d '\r' <"$WORK/vt.in" >"$WORK/vt.want"
}

# expect_tls_delivery RCPT PROTOCOL [MECHANISM]: RCPT got WORK/vt.want, by
# Postfix's Received line "with PROTOCOL"; its log names the AUTH mechanism.
expect_tls_delivery() {
    local rcpt=$1 proto=$2 mech=${3:-} file queue_id
    file=$(maildir_wait "$WORK" "$rcpt" 1) || return 1
    maildir_as_sent "$file" >"$WORK/vt.got"
    same_bytes "$WORK/vt.want" "$WORK/vt.got" || return 1
    queue_id=$(sed '/^$/q' "$file" | sed -n "s/.*with $proto id \([0-9A-Za-z]*\).*/\1/p" | head -n 1)
    [[ -n $queue_id ]] || { echo "$rcpt: not received 'with $proto':"; sed '/^$/q' "$file"; return 1; }
    [[ -z $mech ]] && return 0
    grep -q "$queue_id: client=.*sasl_method=$mech, sasl_username=$TLS_USER" "$WORK/postfix/maillog" \
        || { echo "$rcpt: the log does not show AUTH $mech for $queue_id:"; grep "$queue_id" "$WORK/postfix/maillog"; return 1; }
}

velomar_tls_failed() {
    echo "$1: velomar exited with $2:"
    sed 's/^/  | /' "$WORK/velomar.out"
}

# Logged-in delivery on each road. A row: host, port, TLS mode, the
# mechanism the server's log must show, Received's protocol, settings.
check_velomar_tls_delivers() {
    need_velomar_tls || return 1
    local rows=(
        "localhost SUBMISSION_PORT starttls PLAIN ESMTPSA"
        "127.0.0.1 SUBMISSION_PORT starttls LOGIN ESMTPSA Auth=login"
        "127.0.0.1 SMTPS_PORT      smtps    PLAIN ESMTPSA"
        "localhost SMTPS_PORT      smtps    LOGIN ESMTPSA Auth=login PasswordFile= PasswordCommand=$WORK/tls-secrets/print-password"
        "127.0.0.1 PLAINAUTH_PORT  off      PLAIN ESMTPA  AuthPlaintext=yes"
    )
    local row host port_name tls mech proto settings rcpt n=0 code
    for row in "${rows[@]}"; do
        read -r host port_name tls mech proto settings <<<"$row"
        n=$(( n + 1 ))
        rcpt="vt-deliver-$n@example.test"
        tls_message "$rcpt" "$tls to $host:$port_name, AUTH $mech"
        # shellcheck disable=SC2086 # settings are zero or more words
        tls_settings "$tls" $settings >"$WORK/vt.ini"
        velomar_tls "$host" "$port_name" "$WORK/vt.ini" "$rcpt"
        code=$?
        (( code == 0 )) || { velomar_tls_failed "$row" "$code"; return 1; }
        expect_tls_delivery "$rcpt" "$proto" "$mech" || { echo "(row: $row)"; return 1; }
    done
}

# Refused before or during the login: exit 2 and the line saying why. Then
# one good message through the same port, and none of the refused recipients
# has anything by the time it arrives.
check_velomar_tls_refusals() {
    need_velomar_tls || return 1
    local rows=(
        "SUBMISSION_PORT starttls PasswordFile=$WORK/tls-secrets/wrong|Server refused AUTH: 535 5.7.8"
        "SMTPS_PORT      smtps    PasswordFile=$WORK/tls-secrets/wrong|Server refused AUTH: 535 5.7.8"
        "SMTP_PORT       starttls|Server does not offer STARTTLS: nothing sent in clear"
        "PLAINAUTH_PORT  off|Refusing to send the password over an unencrypted connection"
        "SUBMISSION_PORT starttls PasswordFile=$WORK/tls-secrets/open|may be read or written by others"
        "SMTPS_PORT      smtps    PasswordCommand=false PasswordFile=|No password: PasswordCommand failed (status 1)"
    )
    local row port_name tls settings want rcpt n=0 code refused=()
    for row in "${rows[@]}"; do
        want=${row#*|}
        read -r port_name tls settings <<<"${row%%|*}"
        n=$(( n + 1 ))
        rcpt="vt-refused-$n@example.test"
        refused+=("$rcpt")
        tls_message "$rcpt" "refused $n"
        # shellcheck disable=SC2086 # settings are zero or more words
        tls_settings "$tls" $settings >"$WORK/vt.ini"
        velomar_tls 127.0.0.1 "$port_name" "$WORK/vt.ini" "$rcpt"
        code=$?
        (( code == 2 )) || { velomar_tls_failed "$row (want 2)" "$code"; return 1; }
        grep -qF "$want" "$WORK/velomar.out" || { velomar_tls_failed "$row (want '$want')" "$code"; return 1; }
        ! grep -qF "$TLS_PASSWORD" "$WORK/velomar.out" || { echo "$row: the output shows the password"; return 1; }
    done
    tls_message vt-refusal-fence@example.test "after the refusals"
    tls_settings starttls >"$WORK/vt.ini"
    velomar_tls 127.0.0.1 SUBMISSION_PORT "$WORK/vt.ini" vt-refusal-fence@example.test \
        || { velomar_tls_failed fence $?; return 1; }
    maildir_wait "$WORK" vt-refusal-fence@example.test 1 >/dev/null || return 1
    for rcpt in "${refused[@]}"; do
        [[ -z $(maildir_files "$WORK" "$rcpt") ]] || { echo "a refused message arrived for $rcpt"; return 1; }
    done
}

# Each certificate against verification, CAFile and pins, all over TLS from
# the first byte, with EC and RSA keys. A row: host, port, want exit (0: delivered), settings,
# then after "|" the cause the refusal line must name.
check_velomar_tls_certificates() {
    need_velomar_tls || return 1
    local right=$GOOD_FINGERPRINT
    local bare=${right//:/}
    local wrong=${bare:0:63}0
    [[ $wrong != "$bare" ]] || wrong=${bare:0:63}1
    local rows=(
        "127.0.0.1 SMTPS_PORT      0"
        "localhost SMTPS_PORT      0"
        "localhost EXPIRED_PORT    2|certificate verify failed: certificate has expired"
        "localhost OTHERHOST_PORT  2|certificate verify failed: hostname mismatch"
        "127.0.0.1 OTHERHOST_PORT  2|certificate verify failed: IP address mismatch"
        "127.0.0.1 SELFSIGNED_PORT 2|certificate verify failed: self-signed certificate"
        "127.0.0.1 SMTPS_PORT      2 CAFile=|certificate verify failed: unable to get local issuer certificate"
        "127.0.0.1 SMTPS_PORT      0 CAFile= TLSFingerprint=$right"
        "localhost SMTPS_PORT      0 CAFile= TLSFingerprint=${bare,,}"
        "127.0.0.1 SMTPS_PORT      2 CAFile= TLSFingerprint=$wrong|certificate fingerprint mismatch: the server's is SHA-256 $bare"
        "127.0.0.1 SELFSIGNED_PORT 2 TLSFingerprint=$right|certificate fingerprint mismatch"
        "127.0.0.1 SELFSIGNED_PORT 0 TLSVerify=no"
        "localhost RSA_PORT        0 CAFile=$TLS_RSA_CA"
        "127.0.0.1 RSA_PSS_CHAIN_PORT 0 CAFile=$TLS_RSA_PSS_CA"
    )
    local row host port_name settings want text rcpt n=0 code
    for row in "${rows[@]}"; do
        text=""
        [[ $row == *"|"* ]] && text=${row#*|}
        read -r host port_name want settings <<<"${row%%|*}"
        n=$(( n + 1 ))
        rcpt="vt-cert-$n@example.test"
        tls_message "$rcpt" "certificate check $n"
        # shellcheck disable=SC2086 # settings are zero or more words
        tls_settings smtps $settings >"$WORK/vt.ini"
        velomar_tls "$host" "$port_name" "$WORK/vt.ini" "$rcpt"
        code=$?
        (( code == want )) || { velomar_tls_failed "$host $port_name $settings (want $want)" "$code"; return 1; }
        if (( want == 0 )); then
            expect_tls_delivery "$rcpt" "ESMTPSA" || { echo "(row: $row)"; return 1; }
        else
            grep -qF "TLS certificate of $host refused: $text" "$WORK/velomar.out" \
                || { velomar_tls_failed "$host $port_name $settings (want '$text')" "$code"; return 1; }
        fi
    done
}

# telvo, as a web server runs it, with velomar.ini asking for STARTTLS and
# AUTH: one request for three documents, three messages delivered, each
# received over TLS with a login.
check_velomar_tls_telvo() {
    start_gateway || return 1
    need_velomar_tls || return 1
    local conf=$WORK/tls-gateway-conf body text address=12125550118@fax.test file
    mkdir -p "$conf"
    cp "$WORK/conf/telvo.ini" "$conf/telvo.ini"
    tls_settings starttls "Port=$SUBMISSION_PORT" Address=velomar@gateway.it.test \
        Domain=gateway.it.test >"$conf/velomar.ini"
    printf 'Over TLS,\n..with a login\nlast line\n' >"$WORK/vt-telvo.text"
    text='Over+TLS%2C%0D%0A..with+a+login%0D%0Alast+line'
    body="FAXNUMBER=%28212%29+555-0118&DOCUMENT=it-pricelist&DOCUMENT=it-catalogue&DOCUMENT=it-faxgram&message=$text"
    printf '%s' "$body" | timeout "$RUN_TIMEOUT" env VELOMAR_CONFIG_DIR="$conf" TMPDIR="$WORK/tmp-mailer" \
        GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded \
        CONTENT_LENGTH=${#body} "$TELVO" >"$WORK/vt-telvo.out" 2>"$WORK/vt-telvo.err" \
        || { echo "telvo exited with $?:"; cat "$WORK/vt-telvo.out" "$WORK/vt-telvo.err"; return 1; }
    if ! grep -qxF "Location: $(sent_url)" <(tr -d '\r' <"$WORK/vt-telvo.out") || [[ -s $WORK/vt-telvo.err ]]; then
        echo "telvo answered:"; cat "$WORK/vt-telvo.out" "$WORK/vt-telvo.err"; return 1
    fi
    expect_gateway_messages "$address" 3 "$WORK/vt-telvo.text" || return 1
    for file in $(maildir_files "$WORK" "$address"); do
        sed '/^$/q' "$file" | grep -q "with ESMTPSA id " \
            || { echo "not received over TLS with a login:"; sed '/^$/q' "$file"; return 1; }
    done
    [[ -z $(find "$WORK/tmp-mailer" -name 'wml*') ]] || { echo "left behind in TMPDIR"; return 1; }
}

# velomar against Dovecot's submission service (BDAT, AUTH in the clear),
# which relays into the test Postfix: a message with an attachment arrives
# and Python's email reads its text and file back; every QUIT was answered
# before velomar closed (Dovecot logs an unfinished one).
check_velomar_dovecot_submission() {
    need_velomar_tls || return 1
    [[ -n ${DOVECOT_SUBMISSION_PORT:-} ]] || { echo "Dovecot's submission service is not running"; return 1; }
    local rcpt=vt-dovecot@example.test doc=$WORK/files/dovecot.bin file code
    mkdir -p "$WORK/files"
    head -c 400000 /dev/urandom >"$doc"
    printf 'Through Dovecot,\n.with a dot line\n' >"$WORK/vt-dovecot.text"
    tls_settings off AuthPlaintext=yes CAFile= >"$WORK/vt.ini"
    mkdir -p "$WORK/tls-conf"
    cp "$WORK/vt.ini" "$WORK/tls-conf/velomar.ini"
    timeout "$RUN_TIMEOUT" env VELOMAR_CONFIG_DIR="$WORK/tls-conf" TMPDIR="$WORK/tmp-mailer" \
        "$VELOMAR" -s 127.0.0.1 -p "$DOVECOT_SUBMISSION_PORT" -h -b 'via Dovecot' -a "$doc" "$rcpt" \
        <"$WORK/vt-dovecot.text" >"$WORK/velomar.out" 2>&1
    code=$?
    (( code == 0 )) || { velomar_tls_failed "Dovecot submission" "$code"; return 1; }
    file=$(maildir_wait "$WORK" "$rcpt" 1) || return 1
    python3 "$HERE/mime_check.py" "$file" --text "$WORK/vt-dovecot.text" --charset us-ascii --attachment "$doc" \
        --subject 'via Dovecot' || return 1
    ! grep -i "unfinished" "$WORK/dovecot/dovecot.log" || { echo "Dovecot logged the lines above"; return 1; }
}

# A message over the server's SIZE limit is refused at MAIL FROM, before a
# byte of it goes, with the server's reply on its own line; through the
# same port (DATA, no CHUNKING) a message within it arrives whole.
check_velomar_size_and_data() {
    need_velomar_tls || return 1
    local doc=$WORK/files/too-big.bin code
    mkdir -p "$WORK/files" "$WORK/tls-conf"
    head -c 3000000 /dev/zero >"$doc"
    tls_settings off AuthPlaintext=yes CAFile= >"$WORK/tls-conf/velomar.ini"
    timeout "$RUN_TIMEOUT" env VELOMAR_CONFIG_DIR="$WORK/tls-conf" TMPDIR="$WORK/tmp-mailer" \
        "$VELOMAR" -s 127.0.0.1 -p "$PLAINAUTH_PORT" -a "$doc" vt-too-big@example.test \
        </dev/null >"$WORK/velomar.out" 2>&1
    code=$?
    (( code == 2 )) || { velomar_tls_failed "over the size limit (want 2)" "$code"; return 1; }
    grep -qxE "Message of [0-9]+ octets is over the server's limit of [0-9]+ octets \(SIZE\); nothing was sent" \
        "$WORK/velomar.out" || { velomar_tls_failed "over the size limit (want the line before MAIL FROM)" "$code"; return 1; }
    tls_message vt-data@example.test "DATA, no CHUNKING"
    tls_settings off AuthPlaintext=yes >"$WORK/vt.ini"
    velomar_tls 127.0.0.1 PLAINAUTH_PORT "$WORK/vt.ini" vt-data@example.test \
        || { velomar_tls_failed "within the limit" $?; return 1; }
    expect_tls_delivery vt-data@example.test ESMTPA PLAIN
}
