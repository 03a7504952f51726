#!/usr/bin/env bash
# The Windows programs under Wine against the strict private Postfix
# (postfix.sh): velomar.exe in each mode, and telvo.exe run as a web server
# runs a CGI program, mailing three documents.
#
#   windows.sh VELOMAR_EXE TELVO_EXE
#
# WINEPREFIX names the Wine prefix to use (tests/windows-build-and-test.sh
# makes one per build); WINE the loader (default /usr/lib/wine/wine64).
# Prints PASS/FAIL per check and ends with "N passed, M failed"; exits 1 when
# any check failed. Everything it starts is stopped on every exit path. Must
# run as root (Postfix drops to its own users).
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=maildir.sh
source "$HERE/maildir.sh"
# shellcheck source=ports.sh
source "$HERE/ports.sh"
# shellcheck source=windows_web.sh
source "$HERE/windows_web.sh"

VELOMAR_EXE=${1:-}
TELVO_EXE=${2:-}
WINE=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=${WINEDEBUG:--all} WINELOADER=${WINELOADER:-$WINE}
# A UTF-8 Unix locale, which Wine maps to the ANSI code page 1252: arguments
# and the environment reach Windows programs as UTF-16 from UTF-8, and the
# "A" calls would see code page 1252.
export LC_ALL=C.UTF-8
RUN_TIMEOUT=30          # seconds for any one program run (Wine starts slowly)
PASSED=0 FAILED=0
WORK="" SMTP_PORT=""

