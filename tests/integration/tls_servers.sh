# shellcheck shell=bash
# Checks of the test Postfix's TLS and AUTH services (postfix.sh start-tls)
# with curl and openssl alone, so that they hold before any mailer is pointed
# at them. Sourced by run.sh, which registers them and provides WORK,
# RUN_TIMEOUT, same_bytes and maildir.sh, and sources WORK/postfix/ports.env
# (the ports, TLS_USER, TLS_PASSWORD, TLS_CA, GOOD_FINGERPRINT).

need_tls() {
    [[ -n ${SUBMISSION_PORT:-} && -n ${TLS_CA:-} ]] \
        || { echo "the test Postfix runs without its TLS and AUTH services"; return 1; }
}

# tls_curl SCHEME PORT_NAME RCPT FILE [CURL OPTION...]: sends FILE with curl
# to one recipient; curl's exit code is returned, its messages in WORK/tls-curl.out.
tls_curl() {
    local scheme=$1 port=${!2} rcpt=$3 file=$4
    shift 4
    curl -sS --max-time "$RUN_TIMEOUT" --url "$scheme://127.0.0.1:$port/client.it.test" \
        --mail-from tls-sender@example.test --mail-rcpt "$rcpt" -T "$file" "$@" >"$WORK/tls-curl.out" 2>&1
}

# The EHLO keywords of a port, one a line, without the reply code: in the
# clear (plain), after STARTTLS (starttls) or over TLS from the start (tls).
ehlo_keywords() {
    local port=$1 mode=$2
    case $mode in
        plain)
            # shellcheck disable=SC2016 # the inner shell expands them
            timeout 10 bash -c '
                exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
                IFS= read -r line <&3
                printf "EHLO client.it.test\r\n" >&3
                while IFS= read -r line <&3; do
                    echo "$line"
                    [[ $line == "250 "* ]] && break
                done
                printf "QUIT\r\n" >&3' _ "$port" ;;
        starttls|tls)
            local starttls=()
            [[ $mode == starttls ]] && starttls=(-starttls smtp)
            printf 'EHLO client.it.test\nQUIT\n' | timeout 10 openssl s_client -quiet -ign_eof -crlf \
                "${starttls[@]}" -connect "127.0.0.1:$port" -CAfile "$TLS_CA" \
                -verify_return_error -verify_ip 127.0.0.1 2>/dev/null ;;
    esac | tr -d '\r' | awk '
        # Only the keywords after the first line of the last EHLO answer, the
        # one naming the server (myhostname in postfix.sh): with STARTTLS,
        # openssl may let a line of the answer before it through.
        /^250[- ]mail\.test$/ { n = 0; next }
        /^250[- ]/ { keyword[n++] = substr($0, 5) }
        END { for (i = 0; i < n; i++) print keyword[i] }'
}

# What each service offers in EHLO. A row: port, how EHLO is sent, then
# keywords that must be there (blanks as ":") and, with "!", keywords that
# must not.
check_tls_ehlo() {
    need_tls || return 1
    local rows=(
        "SMTP_PORT       plain    PIPELINING !STARTTLS !AUTH"
        "PLAINAUTH_PORT  plain    PIPELINING AUTH:PLAIN:LOGIN !STARTTLS !CHUNKING SIZE:2000000"
        "SUBMISSION_PORT plain    PIPELINING STARTTLS !AUTH"
        "SUBMISSION_PORT starttls PIPELINING AUTH:PLAIN:LOGIN !STARTTLS CHUNKING"
        "SMTPS_PORT      tls      PIPELINING AUTH:PLAIN:LOGIN !STARTTLS CHUNKING"
        "DOVECOT_SUBMISSION_PORT plain PIPELINING CHUNKING AUTH:PLAIN:LOGIN !STARTTLS"
    )
    local row port_name mode keywords word bad=0
    for row in "${rows[@]}"; do
        read -r port_name mode keywords <<<"$row"
        ehlo_keywords "${!port_name}" "$mode" >"$WORK/ehlo.out"
        [[ -s $WORK/ehlo.out ]] || { echo "$port_name ($mode): no EHLO answer"; return 1; }
        for word in $keywords; do
            if [[ $word == !* ]]; then
                ! grep -qE "^${word#!}( |$)" "$WORK/ehlo.out" || { echo "$port_name ($mode) offers ${word#!}"; bad=1; }
            else
                grep -qx "${word//:/ }" "$WORK/ehlo.out" || { echo "$port_name ($mode) lacks '${word//:/ }'"; bad=1; }
            fi
        done
        (( bad == 0 )) || { echo "  its EHLO keywords:"; sed 's/^/    /' "$WORK/ehlo.out"; return 1; }
    done
}

