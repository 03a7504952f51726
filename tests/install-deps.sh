#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root: the compiler
# and GoogleTest, OpenSSL, the real peers of the end-to-end tests (Postfix,
# Dovecot, lighttpd, Apache, Chromium, curl, msmtp, netcat, stunnel), the
# readers they judge delivered mail with (Python's email package,
# SpamAssassin), the benchmark's tools, and from npm playwright-core (which
# drives Debian's Chromium and downloads no browser) and axe-core (the
# accessibility rules the sample pages are checked against).
# Does nothing that is already done, so it is cheap to run again.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

PACKAGES=(
    cmake g++ make libgtest-dev libgmock-dev
    postfix lighttpd chromium curl msmtp netcat-openbsd
    # Apache as a program and its modules only: no system web server is set up.
    apache2-bin media-types
    python3 spamassassin
    time strace hyperfine ca-certificates
    clang libclang-rt-14-dev
    dovecot-core openssl libssl-dev stunnel4
)

missing=()
for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
# Node.js comes with the machine (its npm included); Debian's needs npm apart.
command -v node >/dev/null || missing+=(nodejs)

if (( ${#missing[@]} )); then
    export DEBIAN_FRONTEND=noninteractive
    # Postfix only as a program here: the tests run private instances of it.
    echo 'postfix postfix/main_mailer_type select No configuration' | debconf-set-selections
    apt-get update -q
    apt-get install -y -q "${missing[@]}" </dev/null
fi
command -v npm >/dev/null || apt-get install -y -q npm </dev/null

if [[ ! -f tests/integration/node_modules/playwright-core/package.json ||
      ! -f tests/integration/node_modules/axe-core/package.json ]]; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix tests/integration --no-audit --no-fund </dev/null
fi
