#!/usr/bin/env bash
# Whether a Node.js version meets an npm "engines" range of the simple forms
# npm packages use for Node (">=18", ">=18.17.0", ">= 20"):
#
#   tests/node_engine.sh VERSION RANGE     exit 0 when VERSION meets RANGE
set -euo pipefail
version=${1#v} range=${2// /}
[[ $range =~ ^\>=([0-9]+)(\.([0-9]+))?(\.([0-9]+))?$ ]] || { echo "node_engine: cannot read the range '$2'" >&2; exit 2; }
need=("${BASH_REMATCH[1]}" "${BASH_REMATCH[3]:-0}" "${BASH_REMATCH[5]:-0}")
IFS=. read -r -a have <<<"$version"
for i in 0 1 2; do
    (( ${have[i]:-0} > need[i] )) && exit 0
    (( ${have[i]:-0} < need[i] )) && exit 1
done
exit 0
