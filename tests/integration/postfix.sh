#!/usr/bin/env bash
# A private, strict Postfix instance for tests and the demo: its own config,
# queue and data directories under one work directory, listening only on
# 127.0.0.1, rejecting bare LF line ends (loopback included), and delivering
# every recipient of every domain into one Maildir, WORK/mail/inbox/ (one
# file per recipient, told apart by its Delivered-To line). Nothing ever
# leaves the machine.
#
#   postfix.sh start WORK   start; prints the SMTP port (also in WORK/postfix/port)
#   postfix.sh stop WORK    stop, waiting a bounded time for the master to go
#
# Must run as root (Postfix drops to its own users).
set -euo pipefail

# shellcheck source=ports.sh
source "$(dirname "${BASH_SOURCE[0]}")/ports.sh"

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

# Waits (bounded) until the port answers with a 220 greeting.
wait_for_greeting() {
    local port=$1 line
    for _ in $(seq 1 50); do
        line=$(timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; head -n1 <&3; printf 'QUIT\r\n' >&3" 2>/dev/null || true)
        [[ $line == 220* ]] && return 0
        sleep 0.2
    done
    return 1
}

start() {
    local work=$1 port
    [[ $(id -u) == 0 ]] || die "must run as root"
    mkdir -p "$work/postfix/etc" "$work/postfix/queue" "$work/postfix/data" "$work/mail"
    chmod 755 "$work" "$work/postfix" "$work/postfix/etc"
    chown postfix: "$work/postfix/data"
    chown 65534:65534 "$work/mail"
    port=$(free_tcp_port)
    write_main_cf "$work" "$port"
    echo "$port" >"$work/postfix/port"
    postfix -c "$work/postfix/etc" check >"$work/postfix/check.log" 2>&1 \
        || { cat "$work/postfix/check.log" >&2; die "postfix check failed"; }
    postfix -c "$work/postfix/etc" start >>"$work/postfix/check.log" 2>&1 \
        || { cat "$work/postfix/check.log" >&2; die "postfix start failed"; }
    if ! wait_for_greeting "$port"; then
        tail -n 20 "$work/postfix/maillog" >&2 2>/dev/null || true
        stop "$work"
        die "no SMTP greeting on 127.0.0.1:$port"
    fi
    echo "$port"
}

stop() {
    local work=$1 pidfile=$1/postfix/queue/pid/master.pid pid
    [[ -f $work/postfix/etc/main.cf ]] || return 0
    pid=$(tr -dc 0-9 <"$pidfile" 2>/dev/null || true)
    postfix -c "$work/postfix/etc" stop >/dev/null 2>&1 || true
    [[ -n $pid ]] || return 0
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.2
    done
    # The master did not go in 10 s: end it and its children.
    pkill -KILL -P "$pid" 2>/dev/null || true
    kill -KILL "$pid" 2>/dev/null || true
}

case ${1:-} in
    start) [[ $# == 2 ]] || die "usage: postfix.sh start WORK"; start "$2" ;;
    stop)  [[ $# == 2 ]] || die "usage: postfix.sh stop WORK"; stop "$2" ;;
    *)     die "usage: postfix.sh start|stop WORK" ;;
esac
