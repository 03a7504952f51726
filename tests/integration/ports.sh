# shellcheck shell=bash
# A TCP port on 127.0.0.1 that nothing listens on now, for the private test
# servers; bounded tries. Sourced by postfix.sh, lighttpd.sh and run.sh.
free_tcp_port() {
    local port
    for _ in $(seq 1 50); do
        port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"; return 0
        fi
    done
    echo "no free TCP port found on 127.0.0.1" >&2
    return 1
}
