#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Benchmark of velomar with TLS, next to msmtp and curl set up for the same
# server, the same TLS and the same trusted CA, in one run:
#   (1) a small (~1 KB) message over implicit TLS to stunnel in front of
#       Postfix's smtp-sink: wall time over many runs, the tools taking turns;
#   (2) a large random attachment over the same implicit TLS: velomar encodes
#       it as it sends, msmtp and curl send the same MIME message pre-encoded;
#       wall time and peak RSS;
#   (3) the small message to three recipients over STARTTLS with AUTH, to the
#       test Postfix (tests/integration/postfix.sh start-tls, its submission
#       port), through a relay that holds every chunk DELAY ms each way: wall
#       time, and the round trips each client waits for, counted in the relay.
# Prints a Markdown table and the verdict on velomar's targets, and writes
# both to a file. Installs nothing; must run as root (Postfix). Only loopback
# is ever a target; every server stops on every exit path and by itself after
# a bounded lifetime.
# Usage: bench/tls.sh --help
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
IT=$ROOT/tests/integration
# shellcheck source=common.sh
source "$ROOT/bench/common.sh"
# shellcheck source=../tests/integration/ports.sh
source "$IT/ports.sh"

usage() {
    cat <<EOF
usage: bench/tls.sh [VELOMAR] [-n RUNS] [-m MIB] [-k BIG_RUNS] [-r RELAY_RUNS] [-d DELAY_MS] [-o OUT]

  VELOMAR        the velomar binary (default: $ROOT/build/mailer/velomar);
                 measure a Release build
  -n RUNS        timed runs per tool, small message over implicit TLS (default 100)
  -m MIB         size of the random attachment in MiB (default 100)
  -k BIG_RUNS    timed runs per tool for the attachment (default 3)
  -r RELAY_RUNS  timed runs per tool through the delaying relay (default 10)
  -d DELAY_MS    how long the relay holds each chunk, each way (default 25)
  -o OUT         where the Markdown results go (default ./bench-tls-results.md)

Needs root and: /usr/sbin/smtp-sink and postfix (postfix), dovecot
(dovecot-core), stunnel4, msmtp, curl, openssl, python3, /usr/bin/time (time).
EOF
}

velomar=$ROOT/build/mailer/velomar
small_runs=100
big_mib=100
big_runs=3
relay_runs=10
delay_ms=25
out_file=./bench-tls-results.md

parse_arguments() {
    local velomar_given=
    while (($#)); do
        case $1 in
            -n) positive_integer "$1" "${2-}"; small_runs=$2; shift 2 ;;
            -m) positive_integer "$1" "${2-}"; big_mib=$2; shift 2 ;;
            -k) positive_integer "$1" "${2-}"; big_runs=$2; shift 2 ;;
            -r) positive_integer "$1" "${2-}"; relay_runs=$2; shift 2 ;;
            -d) positive_integer "$1" "${2-}"; delay_ms=$2; shift 2 ;;
            -o) [[ -n ${2-} ]] || { echo "bench: -o wants a file name" >&2; exit 2; }; out_file=$2; shift 2 ;;
            -h | --help) usage; exit 0 ;;
            -*) echo "bench: unknown option $1" >&2; usage >&2; exit 2 ;;
            *) [[ -z $velomar_given ]] || { echo "bench: one velomar binary only" >&2; exit 2; }
               velomar=$1; velomar_given=1; shift ;;
        esac
    done
}

