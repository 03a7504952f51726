#!/usr/bin/env bash
# A private Exim on 127.0.0.1 that takes every message (CHUNKING and
# PIPELINING offered, no TLS) and relays it into the test Postfix's plain
# service, so it lands in the same Maildir. Its binary comes from the
# private root tests/install-deps.sh unpacks (EXIM_ROOT), beside Postfix.
#
#   exim.sh start WORK POSTFIX_PORT   start; prints its port (also in WORK/exim/port)
#   exim.sh stop WORK                 stop it, waiting a bounded time
#
# It runs in the foreground under timeout, so it ends by itself at the
# latest after EXIM_LIFETIME seconds (default 1800). Must run as root.
set -euo pipefail

# shellcheck source=ports.sh
source "$(dirname "${BASH_SOURCE[0]}")/ports.sh"

EXIM_ROOT=${EXIM_ROOT:-/opt/velomar-test-exim}
EXIM=$EXIM_ROOT/usr/sbin/exim4

die() { echo "exim.sh: $*" >&2; exit 1; }

start() {
    local work=$1 relay_port=$2 dir=$1/exim port
    [[ -x $EXIM ]] || die "no Exim at $EXIM: run tests/install-deps.sh"
    mkdir -p "$dir/spool" "$dir/log"
    chmod 755 "$dir"
    chown -R 65534:65534 "$dir/spool" "$dir/log"
    port=$(free_tcp_port)
    cat >"$dir/exim.conf" <<CONF
# Private test instance: see tests/integration/exim.sh.
exim_path = $EXIM
exim_user = 65534
exim_group = 65534
keep_environment =
primary_hostname = exim.test
spool_directory = $dir/spool
log_file_path = $dir/log/%slog
pid_file_path = $dir/exim.pid
local_interfaces = 127.0.0.1
daemon_smtp_ports = $port
tls_advertise_hosts =
acl_smtp_rcpt = accept
acl_smtp_data = accept
message_size_limit = 20M

begin routers
to_postfix:
  driver = manualroute
  domains = *
  transport = to_postfix
  route_list = * 127.0.0.1
  self = send

begin transports
to_postfix:
  driver = smtp
  port = $relay_port
  hosts_avoid_tls = *
  allow_localhost
CONF
    echo "$port" >"$dir/port"
    timeout "${EXIM_LIFETIME:-1800}" "$EXIM" -C "$dir/exim.conf" -bdf -q5s >"$dir/daemon.log" 2>&1 &
    wait_for_greeting "$port" || { cat "$dir/daemon.log" "$dir/log/paniclog" >&2 2>/dev/null; stop "$work"; die "no greeting"; }
    echo "$port"
}

stop() {
    local pidfile=$1/exim/exim.pid pid
    [[ -f $pidfile ]] || return 0
    pid=$(tr -dc 0-9 <"$pidfile" || true)
    [[ -n $pid ]] && tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "$1/exim/exim.conf" || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

case ${1:-} in
    start) [[ $# == 3 ]] || die "usage: exim.sh start WORK POSTFIX_PORT"; start "$2" "$3" ;;
    stop)  [[ $# == 2 ]] || die "usage: exim.sh stop WORK"; stop "$2" ;;
    *)     die "usage: exim.sh start WORK POSTFIX_PORT | stop WORK" ;;
esac
