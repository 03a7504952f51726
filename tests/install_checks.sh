#!/usr/bin/env bash
# What tests/install-deps.sh promises, checked on the machine it ran on:
#  - every npm package the browser checks use runs on Debian 12's own Node.js
#    (18.19, the oldest bookworm has shipped), not only on a newer one;
#  - the Exim daemon unpacked without its package finds every library, and
#    each library package it depends on is in the install list;
#  - no service of Debian's listens on an address other than loopback: the
#    install starts none, the tests run private instances on loopback only.
# Prints one line per failed check and exits 1 if any failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
DEBIAN12_NODE=18.19.0
EXIM_ROOT=/opt/velomar-test-exim
failed=0
fail() { echo "install_checks: $*"; failed=1; }

# Each locked package's Node.js range, from the lock file the install uses.
while IFS=$'\t' read -r package range; do
    bash tests/node_engine.sh "$DEBIAN12_NODE" "$range" \
        || fail "$package needs Node.js $range; Debian 12 has $DEBIAN12_NODE"
done < <(python3 -c '
import json, sys
lock = json.load(open("tests/integration/package-lock.json"))
for name, entry in lock["packages"].items():
    if name and "node" in entry.get("engines", {}):
        print(name.removeprefix("node_modules/"), entry["engines"]["node"], sep="\t")')

if [[ -x $EXIM_ROOT/usr/sbin/exim4 ]]; then
    missing=$(ldd "$EXIM_ROOT/usr/sbin/exim4" | awk '/not found/ { print $1 }')
    [[ -z $missing ]] || fail "the unpacked Exim lacks $(echo $missing)"
    for library in $(apt-cache depends exim4-daemon-light 2>/dev/null | awk '$1 ~ /Depends:/ && $2 ~ /^lib/ { print $2 }'); do
        grep -qw -- "$library" tests/install-deps.sh || fail "Exim's library package $library is not in install-deps.sh's list"
    done
else
    fail "no unpacked Exim in $EXIM_ROOT (run tests/install-deps.sh)"
fi

# Daemons the install list brings: none may listen beyond loopback.
DEBIAN_DAEMONS='^(dovecot|imap-login|pop3-login|submission-login|spamd|exim4|haproxy|master|smtpd|lighttpd|nginx|apache2|fcgiwrap|dbus-daemon|stunnel4?)$'
if (( EUID == 0 )); then
    while read -r address process; do
        [[ $address =~ ^(127\.|\[::1\]|\[::ffff:127\.) ]] && continue
        name=$(sed -n 's/^users:(("\([^"]*\)".*/\1/p' <<<"$process")
        [[ $name =~ $DEBIAN_DAEMONS ]] && fail "$name listens on $address"
    done < <(ss -ltnpH | awk '{ print $4, $6 }')
else
    echo "install_checks: not root: listening processes not checked"
fi
exit $failed