# Authenticated delivery over STARTTLS, TLS from the start and the clear, by
# both mechanisms; curl verifies the certificate against the test CA and the
# address 127.0.0.1. Postfix's Received line tells how the message came.
check_tls_delivers() {
    need_tls || return 1
    local rows=(
        # scheme port            mechanism  Received: "with ..."
        "smtp    SUBMISSION_PORT PLAIN      ESMTPSA --ssl-reqd"
        "smtps   SMTPS_PORT      LOGIN      ESMTPSA"
        "smtp    PLAINAUTH_PORT  LOGIN      ESMTPA"
    )
    local row scheme port_name mech proto extra rcpt file
    for row in "${rows[@]}"; do
        read -r scheme port_name mech proto extra <<<"$row"
        rcpt="tls-${port_name%_PORT}@example.test"
        rcpt=${rcpt,,}
        printf 'From: tls-sender@example.test\r\nTo: %s\r\nSubject: %s with AUTH %s\r\n\r\nhello over %s\r\n.dot line\r\n' \
            "$rcpt" "$port_name" "$mech" "$scheme" >"$WORK/tls.eml"
        # shellcheck disable=SC2086 # extra is zero or one option
        tls_curl "$scheme" "$port_name" "$rcpt" "$WORK/tls.eml" --cacert "$TLS_CA" \
            --user "$TLS_USER:$TLS_PASSWORD" --login-options "AUTH=$mech" $extra \
            || { echo "$port_name, AUTH $mech: curl failed:"; cat "$WORK/tls-curl.out"; return 1; }
        file=$(maildir_wait "$WORK" "$rcpt" 1) || return 1
        tr -d '\r' <"$WORK/tls.eml" >"$WORK/tls.want"
        maildir_as_sent "$file" >"$WORK/tls.got"
        same_bytes "$WORK/tls.want" "$WORK/tls.got" || return 1
        sed '/^$/q' "$file" | grep -q "with $proto id " \
            || { echo "$port_name: not received 'with $proto':"; sed '/^$/q' "$file"; return 1; }
    done
}

