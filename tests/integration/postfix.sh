#!/usr/bin/env bash
# A private, strict Postfix instance for tests and the demo: its own config,
# queue and data directories under one work directory, listening only on
# 127.0.0.1, rejecting bare LF line ends (loopback included), and delivering
# every recipient of every domain into one Maildir, WORK/mail/inbox/ (one
# file per recipient, told apart by its Delivered-To line). Nothing ever
# leaves the machine.
#
#   postfix.sh start WORK      start; prints the SMTP port (also in WORK/postfix/port)
#   postfix.sh start-tls WORK  the same plain service, plus TLS and AUTH services
#                              (below); prints the SMTP port
#   postfix.sh start-relay WORK FRAGMENT [NAME=VALUE...]
#                              a relaying instance instead (below); prints its
#                              SMTP port
#   postfix.sh start-again WORK  start a stopped instance again, as it was
#                              configured, on the same ports; prints the SMTP port
#   postfix.sh stop WORK       stop Postfix and its Dovecot, if any, waiting a
#                              bounded time for each to go
#
# start-tls makes test certificates (certs.sh) unless WORK/certs/ has them,
# starts a private Dovecot that only checks passwords for Postfix (SASL), and
# adds these services, each on its own port of 127.0.0.1, all with PIPELINING
# and the same bare-LF refusal and delivery as the plain one:
#
#   SUBMISSION_PORT  STARTTLS required, then AUTH PLAIN/LOGIN required
#   SMTPS_PORT       TLS from the first byte, AUTH required
#   PLAINAUTH_PORT   no TLS; AUTH PLAIN/LOGIN in the clear, required; no
#                    CHUNKING, so a client sends the message with DATA here;
#                    SIZE 2000000, refused at MAIL FROM when declared larger
#   EXPIRED_PORT, OTHERHOST_PORT, SELFSIGNED_PORT
#                    TLS from the first byte with the expired, the other.example
#                    or the self-signed certificate; AUTH offered, not required
#   RSA_PORT, RSA_PSS_CHAIN_PORT
#                    the same with the RSA certificate under the RSA test CA
#                    (WORK/certs/rsa-ca.pem), sent alone; or with the one under
#                    the RSA CA that signs itself with RSA-PSS
#                    (WORK/certs/rsa-pss-ca.pem), followed by that CA
#
# "Required" means a client that has not authenticated is refused at RCPT.
# The private Dovecot also runs its submission service on
# DOVECOT_SUBMISSION_PORT (no TLS, AUTH PLAIN/LOGIN in the clear, required),
# relaying every message it takes into the plain service.
# All ports and the credentials are written as shell assignments to
# WORK/postfix/ports.env: SMTP_PORT and the ports above, TLS_USER,
# TLS_PASSWORD, TLS_CA (the CA file that signed all but the self-signed and
# the RSA certificates), TLS_RSA_CA and TLS_RSA_PSS_CA (the RSA CA files),
# GOOD_FINGERPRINT (SHA-256 of the good certificate, as "openssl x509
# -fingerprint -sha256" prints it).
#
# start-relay makes the web server's own Postfix of a deployment: it takes
# mail from loopback on its port, delivers nothing itself, and relays every
# message to a relay host, keeping it queued while that host is down and
# retrying every few seconds. Its main.cf is a private base (queue, logs,
# port, no DNS, no local delivery, short retry times) followed by FRAGMENT as
# written (examples/postfix-main.cf), then each NAME=VALUE set with
# "postconf -e", as an operator sets them.
#
# Must run as root (Postfix and Dovecot drop to their own users).
set -euo pipefail

# shellcheck source=ports.sh
source "$(dirname "${BASH_SOURCE[0]}")/ports.sh"
# shellcheck source=processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TLS_USER=faxuser
TLS_PASSWORD=s3cret-pass

die() { echo "postfix.sh: $*" >&2; exit 1; }


