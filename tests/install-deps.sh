#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, as root: the compiler
# and GoogleTest, the Windows cross compiler (mingw-w64), GoogleTest's sources
# for the Windows build and Wine to run it, the real peers of the end-to-end tests (Postfix, lighttpd,
# Chromium, curl, msmtp, netcat), the benchmark's tools, and playwright-core
# from npm (which drives Debian's Chromium and downloads no browser).
# Does nothing that is already done, so it is cheap to run again.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

PACKAGES=(
    cmake g++ make libgtest-dev libgmock-dev
    postfix lighttpd chromium curl msmtp netcat-openbsd
    time strace hyperfine ca-certificates
    clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix googletest wine64 wine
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
    # Another installer may hold the package lock for a while: wait for it.
    apt-get -o DPkg::Lock::Timeout=900 update -q
    apt-get -o DPkg::Lock::Timeout=900 install -y -q "${missing[@]}" </dev/null
fi
command -v npm >/dev/null || apt-get -o DPkg::Lock::Timeout=900 install -y -q npm </dev/null

if [[ ! -f tests/integration/node_modules/playwright-core/package.json ]]; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix tests/integration --no-audit --no-fund </dev/null
fi
