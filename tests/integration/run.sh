#!/usr/bin/env bash
# End-to-end checks against real servers on loopback: a strict private Postfix
# with TLS and AUTH services and the Dovecot that checks its passwords
# (postfix.sh start-tls) with Dovecot's submission service, an Exim relaying
# into it (exim.sh), lighttpd, Apache 2 and nginx with fcgiwrap running
# the gateway as CGI (lighttpd.sh, apache.sh, nginx.sh), Debian's Chromium
# driven by playwright-core (browser.mjs), and an outage of the fax service's
# mail server behind a relaying Postfix (outage.sh).
#
#   run.sh                   checks the test Postfix alone (curl, openssl)
#   run.sh VELOMAR TELVO     also every mailer and gateway check
#
# TEST_CHILD names the built test child (tests/helpers), the recording
# mailer of the environment checks; by default the one in the build tree
# beside VELOMAR.
#
# The browser check submits examples/fax-form.html (FAX_FORM overrides it),
# each document typed as examples/telvo.ini (SAMPLE_TELVO_INI) types it.
# Prints PASS/FAIL per check and ends with "N passed, M failed"; exits 1 when
# any check failed, 2 (after one line naming them) when programs it needs
# are not installed. Everything it starts is stopped on every exit path. Must
# run as root (Postfix and lighttpd drop to their own users).
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
# shellcheck source=maildir.sh
source "$HERE/maildir.sh"
# shellcheck source=ports.sh
source "$HERE/ports.sh"
# shellcheck source=tls_servers.sh
source "$HERE/tls_servers.sh"
# shellcheck source=velomar_tls_checks.sh
source "$HERE/velomar_tls_checks.sh"

VELOMAR=${1:-}
TELVO=${2:-}
if [[ -z ${TEST_CHILD:-} && -n $VELOMAR ]]; then
    TEST_CHILD=$(cd "$(dirname "$VELOMAR")/.." 2>/dev/null && pwd)/tests/test_child
fi
FORM=${FAX_FORM:-$ROOT/examples/fax-form.html}
SAMPLE_TELVO_INI=${SAMPLE_TELVO_INI:-$ROOT/examples/telvo.ini}
RUN_TIMEOUT=20          # seconds for any one program run
PASSED=0 FAILED=0
WORK="" SMTP_PORT="" HTTP_PORT="" GATEWAY_READY=""
# Set from WORK/postfix/ports.env once the test Postfix runs (postfix.sh); the
# checks in tls_servers.sh read the ports by name.
# shellcheck disable=SC2034
SUBMISSION_PORT="" SMTPS_PORT="" PLAINAUTH_PORT="" EXPIRED_PORT="" OTHERHOST_PORT="" SELFSIGNED_PORT="" DOVECOT_SUBMISSION_PORT=""
RSA_PORT="" RSA_PSS_CHAIN_PORT=""
TLS_USER="" TLS_PASSWORD="" TLS_CA="" TLS_RSA_CA="" TLS_RSA_PSS_CA="" GOOD_FINGERPRINT=""

# ---------------------------------------------------------------- framework

