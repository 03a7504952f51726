#!/usr/bin/env bash
# A private nginx (Debian's nginx binary, run with its own prefix and
# configuration file, not the system service) with a private fcgiwrap, for
# tests: serves the fax request form and two landing pages from
# WORK/nginx/htdocs and hands /cgi-bin/telvo to fcgiwrap, which runs the
# gateway as CGI, on 127.0.0.1 at a free port. nginx serves as www-data and
# fcgiwrap runs as www-data, as Debian's fcgiwrap service does (fcgiwrap -f:
# the CGI program's standard error goes to nginx's error log), on a unix
# socket under WORK. Everything they read is copied under WORK (which is
# kept traversable).
#
#   nginx.sh start WORK TELVO FORM CONFIG_DIR   prints the HTTP port
#   nginx.sh stop WORK
#
# FORM is served as /fax-form.html; an empty FORM serves no form. The landing
# pages are /sent.html and /fax-sent.html (the sample telvo.ini's SentURL).
# CONFIG_DIR becomes VELOMAR_CONFIG_DIR for the gateway and the mailer it
# starts; the mailer belongs outside cgi-bin, named by [TELVO] MAILER.
# Logs: WORK/nginx/log/error.log (the gateway's standard error, as
# "FastCGI sent in stderr" entries), access.log, and fcgiwrap.log (fcgiwrap's
# own complaints). Must run as root.
set -euo pipefail

# shellcheck source=ports.sh
source "$(dirname "${BASH_SOURCE[0]}")/ports.sh"
# shellcheck source=processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

die() { echo "nginx.sh: $*" >&2; exit 1; }

# fcgiwrap processes: each runs one CGI request at a time. As many as
# docs/deploy.md tells the operator to run (DAEMON_OPTS="-f -c N").
FCGI_PROCESSES=$(sed -n 's/.*DAEMON_OPTS="-f -c \([0-9][0-9]*\)".*/\1/p' \
    "$(dirname "${BASH_SOURCE[0]}")/../../docs/deploy.md" | head -n 1)

write_conf() {
    local web=$1 port=$2 config_dir=$3
    cat >"$web/nginx.conf" <<EOF
# Private test web server: see tests/integration/nginx.sh.
user www-data;
worker_processes 1;
pid $web/run/nginx.pid;
error_log $web/log/error.log warn;

events {
    worker_connections 64;
}

http {
    include /etc/nginx/mime.types;
    charset utf-8;
    access_log $web/log/access.log;
    client_body_temp_path $web/tmp/body;
    fastcgi_temp_path $web/tmp/fastcgi;
    proxy_temp_path $web/tmp/proxy;
    uwsgi_temp_path $web/tmp/uwsgi;
    scgi_temp_path $web/tmp/scgi;

    server {
        listen 127.0.0.1:$port;
        server_name 127.0.0.1;
        root $web/htdocs;
        index fax-form.html;

        # Only the gateway is run, by its full path; nothing else under
        # /cgi-bin/ is reachable (the mailer is not even there).
        location = /cgi-bin/telvo {
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $web/cgi-bin/telvo;
            fastcgi_param VELOMAR_CONFIG_DIR "$config_dir";
            fastcgi_param TMPDIR $web/cgi-tmp;
            fastcgi_pass unix:$web/fcgiwrap/socket;
        }
        location /cgi-bin/ {
            return 404;
        }
    }
}
EOF
}

landing_page() {
    cat >"$1" <<'EOF'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Fax request sent</title></head>
<body><h1>Fax request sent</h1><p>Your request is on its way.</p></body></html>
EOF
    chmod 644 "$1"
}

wait_for_http() {
    local port=$1
    for _ in $(seq 1 50); do
        curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/sent.html" && return 0
        sleep 0.2
    done
    return 1
}

start_fcgiwrap() {
    local web=$1 socket=$1/fcgiwrap/socket pid
    rm -f "$socket"
    # setpriv rather than su or runuser: no session, no PAM, just the ids.
    setsid setpriv --reuid=www-data --regid=www-data --init-groups -- \
        fcgiwrap -f -c "$FCGI_PROCESSES" -s "unix:$socket" \
        </dev/null >>"$web/log/fcgiwrap.log" 2>&1 &
    pid=$!
    echo "$pid" >"$web/run/fcgiwrap.pid"
    for _ in $(seq 1 50); do
        [[ -S $socket ]] && return 0
        alive "$pid" || break
        sleep 0.1
    done
    cat "$web/log/fcgiwrap.log" >&2 2>/dev/null || true
    echo "nginx.sh: fcgiwrap made no socket at $socket" >&2
    return 1
}

