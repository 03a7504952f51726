# shellcheck shell=bash
# What the benchmarks share (sourced by run.sh and tls.sh): the clean-up on
# every exit path, step deadlines, Postfix's smtp-sink on 127.0.0.1, the
# test messages, timing one send and the figures made from the timings.
#
# The sourcing script provides launch TOOL CASE (starts one send in the
# background with "${prefix[@]}" in front and sets current_pid) and may
# define stop_servers, which the clean-up calls before the sink is stopped.
# shellcheck disable=SC2034 # the figures set here are read by the sourcing script

export LC_ALL=C   # a dot in $EPOCHREALTIME, plain byte sorting

positive_integer() { [[ $2 =~ ^[1-9][0-9]*$ ]] || { echo "bench: $1 wants a positive integer, got '$2'" >&2; exit 2; }; }

# ---- cleanup, deadlines -------------------------------------------------------

work=
sink_pid=
current_pid=
watchdog_pid=

cleanup() {
    set +e   # every step runs, whatever the one before it returned
    [[ -n $current_pid ]] && kill -KILL "$current_pid" 2>/dev/null
    [[ -n $watchdog_pid ]] && kill "$watchdog_pid" 2>/dev/null
    declare -F stop_servers >/dev/null && stop_servers
    if [[ -n $sink_pid ]]; then
        kill "$sink_pid" 2>/dev/null
        wait "$sink_pid" 2>/dev/null
    fi
    [[ -n $work ]] && rm -rf "$work"
    return 0
}
trap cleanup EXIT
trap 'echo "bench: interrupted" >&2; exit 130' INT
trap 'echo "bench: stopped" >&2; exit 143' TERM

# A watchdog sends this script TERM when a step overruns; the script waits on
# its children with the `wait` builtin, so the trap runs at once.
start_deadline() {  # seconds what
    local seconds=$1 what=$2 parent=$$
    (
        trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
        sleep "$seconds" & sleeper=$!
        wait "$sleeper"
        echo "bench: $what took longer than $seconds s" >&2
        kill -TERM "$parent"
    ) &
    watchdog_pid=$!
}
end_deadline() {
    kill "$watchdog_pid" 2>/dev/null && wait "$watchdog_pid" 2>/dev/null
    watchdog_pid=
}

fail() {
    echo "bench: $*" >&2
    [[ -s $work/err ]] && sed 's/^/  | /' "$work/err" | tail -n 20 >&2
    exit 1
}

# ---- the sink -------------------------------------------------------------------

port=
sink_log=

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_sink() {  # lifetime: the sink stops by itself after that many seconds
    local i lifetime=$1 user_switch=()
    ((EUID == 0)) && user_switch=(-u nobody)   # the sink will not run as root
    sink_log=$work/sink.log
    for _ in $(seq 1 20); do
        port=$((20000 + RANDOM % 40000))
        port_answers "$port" && continue   # taken
        # -c: running counters (sessions, messages) on its output, to check delivery.
        timeout "$lifetime" /usr/sbin/smtp-sink -c "${user_switch[@]}" "127.0.0.1:$port" 256 \
            >"$sink_log" 2>&1 &
        sink_pid=$!
        for i in $(seq 1 50); do
            kill -0 "$sink_pid" 2>/dev/null || break
            if port_answers "$port"; then
                sleep 0.1
                kill -0 "$sink_pid" 2>/dev/null && return 0
                break
            fi
            sleep 0.1
        done
        wait "$sink_pid" 2>/dev/null || true
        sink_pid=
    done
    echo "bench: smtp-sink did not start; its last words:" >&2
    cat "$sink_log" >&2
    exit 1
}

sink_messages() {  # messages the sink has taken so far
    local count
    count=$(tr '\r' '\n' <"$sink_log" | sed -n 's/.*mesg=\([0-9]*\).*/\1/p' | tail -n 1)
    echo "${count:-0}"
}