cleanup() {
    if [[ -n $WORK ]]; then
        "$HERE/lighttpd.sh" stop "$WORK" >/dev/null 2>&1 || true
        "$HERE/apache.sh" stop "$WORK" >/dev/null 2>&1 || true
        "$HERE/nginx.sh" stop "$WORK" >/dev/null 2>&1 || true
        "$HERE/exim.sh" stop "$WORK" >/dev/null 2>&1 || true
        "$HERE/postfix.sh" stop "$WORK" >/dev/null 2>&1 || true
        if (( FAILED == 0 )) && [[ -z ${KEEP_WORK:-} ]]; then
            rm -rf "$WORK"
        else
            echo "work files (logs, mail, settings) kept in $WORK"
        fi
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=checks.sh
source "$HERE/checks.sh"

need_smtp() { [[ -n $SMTP_PORT ]] || { echo "the test Postfix is not running"; return 1; }; }
need_velomar() {
    need_smtp || return 1
    [[ -n $VELOMAR && -x $VELOMAR ]] || { echo "velomar not built: '$VELOMAR'"; return 1; }
}

# Runs velomar against the test Postfix with an empty settings directory
# (CONF_DIR names another). Output goes to $WORK/velomar.out; the exit code
# is velomar's.
velomar_run() {
    timeout "$RUN_TIMEOUT" env VELOMAR_CONFIG_DIR="${CONF_DIR:-$WORK/empty-conf}" TMPDIR="$WORK/tmp-mailer" \
        "$VELOMAR" -s 127.0.0.1 -p "$SMTP_PORT" -d it.test "$@" >"$WORK/velomar.out" 2>&1
}
velomar_ok() {
    velomar_run "$@"
    local code=$?
    (( code == 0 )) && return 0
    echo "velomar $* exited with $code:"; sed 's/^/  | /' "$WORK/velomar.out"
    return 1
}

# A delivered message as sent, with the values that differ from run to run
# put in words once their form is right: "Date: DATE" and
# "Message-ID: <ID@domain>".
as_sent_stable() {
    maildir_as_sent "$1" | sed -E \
        -e 's/^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}$/Date: DATE/' \
        -e 's/^Message-ID: <[0-9]+\.[0-9]+\.[0-9a-f]{16}@/Message-ID: <ID@/'
}

# ------------------------------------------------------------ the test Postfix

check_postfix_delivers() {
    need_smtp || return 1
    printf 'From: curl@example.test\r\nTo: curl-rcpt@example.test\r\nSubject: curl\r\n\r\nhello\r\n' >"$WORK/curl.eml"
    curl -sS --max-time "$RUN_TIMEOUT" --url "smtp://127.0.0.1:$SMTP_PORT" --mail-from curl@example.test \
        --mail-rcpt curl-rcpt@example.test -T "$WORK/curl.eml" || return 1
    local file
    file=$(maildir_wait "$WORK" curl-rcpt@example.test 1) || return 1
    tr -d '\r' <"$WORK/curl.eml" >"$WORK/curl.want"
    maildir_as_sent "$file" >"$WORK/curl.got"
    same_bytes "$WORK/curl.want" "$WORK/curl.got"
}

check_postfix_is_strict() {
    need_smtp || return 1
    # A bare LF inside the data, properly ended: a strict server refuses it.
    printf 'Subject: bare LF\nbody\r\n' >"$WORK/bare.eml"
    if curl -sS --max-time "$RUN_TIMEOUT" --url "smtp://127.0.0.1:$SMTP_PORT" --mail-from curl@example.test \
        --mail-rcpt bare-rcpt@example.test -T "$WORK/bare.eml" >"$WORK/bare.out" 2>&1; then
        echo "a message with a bare LF was accepted"; return 1
    fi
    grep -q 'bare <LF> received' "$WORK/postfix/maillog" \
        || { echo "refused, but not for the bare LF:"; cat "$WORK/bare.out"; return 1; }
}

# ------------------------------------------------------------------ mailer

# Pass-through mode: the input's own header, dot lines, long lines, CRLF and
# LF line ends; the "." line ends the input.
check_mailer_pass_through() {
    need_velomar || return 1
    local long_dot long
    long_dot=.$(head -c 9999 /dev/zero | tr '\0' d)
    long=$(head -c 5000 /dev/zero | tr '\0' L)
    {
        printf 'From: Pass Through <pt-sender@example.test>\r\n'
        printf 'To: pt-rcpt@example.test\r\n'
        printf 'Subject: dot lines and long lines\n'
        printf 'X-Check: pass-through\r\n'
        printf 'Date: Mon, 1 Jan 2024 00:00:00 +0000\nMessage-ID: <pt.1@example.test>\n'
        printf '\r\n'
        printf 'first body line\n'
        printf '..\r\n'
        printf '.hidden\n'
        printf '...three dots\r\n'
        printf '. dot and blank\n'
        printf '%s\n' "$long_dot"
        printf '%s\r\n' "$long"
        printf '\n'
        printf 'last line before the end line\r\n'
        printf '.\n'
        printf 'after the end line: never sent\n'
    } >"$WORK/pt.in"
    sed -n '/^\.\r\{0,1\}$/q;p' "$WORK/pt.in" | tr -d '\r' >"$WORK/pt.want"
    velomar_ok -u pt-sender@example.test pt-rcpt@example.test <"$WORK/pt.in" || return 1
    local file
    file=$(maildir_wait "$WORK" pt-rcpt@example.test 1) || return 1
    maildir_as_sent "$file" >"$WORK/pt.got"
    same_bytes "$WORK/pt.want" "$WORK/pt.got"
}

# -h mode: the generated header (sender, date, id, recipients, subject,
# priority), two command-line recipients, a body whose last line has no line
# end.
check_mailer_generated_header() {
    need_velomar || return 1
    printf 'Hello from -h\r\n..\r\n.hidden\n\nlast line without line end' >"$WORK/h.in"
    {
        printf 'From: H Sender <h-sender@example.test>\n'
        printf 'Date: DATE\nMessage-ID: <ID@it.test>\n'
        printf 'To: h-rcpt1@example.test, h-rcpt2@example.test\n'
        printf 'Subject: generated header\n'
        printf 'X-Priority: 2\n'
        printf '\n'
        tr -d '\r' <"$WORK/h.in"
        printf '\n'
    } >"$WORK/h.want"
    velomar_ok -f "H Sender" -u h-sender@example.test -h -b "generated header" -r 2 \
        h-rcpt1@example.test h-rcpt2@example.test <"$WORK/h.in" || return 1
    local rcpt file
    for rcpt in h-rcpt1@example.test h-rcpt2@example.test; do
        file=$(maildir_wait "$WORK" "$rcpt" 1) || return 1
        as_sent_stable "$file" >"$WORK/h.got"
        same_bytes "$WORK/h.want" "$WORK/h.got" || return 1
    done
}

# A producer that writes one line a second for 8 s, against the test Postfix
# with smtpd_timeout=5s for the while: velomar reads the whole message
# before it connects, so the server never waits on it and the message
# arrives whole, with -h (HELO) and with -a (EHLO, SIZE).
check_mailer_slow_producer() {
    need_velomar || return 1
    local etc=$WORK/postfix/etc old rc=0 mode file
    old=$(postconf -c "$etc" -h smtpd_timeout) || return 1
    postconf -c "$etc" -e smtpd_timeout=5s && postfix -c "$etc" reload >/dev/null 2>&1 || return 1
    printf 'see the attachment\n' >"$WORK/slow.att"
    for mode in h a; do
        local args=(-h -b "slow $mode") rcpt=slow-$mode@example.test
        [[ $mode == a ]] && args+=(-a "$WORK/slow.att")
        (for i in 1 2 3 4 5 6 7 8; do echo "slow line $i"; sleep 1; done) | velomar_ok "${args[@]}" "$rcpt" || { rc=1; break; }
        file=$(maildir_wait "$WORK" "$rcpt" 1) || { rc=1; break; }
        for i in 1 2 3 4 5 6 7 8; do
            grep -q "^slow line $i\r\?\$" "$file" || { echo "  -$mode: line $i missing"; rc=1; }
        done
    done
    postconf -c "$etc" -e "smtpd_timeout=$old" && postfix -c "$etc" reload >/dev/null 2>&1 || rc=1
    return "$rc"
}

# -t: recipients from To, a folded Cc and Bcc; the sender from From; every
# recipient gets the header as written minus its Bcc line, with the Date and
# Message-ID it lacked at its end.
check_mailer_header_capture() {
    need_velomar || return 1
    {
        printf 'From: "Sender, T" <t-sender@example.test>\n'
        printf 'To: "Doe, Jane" <t-to@example.test>\n'
        printf 'Cc: t-cc1@example.test,\n'
        printf '\tCc Two <t-cc2@example.test>\n'
        printf 'Bcc: t-bcc@example.test\n'
        printf 'Subject: header capture\n'
        printf '\n'
        printf 'body line\n..\n'
    } >"$WORK/t.in"
    grep -v '^Bcc:' "$WORK/t.in" | sed '/^$/{s/^/Date: DATE\nMessage-ID: <ID@it.test>\n/;:rest;n;b rest}' \
        >"$WORK/t.want"
    velomar_ok -t <"$WORK/t.in" || return 1
    local rcpt file
    for rcpt in t-to@example.test t-cc1@example.test t-cc2@example.test t-bcc@example.test; do
        file=$(maildir_wait "$WORK" "$rcpt" 1) || return 1
        as_sent_stable "$file" >"$WORK/t.got"
        same_bytes "$WORK/t.want" "$WORK/t.got" || { echo "(for $rcpt)"; return 1; }
        [[ $(maildir_header "$file" Return-Path) == "<t-sender@example.test>" ]] \
            || { echo "$rcpt: Return-Path is '$(maildir_header "$file" Return-Path)', want <t-sender@example.test>"; return 1; }
    done
}

# -a: a random binary file survives base64 and the mail server intact.
check_mailer_attachment() {
    need_velomar || return 1
    mkdir -p "$WORK/files"
    head -c 307200 /dev/urandom >"$WORK/files/random.bin"
    printf 'See the attached file.\n' >"$WORK/a.in"
    velomar_ok -u a-sender@example.test -h -b attachment -a "$WORK/files/random.bin" \
        a-rcpt@example.test <"$WORK/a.in" || return 1
    local file want got
    file=$(maildir_wait "$WORK" a-rcpt@example.test 1) || return 1
    grep -q '^Content-Type: application/octet-stream; name="random.bin"' "$file" \
        || { echo "no attachment part named random.bin in $file"; return 1; }
    grep -qx 'See the attached file.' "$file" || { echo "text part missing in $file"; return 1; }
    want=$(sha256sum <"$WORK/files/random.bin" | cut -d' ' -f1)
    got=$(maildir_base64_part "$file" | sha256sum | cut -d' ' -f1)
    [[ $got == "$want" ]] || { echo "decoded attachment sha256 $got, want $want"; return 1; }
}

# Python's email package reads attachment messages back to the text and
# the file given: a body holding the old boundary's lines, with subject and
# sender name outside ASCII; a -t message with its own MIME fields, in UTF-8;
# a Charset setting with and without attachment. The file's length is 53
# modulo 54, whose last base64 line once ended short, and its name holds
# brackets.
check_mailer_mime_read_back() {
    need_velomar || return 1
    command -v python3 >/dev/null || { echo "python3 missing: run tests/install-deps.sh"; return 1; }
    local doc="$WORK/files/report [53].bin" file
    mkdir -p "$WORK/files" "$WORK/conf-utf8"
    head -c $(( 54 * 100 + 53 )) /dev/urandom >"$doc"

    printf 'First line.\n--divider\nmiddle\n--divider--\nLast line.\n' >"$WORK/m1.text"
    velomar_ok -h -u m1-sender@example.test -f 'Jörg Müller' -b 'Grüße aus Köln, 東京' -a "$doc" \
        m1-rcpt@example.test <"$WORK/m1.text" || return 1
    file=$(maildir_wait "$WORK" m1-rcpt@example.test 1) || return 1
    python3 "$HERE/mime_check.py" "$file" --text "$WORK/m1.text" --charset us-ascii --attachment "$doc" \
        --subject 'Grüße aus Köln, 東京' --from-name 'Jörg Müller' || return 1

    printf 'Grüße aus Köln.\n--divider\n' >"$WORK/m2.text"
    {
        printf 'MIME-Version: 1.0\nTo: m2-rcpt@example.test\nFrom: m2-sender@example.test\n'
        printf 'Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\nSubject: own MIME\n\n'
        cat "$WORK/m2.text"
    } >"$WORK/m2.in"
    velomar_ok -t -a "$doc" <"$WORK/m2.in" || return 1
    file=$(maildir_wait "$WORK" m2-rcpt@example.test 1) || return 1
    python3 "$HERE/mime_check.py" "$file" --text "$WORK/m2.text" --charset utf-8 --attachment "$doc" || return 1

    printf '[SMTP]\nCharset=utf-8\n' >"$WORK/conf-utf8/velomar.ini"
    CONF_DIR=$WORK/conf-utf8 velomar_ok -h -a "$doc" m3-rcpt@example.test <"$WORK/m2.text" || return 1
    file=$(maildir_wait "$WORK" m3-rcpt@example.test 1) || return 1
    python3 "$HERE/mime_check.py" "$file" --text "$WORK/m2.text" --charset utf-8 --attachment "$doc" || return 1
    CONF_DIR=$WORK/conf-utf8 velomar_ok -h m4-rcpt@example.test <"$WORK/m2.text" || return 1
    file=$(maildir_wait "$WORK" m4-rcpt@example.test 1) || return 1
    python3 "$HERE/mime_check.py" "$file" --text "$WORK/m2.text" --charset utf-8
}

# Text velomar labels itself without a Charset setting: -h with UTF-8,
# windows-1252 and a line over 998 octets, and the text part of -a, each
# read back by Python's email package as typed; a 7-bit -h text arrives
# unchanged and unlabelled.
check_mailer_labels_own_text() {
    need_velomar || return 1
    command -v python3 >/dev/null || { echo "python3 missing: run tests/install-deps.sh"; return 1; }
    local doc="$WORK/files/label.bin" file n=0 charset text
    mkdir -p "$WORK/files"
    head -c 100 /dev/urandom >"$doc"
    printf 'Größe: 3 GB ✓\n' >"$WORK/label-utf8.text"
    printf 'Gr\xf6\xdfe: 3 GB\n' >"$WORK/label-1252.text"
    { head -c 1200 /dev/zero | tr '\0' 'x'; printf '\n'; } >"$WORK/label-long.text"
    for text in utf8:utf-8 1252:windows-1252 long:us-ascii; do
        charset=${text#*:} text=$WORK/label-${text%%:*}.text n=$(( n + 1 ))
        velomar_ok -h "label$n@example.test" <"$text" || return 1
        file=$(maildir_wait "$WORK" "label$n@example.test" 1) || return 1
        python3 "$HERE/mime_check.py" "$file" --text "$text" --charset "$charset" \
            --content "$(iconv -f "$charset" -t utf-8 <"$text")"$'\n' || { echo "(-h, $charset)"; return 1; }
        velomar_ok -h -a "$doc" "label-a$n@example.test" <"$text" || return 1
        file=$(maildir_wait "$WORK" "label-a$n@example.test" 1) || return 1
        python3 "$HERE/mime_check.py" "$file" --text "$text" --charset "$charset" --attachment "$doc" \
            || { echo "(-a, $charset)"; return 1; }
    done
    printf 'plain 7-bit\n' | velomar_ok -h label-plain@example.test || return 1
    file=$(maildir_wait "$WORK" label-plain@example.test 1) || return 1
    ! grep -qi '^MIME-Version' "$file" || { echo "7-bit -h text got MIME lines"; return 1; }
    grep -qx 'plain 7-bit' "$file" || { echo "7-bit -h text changed"; return 1; }
}

# Sender names with specials, quotes and letters beyond ASCII, and file
# names beyond ASCII, with quotes, backslashes, over one line long, and
# written like encoded words (which a reader must not decode): what
# Python's email package shows is what was meant (one sender address, the
# name, the file's name in both fields, type and bytes), and ripmime saves
# the file under its name (ripmime cuts a name at a backslash, as at a path
# separator, and decodes encoded words even out of an RFC 2231 value, so
# those two rows are left to Python).
check_mailer_names_read_back() {
    need_velomar || return 1
    command -v python3 >/dev/null || { echo "python3 missing: run tests/install-deps.sh"; return 1; }
    command -v ripmime >/dev/null || { echo "ripmime missing: run tests/install-deps.sh"; return 1; }
    local long='Prüfbericht über die Übertragung der Faxnachrichten im Dezember, Teil eins von zwei'
    local -a senders=('Joe, Bob <ceo@bank.example>,' 'Joe "J" User' 'back\slash (and) J. Smith' 'Jörg Müller'
        'Eve Example')
    local -a names=("$long.pdf" 'a "quoted" name.docx' 'back\slash.txt' 'plain name.tif'
        '=?UTF-8?Q?=2E=2E=2F=2E=2E=2Fevil.txt?=')
    local -a types=(application/pdf application/vnd.openxmlformats-officedocument.wordprocessingml.document
        text/plain image/tiff application/octet-stream)
    local i dir file rcpt
    for i in "${!names[@]}"; do
        dir=$WORK/names/$i
        mkdir -p "$dir/out"
        head -c 700 /dev/urandom >"$dir/${names[$i]}"
        rcpt=names-$i@example.test
        printf 'See the file.\n' | velomar_ok -h -u names-sender@example.test -f "${senders[$i]}" \
            -a "$dir/${names[$i]}" "$rcpt" || return 1
        file=$(maildir_wait "$WORK" "$rcpt" 1) || return 1
        python3 "$HERE/mime_check.py" "$file" --attachment "$dir/${names[$i]}" --from-name "${senders[$i]}" \
            --from-address names-sender@example.test --attachment-type "${types[$i]}" \
            || { echo "(row $i)"; return 1; }
        [[ ${names[$i]} == *\\* || ${names[$i]} == *=\?* ]] && continue
        ripmime -i "$file" -d "$dir/out" --no-nameless >/dev/null 2>&1 || { echo "ripmime failed on row $i"; return 1; }
        cmp -s "$dir/${names[$i]}" "$dir/out/${names[$i]}" \
            || { echo "ripmime row $i saved: $(ls "$dir/out" | tr '\n' '|')"; return 1; }
    done
}

# Exim as the server (BDAT, a multi-line reply to the last chunk), relaying
# into the test Postfix: an attachment message with a UTF-8 text arrives and
# Python's email reads it back.
check_mailer_through_exim() {
    need_velomar || return 1
    local port doc=$WORK/files/exim.bin file code
    port=$("$HERE/exim.sh" start "$WORK" "$SMTP_PORT" 2>"$WORK/exim-start.err") \
        || { echo "Exim did not start:"; cat "$WORK/exim-start.err"; return 1; }
    mkdir -p "$WORK/files" "$WORK/conf-exim"
    head -c 300000 /dev/urandom >"$doc"
    printf 'Grüße über Exim,\n.a dot line\n' >"$WORK/exim.text"
    printf '[SMTP]\nCharset=utf-8\nAddress=exim-sender@example.test\nTimeout=10\n' >"$WORK/conf-exim/velomar.ini"
    timeout "$RUN_TIMEOUT" env VELOMAR_CONFIG_DIR="$WORK/conf-exim" TMPDIR="$WORK/tmp-mailer" \
        "$VELOMAR" -s 127.0.0.1 -p "$port" -h -b 'via Exim' -a "$doc" exim-rcpt@example.test \
        <"$WORK/exim.text" >"$WORK/exim-velomar.out" 2>&1
    code=$?
    "$HERE/exim.sh" stop "$WORK"
    (( code == 0 )) || { echo "velomar exited with $code:"; cat "$WORK/exim-velomar.out"; return 1; }
    file=$(maildir_wait "$WORK" exim-rcpt@example.test 1) || return 1
    sed '/^$/q' "$file" | grep -q "by exim.test with esmtp" \
        || { echo "not received through Exim:"; sed '/^$/q' "$file"; return 1; }
    python3 "$HERE/mime_check.py" "$file" --text "$WORK/exim.text" --charset utf-8 --attachment "$doc" \
        --subject 'via Exim'
}

# The rules SpamAssassin hits for one message with its local tests, one a
# line ("none" for none). Its learning and preferences stay in $WORK.
spam_rules() {
    mkdir -p "$WORK/spamassassin-home"
    HOME=$WORK/spamassassin-home spamassassin -L -t <"$1" 2>/dev/null | awk '
        /^X-Spam-Status:/ { on = 1; status = $0; next }
        on && /^[ \t]/ { status = status " " $0; next }
        on { exit }
        END {
            gsub(/,[ \t]+/, ",", status)
            if (match(status, /tests=[^ \t]*/)) print substr(status, RSTART + 6, RLENGTH - 6)
        }' | tr ',' '\n'
}

# What velomar writes itself never counts against a message: a -h message,
# a gateway-style -t message, an attachment message (a PDF, by its type)
# and a pass-through message without Date and Message-ID score no missing
# Date, Message-ID or To. The rules hit are shown when the check fails.
check_mailer_header_scores_nothing() {
    need_velomar || return 1
    command -v spamassassin >/dev/null || { echo "spamassassin missing: run tests/install-deps.sh"; return 1; }
    mkdir -p "$WORK/files"
    { printf '%%PDF-1.4\n'; head -c 3000 /dev/urandom; } >"$WORK/files/sa.pdf"
    printf 'Hello there.\n' | velomar_ok -h -u sa-sender@example.test -f 'SA Sender' -b 'score' \
        sa-h@example.test || return 1
    printf 'To: sa-t@example.test\nFrom: webfax@example.test\nSubject: FAXBACK x\n\nThis is simply a FAXBACK request.\n.\n' \
        | velomar_ok -t || return 1
    printf 'See the attached file.\n' | velomar_ok -h -u sa-sender@example.test -b 'attachment' \
        -a "$WORK/files/sa.pdf" sa-a@example.test || return 1
    printf 'From: SA Sender <sa-sender@example.test>\nTo: sa-p@example.test\nSubject: pass-through\n\nHello.\n' \
        | velomar_ok -u sa-sender@example.test sa-p@example.test || return 1
    local rcpt file rules bad=0
    for rcpt in sa-h@example.test sa-t@example.test sa-a@example.test sa-p@example.test; do
        file=$(maildir_wait "$WORK" "$rcpt" 1) || return 1
        rules=$(spam_rules "$file")
        [[ -n $rules ]] || { echo "$rcpt: no X-Spam-Status from spamassassin"; return 1; }
        echo "$rcpt: $(tr '\n' ' ' <<<"$rules")"
        if grep -qxE 'MISSING_DATE|MISSING_MID|MISSING_HEADERS' <<<"$rules"; then bad=1; fi
    done
    (( bad == 0 ))
}

# The temporary recipient list goes on every path: after the -t run above,
# after one whose server is closed, and after one without recipients.
check_mailer_leaves_no_temp_file() {
    need_velomar || return 1
    local closed_port code
    closed_port=$(free_tcp_port)
    printf 'To: nobody@example.test\n\nbody\n' >"$WORK/closed.in"
    timeout "$RUN_TIMEOUT" env VELOMAR_CONFIG_DIR="$WORK/empty-conf" TMPDIR="$WORK/tmp-mailer" \
        "$VELOMAR" -s 127.0.0.1 -p "$closed_port" -t <"$WORK/closed.in" >"$WORK/velomar.out" 2>&1
    code=$?
    (( code == 3 )) || { echo "-t to a closed port exited with $code, want 3"; cat "$WORK/velomar.out"; return 1; }
    printf 'Subject: nobody to send to\n\nbody\n' >"$WORK/norcpt.in"
    velomar_run -t <"$WORK/norcpt.in"
    code=$?
    (( code == 2 )) || { echo "-t without recipients exited with $code, want 2"; cat "$WORK/velomar.out"; return 1; }
    local left
    left=$(find "$WORK/tmp-mailer" -name 'wml*')
    [[ -z $left ]] || { echo "left behind in TMPDIR:"; echo "$left"; return 1; }
}


# ----------------------------------------------------------------- gateway

FAX_DOC=""          # the FAXDOC file, readable by www-data
FAXBACK_FILE=catalogue-2024
# What the mailer adds to the gateway's header, as as_sent_stable shows it.
GATEWAY_STAMP=$'Date: DATE\nMessage-ID: <ID@gateway.it.test>'

# Reads KEY of [SECTION] from an INI file the way the programs do: names
# without regard to letter case, blanks trimmed, one pair of quotes dropped,
# the first occurrence wins.
ini_value() {
    awk -v want_section="${2^^}" -v want_key="${3^^}" '
        function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
        /^[ \t]*[;#]/ { next }
        /^[ \t]*\[/ { s = $0; sub(/^[ \t]*\[/, "", s); sub(/\].*$/, "", s); section = toupper(trim(s)); next }
        section == want_section && index($0, "=") {
            key = toupper(trim(substr($0, 1, index($0, "=") - 1)))
            if (key != want_key) next
            value = trim(substr($0, index($0, "=") + 1))
            if (value ~ /^".*"$/) value = substr(value, 2, length(value) - 2)
            print value; exit
        }
    ' "$1"
}

# The DOCUMENT check box values of the sample form, in page order, and the
# name of its text area.
form_documents() {
    grep -o '<input[^>]*>' "$FORM" | grep -i 'name="DOCUMENT"' \
        | sed -n 's/.*value="\([^"]*\)".*/\1/p'
}
form_textarea_name() {
    grep -o '<textarea[^>]*>' "$FORM" | sed -n 's/.*name="\([^"]*\)".*/\1/p' | head -n 1
}

# Starts lighttpd with the gateway and writes the test settings, once.
start_gateway() {
    [[ -n $GATEWAY_READY ]] && return 0
    need_velomar || return 1
    [[ -n $TELVO && -x $TELVO ]] || { echo "telvo not built: '$TELVO'"; return 1; }
    mkdir -p "$WORK/bin" "$WORK/conf" "$WORK/docs"
    chmod 755 "$WORK/bin" "$WORK/conf" "$WORK/docs"
    install -m 0755 "$VELOMAR" "$WORK/bin/velomar"
    FAX_DOC="$WORK/docs/price list.pdf"
    { printf '%%PDF-1.4\n'; head -c 20000 /dev/urandom; printf '\n%%%%EOF\n'; } >"$FAX_DOC"
    chmod 644 "$FAX_DOC"
    local form=$FORM
    [[ -f $form ]] || form=""
    HTTP_PORT=$("$HERE/lighttpd.sh" start "$WORK" "$TELVO" "$form" "$WORK/conf") || return 1
    write_gateway_settings || return 1
    GATEWAY_READY=1
}

write_gateway_settings() {
    cat >"$WORK/conf/velomar.ini" <<EOF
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
SentURL=http://127.0.0.1:$HTTP_PORT/sent.html
FAXDOMAIN=fax.test
MAILER=$WORK/bin/velomar
[it-pricelist]
TYPE=FAXDOC
FILE=$FAX_DOC
[it-catalogue]
TYPE=FAXBACK
FILE=$FAXBACK_FILE
[it-faxgram]
TYPE=FAXGRAM
FILE=message
EOF
        # The sample form's documents, typed as the sample settings type them.
        local name type
        while IFS= read -r name; do
            type=$(ini_value "$SAMPLE_TELVO_INI" "$name" TYPE 2>/dev/null)
            printf '[%s]\nTYPE=%s\n' "$name" "$type"
            case ${type^^} in
                FAXDOC)  printf 'FILE=%s\n' "$FAX_DOC" ;;
                FAXBACK) printf 'FILE=%s\n' "$FAXBACK_FILE" ;;
                FAXGRAM) printf 'FILE=%s\n' "$(form_textarea_name)" ;;
            esac
        done < <([[ -f $FORM ]] && form_documents)
    } >"$WORK/conf/telvo.ini"
    chmod 644 "$WORK/conf/velomar.ini" "$WORK/conf/telvo.ini"
}