start() {
    local work=$1 telvo=$2 form=$3 config_dir=$4 web=$1/nginx port
    [[ $(id -u) == 0 ]] || die "must run as root"
    [[ -n $FCGI_PROCESSES ]] || die "docs/deploy.md sets no fcgiwrap process count (DAEMON_OPTS=\"-f -c N\")"
    [[ -z $form || -f $form ]] || die "no form at $form"
    mkdir -p "$web/htdocs" "$web/cgi-bin" "$web/cgi-tmp" "$web/tmp" "$web/log" "$web/run" "$web/fcgiwrap"
    chmod 755 "$work" "$web" "$web/htdocs" "$web/cgi-bin"
    # nginx opens its logs as root; the socket is fcgiwrap's (www-data) and
    # nginx's workers (www-data) connect to it; the CGI writes its temporary
    # files as www-data.
    chmod 700 "$web/log" "$web/run" "$web/tmp"
    chown www-data: "$web/fcgiwrap" "$web/cgi-tmp"; chmod 700 "$web/fcgiwrap" "$web/cgi-tmp"
    install -m 0755 "$telvo" "$web/cgi-bin/telvo"
    [[ -z $form ]] || install -m 0644 "$form" "$web/htdocs/fax-form.html"
    landing_page "$web/htdocs/sent.html"
    landing_page "$web/htdocs/fax-sent.html"
    # fcgiwrap writes its log as www-data.
    : >"$web/log/fcgiwrap.log"; chown www-data: "$web/log/fcgiwrap.log"
    chmod 711 "$web/log"
    port=$(free_tcp_port)
    write_conf "$web" "$port" "$config_dir"
    nginx -t -q -p "$web/" -e "$web/log/error.log" -c "$web/nginx.conf" >"$web/start.log" 2>&1 \
        || { cat "$web/start.log" >&2; die "nginx config test failed"; }
    start_fcgiwrap "$web" || { stop "$work"; exit 1; }
    nginx -p "$web/" -e "$web/log/error.log" -c "$web/nginx.conf" >>"$web/start.log" 2>&1 \
        || { cat "$web/start.log" "$web/log/error.log" >&2 2>/dev/null; stop "$work"; die "nginx did not start"; }
    if ! wait_for_http "$port"; then
        cat "$web/start.log" "$web/log/error.log" >&2 2>/dev/null || true
        stop "$work"
        die "no HTTP answer on 127.0.0.1:$port"
    fi
    echo "$port" >"$web/port"
    echo "$port"
}

# own_pid FILE PATTERN: the id in FILE when that process's command line holds
# PATTERN (the file may outlive its process, and the id be reused).
own_pid() {
    local pid
    [[ -f $1 ]] || return 1
    pid=$(tr -dc 0-9 <"$1")
    [[ -n $pid ]] && tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "$2" || return 1
    echo "$pid"
}

# Stops nginx, then fcgiwrap, and waits (bounded) until they and every
# process they had started (workers, fcgiwrap's processes, CGI programs and
# their mailers) have gone. A gateway still mailing gets the 10 s too.
stop() {
    local web=$1/nginx pid pids="" p left tree
    if pid=$(own_pid "$web/run/nginx.pid" "$web/nginx.conf"); then
        pids+=" $(process_tree "$pid")"
        kill -TERM "$pid" 2>/dev/null || true
    fi
    if pid=$(own_pid "$web/run/fcgiwrap.pid" "unix:$web/fcgiwrap/socket"); then
        tree=$(process_tree "$pid")
        pids+=" $tree"
        # Its preforked processes do not go with it; CGI programs still
        # running are left to finish what they are mailing.
        for p in $tree; do
            [[ $(cat "/proc/$p/comm" 2>/dev/null) == fcgiwrap ]] && kill -TERM "$p" 2>/dev/null
        done
    fi
    for _ in $(seq 1 50); do
        left=""
        # A gateway may start a mailer while it is waited for: take it in.
        for p in $pids; do alive "$p" && left+=" $(process_tree "$p")"; done
        pids=$left
        [[ -n $left ]] || break
        sleep 0.2
    done
    # Not gone in 10 s: end what is left.
    for p in $left; do kill -KILL "$p" 2>/dev/null || true; done
    rm -f "$web/run/nginx.pid" "$web/run/fcgiwrap.pid" "$web/fcgiwrap/socket"
}

case ${1:-} in
    start) [[ $# == 5 ]] || die "usage: nginx.sh start WORK TELVO FORM CONFIG_DIR"; start "$2" "$3" "$4" "$5" ;;
    stop)  [[ $# == 2 ]] || die "usage: nginx.sh stop WORK"; stop "$2" ;;
    *)     die "usage: nginx.sh start WORK TELVO FORM CONFIG_DIR | stop WORK" ;;
esac