expect_messages() {  # count what
    for _ in $(seq 1 40); do   # the counter is written as the session ends
        (($(sink_messages) >= $1)) && return 0
        sleep 0.05
    done
    fail "$2: the sink counted $(sink_messages) messages, expected $1"
}

# ---- inputs ---------------------------------------------------------------------

sender=sender@bench.example
recipient=recipient@bench.example
boundary=bench-boundary-7f3a9c

make_small_message() {  # ~1 KB, CRLF line ends, no line starting with a dot
    local line
    {
        printf 'From: Bench Sender <%s>\r\n' "$sender"
        printf 'To: <%s>\r\n' "$recipient"
        printf 'Subject: velomar benchmark, small message\r\n'
        printf 'Date: Mon, 01 Jan 2024 00:00:00 +0000\r\n'
        printf 'Message-ID: <small.1@bench.example>\r\n'
        printf '\r\n'
        for line in $(seq 1 12); do
            printf 'Line %02d of the small message body, plain text padding it to one KB.\r\n' "$line"
        done
    } >"$work/small.eml"
}

make_attachment_inputs() {  # MiB: payload.bin, body.txt and big.eml in $work
    head -c "$(($1 * 1048576))" /dev/urandom >"$work/payload.bin"
    printf 'See the attached file.\n' >"$work/body.txt"
    # The message msmtp and curl send: velomar's layout, pre-encoded.
    {
        printf 'From: <%s>\r\nTo: <%s>\r\nSubject: velomar benchmark, attachment\r\n' "$sender" "$recipient"
        printf 'MIME-Version: 1.0\r\n'
        printf 'Content-Type: multipart/mixed; boundary="%s"\r\n\r\n' "$boundary"
        printf -- '--%s\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n' "$boundary"
        printf 'See the attached file.\r\n\r\n'
        printf -- '--%s\r\nContent-Type: application/octet-stream; name="payload.bin"\r\n' "$boundary"
        printf 'Content-Transfer-Encoding: base64\r\n'
        printf 'Content-Disposition: attachment; filename="payload.bin"\r\n\r\n'
        base64 -w 72 "$work/payload.bin" | sed 's/$/\r/'
        printf -- '--%s--\r\n' "$boundary"
    } >"$work/big.eml"
}

# ---- running one send -----------------------------------------------------------

prefix=()   # a wrapper for the next send: /usr/bin/time or strace

last_us=0 last_rc=0
run_once() {  # tool case [tolerated status]: one send, its wall time in last_us
    local t0 t1 rc=0
    t0=$EPOCHREALTIME
    launch "$1" "$2"
    wait "$current_pid" || rc=$?
    t1=$EPOCHREALTIME
    current_pid=
    ((rc == 0 || rc == ${3:-0})) || fail "$1 ($2 case) exited with status $rc"
    last_us=$((${t1/./} - ${t0/./})) last_rc=$rc
}

last_rss=0
run_once_with_rss() {  # tool case: one send, its peak RSS in KiB in last_rss
    prefix=(/usr/bin/time -f '%M' -o "$work/time.out")
    run_once "$1" "$2"
    prefix=()
    last_rss=$(tail -n 1 "$work/time.out")
}

# Median and 90th percentile (nearest rank) of microsecond figures, in ms.
percentiles_ms() {
    printf '%s\n' "$@" | sort -n | awk '
        { v[NR] = $1 }
        END {
            median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            rank = int(0.9 * NR); if (rank < 0.9 * NR) rank++
            printf "%.2f %.2f\n", median / 1000, v[rank] / 1000
        }'
}

verdict() {  # a op b, op one of < <= >=
    awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN {
        if (op == "<") ok = a + 0 < b + 0
        else if (op == "<=") ok = a + 0 <= b + 0
        else ok = a + 0 >= b + 0
        exit !ok
    }' && echo met || echo MISSED
}
