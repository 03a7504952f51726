#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Benchmark of velomar against msmtp, curl and a pre-built SMTP transcript
# piped through nc, all sending to Postfix's smtp-sink on 127.0.0.1:
#   (a) a small (~1 KB) message: wall time per run over many runs;
#   (b) a large random attachment: velomar encodes it as it sends, msmtp and
#       curl send the same MIME message pre-encoded; wall time, peak RSS and
#       the send-type system calls on the socket (strace, in a separate run).
# Prints a Markdown table and the verdict on velomar's targets, and writes
# both to a file. Installs nothing; only loopback is ever a target; the sink
# stops on every exit path and by itself after a bounded lifetime.
# Usage: bench/run.sh --help
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=common.sh
source "$ROOT/bench/common.sh"

usage() {
    cat <<EOF
usage: bench/run.sh [VELOMAR] [-n RUNS] [-m MIB] [-k BIG_RUNS] [-t SECONDS] [-o OUT]

  VELOMAR      the velomar binary (default: $ROOT/build/mailer/velomar);
               measure a Release build
  -n RUNS      timed runs per tool for the small message (default 200)
  -m MIB       size of the random attachment in MiB (default 100)
  -k BIG_RUNS  timed runs per tool for the attachment (default 3)
  -t SECONDS   longest run under strace (default 60); a send that makes one
               call per line needs minutes under strace, so it is stopped
               there and its call count extrapolated from the part traced
  -o OUT       where the Markdown results go (default ./bench-results.md)

Needs: /usr/sbin/smtp-sink (postfix), msmtp, curl, nc (netcat-openbsd),
/usr/bin/time (time), strace, base64 (coreutils).
EOF
}

velomar=$ROOT/build/mailer/velomar
small_runs=200
big_mib=100
big_runs=3
strace_budget=60
out_file=./bench-results.md

parse_arguments() {
    local velomar_given=
    while (($#)); do
        case $1 in
            -n) positive_integer "$1" "${2-}"; small_runs=$2; shift 2 ;;
            -m) positive_integer "$1" "${2-}"; big_mib=$2; shift 2 ;;
            -k) positive_integer "$1" "${2-}"; big_runs=$2; shift 2 ;;
            -t) positive_integer "$1" "${2-}"; strace_budget=$2; shift 2 ;;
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
    for entry in /usr/sbin/smtp-sink:postfix msmtp:msmtp curl:curl nc:netcat-openbsd \
                 /usr/bin/time:time strace:strace base64:coreutils timeout:coreutils \
                 awk:mawk sed:sed sort:coreutils; do
        path=${entry%%:*} package=${entry##*:}
        command -v "$path" >/dev/null 2>&1 || missing+=("$path (Debian package $package)")
    done
    # -N (close the sending side at the end of input) is OpenBSD netcat's.
    if command -v nc >/dev/null 2>&1 && ! nc -h 2>&1 | grep -q OpenBSD; then
        missing+=("nc is not OpenBSD netcat (Debian package netcat-openbsd)")
    fi
    if ((${#missing[@]})); then
        echo "bench: missing tools:" >&2
        printf '  - %s\n' "${missing[@]}" >&2
        exit 2
    fi
    if [[ ! -x $velomar ]]; then
        echo "bench: no velomar binary at $velomar; build one with:" >&2
        echo "  cmake -S $ROOT -B $ROOT/build -DCMAKE_BUILD_TYPE=Release && cmake --build $ROOT/build --target velomar" >&2
        exit 2
    fi
}

# ---- inputs ---------------------------------------------------------------------

make_transcript() {  # the whole session, sent without waiting for replies
    {
        printf 'EHLO bench.example\r\n'
        printf 'MAIL FROM:<%s>\r\n' "$sender"
        printf 'RCPT TO:<%s>\r\n' "$recipient"
        printf 'DATA\r\n'
        cat "$work/small.eml"
        printf '.\r\nQUIT\r\n'
    } >"$work/small.smtp"
}

make_msmtp_config() {
    cat >"$work/msmtprc" <<EOF
defaults
auth off
tls off
timeout 60
account bench
host 127.0.0.1
port $port
from $sender
account default : bench
EOF
    chmod 600 "$work/msmtprc"   # msmtp refuses a config others can read
}

# ---- running one send -----------------------------------------------------------

launch() {  # tool case: starts one send in the background, sets current_pid
    case $1/$2 in
        velomar/small) "${prefix[@]}" "$velomar" -s 127.0.0.1 -p "$port" "$recipient" \
                           <"$work/small.eml" >/dev/null 2>"$work/err" & ;;
        msmtp/small)   "${prefix[@]}" msmtp -C "$work/msmtprc" "$recipient" \
                           <"$work/small.eml" >/dev/null 2>"$work/err" & ;;
        curl/small)    "${prefix[@]}" curl -sS --max-time 60 "smtp://127.0.0.1:$port" \
                           --mail-from "$sender" --mail-rcpt "$recipient" -T "$work/small.eml" \
                           </dev/null >/dev/null 2>"$work/err" & ;;
        true/small)    "${prefix[@]}" /bin/true & ;;   # the cost of starting a process at all
        nc/small)      "${prefix[@]}" nc -N -w 30 127.0.0.1 "$port" \
                           <"$work/small.smtp" >"$work/nc.out" 2>"$work/err" & ;;
        velomar/big)   "${prefix[@]}" "$velomar" -s 127.0.0.1 -p "$port" -h \
                           -b "velomar benchmark, attachment" -a "$work/payload.bin" "$recipient" \
                           <"$work/body.txt" >/dev/null 2>"$work/err" & ;;
        msmtp/big)     "${prefix[@]}" msmtp -C "$work/msmtprc" "$recipient" \
                           <"$work/big.eml" >/dev/null 2>"$work/err" & ;;
        curl/big)      "${prefix[@]}" curl -sS --max-time 600 "smtp://127.0.0.1:$port" \
                           --mail-from "$sender" --mail-rcpt "$recipient" -T "$work/big.eml" \
                           </dev/null >/dev/null 2>"$work/err" & ;;
        *) fail "no way to run $1 for the $2 case" ;;
    esac
    current_pid=$!
}