write_main_cf() {
    local work=$1 port=$2 etc=$1/postfix/etc
    cat >"$etc/main.cf" <<EOF
# Private test instance: see tests/integration/postfix.sh.
compatibility_level = 3.6
queue_directory = $work/postfix/queue
data_directory = $work/postfix/data
mail_owner = postfix
setgid_group = postdrop
maillog_file_prefixes = $work/postfix
maillog_file = $work/postfix/maillog

myhostname = mail.test
mydomain = test
myorigin = \$myhostname
mydestination =
relay_domains =
append_dot_mydomain = no
alias_maps =
alias_database =
biff = no

# Loopback only, IPv4 only, no DNS anywhere.
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
smtpd_peername_lookup = no
smtp_dns_support_level = disabled
smtp_host_lookup = native
lmtp_host_lookup = native

# Strict about line ends, for every client (RFC 5321 2.3.8).
smtpd_forbid_bare_newline = reject
smtpd_forbid_bare_newline_exclusions =

# Loopback may relay; nobody else may even connect in practice.
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject

# Headers arrive exactly as sent: no rewriting, nothing added.
local_header_rewrite_clients =
remote_header_rewrite_domain =
always_add_missing_headers = no

# Every address of every domain is a virtual mailbox, all in one Maildir;
# each recipient gets its own copy with its own Delivered-To line.
virtual_mailbox_domains = static:all
virtual_mailbox_base = $work/mail
virtual_mailbox_maps = static:inbox/
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
virtual_minimum_uid = 100
virtual_mailbox_limit = 0
message_size_limit = 209715200

# Nothing goes out: anything not virtual bounces locally.
default_transport = error:outbound mail is off in this test instance
relay_transport = error:outbound mail is off in this test instance
local_transport = error:local delivery is off in this test instance

# Deliver at once and give up on anything odd quickly.
queue_run_delay = 5s
minimal_backoff_time = 5s
maximal_backoff_time = 10s
maximal_queue_lifetime = 1h
bounce_queue_lifetime = 1h
smtpd_banner = \$myhostname ESMTP strict test instance
EOF
    cat >"$etc/master.cf" <<EOF
# service type  private unpriv  chroot  wakeup  maxproc command
127.0.0.1:$port inet n  -       n       -       -       smtpd
pickup     unix  n       -       n       60      1       pickup
cleanup    unix  n       -       n       -       0       cleanup
qmgr       unix  n       -       n       300     1       qmgr
rewrite    unix  -       -       n       -       -       trivial-rewrite
bounce     unix  -       -       n       -       0       bounce
defer      unix  -       -       n       -       0       bounce
trace      unix  -       -       n       -       0       bounce
verify     unix  -       -       n       -       1       verify
flush      unix  n       -       n       1000?   0       flush
proxymap   unix  -       -       n       -       -       proxymap
proxywrite unix  -       -       n       -       1       proxymap
showq      unix  n       -       n       -       -       showq
error      unix  -       -       n       -       -       error
retry      unix  -       -       n       -       -       error
discard    unix  -       -       n       -       -       discard
virtual    unix  -       n       n       -       -       virtual
anvil      unix  -       -       n       -       1       anvil
scache     unix  -       -       n       -       1       scache
postlog    unix-dgram n  -       n       -       1       postlogd
EOF
}

# The relaying instance: the base an operator's machine has (queue, logs,
# this instance's port), then the fragment under test.
write_relay_cf() {
    local work=$1 port=$2 fragment=$3 etc=$1/postfix/etc
    {
        cat <<EOF
# Private relaying test instance: see tests/integration/postfix.sh.
compatibility_level = 3.6
queue_directory = $work/postfix/queue
data_directory = $work/postfix/data
mail_owner = postfix
setgid_group = postdrop
maillog_file_prefixes = $work/postfix
maillog_file = $work/postfix/maillog
myhostname = relay.test
mydomain = test
myorigin = \$myhostname
append_dot_mydomain = no
biff = no
smtpd_banner = \$myhostname ESMTP relaying test instance

# IPv4 only and no DNS: the relay host is a name from /etc/hosts (localhost).
inet_protocols = ipv4
smtpd_peername_lookup = no
smtp_dns_support_level = disabled
smtp_host_lookup = native

# Nothing is delivered here: every message is for the relay host.
mydestination =
alias_maps =
alias_database =
local_transport = error:local delivery is off in this test instance

# ---- the fragment under test
EOF
        cat "$fragment"
    } >"$etc/main.cf"
    cat >"$etc/master.cf" <<EOF
# service type  private unpriv  chroot  wakeup  maxproc command
127.0.0.1:$port inet n  -       n       -       -       smtpd
pickup     unix  n       -       n       60      1       pickup
cleanup    unix  n       -       n       -       0       cleanup
qmgr       unix  n       -       n       300     1       qmgr
tlsmgr     unix  -       -       n       1000?   1       tlsmgr
rewrite    unix  -       -       n       -       -       trivial-rewrite
bounce     unix  -       -       n       -       0       bounce
defer      unix  -       -       n       -       0       bounce
trace      unix  -       -       n       -       0       bounce
verify     unix  -       -       n       -       1       verify
flush      unix  n       -       n       1000?   0       flush
proxymap   unix  -       -       n       -       -       proxymap
proxywrite unix  -       -       n       -       1       proxymap
smtp       unix  -       -       n       -       -       smtp
relay      unix  -       -       n       -       -       smtp
  -o syslog_name=postfix/\$service_name
showq      unix  n       -       n       -       -       showq
error      unix  -       -       n       -       -       error
retry      unix  -       -       n       -       -       error
discard    unix  -       -       n       -       -       discard
anvil      unix  -       -       n       -       1       anvil
scache     unix  -       -       n       -       1       scache
postlog    unix-dgram n  -       n       -       1       postlogd
EOF
}