sent_url() { echo "http://127.0.0.1:$HTTP_PORT/sent.html"; }

# expect_gateway_message FILE TYPE ADDRESS [FAXGRAM_BODY_FILE]: one delivered
# message is the one the gateway composes for a document of that type.
expect_gateway_message() {
    local file=$1 type=$2 address=$3 body=${4:-} want
    case $type in
        FAXBACK)
            printf 'To: %s\nFrom: webfax@example.test\nSubject: FAXBACK %s\n%s\n\nThis is simply a FAXBACK request.\n' \
                "$address" "$FAXBACK_FILE" "$GATEWAY_STAMP" >"$WORK/gw.want"
            as_sent_stable "$file" >"$WORK/gw.got"
            same_bytes "$WORK/gw.want" "$WORK/gw.got" ;;
        FAXGRAM)
            # A text beyond ASCII (UTF-8 here) says its character set and
            # goes quoted-printable: read back, it is the typed text.
            if LC_ALL=C grep -q $'[\x80-\xff]' "$body"; then
                [[ $(maildir_header "$file" To) == "$address" ]] || { echo "FAXGRAM To: $(maildir_header "$file" To)"; return 1; }
                python3 "$HERE/mime_check.py" "$file" --text "$body" --charset utf-8
                return
            fi
            {
                printf 'To: %s\nFrom: webfax@example.test\nSubject: FaxGram\n' "$address"
                printf '%s\n\n' "$GATEWAY_STAMP"; cat "$body"
            } >"$WORK/gw.want"
            as_sent_stable "$file" >"$WORK/gw.got"
            same_bytes "$WORK/gw.want" "$WORK/gw.got" ;;
        FAXDOC)
            [[ $(maildir_header "$file" From) == webfax@example.test ]] || { echo "FAXDOC From: $(maildir_header "$file" From)"; return 1; }
            grep -qx 'We are faxing a MIME attached file.' "$file" || { echo "FAXDOC text missing in $file"; return 1; }
            grep -q '^Content-Type: application/pdf; name="price list.pdf"' "$file" \
                || { echo "FAXDOC: no attachment part named 'price list.pdf' in $file"; return 1; }
            want=$(sha256sum <"$FAX_DOC" | cut -d' ' -f1)
            [[ $(maildir_base64_part "$file" | sha256sum | cut -d' ' -f1) == "$want" ]] \
                || { echo "FAXDOC: decoded attachment differs from the document ($file)"; return 1; } ;;
        *) echo "unknown document type '$type'"; return 1 ;;
    esac
}

