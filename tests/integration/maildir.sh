# shellcheck shell=bash
# Reading back what the private Postfix (postfix.sh) delivered: messages in
# WORK/mail/inbox/new, one file per recipient, told apart by Delivered-To.
# Sourced by run.sh and examples/demo.sh; bash only.

MAILDIR_POLL_SECONDS=${MAILDIR_POLL_SECONDS:-20}

# The delivered files of one recipient, in the order of delivery.
maildir_files() {
    local work=$1 address=$2 file
    while IFS= read -r file; do
        if grep -qixF "Delivered-To: $address" <(sed '/^$/q' "$file"); then
            echo "$file"
        fi
    done < <(find "$work/mail/inbox/new" -type f -printf '%T@ %p\n' 2>/dev/null | sort -n | cut -d' ' -f2-)
}

# Waits (bounded) until a recipient has at least COUNT messages; then lists them.
# Fails, listing what did arrive, when they do not come in time.
maildir_wait() {
    local work=$1 address=$2 count=$3 deadline files
    deadline=$(( SECONDS + MAILDIR_POLL_SECONDS ))
    while :; do
        files=$(maildir_files "$work" "$address")
        if [[ -n $files && $(wc -l <<<"$files") -ge $count ]]; then
            echo "$files"; return 0
        fi
        (( SECONDS < deadline )) || break
        sleep 0.3
    done
    echo "  want $count message(s) for $address within ${MAILDIR_POLL_SECONDS}s, got $( [[ -n $files ]] && wc -l <<<"$files" || echo 0)" >&2
    return 1
}

# The message as the client sent it: drops the lines Postfix puts on top
# (Return-Path, X-Original-To, Delivered-To, and its Received field).
maildir_as_sent() {
    awk '
        state == 0 && /^(Return-Path|X-Original-To|Delivered-To):/ { next }
        state == 0 && /^Received:/ { state = 1; next }
        state == 1 && /^[ \t]/ { next }
        { state = 2; print }
    ' "$1"
}

# The value of the first header field NAME (unfolded), or nothing.
maildir_header() {
    sed '/^$/q' "$1" | awk -v name="$2" '
        BEGIN { name = tolower(name) ":" }
        found && /^[ \t]/ { value = value $0; next }
        found { exit }
        tolower(substr($0, 1, length(name))) == name { found = 1; value = substr($0, length(name) + 1) }
        END { sub(/^[ \t]+/, "", value); print value }
    '
}

# Decodes the first base64 body part of a message to standard output.
maildir_base64_part() {
    awk '
        state == 0 && tolower($0) ~ /^content-transfer-encoding:[ \t]*base64/ { state = 1; next }
        state == 1 && /^$/ { state = 2; next }
        state == 2 && /^--/ { exit }
        state == 2 { print }
    ' "$1" | base64 -d
}