# wait_gone PID: waits up to 10 s for a process to go; then kills it and its
# children.
wait_gone() {
    local pid=$1
    for _ in $(seq 1 50); do
        alive "$pid" || return 0
        sleep 0.2
    done
    pkill -KILL -P "$pid" 2>/dev/null || true
    kill -KILL "$pid" 2>/dev/null || true
}

# ------------------------------------------------------------- TLS and AUTH

# A Dovecot of its own that checks passwords for Postfix and runs a
# submission service relaying into the plain Postfix service: one user in a
# passwd-file, and one socket that Postfix's smtpd (not chrooted here, see
# master.cf) reaches by its absolute path.
write_dovecot_conf() {
    local work=$1 dir=$1/dovecot smtp_port submission_port
    smtp_port=$(. "$work/postfix/ports.env" && echo "$SMTP_PORT")
    submission_port=$(. "$work/postfix/ports.env" && echo "$DOVECOT_SUBMISSION_PORT")
    cat >"$dir/dovecot.conf" <<EOF
# Private test instance: see tests/integration/postfix.sh.
base_dir = $dir/run
state_dir = $dir/state
instance_name = velomar-test
protocols = submission
hostname = dovecot-submission.test
submission_relay_host = 127.0.0.1
submission_relay_port = $smtp_port
# Submission opens the user's mail storage, never used here.
mail_location = maildir:$dir/maildirs/%u
service submission-login {
  inet_listener submission {
    address = 127.0.0.1
    port = $submission_port
  }
}
ssl = no
log_path = $dir/dovecot.log
disable_plaintext_auth = no
auth_mechanisms = plain login
# A wrong password is answered at once, however often it comes: no fixed
# delay, and no growing penalty per client address (a socket of mode 0 turns
# the penalty off).
auth_failure_delay = 0
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
passdb {
  driver = passwd-file
  args = scheme=PLAIN $work/auth/passwd
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=/nonexistent
}
service auth {
  unix_listener auth-postfix {
    mode = 0660
    user = postfix
    group = postfix
  }
}
EOF
}

start_dovecot() {
    local work=$1 dir=$1/dovecot socket
    socket=$dir/run/auth-postfix
    mkdir -p "$dir" "$dir/maildirs" "$work/auth"
    chmod 755 "$dir" "$work/auth"
    chown 65534:65534 "$dir/maildirs"
    # The auth process runs as the dovecot user and reads the file itself.
    printf '%s:%s\n' "$TLS_USER" "$TLS_PASSWORD" >"$work/auth/passwd"
    chown root:dovecot "$work/auth/passwd"
    chmod 640 "$work/auth/passwd"
    write_dovecot_conf "$work"
    if ! dovecot -c "$dir/dovecot.conf" >"$dir/start.log" 2>&1; then
        cat "$dir/start.log" >&2
        echo "postfix.sh: dovecot start failed" >&2
        return 1
    fi
    for _ in $(seq 1 50); do
        [[ -S $socket ]] && return 0
        sleep 0.1
    done
    cat "$dir/dovecot.log" >&2 2>/dev/null || true
    echo "postfix.sh: dovecot made no socket at $socket" >&2
    return 1
}

stop_dovecot() {
    local work=$1 pidfile=$1/dovecot/run/master.pid pid
    [[ -f $pidfile ]] || return 0
    pid=$(tr -dc 0-9 <"$pidfile" || true)
    # Only the master of this instance: the file may outlive it.
    [[ -n $pid ]] && tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" \
        | grep -qF -- "-c $work/dovecot/dovecot.conf" || return 0
    kill -TERM "$pid" 2>/dev/null || true
    wait_gone "$pid"
}

