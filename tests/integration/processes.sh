# shellcheck shell=bash
# Finding a private server's processes, for the scripts that stop what they
# started: sourced by apache.sh, nginx.sh and postfix.sh.

# The process and all its descendants, one id a line.
process_tree() {
    local child
    echo "$1"
    for child in $(pgrep -P "$1" 2>/dev/null); do process_tree "$child"; done
}

# alive PID: the process exists and is not a zombie waiting to be reaped.
alive() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n $state && $state != Z && $state != X ]]
}