# Matches each delivered message of ADDRESS to a document type by its subject.
expect_gateway_messages() {
    local address=$1 count=$2 body=$3 files file subject type
    files=$(maildir_wait "$WORK" "$address" "$count") || return 1
    (( $(wc -l <<<"$files") == count )) || { echo "$address got $(wc -l <<<"$files") messages, want $count"; return 1; }
    for file in $files; do
        subject=$(maildir_header "$file" Subject)
        case $subject in
            faxdoc) type=FAXDOC ;;
            "FAXBACK "*) type=FAXBACK ;;
            FaxGram) type=FAXGRAM ;;
            *) echo "unexpected subject '$subject' in $file"; return 1 ;;
        esac
        expect_gateway_message "$file" "$type" "$address" "$body" || return 1
    done
}

# curl's answer: status and Location, checked against the SentURL. 303, so
# that a reload of the page fetches it and does not post the form again.
expect_redirect() {
    local headers=$1 status location
    status=$(head -n 1 "$headers" | cut -d' ' -f2)
    location=$(grep -i '^Location:' "$headers" | cut -d' ' -f2- | tr -d '\r')
    [[ $status == 303 && $location == "$(sent_url)" ]] \
        || { echo "answer $status to '$location', want 303 to $(sent_url)"; cat "$headers"; return 1; }
}

