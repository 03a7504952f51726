# shellcheck shell=bash
# The check framework the integration scripts share (run.sh, windows.sh):
# each check is a function run in the calling shell, counted in PASSED and
# FAILED, with what it said shown on failure. The caller sets WORK.

# check NAME FUNCTION...: runs one check, prints PASS or FAIL and, on FAIL,
# what the check said about it. Runs in this shell, not a subshell, so that a
# check may start what later ones use (the web server).
check() {
    local name=$1 code
    shift
    "$@" >"$WORK/check.out" 2>&1
    code=$?
    if (( code == 0 )); then
        PASSED=$(( PASSED + 1 )); echo "PASS: $name"
    else
        FAILED=$(( FAILED + 1 )); echo "FAIL: $name"
        sed 's/^/    /' "$WORK/check.out"
    fi
}

# same_bytes WANT GOT: compares two files; shows the first differences.
same_bytes() {
    cmp -s "$1" "$2" && return 0
    echo "got ($2) differs from want ($1); want < > got, line ends as \$:"
    diff <(cat -A "$1") <(cat -A "$2") | cut -c1-160 | head -n 20
    return 1
}