cleanup() {
    if [[ -n $WORK ]]; then
        web_stop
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

# A delivered message as sent, with the values that differ from run to run
# put in words once their form is right: "Date: DATE" and
# "Message-ID: <ID@domain>" (as run.sh does).
as_sent_stable() {
    maildir_as_sent "$1" | sed -E \
        -e 's/^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}$/Date: DATE/' \
        -e 's/^Message-ID: <[0-9]+\.[0-9]+\.[0-9a-f]{16}@/Message-ID: <ID@/'
}

# A path on this machine as the Windows programs name it: Wine's drive Z:
# is the host's root.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# Runs a Windows program under Wine with the settings directory and the
# temporary directory of this test; output to $WORK/win.out.
win_run() {
    local program=$1
    shift
    timeout "$RUN_TIMEOUT" env VELOMAR_CONFIG_DIR="$(winpath "$WORK/conf")" \
        TMP="$(winpath "$WORK/tmp-win")" TEMP="$(winpath "$WORK/tmp-win")" \
        "$WINE" "$program" "$@" >"$WORK/win.out" 2>"$WORK/win.err"
}
velomar_ok() {
    win_run "$VELOMAR_EXE" -s 127.0.0.1 -p "$SMTP_PORT" -d it.test "$@"
    local code=$?
    (( code == 0 )) && return 0
    echo "velomar.exe $* exited with $code:"; sed 's/^/  | /' "$WORK/win.out" "$WORK/win.err"
    return 1
}

# ------------------------------------------------------------------ mailer

# -h: the generated header (its Date and Message-ID made on Windows), two
# recipients; standard input in text mode: CR LF read as one line end, and a
# Ctrl-Z ends the input.
check_velomar_generated_header() {
    printf 'Hello from Windows\r\n..\r\n.hidden\r\n\r\nlast line\r\n\032after Ctrl-Z: never sent\r\n' >"$WORK/h.in"
    {
        printf 'From: W Sender <w-sender@example.test>\n'
        printf 'Date: DATE\nMessage-ID: <ID@it.test>\n'
        printf 'To: w-rcpt1@example.test, w-rcpt2@example.test\n'
        printf 'Subject: generated on Windows\n'
        printf 'X-Priority: 2\n'
        printf '\n'
        printf 'Hello from Windows\n..\n.hidden\n\nlast line\n'
    } >"$WORK/h.want"
    velomar_ok -f "W Sender" -u w-sender@example.test -h -b "generated on Windows" -r 2 \
        w-rcpt1@example.test w-rcpt2@example.test <"$WORK/h.in" || return 1
    local rcpt file
    for rcpt in w-rcpt1@example.test w-rcpt2@example.test; do
        file=$(maildir_wait "$WORK" "$rcpt" 1) || return 1
        as_sent_stable "$file" >"$WORK/h.got"
        same_bytes "$WORK/h.want" "$WORK/h.got" || return 1
    done
}

# -t: recipients from To, a folded Cc and Bcc, the sender from From, through
# the temporary list in GetTempPath's directory, which is gone afterwards;
# the Date and Message-ID the header lacked at its end.
check_velomar_header_capture() {
    {
        printf 'From: "Sender, W" <wt-sender@example.test>\r\n'
        printf 'To: "Doe, Jane" <wt-to@example.test>\r\n'
        printf 'Cc: wt-cc1@example.test,\r\n'
        printf '\tCc Two <wt-cc2@example.test>\r\n'
        printf 'Bcc: wt-bcc@example.test\r\n'
        printf 'Subject: header capture on Windows\r\n'
        printf '\r\n'
        printf 'body line\r\n.\r\nafter the end line\r\n'
    } >"$WORK/t.in"
    printf 'From: "Sender, W" <wt-sender@example.test>\nTo: "Doe, Jane" <wt-to@example.test>\nCc: wt-cc1@example.test,\n\tCc Two <wt-cc2@example.test>\nSubject: header capture on Windows\nDate: DATE\nMessage-ID: <ID@it.test>\n\nbody line\n' >"$WORK/t.want"
    velomar_ok -t <"$WORK/t.in" || return 1
    local rcpt file
    for rcpt in wt-to@example.test wt-cc1@example.test wt-cc2@example.test wt-bcc@example.test; do
        file=$(maildir_wait "$WORK" "$rcpt" 1) || return 1
        as_sent_stable "$file" >"$WORK/t.got"
        same_bytes "$WORK/t.want" "$WORK/t.got" || { echo "(for $rcpt)"; return 1; }
        [[ $(maildir_header "$file" Return-Path) == "<wt-sender@example.test>" ]] \
            || { echo "$rcpt: Return-Path is '$(maildir_header "$file" Return-Path)'"; return 1; }
    done
    local left
    left=$(find "$WORK/tmp-win" -name 'wml*')
    [[ -z $left ]] || { echo "left behind in the temporary directory:"; echo "$left"; return 1; }
}

# -l: a list file written by a Windows editor (CRLF line ends, a blank line).
check_velomar_list() {
    printf 'wl-one@example.test\r\n\r\nwl-two@example.test\r\n' >"$WORK/list.txt"
    printf 'Subject: list\r\n\r\nto a list\r\n' >"$WORK/l.in"
    velomar_ok -l "$(winpath "$WORK/list.txt")" <"$WORK/l.in" || return 1
    local rcpt
    for rcpt in wl-one@example.test wl-two@example.test; do
        maildir_wait "$WORK" "$rcpt" 1 >/dev/null || return 1
    done
}

# -a: a random binary file, found by a wildcard in a directory with a blank,
# arrives with the same sha256.
check_velomar_attachment() {
    mkdir -p "$WORK/win files"
    head -c 307200 /dev/urandom >"$WORK/win files/random.bin"
    printf 'See the attached file.\r\n' >"$WORK/a.in"
    velomar_ok -u wa-sender@example.test -h -b attachment -a "$(winpath "$WORK/win files")\\rand?m.*" \
        wa-rcpt@example.test <"$WORK/a.in" || return 1
    local file want got
    file=$(maildir_wait "$WORK" wa-rcpt@example.test 1) || return 1
    grep -q '^Content-Type: application/octet-stream; name="random.bin"' "$file" \
        || { echo "no attachment part named random.bin in $file"; return 1; }
    want=$(sha256sum <"$WORK/win files/random.bin" | cut -d' ' -f1)
    got=$(maildir_base64_part "$file" | sha256sum | cut -d' ' -f1)
    [[ $got == "$want" ]] || { echo "decoded attachment sha256 $got, want $want"; return 1; }
}

# Exit codes and messages as on POSIX: a closed port (3, its cause in the same
# words), no recipients (2).
check_velomar_failures() {
    local closed code
    closed=$(free_tcp_port) || return 1
    printf 'body\r\n' >"$WORK/f.in"
    win_run "$VELOMAR_EXE" -s 127.0.0.1 -p "$closed" nobody@example.test <"$WORK/f.in"
    code=$?
    (( code == 3 )) || { echo "closed port: exit $code, want 3"; cat "$WORK/win.out"; return 1; }
    printf '\nVelomar v1.01 mailer for WIN32 (95/NT)\nCould not connect to server (127.0.0.1), port (%s)\nCause: 127.0.0.1 port %s: connection refused\n' \
        "$closed" "$closed" >"$WORK/f.want"
    same_bytes "$WORK/f.want" "$WORK/win.out" || return 1
    [[ ! -s $WORK/win.err ]] || { echo "standard error:"; cat "$WORK/win.err"; return 1; }
    win_run "$VELOMAR_EXE" -s 127.0.0.1 -p "$SMTP_PORT" -t <"$WORK/f.in"
    code=$?
    (( code == 2 )) || { echo "-t without recipients: exit $code, want 2"; cat "$WORK/win.out"; return 1; }
}

# A settings file that any account may change is not used: Wine makes the
# file's access list from its Unix mode, others' write bits as Everyone's.
# Made private, the same file is used (its closed port is tried).
check_velomar_untrusted_settings() {
    local dir="$WORK/shared-conf" closed code file
    closed=$(free_tcp_port) || return 1
    mkdir -p "$dir"; chmod 755 "$dir"
    printf '[SMTP]\r\nServer=127.0.0.1\r\nPort=%s\r\n' "$closed" >"$dir/velomar.ini"
    file=$(winpath "$dir/velomar.ini")
    printf 'body\r\n' >"$WORK/u.in"
    chmod 666 "$dir/velomar.ini"
    win_run "$VELOMAR_EXE" "-$file" nobody@example.test <"$WORK/u.in"
    code=$?
    (( code == 2 )) || { echo "writable by all: exit $code, want 2"; cat "$WORK/win.out"; return 1; }
    grep -qF "Settings file $file is not used: it may be changed by others (owner " "$WORK/win.out" &&
        grep -qF "Everyone may change it); icacls \"$file\" " "$WORK/win.out" ||
        { echo "writable by all: not the refusal line:"; cat "$WORK/win.out"; return 1; }
    chmod 644 "$dir/velomar.ini"
    win_run "$VELOMAR_EXE" "-$file" nobody@example.test <"$WORK/u.in"
    code=$?
    (( code == 3 )) && grep -qF "port ($closed)" "$WORK/win.out" ||
        { echo "private file: exit $code, want 3 at port $closed:"; cat "$WORK/win.out"; return 1; }
}

# ------------------------------------------------------------ TLS and AUTH

# The password files (right, wrong, and one that others may read) and the
# settings file of a logged-in run with the test CA; KEY=VALUE words replace
# a key's value, KEY= leaves it out.
win_tls_settings() {
    local -A value=()
    local order=() pair key
    for pair in "TLS=$1" "User=$TLS_USER" "PasswordFile=$(winpath "$WORK/secrets/right")" \
        "CAFile=$(winpath "$TLS_CA")" "Address=wtls-sender@example.test" "Domain=client.it.test" "Timeout=15" \
        "${@:2}"; do
        key=${pair%%=*}
        [[ -v value[$key] ]] || order+=("$key")
        value[$key]=${pair#*=}
    done
    printf '[SMTP]\r\n'
    for key in "${order[@]}"; do
        [[ -z ${value[$key]} ]] || printf '%s=%s\r\n' "$key" "${value[$key]}"
    done
}

# Each road and certificate against velomar.exe: Wine's TLS (SChannel over
# the host's GnuTLS), velomar's own chain, name and pin checks, the login,
# PasswordFile and PasswordCommand. A row: host, port, TLS mode, want
# (a mechanism the server's log must show for a delivery, or the exit
# code), settings, and after "|" what the refusal line must hold. Wine's
# root store is the host's, where the test CAs are not: CAFile is the trust.
# The RSA rows: most public CAs and servers use RSA keys, the test CA an EC
# key; and a root that signs itself with RSA-PSS, which Wine cannot check
# and needs not (the root is trusted for being in CAFile).
check_velomar_tls_table() {
    mkdir -p "$WORK/secrets"
    printf '%s\r\n' "$TLS_PASSWORD" >"$WORK/secrets/right"
    printf 'not-%s\r\n' "$TLS_PASSWORD" >"$WORK/secrets/wrong"
    printf '%s\r\n' "$TLS_PASSWORD" >"$WORK/secrets/open"
    chmod 600 "$WORK/secrets/right" "$WORK/secrets/wrong"
    # Wine shows the mode's bits for others as an entry for Everyone (and
    # the group's bits not at all).
    chmod 644 "$WORK/secrets/open"
    local bare=${GOOD_FINGERPRINT//:/}
    local wrongpin=${bare:0:63}0
    [[ $wrongpin != "$bare" ]] || wrongpin=${bare:0:63}1
    printf '@type %s\r\n' "$(winpath "$WORK/secrets/right")" >"$WORK/secrets/print-password.cmd"
    printf '@exit /b 7\r\n' >"$WORK/secrets/fail.cmd"
    local rows=(
        "localhost SUBMISSION_PORT starttls PLAIN"
        "localhost SUBMISSION_PORT starttls LOGIN Auth=login"
        "localhost SMTPS_PORT      smtps    PLAIN"
        "localhost SMTPS_PORT      smtps    LOGIN Auth=login PasswordFile= PasswordCommand=$(winpath "$WORK/secrets/print-password.cmd")"
        "127.0.0.1 SMTPS_PORT      smtps    PLAIN"
        "localhost SMTPS_PORT      smtps    PLAIN CAFile= TLSFingerprint=$bare"
        "localhost SELFSIGNED_PORT smtps    PLAIN TLSVerify=no"
        "localhost RSA_PORT        smtps    PLAIN CAFile=$(winpath "$TLS_RSA_CA")"
        "127.0.0.1 RSA_PSS_CHAIN_PORT smtps PLAIN CAFile=$(winpath "$TLS_RSA_PSS_CA")"
        "localhost SMTPS_PORT      smtps    2     CAFile= TLSFingerprint=$wrongpin|TLS certificate of localhost refused: certificate fingerprint mismatch: the server's is SHA-256 $bare"
        "localhost EXPIRED_PORT    smtps    2|TLS certificate of localhost refused: certificate verify failed: certificate has expired"
        "localhost OTHERHOST_PORT  smtps    2|TLS certificate of localhost refused: certificate verify failed: hostname mismatch"
        "127.0.0.1 OTHERHOST_PORT  smtps    2|TLS certificate of 127.0.0.1 refused: certificate verify failed: IP address mismatch"
        "localhost SELFSIGNED_PORT smtps    2|TLS certificate of localhost refused: certificate verify failed: self-signed certificate"
        "localhost SMTPS_PORT      smtps    2     CAFile=|TLS certificate of localhost refused: certificate verify failed: unable to get local issuer certificate"
        "127.0.0.1 RSA_PORT        smtps    2|TLS certificate of 127.0.0.1 refused: certificate verify failed: unable to get local issuer certificate"
        "localhost SUBMISSION_PORT starttls 2     PasswordFile=$(winpath "$WORK/secrets/wrong")|Server refused AUTH: 535 5.7.8"
        "localhost SUBMISSION_PORT starttls 2     PasswordFile=$(winpath "$WORK/secrets/open")|may be read or written by others (Everyone;"
        "localhost SMTPS_PORT      smtps    2     PasswordFile= PasswordCommand=$(winpath "$WORK/secrets/fail.cmd")|No password: PasswordCommand failed (status 7)"
        "localhost SMTP_PORT       starttls 2|Server does not offer STARTTLS: nothing sent in clear"
    )
    local row host port_name tls want settings text rcpt n=0 code file queue_id refused=()
    # The last row, a delivery, is the fence: a refused message would have
    # arrived before it.
    for row in "${rows[@]}" "${rows[0]}"; do
        text=""
        [[ $row == *"|"* ]] && text=${row#*|}
        read -r host port_name tls want settings <<<"${row%%|*}"
        n=$(( n + 1 ))
        rcpt="wtls-$n@example.test"
        printf 'From: wtls-sender@example.test\r\nTo: %s\r\nSubject: Wine TLS %s\r\n\r\nsent over %s\r\n.dot line\r\n' \
            "$rcpt" "$n" "$tls" >"$WORK/wtls.in"
        # shellcheck disable=SC2086 # settings are zero or more words
        win_tls_settings "$tls" $settings >"$WORK/conf/velomar.ini"
        win_run "$VELOMAR_EXE" -s "$host" -p "${!port_name}" "$rcpt" <"$WORK/wtls.in"
        code=$?
        ! grep -qF "$TLS_PASSWORD" "$WORK/win.out" "$WORK/win.err" || { echo "$row: the output shows the password"; return 1; }
        if [[ $want == [0-9] ]]; then
            refused+=("$rcpt")
            (( code == want )) && grep -qF "$text" "$WORK/win.out" && continue
            echo "$row: exit $code (want $want and '$text'):"; sed 's/^/  | /' "$WORK/win.out" "$WORK/win.err"
            return 1
        fi
        (( code == 0 )) || { echo "$row: exit $code:"; sed 's/^/  | /' "$WORK/win.out" "$WORK/win.err"; return 1; }
        file=$(maildir_wait "$WORK" "$rcpt" 1) || return 1
        grep -qx 'sent over '"$tls" <(tr -d '\r' <"$file") || { echo "$row: the body differs"; return 1; }
        queue_id=$(sed '/^$/q' "$file" | sed -n 's/.*with ESMTPSA id \([0-9A-Za-z]*\).*/\1/p' | head -n 1)
        [[ -n $queue_id ]] || { echo "$row: not received with ESMTPSA:"; sed '/^$/q' "$file"; return 1; }
        grep -q "$queue_id: client=.*sasl_method=$want, sasl_username=$TLS_USER" "$WORK/postfix/maillog" \
            || { echo "$row: the log does not show AUTH $want"; grep "$queue_id" "$WORK/postfix/maillog"; return 1; }
    done
    rm -f "$WORK/conf/velomar.ini"
    for rcpt in "${refused[@]}"; do
        [[ -z $(maildir_files "$WORK" "$rcpt") ]] || { echo "a refused message arrived for $rcpt"; return 1; }
    done
    echo "$(( n - ${#refused[@]} )) runs delivered, ${#refused[@]} refused as they should be"
}

# Servers velomar.exe shares no TLS version with, each taking one
# connection and stopping; the run ends (exit 3) before anything is sent. A
# row: the server's options, then after "|" the line the run must print
# (an extended regular expression).
#  - TLS 1.1 only: Wine's TLS does not take the floor of TLS 1.2 from the
#    credentials, so velomar's own check after the handshake refuses it.
#  - TLS 1.3 only, with a cipher suite few clients offer: the system's TLS
#    fails the handshake, and its status shows by name, never as a bare
#    number.
check_velomar_tls_floor() {
    local rows=(
        "-tls1_1 -cipher DEFAULT:@SECLEVEL=0|^SMTP TLS handshake failed: unsupported protocol: the server offers no TLS version from 1\.2 on$"
        "-tls1_3 -ciphersuites TLS_AES_128_CCM_8_SHA256|^SMTP TLS handshake failed: SEC_E_[A-Z_]+ \(0x8009[0-9A-F]{4}\)$"
    )
    local row port code server tries hexport
    printf 'Subject: never sent\r\n\r\nbody\r\n' >"$WORK/old.in"
    for row in "${rows[@]}"; do
        port=$(free_tcp_port) || return 1
        # shellcheck disable=SC2086 # the server's options are words
        timeout 60 openssl s_server -quiet -accept "127.0.0.1:$port" ${row%%|*} \
            -cert "$WORK/certs/good.pem" -key "$WORK/certs/good.key" -naccept 1 </dev/null >"$WORK/old-tls.out" 2>&1 &
        server=$!
        # Listening, as /proc shows it (a probe would take its one connection).
        tries=0
        hexport=$(printf '%04X' "$port")
        until grep -q "^ *[0-9]*: 0100007F:$hexport 00000000:0000 0A" /proc/net/tcp; do
            (( ++tries <= 100 )) || { echo "the server did not start:"; cat "$WORK/old-tls.out"; kill "$server"; return 1; }
            sleep 0.1
        done
        win_tls_settings smtps User= PasswordFile= >"$WORK/conf/velomar.ini"
        win_run "$VELOMAR_EXE" -s localhost -p "$port" wold@example.test <"$WORK/old.in"
        code=$?
        rm -f "$WORK/conf/velomar.ini"
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
        if (( code != 3 )) || ! tr -d '\r' <"$WORK/win.out" | grep -qE "${row#*|}"; then
            echo "${row%%|*}: exit $code:"; sed 's/^/  | /' "$WORK/win.out"; return 1
        fi
        ! grep -q "never sent" "$WORK/old-tls.out" || { echo "${row%%|*}: the message reached the server"; return 1; }
    done
}

# Text of any script, typed on the command line, in the environment and in
# file names, arrives as typed: one row per text, each a run of velomar.exe
# -h whose settings directory (VELOMAR_CONFIG_DIR, holding Server and Port)
# holds the text in its name, with the text in the subject (-b), the sender
# name (-f) and the attachment's file name (-a, found by a wildcard). Under
# Wine with ANSI code page 1252 (a UTF-8 Unix locale): the "A" calls would
# lose all but the first row. (The temporary directory in any script: the
# unit test Unicode.PathsAndValuesInAnyScriptPassWhole.)
UNICODE_TEXTS=(
    $'Gr\u00fc\u00dfe'                      # in the ANSI code page 1252
    $'\u0d9a\u0dbd\u0dca \u4e2d\u6587'      # Sinhala and CJK: in no ANSI code page / not in 1252
    $'smile \U0001f600'                     # outside the Basic Multilingual Plane
)
check_velomar_unicode() {
    local text row=0 file got want
    for text in "${UNICODE_TEXTS[@]}"; do
        row=$(( row + 1 ))
        local conf="$WORK/conf $text" docs="$WORK/docs $text"
        mkdir -p "$conf" "$docs"
        printf '[SMTP]\r\nServer=127.0.0.1\r\nPort=%s\r\nDomain=it.test\r\n' "$SMTP_PORT" >"$conf/velomar.ini"
        printf 'attached %s\n' "$text" >"$docs/file $text.txt"
        printf 'body\r\n' >"$WORK/u.in"
        timeout "$RUN_TIMEOUT" env VELOMAR_CONFIG_DIR="$(winpath "$conf")" "$WINE" "$VELOMAR_EXE" -h \
            -u wu-sender@example.test -b "S $text" -f "N $text" -a "$(winpath "$docs")\\file *.txt" \
            "wu-$row@example.test" <"$WORK/u.in" >"$WORK/win.out" 2>"$WORK/win.err" \
            || { echo "row $row ($text): exit $?"; cat "$WORK/win.out" "$WORK/win.err"; return 1; }
        file=$(maildir_wait "$WORK" "wu-$row@example.test" 1) || return 1
        got=$(python3 "$HERE/header_words.py" "$file") || return 1
        want=$(printf 'Subject: S %s\nFrom: N %s\nattachment: file %s.txt\nattached %s' "$text" "$text" "$text" "$text")
        [[ $got == "$want" ]] || { echo "row $row: got"; echo "$got"; echo "want"; echo "$want"; return 1; }
    done
}

# Where standard output is a console (a terminal here, through script(1)),
# velomar.exe writes characters, not bytes in the console's code page: the
# message naming a file it cannot find shows the name as typed. Only
# characters of the Basic Multilingual Plane: Wine's console turns each half
# of a surrogate pair into U+FFFD on its way to the terminal (its own cmd.exe
# echo does the same).
check_velomar_console_text() {
    local text=${UNICODE_TEXTS[1]} out
    out=$(SHELL=/bin/bash TERM=dumb timeout "$RUN_TIMEOUT" script -qec "$(printf '%q ' env VELOMAR_CONFIG_DIR="$(winpath "$WORK/conf")" \
        "$WINE" "$VELOMAR_EXE" -s 127.0.0.1 -p "$SMTP_PORT" -a "missing $text" wc@example.test) </dev/null" /dev/null \
        </dev/null | tr -d '\r')
    [[ $out == *"Attachment 'missing $text' could not be found"* ]] \
        || { echo "console output:"; printf '%s\n' "$out" | cat -A | head; return 1; }
}

# ----------------------------------------------------------------- gateway

# telvo.exe, as a web server starts a CGI program: a POST asking for three
# documents. The mailer is the velomar.exe beside telvo.exe; the FAXDOC path
# holds blanks and '&' and must reach the mailer whole.
check_telvo_three_documents() {
    mkdir -p "$WORK/web bin" "$WORK/docs"
    cp "$TELVO_EXE" "$WORK/web bin/telvo.exe"
    cp "$VELOMAR_EXE" "$WORK/web bin/velomar.exe"
    local doc="$WORK/docs/price & terms (2024) list.pdf"
    { printf '%%PDF-1.4\n'; head -c 20000 /dev/urandom; printf '\n%%%%EOF\n'; } >"$doc"
    cat >"$WORK/conf/velomar.ini" <<INI
[SMTP]
Server=127.0.0.1
Port=$SMTP_PORT
Domain=gateway.it.test
INI
    # As Notepad saves it: UTF-8 with a byte-order mark, CRLF line ends.
    {
        printf '\357\273\277[VOXTRAN]\r\nVOXTRAN=webfax@example.test\r\n'
        printf '[TELVO]\r\nSERVER=127.0.0.1\r\nSentURL=http://127.0.0.1/sent.html\r\nFAXDOMAIN=fax.test\r\n'
        printf '[w-doc]\r\nTYPE=FAXDOC\r\nFILE=%s\r\n' "$(winpath "$doc")"
        printf '[w-back]\r\nTYPE=FAXBACK\r\nFILE=catalogue-2024\r\n'
        printf '[w-gram]\r\nTYPE=FAXGRAM\r\nFILE=message\r\n'
    } >"$WORK/conf/telvo.ini"
    local body='FAXNUMBER=%28212%29+555-0108&DOCUMENT=w-doc&DOCUMENT=w-back&DOCUMENT=w-gram&message=Typed+on+Windows%0D%0A..two+dots%0D%0Alast+line'
    printf '%s' "$body" >"$WORK/cgi.in"
    timeout 60 env VELOMAR_CONFIG_DIR="$(winpath "$WORK/conf")" TMP="$(winpath "$WORK/tmp-win")" \
        TEMP="$(winpath "$WORK/tmp-win")" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} \
        "$WINE" "$WORK/web bin/telvo.exe" <"$WORK/cgi.in" >"$WORK/cgi.out" 2>"$WORK/cgi.err"
    local code=$?
    (( code == 0 )) || { echo "telvo.exe exited with $code"; cat "$WORK/cgi.out" "$WORK/cgi.err"; return 1; }
    # Once every document is handed on: the redirect and the fixed body,
    # with their bare line feeds kept.
    printf 'Status: 303 See Other\nLocation: http://127.0.0.1/sent.html\nContent-Type: text/plain; charset=us-ascii\n\nfax request sent\n' \
        >"$WORK/cgi.want"
    same_bytes "$WORK/cgi.want" "$WORK/cgi.out" || return 1
    [[ ! -s $WORK/cgi.err ]] || { echo "standard error:"; cat "$WORK/cgi.err"; return 1; }
    local files file subject seen=""
    files=$(maildir_wait "$WORK" 12125550108@fax.test 3) || return 1
    (( $(wc -l <<<"$files") == 3 )) || { echo "got $(wc -l <<<"$files") messages, want 3"; return 1; }
    for file in $files; do
        subject=$(maildir_header "$file" Subject)
        case $subject in
            faxdoc)
                grep -q '^Content-Type: application/pdf; name="price & terms (2024) list.pdf"' "$file" \
                    || { echo "FAXDOC: no attachment named after the whole path in $file"; return 1; }
                [[ $(maildir_base64_part "$file" | sha256sum | cut -d' ' -f1) == "$(sha256sum <"$doc" | cut -d' ' -f1)" ]] \
                    || { echo "FAXDOC: decoded attachment differs from the document"; return 1; } ;;
            "FAXBACK catalogue-2024")
                grep -qx 'This is simply a FAXBACK request.' "$file" || { echo "FAXBACK body missing"; return 1; } ;;
            FaxGram)
                printf 'To: 12125550108@fax.test\nFrom: webfax@example.test\nSubject: FaxGram\nDate: DATE\nMessage-ID: <ID@gateway.it.test>\n\nTyped on Windows\n..two dots\nlast line\n' >"$WORK/gram.want"
                as_sent_stable "$file" >"$WORK/gram.got"
                same_bytes "$WORK/gram.want" "$WORK/gram.got" || return 1 ;;
            *) echo "unexpected subject '$subject' in $file"; return 1 ;;
        esac
        seen+="$subject;"
    done
    echo "subjects: $seen"
    local left
    left=$(find "$WORK/tmp-win" -name 'wml*')
    [[ -z $left ]] || { echo "left behind in the temporary directory:"; echo "$left"; return 1; }
}

