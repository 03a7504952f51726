# shellcheck shell=bash
# A TCP port on 127.0.0.1 that nothing listens on now, for the private test
# servers; bounded tries. Sourced by postfix.sh, exim.sh, lighttpd.sh and
# run.sh, with the wait for a mail server's greeting.
# Ports come from below the range the system takes client ports from
# (ip_local_port_range), where no outgoing connection of another program can
# hold the port by the time the server binds it.
free_tcp_port() {
    local port low=32768 base=20000 span=40000
    read -r low _ 2>/dev/null </proc/sys/net/ipv4/ip_local_port_range || low=32768
    (( low - base >= 4000 )) && span=$(( low - base ))
    for _ in $(seq 1 50); do
        port=$(( base + (RANDOM * 32768 + RANDOM) % span ))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"; return 0
        fi
    done
    echo "no free TCP port found on 127.0.0.1" >&2
    return 1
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
