#!/usr/bin/env bash
# A private lighttpd for tests and the demo: serves the fax request form and a
# "sent" page from WORK/web/htdocs and runs the gateway as CGI at
# /cgi-bin/telvo, on 127.0.0.1 at a free port. lighttpd runs CGI programs as
# www-data, so everything they read is copied under WORK (which is kept
# traversable) instead of being used where it was built.
#
#   lighttpd.sh start WORK TELVO FORM CONFIG_DIR   prints the HTTP port
#   lighttpd.sh stop WORK
#
# FORM is served as /fax-form.html; an empty FORM serves no form.
# CONFIG_DIR becomes VELOMAR_CONFIG_DIR for the gateway and the mailer it
# starts. Must run as root (lighttpd drops to www-data).
#
# LIGHTTPD_ADDRESS and LIGHTTPD_PORT, when set, replace 127.0.0.1 and the
# free port: a cluster node serves on its own address inside its network
# namespace (cluster.sh).
set -euo pipefail

# shellcheck source=ports.sh
source "$(dirname "${BASH_SOURCE[0]}")/ports.sh"

die() { echo "lighttpd.sh: $*" >&2; exit 1; }
ADDRESS=${LIGHTTPD_ADDRESS:-127.0.0.1}


write_conf() {
    local web=$1 port=$2 config_dir=$3
    cat >"$web/lighttpd.conf" <<EOF
# Private test web server: see tests/integration/lighttpd.sh.
server.modules = ("mod_accesslog")
server.bind = "$ADDRESS"
server.port = $port
server.username = "www-data"
server.groupname = "www-data"
server.document-root = "$web/htdocs"
server.pid-file = "$web/lighttpd.pid"
server.errorlog = "$web/log/error.log"
accesslog.filename = "$web/log/access.log"
index-file.names = ("fax-form.html")
mimetype.assign = (".html" => "text/html; charset=utf-8", ".txt" => "text/plain")

# ---- the gateway, as docs/deploy.md sets it up
server.modules += ("mod_alias", "mod_setenv", "mod_cgi")
# CGI standard error (the gateway reports unsent documents there).
server.breakagelog = "$web/log/cgi-stderr.log"
# Keep the default: the response goes out when the gateway ends. Streamed,
# the browser follows the redirect at once, drops the connection, and
# lighttpd stops the gateway before every document is mailed.
server.stream-response-body = 0

alias.url += ("/cgi-bin/" => "$web/cgi-bin/")
\$HTTP["url"] =~ "^/cgi-bin/" {
    cgi.assign = ("/telvo" => "")
}
setenv.add-environment = (
    "VELOMAR_CONFIG_DIR" => "$config_dir",
    "TMPDIR" => "$web/tmp"
)
EOF
}

wait_for_http() {
    local port=$1
    for _ in $(seq 1 50); do
        curl -s -o /dev/null --max-time 2 "http://$ADDRESS:$port/sent.html" && return 0
        sleep 0.2
    done
    return 1
}

start() {
    local work=$1 telvo=$2 form=$3 config_dir=$4 web=$1/web port
    [[ $(id -u) == 0 ]] || die "must run as root"
    [[ -z $form || -f $form ]] || die "no form at $form"
    mkdir -p "$web/htdocs" "$web/cgi-bin" "$web/tmp" "$web/log"
    chmod 755 "$work" "$web" "$web/htdocs" "$web/cgi-bin"
    # lighttpd opens its logs, and the CGI writes its temporary files, as www-data.
    chown www-data: "$web/tmp" "$web/log"; chmod 700 "$web/tmp" "$web/log"
    install -m 0755 "$telvo" "$web/cgi-bin/telvo"
    [[ -z $form ]] || install -m 0644 "$form" "$web/htdocs/fax-form.html"
    cat >"$web/htdocs/sent.html" <<'EOF'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Fax request sent</title></head>
<body><h1>Fax request sent</h1><p>Your request is on its way.</p></body></html>
EOF
    chmod 644 "$web/htdocs/sent.html"
    port=${LIGHTTPD_PORT:-$(free_tcp_port)}
    write_conf "$web" "$port" "$config_dir"
    lighttpd -tt -f "$web/lighttpd.conf" >"$web/start.log" 2>&1 \
        || { cat "$web/start.log" >&2; die "lighttpd config test failed"; }
    lighttpd -f "$web/lighttpd.conf" >>"$web/start.log" 2>&1 \
        || { cat "$web/start.log" "$web/log/error.log" >&2 2>/dev/null; die "lighttpd did not start"; }
    if ! wait_for_http "$port"; then
        cat "$web/log/error.log" >&2 2>/dev/null || true
        stop "$work"
        die "no HTTP answer on $ADDRESS:$port"
    fi
    echo "$port" >"$web/port"
    echo "$port"
}

stop() {
    local web=$1/web pid
    [[ -f $web/lighttpd.pid ]] || return 0
    pid=$(tr -dc 0-9 <"$web/lighttpd.pid")
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || { rm -f "$web/lighttpd.pid"; return 0; }
        sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$web/lighttpd.pid"
}

case ${1:-} in
    start) [[ $# == 5 ]] || die "usage: lighttpd.sh start WORK TELVO FORM CONFIG_DIR"; start "$2" "$3" "$4" "$5" ;;
    stop)  [[ $# == 2 ]] || die "usage: lighttpd.sh stop WORK"; stop "$2" ;;
    *)     die "usage: lighttpd.sh start WORK TELVO FORM CONFIG_DIR | stop WORK" ;;
esac
