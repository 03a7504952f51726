# shellcheck shell=bash
# The operator's lines as the operator reads them: the two readers telvo(1)
# prints in LOGGING, taken from the page itself, run over the error logs of
# the private web servers (lighttpd's CGI log, Apache's error log, nginx's
# error log, each wrapping the lines in words of its own) and over LogFile,
# and their findings compared. Sourced by run.sh after time_checks.sh, whose
# helpers it uses; each check puts the web servers' usual settings back.

# log_readers: writes WORK/readers/reader1 (Python) and reader2 (awk), as
# telvo(1) prints them, and the Python driver WORK/readers/records.py.
log_readers() {
    local dir=$WORK/readers
    [[ -f $dir/records.py ]] && return 0
    mkdir -p "$dir"
    awk -v dir="$dir" '/^\.ft CW/ { n++; f = 1; next } /^\.ft$/ { f = 0 } f { print > (dir "/reader" n) }' \
        "$ROOT/docs/telvo.1"
    sed -i 's/\\e/\\/g; s/\\-/-/g' "$dir"/reader*
    [[ -s $dir/reader1 && -s $dir/reader2 ]] || { echo "telvo(1) prints no two readers"; return 1; }
    # records.py READER LOG IDS: each record the reader finds in LOG whose
    # request is one of IDS (a file of ids), one per line.
    cat >"$dir/records.py" <<'PY'
import sys
exec(open(sys.argv[1]).read())
ids = set(open(sys.argv[3]).read().split())
with open(sys.argv[2], encoding="utf-8", errors="surrogateescape") as log:
    for line in log:
        fields = record(line.rstrip("\n"))
        if fields and fields.get("request", b"").decode() in ids:
            print(list(fields.items()))
PY
}

# readers_agree LOG LOGFILE [cuts]: both readers find the same in the web
# server's log as in LogFile, for the requests LogFile holds; the Python
# reader finds every value of WORK/readers/want in LogFile. With "cuts"
# (nginx, which may cut a line at the edge of its buffer and log the rest as
# an entry of its own) what the readers find in the log need only be in
# LogFile, a record's last value possibly cut short, its later fields
# missing: never a value LogFile does not hold.
readers_agree() {
    local log=$1 file=$2 cuts=${3:-} dir=$WORK/readers kind
    grep -o 'request=[^ ]*' "$file" | cut -d= -f2 | sort -u >"$dir/ids"
    [[ -s $dir/ids ]] || { echo "LogFile $file holds nothing"; return 1; }
    python3 "$dir/records.py" "$dir/reader1" "$log" "$dir/ids" | sort >"$dir/from-log.py"
    python3 "$dir/records.py" "$dir/reader1" "$file" "$dir/ids" | sort >"$dir/from-file.py"
    sh -c "$(cat "$dir/reader2")" <"$log" | grep -F -f "$dir/ids" | sort >"$dir/from-log.awk"
    sh -c "$(cat "$dir/reader2")" <"$file" | grep -F -f "$dir/ids" | sort >"$dir/from-file.awk"
    if [[ -n $cuts ]]; then
        python3 - "$dir" <<'PY' || return 1
import ast, re, sys
d = sys.argv[1]
def records(name):
    return [ast.literal_eval(line) for line in open(f"{d}/{name}")]
def within(got, whole):
    """got is whole, or whole with its last value cut short (and perhaps an
    escape cut in two)."""
    if len(got) != len(whole) or got[:-1] != whole[:-1] or got[-1][0] != whole[-1][0]:
        return False
    value, full = got[-1][1], whole[-1][1]
    return value == full or full.startswith(re.sub(rb"%[0-9A-F]?$", b"", value))
whole = records("from-file.py")
# Only complete records: one nginx cut before its result (or note) is not.
complete = [r for r in records("from-log.py") if r and r[-1][0] in ("result", "note")]
wrong = [r for r in complete if not any(within(r, w) for w in whole)]
if wrong or not complete:
    print("read from the log, not in LogFile:", wrong[:3] or "nothing read")
    sys.exit(1)
found = open(f"{d}/from-file.awk").read().splitlines()
extra = [line for line in open(f"{d}/from-log.awk").read().splitlines() if line not in found]
if extra:
    print("the awk reader reads from the log what LogFile lacks:", extra[:3])
    sys.exit(1)
PY
    else
        for kind in py awk; do
            cmp -s "$dir/from-log.$kind" "$dir/from-file.$kind" || {
                echo "the $kind reader reads $log otherwise than LogFile:"
                diff "$dir/from-file.$kind" "$dir/from-log.$kind" | head -n 20
                return 1
            }
        done
    fi
    [[ -s $dir/from-file.awk ]] || { echo "the awk reader found no document not sent"; return 1; }
    python3 - "$dir/from-file.py" "$dir/want" <<'PY' || return 1
import ast, sys
found = {v for line in open(sys.argv[1]) for _, v in ast.literal_eval(line) if v is not None}
missing = [w for w in open(sys.argv[2], "rb").read().split(b"\0") if w and w not in found]
if missing:
    print("values not read back from LogFile:", missing)
    sys.exit(1)
PY
}

# Hostile document names and a hostile fax number: each document is refused
# (invalid-number) with its name and the number as typed in its line. Then
# the sample documents through a mailer that cannot start: each not sent.
check_log_readers_each_web_server() {
    { start_gateway && start_apache && start_nginx && log_readers; } || return 1
    local web port conf log file body failed=0
    local names=('a "quoted" name' 'back\slash' 'x=y z' '100%' 'caf'$'\xc3\xa9' $'tab\there' '-' 'ends in \')
    local number='5" \=%41'
    printf '%s\0' "${names[@]}" "$number" >"$WORK/readers/want"
    body=$(python3 -c 'import sys, urllib.parse as u
print("&".join(["FAXNUMBER=" + u.quote(sys.argv[1])] + ["DOCUMENT=" + u.quote(n) for n in sys.argv[2:]]))' \
        "$number" "${names[@]}")
    for web in lighttpd apache nginx; do
        case $web in
            lighttpd) port=$HTTP_PORT conf=$WORK/conf log=$WORK/web/log/cgi-stderr.log ;;
            apache) port=$APACHE_PORT conf=$WORK/apache-conf log=$WORK/apache/log/error.log ;;
            nginx) port=$NGINX_PORT conf=$WORK/nginx-conf log=$WORK/nginx/log/error.log ;;
        esac
        case $web in
            lighttpd) write_gateway_settings ;;
            apache) apache_settings "$(apache_url /sent.html)" ;;
            nginx) nginx_settings "$(nginx_url /sent.html)" ;;
        esac
        file=$WORK/readers/$web.log
        install -m 0666 /dev/null "$file"
        sed -i "s|^\[TELVO\]$|[TELVO]\nLogFile=$file\nMaxDocuments=20|; s|^MAILER=.*|MAILER=$WORK/no-such-mailer|" \
            "$conf/telvo.ini"
        curl -s -o /dev/null --max-time 30 --data-raw "$body" "http://127.0.0.1:$port/cgi-bin/telvo"
        curl -s -o /dev/null --max-time 30 --data-raw "$(sample_form_body '212 555 0175')" \
            "http://127.0.0.1:$port/cgi-bin/telvo"
        sleep 1  # the web server's log written behind the answer
        readers_agree "$log" "$file" "$([[ $web == nginx ]] && echo cuts)" || { echo "  ($web)"; failed=1; }
    done
    write_gateway_settings
    apache_settings "$(apache_url /sent.html)"
    nginx_settings "$(nginx_url /sent.html)"
    return $failed
}