check_tools() {
    local missing=() entry path package
    for entry in /usr/sbin/smtp-sink:postfix /usr/sbin/postfix:postfix dovecot:dovecot-core \
                 stunnel4:stunnel4 msmtp:msmtp curl:curl openssl:openssl python3:python3 \
                 /usr/bin/time:time base64:coreutils timeout:coreutils awk:mawk sed:sed sort:coreutils; do
        path=${entry%%:*} package=${entry##*:}
        command -v "$path" >/dev/null 2>&1 || missing+=("$path (Debian package $package)")
    done
    if ((${#missing[@]})); then
        echo "bench: missing tools:" >&2
        printf '  - %s\n' "${missing[@]}" >&2
        exit 2
    fi
    ((EUID == 0)) || { echo "bench: run as root: the test Postfix needs it" >&2; exit 2; }
    if [[ ! -x $velomar ]]; then
        echo "bench: no velomar binary at $velomar; build one with:" >&2
        echo "  cmake -S $ROOT -B $ROOT/build -DCMAKE_BUILD_TYPE=Release && cmake --build $ROOT/build --target velomar" >&2
        exit 2
    fi
}

# ---- the servers beside the sink ------------------------------------------------------

lifetime=          # seconds any server of this run may live
tunnel_pid=        # timeout running stunnel
tunnel_port=
relay_pid=
relay_port=
postfix_work=      # the test Postfix's work directory
postfix_reaper=    # stops that Postfix when the lifetime is over, whatever happens here
certs=

stop_servers() {
    local pid
    for pid in "$relay_pid" "$tunnel_pid"; do
        [[ -n $pid ]] || continue
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    [[ -n $postfix_reaper ]] && kill "$postfix_reaper" 2>/dev/null
    [[ -n $postfix_work ]] && "$IT/postfix.sh" stop "$postfix_work" >/dev/null 2>&1
    return 0
}

wait_for_port() {  # port pid what: bounded wait until the port answers
    for _ in $(seq 1 50); do
        kill -0 "$2" 2>/dev/null || break
        port_answers "$1" && return 0
        sleep 0.1
    done
    fail "$3 did not start on 127.0.0.1:$1"
}

# stunnel in front of the sink, with the test CA's good certificate;
# in the foreground under timeout, so its lifetime is bounded.
start_tunnel() {
    tunnel_port=$(free_tcp_port)
    cat >"$work/stunnel.conf" <<EOF
foreground = yes
pid = $work/stunnel.pid
output = $work/stunnel.log
debug = warning
[smtps]
accept = 127.0.0.1:$tunnel_port
connect = 127.0.0.1:$port
cert = $certs/good.pem
key = $certs/good.key
socket = l:TCP_NODELAY=1
socket = r:TCP_NODELAY=1
EOF
    timeout "$lifetime" stunnel4 "$work/stunnel.conf" >"$work/err" 2>&1 &
    tunnel_pid=$!
    wait_for_port "$tunnel_port" "$tunnel_pid" stunnel
}

start_postfix() {
    (
        trap 'kill "$nap" 2>/dev/null; exit 0' TERM
        sleep "$lifetime" & nap=$!
        wait "$nap"
        "$IT/postfix.sh" stop "$postfix_work" >/dev/null 2>&1
    ) &
    postfix_reaper=$!
    "$IT/postfix.sh" start-tls "$postfix_work" >"$work/err" 2>&1 || fail "the test Postfix did not start"
    # shellcheck source=/dev/null # written by postfix.sh
    source "$postfix_work/postfix/ports.env"
}

start_relay() {
    python3 "$ROOT/bench/delay_relay.py" --target-port "$SUBMISSION_PORT" --delay-ms "$delay_ms" \
        --lifetime "$lifetime" --log "$work/relay.log" --port-file "$work/relay.port" \
        2>"$work/relay.err" &
    relay_pid=$!
    for _ in $(seq 1 100); do
        [[ -s $work/relay.port ]] && break
        kill -0 "$relay_pid" 2>/dev/null || break
        sleep 0.05
    done
    [[ -s $work/relay.port ]] || { cp "$work/relay.err" "$work/err"; fail "the delaying relay did not start"; }
    relay_port=$(<"$work/relay.port")
}

relay_connections() { [[ -f $work/relay.log ]] && wc -l <"$work/relay.log" || echo 0; }

last_turns=0
read_turns() {  # connections: waits until the relay logged that many; the last one's turns in last_turns
    for _ in $(seq 1 100); do
        (($(relay_connections) >= $1)) && break
        sleep 0.05
    done
    (($(relay_connections) >= $1)) || fail "the relay logged $(relay_connections) connections, expected $1"
    last_turns=$(tail -n 1 "$work/relay.log" | sed -n 's/.* turns=\([0-9]*\).*/\1/p')
}

inbox_files() { find "$postfix_work/mail/inbox" -type f \( -path '*/new/*' -o -path '*/cur/*' \) 2>/dev/null | wc -l; }

# ---- inputs ---------------------------------------------------------------------

relay_recipients=(first@bench.example second@bench.example third@bench.example)

write_client_settings() {
    printf '%s\n' "$TLS_PASSWORD" >"$work/password"
    chmod 600 "$work/password"   # velomar refuses a password file others can read
    cat >"$work/smtps.ini" <<EOF
[SMTP]
Server=127.0.0.1
Port=$tunnel_port
Address=$sender
Domain=bench.example
TLS=smtps
CAFile=$certs/ca.pem
Timeout=60
EOF
    cat >"$work/submission.ini" <<EOF
[SMTP]
Server=127.0.0.1
Port=$relay_port
Address=$sender
Domain=bench.example
TLS=starttls
CAFile=$TLS_CA
User=$TLS_USER
PasswordFile=$work/password
Timeout=60
EOF
    cat >"$work/msmtprc" <<EOF
defaults
timeout 60
from $sender
domain bench.example
tls on
tls_trust_file $certs/ca.pem
account smtps
host 127.0.0.1
port $tunnel_port
tls_starttls off
auth off
account submission
host 127.0.0.1
port $relay_port
tls_starttls on
tls_trust_file $TLS_CA
auth on
user $TLS_USER
password $TLS_PASSWORD
EOF
    chmod 600 "$work/msmtprc"   # msmtp refuses a config others can read
}

# ---- running one send -----------------------------------------------------------

launch() {  # tool case: starts one send in the background, sets current_pid
    local rcpt_switches=() r
    case $1/$2 in
        velomar/small) "${prefix[@]}" "$velomar" "-$work/smtps.ini" "$recipient" \
                           <"$work/small.eml" >/dev/null 2>"$work/err" & ;;
        msmtp/small)   "${prefix[@]}" msmtp -C "$work/msmtprc" -a smtps "$recipient" \
                           <"$work/small.eml" >/dev/null 2>"$work/err" & ;;
        curl/small)    "${prefix[@]}" curl -sS --max-time 60 "smtps://127.0.0.1:$tunnel_port" \
                           --cacert "$certs/ca.pem" \
                           --mail-from "$sender" --mail-rcpt "$recipient" -T "$work/small.eml" \
                           </dev/null >/dev/null 2>"$work/err" & ;;
        velomar/big)   "${prefix[@]}" "$velomar" "-$work/smtps.ini" -h \
                           -b "velomar benchmark, attachment" -a "$work/payload.bin" "$recipient" \
                           <"$work/body.txt" >/dev/null 2>"$work/err" & ;;
        msmtp/big)     "${prefix[@]}" msmtp -C "$work/msmtprc" -a smtps "$recipient" \
                           <"$work/big.eml" >/dev/null 2>"$work/err" & ;;
        curl/big)      "${prefix[@]}" curl -sS --max-time 600 "smtps://127.0.0.1:$tunnel_port" \
                           --cacert "$certs/ca.pem" \
                           --mail-from "$sender" --mail-rcpt "$recipient" -T "$work/big.eml" \
                           </dev/null >/dev/null 2>"$work/err" & ;;
        velomar/relay) "${prefix[@]}" "$velomar" "-$work/submission.ini" "${relay_recipients[@]}" \
                           <"$work/small.eml" >/dev/null 2>"$work/err" & ;;
        msmtp/relay)   "${prefix[@]}" msmtp -C "$work/msmtprc" -a submission "${relay_recipients[@]}" \
                           <"$work/small.eml" >/dev/null 2>"$work/err" & ;;
        curl/relay)    for r in "${relay_recipients[@]}"; do rcpt_switches+=(--mail-rcpt "$r"); done
                       "${prefix[@]}" curl -sS --max-time 60 "smtp://127.0.0.1:$relay_port" --ssl-reqd \
                           --cacert "$TLS_CA" --user "$TLS_USER:$TLS_PASSWORD" \
                           --mail-from "$sender" "${rcpt_switches[@]}" -T "$work/small.eml" \
                           </dev/null >/dev/null 2>"$work/err" & ;;
        *) fail "no way to run $1 for the $2 case" ;;
    esac
    current_pid=$!
}