check_gateway_get() {
    start_gateway || return 1
    curl -sS --max-time "$RUN_TIMEOUT" -D "$WORK/get.headers" -o "$WORK/get.body" \
        "http://127.0.0.1:$HTTP_PORT/cgi-bin/telvo?FAXNUMBER=212-555-0105&DOCUMENT=it-catalogue" || return 1
    expect_redirect "$WORK/get.headers" || return 1
    # A short fixed body: what velomar said goes to the error log only.
    [[ $(cat "$WORK/get.body") == "fax request sent" ]] \
        || { echo "response body is not the fixed text:"; cat "$WORK/get.body"; return 1; }
    expect_gateway_messages 12125550105@fax.test 1 /dev/null
}

check_gateway_post() {
    start_gateway || return 1
    local text='Dear fax reader,%0D%0A..two dots start this line%0D%0A.hidden line%0D%0A%0D%0ALast line: 100%25 sure'
    printf 'Dear fax reader,\n..two dots start this line\n.hidden line\n\nLast line: 100%% sure\n' >"$WORK/post.text"
    curl -sS --max-time "$RUN_TIMEOUT" -D "$WORK/post.headers" -o "$WORK/post.body" \
        --data-raw "FAXNUMBER=%28212%29+555-0106&DOCUMENT=it-pricelist&DOCUMENT=it-catalogue&DOCUMENT=it-faxgram&message=${text// /+}" \
        "http://127.0.0.1:$HTTP_PORT/cgi-bin/telvo" || return 1
    expect_redirect "$WORK/post.headers" || return 1
    ! grep -q 'not sent' "$WORK/post.body" || { echo "response:"; cat "$WORK/post.body"; return 1; }
    expect_gateway_messages 12125550106@fax.test 3 "$WORK/post.text"
}