# add_tls_services WORK SMTP_PORT: adds the TLS and AUTH services to the
# instance's configuration and writes WORK/postfix/ports.env.
add_tls_services() {
    local work=$1 smtp_port=$2 etc=$1/postfix/etc certs=$1/certs name port taken
    local -A ports=()
    taken=" $smtp_port "
    for name in SUBMISSION SMTPS PLAINAUTH EXPIRED OTHERHOST SELFSIGNED RSA RSA_PSS_CHAIN DOVECOT_SUBMISSION; do
        for _ in $(seq 1 20); do
            port=$(free_tcp_port) || die "no free port"
            [[ $taken == *" $port "* ]] || break
        done
        ports[$name]=$port
        taken+="$port "
    done
    cat >>"$etc/main.cf" <<EOF

# TLS and AUTH (start-tls). Both stay off unless a service in master.cf
# turns them on: the plain service offers neither.
smtpd_tls_cert_file = $certs/good.pem
smtpd_tls_key_file = $certs/good.key
smtpd_tls_loglevel = 1
smtpd_sasl_type = dovecot
smtpd_sasl_path = $work/dovecot/run/auth-postfix
smtpd_sasl_security_options = noanonymous
smtpd_sasl_tls_security_options = noanonymous
EOF
    # Required AUTH: only an authenticated client gets past RCPT.
    local auth_required="-o smtpd_sasl_auth_enable=yes
  -o smtpd_client_restrictions=permit_sasl_authenticated,reject
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject"
    local cert key
    cat >>"$etc/master.cf" <<EOF
tlsmgr     unix  -       -       n       1000?   1       tlsmgr
127.0.0.1:${ports[SUBMISSION]} inet n - n - - smtpd
  -o syslog_name=postfix/submission
  -o smtpd_tls_security_level=encrypt
  -o smtpd_tls_auth_only=yes
  $auth_required
127.0.0.1:${ports[SMTPS]} inet n - n - - smtpd
  -o syslog_name=postfix/smtps
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_security_level=encrypt
  $auth_required
127.0.0.1:${ports[PLAINAUTH]} inet n - n - - smtpd
  -o syslog_name=postfix/plainauth
  -o smtpd_tls_security_level=none
  -o smtpd_tls_auth_only=no
  -o smtpd_discard_ehlo_keywords=chunking
  -o message_size_limit=2000000
  $auth_required
EOF
    # NAME:CERTIFICATE:KEY
    for cert in EXPIRED:expired:expired OTHERHOST:otherhost:otherhost SELFSIGNED:selfsigned:selfsigned \
        RSA:rsa-good:rsa-good RSA_PSS_CHAIN:rsa-pss-chain:rsa-pss-good; do
        IFS=: read -r name cert key <<<"$cert"
        cat >>"$etc/master.cf" <<EOF
127.0.0.1:${ports[$name]} inet n - n - - smtpd
  -o syslog_name=postfix/$cert
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_security_level=encrypt
  -o smtpd_tls_cert_file=$certs/$cert.pem
  -o smtpd_tls_key_file=$certs/$key.key
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_relay_restrictions=permit_mynetworks,permit_sasl_authenticated,reject
EOF
    done
    local fingerprint
    fingerprint=$(openssl x509 -in "$certs/good.pem" -noout -fingerprint -sha256) \
        || die "cannot read $certs/good.pem"
    {
        printf 'SMTP_PORT=%q\n' "$smtp_port"
        for name in SUBMISSION SMTPS PLAINAUTH EXPIRED OTHERHOST SELFSIGNED RSA RSA_PSS_CHAIN DOVECOT_SUBMISSION; do
            printf '%s_PORT=%q\n' "$name" "${ports[$name]}"
        done
        printf 'TLS_USER=%q\n' "$TLS_USER"
        printf 'TLS_PASSWORD=%q\n' "$TLS_PASSWORD"
        printf 'TLS_CA=%q\n' "$certs/ca.pem"
        printf 'TLS_RSA_CA=%q\n' "$certs/rsa-ca.pem"
        printf 'TLS_RSA_PSS_CA=%q\n' "$certs/rsa-pss-ca.pem"
        printf 'GOOD_FINGERPRINT=%q\n' "${fingerprint#*=}"
    } >"$work/postfix/ports.env"
}

