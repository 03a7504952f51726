#!/usr/bin/env bash
# Runs a Windows test program under Wine for ctest (the emulator that
# cmake/mingw-w64.cmake names). A test program prints, and flushes, its first
# line before any test of ours runs; one that fails without a byte on its
# standard output never got that far: Wine did not start it (seen, rarely,
# on a loaded machine). That is said, and the program started once more.
# Any other failure stands as it is.
set -uo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
    "$@" | tee "$out"
    status=${PIPESTATUS[0]}
    if (( status == 0 || attempt == 2 )) || [[ -s $out ]]; then
        exit "$status"
    fi
    echo "wine_run.sh: ${2##*/} ${3:-} ended with status $status before printing anything;" \
         "Wine did not start it: starting it once more" >&2
done