# A FaxGram holding a line of only "." and a Ctrl-Z byte reaches the fax
# service whole: the gateway ends the mailer's input by closing it, and
# velomar -i takes both as text.
check_gateway_faxgram_whole() {
    start_gateway || return 1
    local text='Before the dot line%0D%0A.%0D%0AControl-Z here: %1A and on%0D%0A.%0D%0A%1A%0D%0ALast line'
    printf 'Before the dot line\n.\nControl-Z here: \032 and on\n.\n\032\nLast line\n' >"$WORK/whole.text"
    curl -sS --max-time "$RUN_TIMEOUT" -D "$WORK/whole.headers" -o "$WORK/whole.body" \
        --data-raw "FAXNUMBER=212-555-0108&DOCUMENT=it-faxgram&message=${text// /+}" \
        "http://127.0.0.1:$HTTP_PORT/cgi-bin/telvo" || return 1
    expect_redirect "$WORK/whole.headers" || return 1
    expect_gateway_messages 12125550108@fax.test 1 "$WORK/whole.text"
}

# A FaxGram typed beyond ASCII reaches the fax service labelled with its
# character set: UTF-8 as the sample form sends it, and windows-1252 as a
# page without a declared character set does. It goes quoted-printable, and
# Python's email package reads the text back as typed, bytes and characters.
check_gateway_faxgram_charset() {
    start_gateway || return 1
    command -v python3 >/dev/null || { echo "python3 missing: run tests/install-deps.sh"; return 1; }
    local shown='Grüße aus Köln, 10 € – 東京' number=0110 charset escaped file
    for charset in utf-8 windows-1252; do
        if [[ $charset == utf-8 ]]; then
            printf '%s\n' "$shown" >"$WORK/charset.text"
        else
            printf '%s\n' "${shown% 東京}" | iconv -f utf-8 -t windows-1252 >"$WORK/charset.text" || return 1
        fi
        # Every byte %-escaped, as a browser sends it; the line end dropped.
        escaped=$(head -c -1 "$WORK/charset.text" | od -An -v -tx1 | tr -d ' \n' | sed 's/../%&/g')
        curl -sS --max-time "$RUN_TIMEOUT" -D "$WORK/charset.headers" -o "$WORK/charset.body" \
            --data-raw "FAXNUMBER=212-555-$number&DOCUMENT=it-faxgram&message=$escaped" \
            "http://127.0.0.1:$HTTP_PORT/cgi-bin/telvo" || return 1
        expect_redirect "$WORK/charset.headers" || return 1
        file=$(maildir_wait "$WORK" "1212555$number@fax.test" 1) || return 1
        python3 "$HERE/mime_check.py" "$file" --text "$WORK/charset.text" --charset "$charset" \
            --content "$(iconv -f "$charset" -t utf-8 <"$WORK/charset.text")"$'\n' || { echo "($charset)"; return 1; }
        number=0111
    done
}