# Refusals: a wrong password (curl: login denied, 67), no AUTH where it is
# required and MAIL before STARTTLS (curl: refused command, 55). Then one
# good message through the same port, and none of the refused recipients has
# anything by the time it arrives.
check_tls_refusals() {
    need_tls || return 1
    local rows=(
        # scheme port            curl exit  credentials  options
        "smtp     SUBMISSION_PORT 67  wrong  --ssl-reqd"
        "smtps    SMTPS_PORT      67  wrong"
        "smtp     PLAINAUTH_PORT  67  wrong"
        "smtp     SUBMISSION_PORT 55  none   --ssl-reqd"
        "smtps    SMTPS_PORT      55  none"
        "smtp     PLAINAUTH_PORT  55  none"
        "smtp     SUBMISSION_PORT 55  none"
    )
    local row scheme port_name want user extra code rcpt n=0 refused=()
    printf 'Subject: must not arrive\r\n\r\nrefused\r\n' >"$WORK/refused.eml"
    for row in "${rows[@]}"; do
        read -r scheme port_name want user extra <<<"$row"
        n=$(( n + 1 ))
        rcpt="refused-$n@example.test"
        refused+=("$rcpt")
        local auth=()
        [[ $user == wrong ]] && auth=(--user "$TLS_USER:not-$TLS_PASSWORD")
        # shellcheck disable=SC2086 # extra is zero or one option
        tls_curl "$scheme" "$port_name" "$rcpt" "$WORK/refused.eml" --cacert "$TLS_CA" "${auth[@]}" $extra
        code=$?
        (( code == want )) || { echo "$port_name, credentials $user${extra:+ $extra}: curl exit $code, want $want:"; cat "$WORK/tls-curl.out"; return 1; }
    done
    printf 'Subject: after the refusals\r\n\r\nfine\r\n' >"$WORK/fence.eml"
    tls_curl smtp SUBMISSION_PORT tls-fence@example.test "$WORK/fence.eml" --ssl-reqd --cacert "$TLS_CA" \
        --user "$TLS_USER:$TLS_PASSWORD" || { cat "$WORK/tls-curl.out"; return 1; }
    maildir_wait "$WORK" tls-fence@example.test 1 >/dev/null || return 1
    for rcpt in "${refused[@]}"; do
        [[ -z $(maildir_files "$WORK" "$rcpt") ]] || { echo "a refused message arrived for $rcpt"; return 1; }
    done
}

# The certificate each TLS service presents and what openssl makes of it
# against the test CA. A row: port, STARTTLS or not, the certificate file it
# must be (by SHA-256 fingerprint), the name checked, the verify result
# (0 ok, 10 expired, 18 self-signed, 64 IP address mismatch).
check_tls_certificates() {
    need_tls || return 1
    local rows=(
        "SUBMISSION_PORT starttls good       -verify_ip       127.0.0.1     0"
        "SMTPS_PORT      tls      good       -verify_ip       127.0.0.1     0"
        "EXPIRED_PORT    tls      expired    -verify_ip       127.0.0.1     10"
        "OTHERHOST_PORT  tls      otherhost  -verify_ip       127.0.0.1     64"
        "OTHERHOST_PORT  tls      otherhost  -verify_hostname other.example 0"
        "SELFSIGNED_PORT tls      selfsigned -verify_ip       127.0.0.1     18"
    )
    local row port_name mode cert name_option name want code fingerprint starttls
    [[ $(openssl x509 -in "$WORK/certs/good.pem" -noout -fingerprint -sha256) == *"=$GOOD_FINGERPRINT" ]] \
        || { echo "GOOD_FINGERPRINT $GOOD_FINGERPRINT is not good.pem's"; return 1; }
    for row in "${rows[@]}"; do
        read -r port_name mode cert name_option name want <<<"$row"
        starttls=()
        [[ $mode == starttls ]] && starttls=(-starttls smtp)
        timeout 10 openssl s_client "${starttls[@]}" -connect "127.0.0.1:${!port_name}" \
            -CAfile "$TLS_CA" "$name_option" "$name" </dev/null >"$WORK/s_client.out" 2>&1
        code=$(grep -m1 -o 'Verify return code: [0-9]*' "$WORK/s_client.out" | grep -o '[0-9]*$')
        [[ $code == "$want" ]] \
            || { echo "$port_name ($name_option $name): verify result '$code', want $want:"
                 grep -E '^(depth=|verify error|subject=|issuer=|Verify return code)' "$WORK/s_client.out" \
                     || tail -n 5 "$WORK/s_client.out"
                 return 1; }
        fingerprint=$(openssl x509 -noout -fingerprint -sha256 <"$WORK/s_client.out" 2>/dev/null)
        [[ -n $fingerprint && $fingerprint == "$(openssl x509 -in "$WORK/certs/$cert.pem" -noout -fingerprint -sha256)" ]] \
            || { echo "$port_name presents another certificate than $cert.pem"; return 1; }
    done
}
