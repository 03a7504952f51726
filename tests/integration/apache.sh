#!/usr/bin/env bash
# A private Apache 2 (Debian's apache2 binary, run directly with its own
# configuration file, not the system service) for tests: serves the fax
# request form and two landing pages from WORK/apache/htdocs and runs the
# gateway through mod_cgid at /cgi-bin/telvo, on 127.0.0.1 at a free port.
# Apache starts as root and serves, and runs CGI programs, as www-data, so
# everything they read is copied under WORK (which is kept traversable).
#
#   apache.sh start WORK TELVO FORM CONFIG_DIR   prints the HTTP port
#   apache.sh stop WORK
#
# FORM is served as /fax-form.html; an empty FORM serves no form. The landing
# pages are /sent.html and /fax-sent.html (the sample telvo.ini's SentURL).
# CONFIG_DIR becomes VELOMAR_CONFIG_DIR for the gateway and the mailer it
# starts; the mailer belongs outside cgi-bin, named by [TELVO] MAILER.
# Logs: WORK/apache/log/error.log (CGI standard error included) and
# access.log. Must run as root.
set -euo pipefail

# shellcheck source=ports.sh
source "$(dirname "${BASH_SOURCE[0]}")/ports.sh"
# shellcheck source=processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

die() { echo "apache.sh: $*" >&2; exit 1; }

MODULES=/usr/lib/apache2/modules

write_conf() {
    local web=$1 port=$2 config_dir=$3
    cat >"$web/apache2.conf" <<EOF
# Private test web server: see tests/integration/apache.sh.
ServerRoot "$web"
DefaultRuntimeDir "$web/run"
PidFile "$web/run/apache2.pid"
ErrorLog "$web/log/error.log"
LogLevel warn
ServerName 127.0.0.1
Listen 127.0.0.1:$port
User www-data
Group www-data

LoadModule mpm_event_module $MODULES/mod_mpm_event.so
LoadModule authz_core_module $MODULES/mod_authz_core.so
LoadModule mime_module $MODULES/mod_mime.so
LoadModule dir_module $MODULES/mod_dir.so
LoadModule alias_module $MODULES/mod_alias.so
LoadModule env_module $MODULES/mod_env.so
LoadModule cgid_module $MODULES/mod_cgid.so

# Few processes and threads: the tests send one request at a time.
StartServers 1
ServerLimit 2
ThreadsPerChild 8
MaxRequestWorkers 16
MinSpareThreads 4
MaxSpareThreads 16

# Deliberately short: Apache gives up on a CGI program that has sent nothing
# for CGIDScriptTimeout seconds (and on a client idle for Timeout), and then
# has mod_cgid stop it. The gateway writes nothing until it answers, so the
# time checks set its ResponseTime below this.
Timeout 10
CGIDScriptTimeout 10
ScriptSock "$web/run/cgid.sock"

LogFormat "%h %t \"%r\" %>s %b %D" timed
CustomLog "$web/log/access.log" timed
TypesConfig /etc/mime.types
AddType "text/html; charset=utf-8" .html
DirectoryIndex fax-form.html
DocumentRoot "$web/htdocs"

<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "$web/htdocs">
    Require all granted
</Directory>
ScriptAlias /cgi-bin/ "$web/cgi-bin/"
<Directory "$web/cgi-bin">
    Require all granted
</Directory>

SetEnv VELOMAR_CONFIG_DIR "$config_dir"
SetEnv TMPDIR "$web/tmp"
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

start() {
    local work=$1 telvo=$2 form=$3 config_dir=$4 web=$1/apache port
    [[ $(id -u) == 0 ]] || die "must run as root"
    [[ -z $form || -f $form ]] || die "no form at $form"
    mkdir -p "$web/htdocs" "$web/cgi-bin" "$web/tmp" "$web/log" "$web/run"
    chmod 755 "$work" "$web" "$web/htdocs" "$web/cgi-bin" "$web/run"
    # Apache opens its logs as root; the CGI writes its temporary files as www-data.
    chmod 700 "$web/log"
    chown www-data: "$web/tmp"; chmod 700 "$web/tmp"
    install -m 0755 "$telvo" "$web/cgi-bin/telvo"
    [[ -z $form ]] || install -m 0644 "$form" "$web/htdocs/fax-form.html"
    landing_page "$web/htdocs/sent.html"
    landing_page "$web/htdocs/fax-sent.html"
    port=$(free_tcp_port)
    write_conf "$web" "$port" "$config_dir"
    apache2 -t -f "$web/apache2.conf" >"$web/start.log" 2>&1 \
        || { cat "$web/start.log" >&2; die "apache2 config test failed"; }
    apache2 -f "$web/apache2.conf" -k start >>"$web/start.log" 2>&1 \
        || { cat "$web/start.log" "$web/log/error.log" >&2 2>/dev/null; stop "$work"; die "apache2 did not start"; }
    if ! wait_for_http "$port"; then
        cat "$web/start.log" "$web/log/error.log" >&2 2>/dev/null || true
        stop "$work"
        die "no HTTP answer on 127.0.0.1:$port"
    fi
    echo "$port" >"$web/port"
    echo "$port"
}

# Stops the main process and waits (bounded) until it and every process it
# had started (workers, the CGI daemon, CGI programs) have gone.
stop() {
    local web=$1/apache pid pids p left
    [[ -f $web/run/apache2.pid ]] || return 0
    pid=$(tr -dc 0-9 <"$web/run/apache2.pid")
    # Only the server of this instance: the file may outlive it.
    if [[ -z $pid ]] || ! tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "-f $web/apache2.conf"; then
        rm -f "$web/run/apache2.pid"; return 0
    fi
    pids=$(process_tree "$pid")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
        left=""
        for p in $pids; do alive "$p" && left+=" $p"; done
        [[ -n $left ]] || { rm -f "$web/run/apache2.pid"; return 0; }
        sleep 0.2
    done
    # Not gone in 10 s: end what is left.
    for p in $left; do kill -KILL "$p" 2>/dev/null || true; done
    rm -f "$web/run/apache2.pid"
}

case ${1:-} in
    start) [[ $# == 5 ]] || die "usage: apache.sh start WORK TELVO FORM CONFIG_DIR"; start "$2" "$3" "$4" "$5" ;;
    stop)  [[ $# == 2 ]] || die "usage: apache.sh stop WORK"; stop "$2" ;;
    *)     die "usage: apache.sh start WORK TELVO FORM CONFIG_DIR | stop WORK" ;;
esac