# The sample form, fax-sent.html and fax-error.html (with and without a
# reason) pass axe-core in Chromium; the form is filled in and sent with the
# keyboard alone, a FaxGram in German and Japanese included, and every
# document arrives. The form's screenshot is kept in WORK/fax-form.png.
check_sample_pages_accessible() {
    start_gateway || return 1
    [[ -d $HERE/node_modules/axe-core && -d $HERE/node_modules/playwright-core ]] \
        || { echo "axe-core or playwright-core missing: run npm ci --prefix tests/integration"; return 1; }
    local page base="http://127.0.0.1:$HTTP_PORT"
    for page in fax-sent.html fax-error.html; do
        install -m 0644 "$ROOT/examples/$page" "$WORK/web/htdocs/$page"
    done
    printf 'Keyboard only,\nGrüße aus Köln und 東京\n' >"$WORK/keyboard.text"
    timeout 120 node "$HERE/a11y.mjs" "$base/fax-form.html" "$(sent_url)" '(212) 555-0112' \
        "$(cat "$WORK/keyboard.text")" "$WORK/fax-form.png" "$base/fax-sent.html" \
        "$base/fax-error.html" "$base/fax-error.html?reason=too-many-documents" \
        "$base/fax-error.html?reason=unconfirmed" || return 1
    expect_gateway_messages 12125550112@fax.test "$(form_documents | wc -l)" "$WORK/keyboard.text"
}

check_gateway_browser() {
    start_gateway || return 1
    [[ -d $HERE/node_modules/playwright-core ]] \
        || { echo "playwright-core missing: run npm ci --prefix tests/integration"; return 1; }
    local documents name count=0
    [[ -f $FORM ]] || { echo "no sample form at $FORM"; return 1; }
    documents=$(form_documents)
    [[ -n $documents ]] || { echo "the sample form has no DOCUMENT check boxes"; return 1; }
    while IFS= read -r name; do
        [[ -n $(ini_value "$SAMPLE_TELVO_INI" "$name" TYPE 2>/dev/null) ]] \
            || { echo "form document '$name' has no TYPE in $SAMPLE_TELVO_INI"; return 1; }
        count=$(( count + 1 ))
    done <<<"$documents"
    printf 'Typed in Chromium,\nsecond line\n..dots kept\nlast line\n' >"$WORK/browser.text"
    timeout 90 node "$HERE/browser.mjs" "http://127.0.0.1:$HTTP_PORT/fax-form.html" "$(sent_url)" \
        '(212) 555-0107' "$(cat "$WORK/browser.text")" "$WORK/browser.png" || return 1
    expect_gateway_messages 12125550107@fax.test "$count" "$WORK/browser.text"
}

check_gateway_clean() {
    [[ -n $GATEWAY_READY ]] || { echo "the gateway did not run"; return 1; }
    local left
    left=$(find "$WORK/web/tmp" -name 'wml*')
    [[ -z $left ]] || { echo "left behind in the CGI's TMPDIR:"; echo "$left"; return 1; }
    if [[ -s $WORK/web/log/cgi-stderr.log ]]; then
        echo "the gateway or mailer wrote to the web server's error log:"; cat "$WORK/web/log/cgi-stderr.log"; return 1
    fi
}

# shellcheck source=apache_checks.sh
source "$HERE/apache_checks.sh"
# shellcheck source=nginx_checks.sh
source "$HERE/nginx_checks.sh"
# shellcheck source=gateway_env_checks.sh
source "$HERE/gateway_env_checks.sh"
# shellcheck source=time_checks.sh
source "$HERE/time_checks.sh"
# shellcheck source=log_reader_checks.sh
source "$HERE/log_reader_checks.sh"

# The recommended deployment through an outage of the fax service: servers
# of its own, files in WORK/outage.
check_outage() {
    [[ -n $VELOMAR && -x $VELOMAR && -n $TELVO && -x $TELVO ]] || { echo "velomar or telvo not built"; return 1; }
    "$HERE/outage.sh" "$VELOMAR" "$TELVO" "$WORK/outage"
}

# -------------------------------------------------------------------- main