# Counts the send-type calls on the socket to the sink and the bytes they
# moved, from strace's log; a call strace split across lines is joined up.
write_strace_counter() {
    cat >"$work/count.awk" <<'EOF'
function returned(line,   parts, n) {
    n = split(line, parts, /\) += /)
    return (n > 1) ? parts[n] + 0 : 0
}
{
    key = $1
    if ($0 ~ /<\.\.\. [a-z0-9_]+ resumed>/) {
        if (key in pending) { delete pending[key]; calls++; r = returned($0); if (r > 0) bytes += r }
        next
    }
    if (index($0, target) == 0) next
    if ($0 ~ /<unfinished \.\.\.>/) { pending[key] = 1; next }
    calls++; r = returned($0); if (r > 0) bytes += r
}
END { printf "%d %d\n", calls, bytes }
EOF
}

last_calls=0 last_bytes=0 last_cut=
count_send_calls() {  # tool case: one send under strace; its calls and bytes in last_calls, last_bytes
    local counts delivered
    delivered=$(($(sink_messages) + 1))
    # timeout inside strace stops the traced send after the budget (status 124).
    # shellcheck disable=SC2054 # the commas belong to strace's syscall list
    prefix=(strace -f -qq --seccomp-bpf -yy -s 0 -e signal=none
            -e trace=write,writev,sendto,sendmsg,sendmmsg,sendfile -o "$work/strace.log"
            timeout -k 5 "$strace_budget")
    run_once "$1" "$2" 124
    prefix=()
    counts=$(awk -v target="->127.0.0.1:$port]>" -f "$work/count.awk" "$work/strace.log")
    rm -f "$work/strace.log"
    last_calls=${counts% *} last_bytes=${counts#* } last_cut=
    if ((last_rc == 124)); then
        last_cut=1
    else
        expect_messages "$delivered" "$1 ($2 case) under strace"
    fi
}

# ---- the two cases ----------------------------------------------------------------

tools_small=(velomar msmtp curl nc)
tools_big=(velomar msmtp curl)
declare -A times median p90 wall wall_ms rss calls bytes cut

check_each_delivers() {  # case tools...: one send each, each must reach the sink
    local case=$1 tool expected
    shift
    for tool in "$@"; do
        expected=$(($(sink_messages) + 1))
        run_once "$tool" "$case"
        expect_messages "$expected" "$tool ($case case)"
    done
    if [[ $case == small ]] && ! grep -q '^221' "$work/nc.out"; then
        fail "the transcript through nc did not end with the sink's 221 reply"
    fi
}

measure_small() {
    local round i tool expected figures
    echo "bench: small message, $small_runs runs per tool" >&2
    start_deadline $((120 + 8 * small_runs)) "the small-message case"
    check_each_delivers small "${tools_small[@]}"   # also a warm-up
    expected=$(($(sink_messages) + 4 * small_runs))
    for tool in "${tools_small[@]}"; do times[$tool]=; done
    for ((round = 0; round < small_runs; round++)); do
        for ((i = 0; i < 4; i++)); do   # the order turns each round
            tool=${tools_small[(round + i) % 4]}
            run_once "$tool" small
            times[$tool]+=" $last_us"
        done
    done
    expect_messages "$expected" "the timed small-message runs"
    times[true]=""
    for ((round = 0; round < small_runs; round++)); do
        run_once true small
        times[true]+=" $last_us"
    done
    # shellcheck disable=SC2086 # a list of figures
    figures=$(percentiles_ms ${times[true]})
    median[true/small]=${figures% *}
    for tool in "${tools_small[@]}"; do
        # shellcheck disable=SC2086 # a list of figures
        figures=$(percentiles_ms ${times[$tool]})
        median[$tool/small]=${figures% *} p90[$tool/small]=${figures#* }
        run_once_with_rss "$tool" small
        rss[$tool/small]=$last_rss
        count_send_calls "$tool" small
        calls[$tool/small]=$last_calls bytes[$tool/small]=$last_bytes cut[$tool/small]=$last_cut
    done
    end_deadline
}

measure_big() {
    local tool run figures peak list expected
    for tool in "${tools_big[@]}"; do
        echo "bench: ${big_mib} MiB attachment, $tool: one run under strace, then $big_runs timed runs" >&2
        start_deadline $((300 + 180 * big_runs + strace_budget)) "the attachment case with $tool"
        # The strace run first: it also warms the page cache for the timed runs.
        count_send_calls "$tool" big
        calls[$tool/big]=$last_calls bytes[$tool/big]=$last_bytes cut[$tool/big]=$last_cut
        expected=$(($(sink_messages) + big_runs))
        list="" peak=0
        for ((run = 0; run < big_runs; run++)); do
            run_once_with_rss "$tool" big
            list+=" $last_us"
            ((last_rss > peak)) && peak=$last_rss
        done
        expect_messages "$expected" "the timed attachment runs of $tool"
        # shellcheck disable=SC2086 # a list of figures
        figures=$(percentiles_ms $list)
        wall_ms[$tool/big]=${figures% *}
        wall[$tool/big]=$(awk -v ms="${figures% *}" 'BEGIN { printf "%.3f", ms / 1000 }')
        rss[$tool/big]=$peak
        end_deadline
    done
}

# ---- the report ----------------------------------------------------------------------

per_call() {  # key: average bytes per send call
    local c=${calls[$1]:-0}
    ((c > 0)) && echo $((bytes[$1] / c)) || echo -
}

calls_cell() {  # key message_bytes: the call count, extrapolated when strace was stopped
    if [[ -z ${cut[$1]} ]]; then echo "${calls[$1]}"; return; fi
    ((bytes[$1] > 0)) || { echo "- *"; return; }
    echo "~$(($2 * calls[$1] / bytes[$1])) *"
}

cut_notes() {
    local key label first=1
    for key in "${!cut[@]}"; do
        [[ -n ${cut[$key]} ]] || continue
        ((first)) && echo && first=0
        label=small-message
        [[ ${key#*/} == big ]] && label=attachment
        echo "- \* ${key%/*} ($label case): strace stopped after $strace_budget s having counted ${calls[$key]} send calls carrying ${bytes[$key]} bytes; the call count shown is the message size over that average"
    done
}

print_report() {
    local tool key big_size
    big_size=$(stat -c %s "$work/big.eml")
    echo "# velomar benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    echo "- velomar: \`$velomar\`"
    echo "- host: $(uname -srm), $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
    echo "- peers: $(msmtp --version | head -n 1), $(curl --version | head -n 1 | cut -d' ' -f1-2), Postfix smtp-sink on 127.0.0.1:$port"
    echo "- small message: $(stat -c %s "$work/small.eml") bytes, $small_runs timed runs per tool, turns interleaved; wall time from \$EPOCHREALTIME around each run"
    echo "- attachment: $big_mib MiB from /dev/urandom; msmtp and curl send it pre-encoded ($big_size bytes); wall s is the median of $big_runs runs"
    echo "- for scale: starting /bin/true, timed the same way, takes ${median[true/small]} ms (median)"
    echo "- peak RSS from /usr/bin/time; send calls (write, writev, sendto, sendmsg, sendmmsg, sendfile on the socket to the sink) from a separate run under strace"
    echo
    echo "| tool | case | median ms | p90 ms | wall s | peak RSS KiB | send calls | avg bytes/call |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|"
    for tool in "${tools_small[@]}"; do
        key=$tool/small
        echo "| $tool | small | ${median[$key]} | ${p90[$key]} | - | ${rss[$key]} | $(calls_cell "$key" "$(stat -c %s "$work/small.eml")") | $(per_call "$key") |"
    done
    for tool in "${tools_big[@]}"; do
        key=$tool/big
        echo "| $tool | ${big_mib} MiB attachment | - | - | ${wall[$key]} | ${rss[$key]} | $(calls_cell "$key" "$big_size") | $(per_call "$key") |"
    done
    cut_notes
    echo
    print_targets
}

print_targets() {
    local ratio speed per
    ratio=$(awk -v v="${median[velomar/small]}" -v n="${median[nc/small]}" 'BEGIN { printf "%.2f", v / n }')
    speed=$(awk -v v="${wall_ms[velomar/big]}" -v c="${wall_ms[curl/big]}" 'BEGIN { printf "%.2f", v / c }')
    per=$(per_call velomar/big)
    echo "## velomar's targets"
    echo
    echo "- small message median within 1.5x of the nc transcript: ${median[velomar/small]} ms vs ${median[nc/small]} ms = ${ratio}x: $(verdict "$ratio" "<=" 1.5)"
    echo "- ${big_mib} MiB attachment no slower than curl: ${wall[velomar/big]} s vs ${wall[curl/big]} s = ${speed}x: $(verdict "${wall_ms[velomar/big]}" "<=" "${wall_ms[curl/big]}")"
    echo "- peak RSS under 4096 KiB: ${rss[velomar/big]} KiB: $(verdict "${rss[velomar/big]}" "<" 4096)"
    echo "- at least 65536 bytes per send call on average: $per bytes over ${calls[velomar/big]} calls: $(verdict "${per/-/0}" ">=" 65536)"
}

main() {
    parse_arguments "$@"
    check_tools
    velomar=$(cd "$(dirname "$velomar")" && pwd)/$(basename "$velomar")
    work=$(mktemp -d "${TMPDIR:-/tmp}/velomar-bench.XXXXXX")
    mkdir "$work/velomar-config"   # empty: velomar runs on its built-in settings
    export VELOMAR_CONFIG_DIR=$work/velomar-config
    start_sink $((1200 + 4 * small_runs + 300 * big_runs + 3 * strace_budget))
    echo "bench: smtp-sink on 127.0.0.1:$port; making the inputs" >&2
    make_small_message
    make_transcript
    make_attachment_inputs "$big_mib"
    make_msmtp_config
    write_strace_counter
    measure_small
    measure_big
    print_report | tee "$out_file"
    echo "bench: written to $out_file" >&2
}

main "$@"