# ---------------------------------------------------------------- start/stop

# start WORK [tls | relay FRAGMENT [NAME=VALUE...]]
start() {
    local work=$1 mode=${2:-} port setting
    [[ $(id -u) == 0 ]] || die "must run as root"
    mkdir -p "$work/postfix/etc" "$work/postfix/queue" "$work/postfix/data" "$work/mail"
    chmod 755 "$work" "$work/postfix" "$work/postfix/etc"
    chown postfix: "$work/postfix/data"
    chown 65534:65534 "$work/mail"
    rm -f "$work/postfix/ports.env"
    port=$(free_tcp_port)
    if [[ $mode == relay ]]; then
        [[ -f ${3:-} ]] || die "no main.cf fragment at '${3:-}'"
        write_relay_cf "$work" "$port" "$3"
        for setting in "${@:4}"; do
            postconf -c "$work/postfix/etc" -e "$setting" || die "postconf -e '$setting' failed"
        done
    else
        write_main_cf "$work" "$port"
    fi
    if [[ $mode == tls ]]; then
        local cert
        for cert in ca good expired otherhost selfsigned rsa-ca rsa-good rsa-pss-ca rsa-pss-good; do
            [[ -f $work/certs/$cert.pem && -f $work/certs/$cert.key ]] || { "$HERE/certs.sh" "$work"; break; }
        done
        add_tls_services "$work" "$port"
        start_dovecot "$work" || { stop "$work"; exit 1; }
    fi
    echo "$port" >"$work/postfix/port"
    run_postfix "$work" "$port"
}

# Checks the configuration, starts Postfix and waits for its greeting.
run_postfix() {
    local work=$1 port=$2
    postfix -c "$work/postfix/etc" check >"$work/postfix/check.log" 2>&1 \
        || { cat "$work/postfix/check.log" >&2; stop "$work"; die "postfix check failed"; }
    postfix -c "$work/postfix/etc" start >>"$work/postfix/check.log" 2>&1 \
        || { cat "$work/postfix/check.log" >&2; tail -n 5 "$work/postfix/maillog" >&2 2>/dev/null
             stop "$work"; die "postfix start failed"; }
    if ! wait_for_greeting "$port"; then
        tail -n 20 "$work/postfix/maillog" >&2 2>/dev/null || true
        stop "$work"
        die "no SMTP greeting on 127.0.0.1:$port"
    fi
    echo "$port"
}

# The instance as the last start left it: same configuration, same ports,
# its Dovecot too when it had one. Queued mail is kept.
start_again() {
    local work=$1 port
    [[ $(id -u) == 0 ]] || die "must run as root"
    [[ -f $work/postfix/etc/main.cf && -f $work/postfix/port ]] || die "no instance was started in $work"
    port=$(<"$work/postfix/port")
    if [[ -f $work/dovecot/dovecot.conf ]]; then
        start_dovecot "$work" || { stop "$work"; exit 1; }
    fi
    run_postfix "$work" "$port"
}

stop_postfix() {
    local work=$1 pidfile=$1/postfix/queue/pid/master.pid pid
    [[ -f $work/postfix/etc/main.cf ]] || return 0
    pid=$(tr -dc 0-9 <"$pidfile" 2>/dev/null || true)
    postfix -c "$work/postfix/etc" stop >/dev/null 2>&1 || true
    [[ -n $pid ]] || return 0
    wait_gone "$pid"
}

# Postfix first: it is Dovecot's only client.
stop() {
    stop_postfix "$1"
    stop_dovecot "$1"
}

case ${1:-} in
    start)       [[ $# == 2 ]] || die "usage: postfix.sh start WORK"; start "$2" ;;
    start-tls)   [[ $# == 2 ]] || die "usage: postfix.sh start-tls WORK"; start "$2" tls ;;
    start-relay) [[ $# -ge 3 ]] || die "usage: postfix.sh start-relay WORK FRAGMENT [NAME=VALUE...]"
                 start "$2" relay "${@:3}" ;;
    start-again) [[ $# == 2 ]] || die "usage: postfix.sh start-again WORK"; start_again "$2" ;;
    stop)        [[ $# == 2 ]] || die "usage: postfix.sh stop WORK"; stop "$2" ;;
    *)           die "usage: postfix.sh start|start-tls|start-relay|start-again|stop WORK ..." ;;
esac