# Everything the checks run, present or not: one line naming what is
# missing, so that a machine set up halfway says so instead of failing
# check after check.
require_tools() {
    local missing=() tool
    local tools=(postfix dovecot curl openssl)
    [[ -n $VELOMAR || -n $TELVO ]] && tools+=(lighttpd apache2 nginx fcgiwrap chromium node)
    for tool in "${tools[@]}"; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    if [[ -n $VELOMAR || -n $TELVO ]] && [[ ! -f $HERE/node_modules/playwright-core/package.json ]]; then
        missing+=("tests/integration/node_modules/playwright-core")
    fi
    (( ${#missing[@]} == 0 )) && return 0
    echo "run.sh: missing ${missing[*]}: bash tests/install-deps.sh installs them (as root)"
    exit 2
}

main() {
    require_tools
    if [[ $(id -u) != 0 ]]; then
        echo "FAIL: run as root (Postfix and lighttpd drop to their own users)"
        echo "0 passed, 1 failed"; exit 1
    fi
    WORK=$(mktemp -d /tmp/velomar-it.XXXXXX)
    chmod 755 "$WORK"
    mkdir -p "$WORK/empty-conf" "$WORK/tmp-mailer"
    if SMTP_PORT=$("$HERE/postfix.sh" start-tls "$WORK" 2>"$WORK/postfix-start.err"); then
        # shellcheck source=/dev/null
        source "$WORK/postfix/ports.env"
        echo "test Postfix on 127.0.0.1:$SMTP_PORT, TLS and AUTH on $SUBMISSION_PORT and others (work files in $WORK)"
    else
        SMTP_PORT=""
        echo "FAIL: the test Postfix did not start:"; sed 's/^/    /' "$WORK/postfix-start.err"
        FAILED=$(( FAILED + 1 ))
    fi

    check "postfix: delivers a CRLF message sent by curl, as sent" check_postfix_delivers
    check "postfix: refuses a message with a bare LF (strict, loopback too)" check_postfix_is_strict
    check "postfix TLS/AUTH: EHLO offers STARTTLS and AUTH only where they belong, PIPELINING everywhere, CHUNKING but on the DATA road; Dovecot submission" check_tls_ehlo
    check "postfix TLS/AUTH: curl delivers with AUTH over STARTTLS, implicit TLS and the clear, CA-verified" check_tls_delivers
    check "postfix TLS/AUTH: wrong password, no AUTH, no STARTTLS refused; nothing of them arrives" check_tls_refusals
    check "postfix TLS/AUTH: each port presents its certificate (good, expired, other host, self-signed)" check_tls_certificates

    if [[ -n $VELOMAR || -n $TELVO ]]; then
        check "velomar pass-through: dot lines, long lines, CRLF and LF arrive whole" check_mailer_pass_through
        check "velomar -h -b -r: generated header and body arrive as sent, to both recipients" check_mailer_generated_header
        check "velomar -t: To, folded Cc and Bcc each get it; no Bcc line delivered" check_mailer_header_capture
        check "velomar -a: 300 KB binary attachment decodes to the same sha256" check_mailer_attachment
        check "velomar: a producer slower than the server's idle limit (smtpd_timeout=5s) loses nothing, -h and -a" check_mailer_slow_producer
        check "velomar MIME: Python's email reads text, charset and file back (old boundary in the body, own MIME fields, Charset)" check_mailer_mime_read_back
        check "velomar labels its own text: -h and -a in UTF-8, windows-1252, a long line; 7-bit -h unchanged" check_mailer_labels_own_text
        check "velomar names: sender and file names read back as meant by Python's email and ripmime, types by extension" check_mailer_names_read_back
        check "velomar through Exim (BDAT): attachment message read back by Python's email" check_mailer_through_exim
        check "velomar header: spamassassin -L finds no missing Date, Message-ID or To (-h, -t gateway-style, -a, pass-through)" check_mailer_header_scores_nothing
        check "velomar: no wml* temporary file left (after success, closed port, no recipients)" check_mailer_leaves_no_temp_file
        check "velomar TLS/AUTH: STARTTLS with PLAIN and LOGIN, implicit TLS, PasswordCommand, AUTH in the clear when allowed: each delivers" check_velomar_tls_delivers
        check "velomar TLS/AUTH: wrong password, no STARTTLS, AUTH in the clear, open password file, failing command: exit 2, nothing arrives" check_velomar_tls_refusals
        check "velomar TLS: expired, other host by name and address, self-signed, unknown CA refused naming the cause; CAFile, pins, TLSVerify=no" check_velomar_tls_certificates
        check "velomar through Dovecot submission (BDAT): attachment message read back by Python's email; QUIT answered" check_velomar_dovecot_submission
        check "velomar SIZE: over the limit refused before MAIL FROM; DATA road delivers" check_velomar_size_and_data
        check "telvo GET, FAXBACK: 303 to SentURL, message with its subject delivered" check_gateway_get
        check "telvo POST, FAXDOC+FAXBACK+FAXGRAM: three messages, attachment intact, text intact" check_gateway_post
        check "telvo FAXGRAM with a \".\" line and a Ctrl-Z byte: delivered whole through the strict Postfix" check_gateway_faxgram_whole
        check "chromium submits the sample form: lands on SentURL, one message per document" check_gateway_browser
        check "telvo FAXGRAM in UTF-8 and windows-1252: labelled with its charset, delivered as typed, read back by Python's email" check_gateway_faxgram_charset
        check "accessibility: axe-core finds nothing on the form, fax-sent.html and fax-error.html; the form works with the keyboard alone" check_sample_pages_accessible
        check "telvo through velomar with STARTTLS and AUTH: three documents delivered over TLS with a login" check_velomar_tls_telvo
        check "telvo: no wml* file left and nothing on the web server's error log" check_gateway_clean
        check "lighttpd: the mailer gets only the allow-listed environment, nothing of the request" check_lighttpd_mailer_environment
        check "apache: sample form posted, redirect to SentURL, one message per document, clean error log" check_apache_post
        check "apache: reloading the landing page mails nothing more (SentURL a full URL)" \
            check_apache_reload full-url '212 555 0161'
        check "apache: reloading the landing page mails nothing more (SentURL a path, as in the sample)" \
            check_apache_reload path '212 555 0162'
        check "apache: a browser leaving once it has the redirect costs no document (slow mailer)" check_apache_early_leave
        check "apache: an oversized form gets its 413 and reason whole, five times; only telvo's line logged" check_apache_oversized_form
        check "apache: the mailer gets only the allow-listed environment, nothing of the request" check_apache_mailer_environment
        check "nginx+fcgiwrap: sample form posted, redirect to SentURL, one message per document, clean error log" check_nginx_post
        check "nginx+fcgiwrap: the gateway's stderr lines reach nginx's error log, and nothing else does" check_nginx_gateway_lines
        check "nginx+fcgiwrap: a browser leaving once it has the redirect costs no document (slow mailer)" check_nginx_early_leave
        check "nginx+fcgiwrap with deploy.md's process count: two visitors at once, a mail server that greets neither until both connected; both sent" check_nginx_two_visitors_at_once
        check "time limit: a mail server silent far past ResponseTime; through lighttpd, Apache and nginx the visitor reaches ErrorURL?reason=not-sent (before its #fragment)" check_hung_server_each_web_server
        check "QUIT never answered, velomar Timeout 60, ResponseTime 20: through lighttpd, Apache and nginx both documents logged sent, the visitor reaches SentURL" check_quit_stall_each_web_server
        check "log readers of telvo(1): on lighttpd's, Apache's and nginx's error logs they read what LogFile holds, hostile values included" check_log_readers_each_web_server
        check "provider down, no local queue: the visitor reaches ErrorURL?reason=not-sent, both documents logged not sent" check_provider_down
        check "reply to the end of data withheld past ResponseTime: logged unknown, visitor told unconfirmed, the message arrives once" check_stop_after_end_of_data
        check "outage: 50 requests while the fax service is down, behind the sample postfix-main.cf, each arrive once" check_outage
    fi

    echo "$PASSED passed, $FAILED failed"
    (( FAILED == 0 ))
}

main