# -------------------------------------------------------------------- main

main() {
    if [[ $(id -u) != 0 ]]; then
        echo "FAIL: run as root (Postfix drops to its own users)"
        echo "0 passed, 1 failed"; exit 1
    fi
    WORK=$(mktemp -d /tmp/velomar-win-it.XXXXXX)
    chmod 755 "$WORK"
    mkdir -p "$WORK/conf" "$WORK/tmp-win"
    if [[ ! -f $VELOMAR_EXE || ! -f $TELVO_EXE || ! -x $WINE ]]; then
        echo "FAIL: need velomar.exe, telvo.exe and Wine: '$VELOMAR_EXE' '$TELVO_EXE' '$WINE'"
        echo "0 passed, 1 failed"; exit 1
    fi
    if SMTP_PORT=$("$HERE/postfix.sh" start-tls "$WORK" 2>"$WORK/postfix-start.err"); then
        # shellcheck source=/dev/null
        source "$WORK/postfix/ports.env"
        echo "test Postfix on 127.0.0.1:$SMTP_PORT, TLS on $SMTPS_PORT (work files in $WORK)"
    else
        echo "FAIL: the test Postfix did not start:"; sed 's/^/    /' "$WORK/postfix-start.err"
        echo "0 passed, 1 failed"; exit 1
    fi

    check "velomar.exe -h -b -r: text-mode input (CRLF, Ctrl-Z), header and body as sent, two recipients" check_velomar_generated_header
    check "velomar.exe -t: To, folded Cc and Bcc each get it, no Bcc line, no wml* file left" check_velomar_header_capture
    check "velomar.exe -l: a CRLF list file names both recipients" check_velomar_list
    check "velomar.exe -a: wildcard lookup, 300 KB binary attachment decodes to the same sha256" check_velomar_attachment
    check "velomar.exe: closed port exits 3 with the POSIX build's words; no recipients exits 2" check_velomar_failures
    check "velomar.exe: a settings file writable by Everyone is refused (exit 2), the same file made private is used" check_velomar_untrusted_settings
    check "velomar.exe TLS table: STARTTLS and TLS with PLAIN and LOGIN deliver; each bad certificate, a wrong password or pin is refused" check_velomar_tls_table
    check "velomar.exe against a TLS 1.1 and a TLS 1.3 server without a common suite: refused in words or by the status's name (exit 3), nothing sent" check_velomar_tls_floor
    check "velomar.exe: subject, sender name, file name and settings directory in any script arrive as typed" check_velomar_unicode
    check "velomar.exe on a console: a file name in any script shows as typed" check_velomar_console_text
    check "telvo.exe POST, FAXDOC+FAXBACK+FAXGRAM: three messages; a path with blanks and & arrives whole" check_telvo_three_documents
    local web_started=$SECONDS
    check "lighttpd runs telvo.exe under Wine: Chromium's form lands on SentURL, three documents once, lines in the error log" check_telvo_web_form
    check "lighttpd runs telvo.exe under Wine: an invalid number goes to ErrorURL by a 303, logged, nothing mailed" check_telvo_web_invalid_number
    echo "web server road under Wine: $(( SECONDS - web_started )) s"

    echo "$PASSED passed, $FAILED failed"
    (( FAILED == 0 ))
}

main
