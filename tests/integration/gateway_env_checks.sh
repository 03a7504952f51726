# shellcheck shell=bash
# What the mailer gets of the web server's environment, under lighttpd and
# Apache: the test child (tests/helpers; TEST_CHILD, by default beside the
# built velomar's build tree) stands in for velomar, named by [TELVO]
# MAILER, and records its environment. The request carries what a visitor
# controls (a query in REQUEST_URI, headers, a cookie); none of it, and
# nothing else the web server sets, may reach the mailer. Sourced by run.sh,
# whose helpers it uses.

TEST_CHILD=${TEST_CHILD:-}

# The names the mailer may get: the allow-list, and VELOMAR_PROGRESS, which
# telvo sets itself.
env_allowed() {
    [[ $1 =~ ^(PATH|LANG|LANGUAGE|LC_[A-Za-z_]*|TZ|HOME|TMPDIR|VELOMAR_CONFIG_DIR|VELOMAR_PROGRESS)$ ]]
}

# install_env_mailer DIR: the recording mailer in DIR, writable for
# www-data; prints its path.
install_env_mailer() {
    local dir=$1
    [[ -n $TEST_CHILD && -x $TEST_CHILD ]] || { echo "no test child at '$TEST_CHILD' (set TEST_CHILD)" >&2; return 1; }
    rm -rf "$dir"
    mkdir -p "$dir/runs-env-mailer"
    install -m 0755 "$TEST_CHILD" "$dir/env-mailer"
    chmod 755 "$dir"
    chown www-data: "$dir/runs-env-mailer"
    echo "$dir/env-mailer"
}

# expect_env_mailer_run DIR: one run, whose environment holds only allowed
# names, the web server's VELOMAR_CONFIG_DIR and TMPDIR among them.
expect_env_mailer_run() {
    local runs=$1/runs-env-mailer name bad="" names
    [[ -f $runs/1.environ && ! -f $runs/2.environ ]] \
        || { echo "the recording mailer ran $(find "$runs" -name '*.environ' | wc -l) times, want 1"; return 1; }
    names=$(tr '\0' '\n' <"$runs/1.environ" | cut -d= -f1)
    while IFS= read -r name; do
        [[ -z $name ]] || env_allowed "$name" || bad+=" $name"
    done <<<"$names"
    [[ -z $bad ]] || { echo "reached the mailer:$bad"; return 1; }
    grep -qx VELOMAR_CONFIG_DIR <<<"$names" && grep -qx TMPDIR <<<"$names" \
        || { echo "the web server's VELOMAR_CONFIG_DIR or TMPDIR did not reach the mailer: $(tr '\n' ' ' <<<"$names")"; return 1; }
    echo "the mailer got: $(tr '\n' ' ' <<<"$names")"
}

# env_request URL DOCUMENT: a POST with a query in the URL, headers and a
# cookie of the visitor's making.
env_request() {
    curl -sS --max-time "$RUN_TIMEOUT" -o /dev/null -H 'X-Forged: -t evil@example.test' \
        -H 'Cookie: session=LD_PRELOAD' --data-raw "FAXNUMBER=212-555-0170&DOCUMENT=$2" \
        "$1?IFS=x&BASH_ENV=/tmp/x"
}

check_lighttpd_mailer_environment() {
    start_gateway || return 1
    local mailer ok=0
    mailer=$(install_env_mailer "$WORK/env-lighttpd") || return 1
    sed -i "s|^MAILER=.*|MAILER=$mailer|" "$WORK/conf/telvo.ini"
    env_request "http://127.0.0.1:$HTTP_PORT/cgi-bin/telvo" it-catalogue && expect_env_mailer_run "$WORK/env-lighttpd" || ok=1
    write_gateway_settings
    return $ok
}

check_apache_mailer_environment() {
    start_apache || return 1
    local mailer
    mailer=$(install_env_mailer "$WORK/env-apache") || return 1
    apache_settings "$(apache_url /sent.html)" "$mailer"
    env_request "$(apache_url /cgi-bin/telvo)" "$(form_documents | head -n 1)" || return 1
    expect_env_mailer_run "$WORK/env-apache"
}