# ---- the three cases --------------------------------------------------------------

tools=(velomar msmtp curl)
declare -A times median p90 rss trips load

load_now() { cut -d' ' -f1 /proc/loadavg; }

# The order of the tools turns each round, so none always runs first.
tool_of_turn() { echo "${tools[($1 + $2) % ${#tools[@]}]}"; }

store_figures() {  # key: median and p90 of times[key]
    local figures
    # shellcheck disable=SC2086 # a list of figures
    figures=$(percentiles_ms ${times[$1]})
    median[$1]=${figures% *} p90[$1]=${figures#* }
}

measure_small() {
    local round i tool expected
    echo "bench: 1 KB over implicit TLS, $small_runs runs per tool" >&2
    load[small]="$(load_now)"
    start_deadline $((120 + 3 * small_runs)) "the small-message case"
    for tool in "${tools[@]}"; do   # a warm-up, which must deliver
        expected=$(($(sink_messages) + 1))
        run_once "$tool" small
        expect_messages "$expected" "$tool (small case)"
        times[$tool/small]=
    done
    expected=$(($(sink_messages) + ${#tools[@]} * small_runs))
    for ((round = 0; round < small_runs; round++)); do
        for ((i = 0; i < ${#tools[@]}; i++)); do
            tool=$(tool_of_turn "$round" "$i")
            run_once "$tool" small
            times[$tool/small]+=" $last_us"
        done
    done
    expect_messages "$expected" "the timed small-message runs"
    for tool in "${tools[@]}"; do
        store_figures "$tool/small"
        run_once_with_rss "$tool" small
        rss[$tool/small]=$last_rss
    done
    end_deadline
    load[small]+=" → $(load_now)"
}

measure_big() {
    local round i tool expected
    echo "bench: ${big_mib} MiB attachment over implicit TLS, $big_runs runs per tool" >&2
    load[big]="$(load_now)"
    start_deadline $((300 + 240 * big_runs)) "the attachment case"
    for tool in "${tools[@]}"; do times[$tool/big]='' rss[$tool/big]=0; done
    for ((round = 0; round < big_runs; round++)); do
        for ((i = 0; i < ${#tools[@]}; i++)); do
            tool=$(tool_of_turn "$round" "$i")
            expected=$(($(sink_messages) + 1))
            run_once_with_rss "$tool" big
            expect_messages "$expected" "$tool (attachment case)"
            times[$tool/big]+=" $last_us"
            ((last_rss > rss[$tool/big])) && rss[$tool/big]=$last_rss
        done
    done
    for tool in "${tools[@]}"; do store_figures "$tool/big"; done
    end_deadline
    load[big]+=" → $(load_now)"
}

measure_relay() {
    local round i tool connections sends=0 delivered
    echo "bench: three recipients over STARTTLS + AUTH through a ${delay_ms} ms relay, $relay_runs runs per tool" >&2
    load[relay]="$(load_now)"
    start_deadline $((120 + 15 * relay_runs)) "the relay case"
    connections=$(relay_connections)
    for tool in "${tools[@]}"; do   # a warm-up
        run_once "$tool" relay
        read_turns $((++connections))
        times[$tool/relay]='' trips[$tool/relay]=''
        ((++sends))
    done
    for ((round = 0; round < relay_runs; round++)); do
        for ((i = 0; i < ${#tools[@]}; i++)); do
            tool=$(tool_of_turn "$round" "$i")
            run_once "$tool" relay
            read_turns $((++connections))
            times[$tool/relay]+=" $last_us"
            trips[$tool/relay]+=" $last_turns"
            ((++sends))
        done
    done
    for tool in "${tools[@]}"; do
        store_figures "$tool/relay"
        run_once_with_rss "$tool" relay
        read_turns $((++connections))
        rss[$tool/relay]=$last_rss
        ((++sends))
    done
    # Each send leaves one file per recipient in the Maildir.
    delivered=0
    for _ in $(seq 1 120); do
        delivered=$(inbox_files)
        ((delivered >= 3 * sends)) && break
        sleep 0.25
    done
    ((delivered >= 3 * sends)) || fail "Postfix delivered $delivered messages of $((3 * sends))"
    end_deadline
    load[relay]+=" → $(load_now)"
}

# ---- the report ----------------------------------------------------------------------

trips_cell() {  # key: the round trips, as a range when the runs differ
    local key=$1
    [[ -n ${trips[$key]-} ]] || { echo -; return; }
    # shellcheck disable=SC2086 # a list of counts
    printf '%s\n' ${trips[$key]} | sort -n | awk 'NR == 1 { low = $1 } { high = $1 } END { print (low == high) ? low : low "–" high }'
}

print_report() {
    local tool key label
    local -A labels=([small]="1 KB, SMTPS" [big]="${big_mib} MiB attachment, SMTPS"
                     [relay]="3 rcpts, STARTTLS+AUTH, ${delay_ms} ms each way")
    echo "# velomar TLS benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    echo "- velomar: \`$velomar\`"
    echo "- host: $(uname -srm), $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
    echo "- load average (1 min) at the start → end of each case: SMTPS small ${load[small]}; attachment ${load[big]}; relay ${load[relay]}"
    echo "- peers: $(msmtp --version | head -n 1), $(curl --version | head -n 1 | cut -d' ' -f1-2), $(stunnel4 -version 2>&1 | grep -m 1 '^stunnel' | cut -d' ' -f1-2), Postfix $(postconf -d -h mail_version)"
    echo "- SMTPS cases: stunnel on 127.0.0.1:$tunnel_port (test CA's certificate) in front of smtp-sink; every client checks the chain against that CA"
    echo "- small message: $(stat -c %s "$work/small.eml") bytes, $small_runs timed runs per tool, turns interleaved; wall time from \$EPOCHREALTIME around each run"
    echo "- attachment: $big_mib MiB from /dev/urandom; msmtp and curl send it pre-encoded ($(stat -c %s "$work/big.eml") bytes); $big_runs runs per tool, each under /usr/bin/time, turns interleaved (with 3 runs, p90 is the slowest)"
    echo "- relay case: the small message to ${#relay_recipients[@]} recipients, STARTTLS and AUTH (PLAIN) on the test Postfix's submission port, through a relay holding each chunk $delay_ms ms each way; $relay_runs timed runs per tool; round trips are the server's turns the relay saw (the greeting and the TLS handshake included)"
    echo "- peak RSS: /usr/bin/time -f %M (for the small and relay cases from one separate run)"
    echo
    echo "| tool | case | median ms | p90 ms | peak RSS KiB | round trips |"
    echo "|---|---|---:|---:|---:|---:|"
    for label in small big relay; do
        for tool in "${tools[@]}"; do
            key=$tool/$label
            echo "| $tool | ${labels[$label]} | ${median[$key]} | ${p90[$key]} | ${rss[$key]} | $(trips_cell "$key") |"
        done
    done
    echo
    print_targets
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

print_targets() {
    local half
    half=$((rss[curl/big] / 2))
    echo "## velomar's targets"
    echo
    echo "- 1 KB over SMTPS, median no slower than curl's: ${median[velomar/small]} ms vs ${median[curl/small]} ms = $(ratio "${median[velomar/small]}" "${median[curl/small]}")x: $(verdict "${median[velomar/small]}" "<=" "${median[curl/small]}")"
    echo "- ${big_mib} MiB attachment over SMTPS, median no slower than curl's: ${median[velomar/big]} ms vs ${median[curl/big]} ms = $(ratio "${median[velomar/big]}" "${median[curl/big]}")x: $(verdict "${median[velomar/big]}" "<=" "${median[curl/big]}")"
    echo "- ${big_mib} MiB attachment, peak RSS at most half of curl's: ${rss[velomar/big]} KiB vs ${rss[curl/big]} / 2 = $half KiB: $(verdict "${rss[velomar/big]}" "<=" "$half")"
    echo "- STARTTLS + AUTH through the relay, faster than msmtp: ${median[velomar/relay]} ms vs ${median[msmtp/relay]} ms: $(verdict "${median[velomar/relay]}" "<" "${median[msmtp/relay]}")"
    echo "- STARTTLS + AUTH through the relay, faster than curl: ${median[velomar/relay]} ms vs ${median[curl/relay]} ms: $(verdict "${median[velomar/relay]}" "<" "${median[curl/relay]}")"
    echo "- round trips through the relay: velomar $(trips_cell velomar/relay), msmtp $(trips_cell msmtp/relay), curl $(trips_cell curl/relay)"
}

main() {
    parse_arguments "$@"
    check_tools
    velomar=$(cd "$(dirname "$velomar")" && pwd)/$(basename "$velomar")
    work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-tls-bench.XXXXXX")
    chmod 755 "$work"   # Postfix's own users work below it
    lifetime=$((900 + small_runs + 300 * big_runs + 20 * relay_runs))
    # The test Postfix takes the certificates it finds in its work directory;
    # stunnel uses the same ones.
    postfix_work=$work/postfix-run
    "$IT/certs.sh" "$postfix_work"
    certs=$postfix_work/certs
    start_sink "$lifetime"
    start_tunnel
    echo "bench: smtp-sink on 127.0.0.1:$port behind stunnel on 127.0.0.1:$tunnel_port; starting the test Postfix" >&2
    start_postfix
    start_relay
    echo "bench: Postfix submission on 127.0.0.1:$SUBMISSION_PORT behind the relay on 127.0.0.1:$relay_port; making the inputs" >&2
    make_small_message
    make_attachment_inputs "$big_mib"
    write_client_settings
    measure_small
    measure_big
    measure_relay
    print_report | tee "$out_file"
    echo "bench: written to $out_file" >&2
}

main "$@"
