#!/usr/bin/env bash
# Installs what building, testing and packaging need on Debian 12, as root:
# the compiler and GoogleTest, OpenSSL, the Windows cross compiler
# (mingw-w64) with GoogleTest's sources for the Windows build and Wine to run
# it, the real peers of the end-to-end tests (Postfix, Dovecot, lighttpd,
# Apache, nginx with fcgiwrap, haproxy, Chromium, curl, msmtp, netcat, stunnel), the
# readers they judge delivered mail with (Python's email package,
# SpamAssassin), the benchmark's tools, the Debian packaging tools (dpkg-dev,
# lintian), and from npm playwright-core (which drives Debian's Chromium and
# downloads no browser) and axe-core (the accessibility rules the sample
# pages are checked against).
#
#   tests/install-deps.sh          all of the above
#   tests/install-deps.sh --demo   only what examples/demo.sh builds and runs
#                                  with: the compiler, CMake, OpenSSL's
#                                  headers, Postfix, lighttpd and curl
#
# Says which packages it installs before it does. Does nothing that is
# already done, so it is cheap to run again. Waits for another apt or dpkg
# run to finish instead of failing on its lock. No web server's own service
# is started on install: the tests and the demo run private instances.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# What the demo builds and runs with; the tests need all of it too.
DEMO_PACKAGES=(cmake g++ make libssl-dev postfix lighttpd curl)
PACKAGES=(
    "${DEMO_PACKAGES[@]}"
    libgtest-dev libgmock-dev
    libsasl2-modules chromium msmtp netcat-openbsd
    # Apache as a program and its modules only: no system web server is set up.
    apache2-bin media-types
    python3 spamassassin ripmime
    # nginx and fcgiwrap as programs for private instances: no service is
    # started on install (see policy-rc.d below).
    nginx fcgiwrap
    # The load balancer of the cluster road (tests/integration/cluster.sh),
    # as a program only: its service is not started either.
    haproxy
    time strace hyperfine ca-certificates
    clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix googletest wine64 wine
    # Wine's TLS (SChannel) rests on the host's GnuTLS, only recommended by Wine.
    libgnutls30
    # The libraries of the Exim daemon unpacked below: dpkg-deb -x brings
    # none of a package's dependencies.
    libc6 libcrypt1 libdb5.3 libgnutls-dane0 libidn12 libidn2-0 libnsl2 libpcre2-8-0
    dovecot-core dovecot-submissiond openssl stunnel4
    dpkg-dev lintian
    # The package test checks the package's logrotate settings.
    logrotate
)
APT=(apt-get -o DPkg::Lock::Timeout=900)

demo=""
case ${1:-} in
    --demo) demo=1; PACKAGES=("${DEMO_PACKAGES[@]}") ;;
    "") ;;
    *) echo "usage: install-deps.sh [--demo]" >&2; exit 2 ;;
esac

missing=()
for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
# Node.js comes with the machine (its npm included); Debian's needs npm apart.
[[ -n $demo ]] || command -v node >/dev/null || missing+=(nodejs)

# Debian starts a package's service on install unless policy-rc.d says no.
# Every service these packages bring (Dovecot, spamd, Exim, lighttpd, nginx,
# fcgiwrap, haproxy, dbus, ...) would run unconfigured, some open to the network, for
# nothing the tests or the demo use: they run private instances on loopback.
# So for this run only, and only where the machine has no policy of its own,
# no service is started.
POLICY=/usr/sbin/policy-rc.d
own_policy=""
remove_own_policy() { [[ -z $own_policy ]] || rm -f "$POLICY"; }
trap remove_own_policy EXIT
deny_services() {
    [[ -e $POLICY ]] && return 0
    printf '%s\n' '#!/bin/sh' '# Written by tests/install-deps.sh for the length of one apt run.' 'exit 101' >"$POLICY"
    chmod 755 "$POLICY"
    own_policy=1
}
(( ${#missing[@]} )) && deny_services

if (( ${#missing[@]} )); then
    export DEBIAN_FRONTEND=noninteractive
    # Postfix only as a program here: the tests run private instances of it.
    echo 'postfix postfix/main_mailer_type select No configuration' | debconf-set-selections
    echo "install-deps: installing from Debian: ${missing[*]}"
    "${APT[@]}" update -q
    # The demo takes the packages it names and what they depend on, nothing
    # they merely recommend (Postfix's Python, lighttpd's extra modules).
    "${APT[@]}" install -y -q ${demo:+--no-install-recommends} "${missing[@]}" </dev/null
fi
[[ -z $demo ]] || exit 0
command -v npm >/dev/null || { deny_services; "${APT[@]}" install -y -q npm </dev/null; }
remove_own_policy; own_policy=""

if [[ ! -f tests/integration/node_modules/playwright-core/package.json ||
      ! -f tests/integration/node_modules/axe-core/package.json ]]; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix tests/integration --no-audit --no-fund </dev/null
fi
# playwright-core names the oldest Node.js it runs on. An older one would fail
# the browser checks only after the whole build: say so now, in one line.
node_needs=$(node -p 'require("./tests/integration/node_modules/playwright-core/package.json").engines.node')
bash tests/node_engine.sh "$(node -p process.versions.node)" "$node_needs" \
    || echo "install-deps: Node.js $(node --version) is older than playwright-core needs ($node_needs): the browser and accessibility checks will fail" >&2

# Exim as a second mail server for the integration roads. Installing its
# package would remove Postfix, so its daemon is unpacked into a private root
# (tests/integration/exim.sh runs it from there) with the user it was built
# to run as.
EXIM_ROOT=/opt/velomar-test-exim
if [[ ! -x $EXIM_ROOT/usr/sbin/exim4 ]]; then
    exim_deb=$(mktemp -d)
    # apt downloads as its own user (_apt) where that user may write.
    chown _apt "$exim_deb" 2>/dev/null || true
    (cd "$exim_deb" && "${APT[@]}" download exim4-daemon-light </dev/null)
    mkdir -p "$EXIM_ROOT"
    dpkg-deb -x "$exim_deb"/exim4-daemon-light_*.deb "$EXIM_ROOT"
    rm -rf "$exim_deb"
fi
# A library Debian adds to Exim's dependencies later would make it fail only
# when a test starts it: say so now.
if unresolved=$(ldd "$EXIM_ROOT/usr/sbin/exim4" | awk '/not found/ { print $1 }') && [[ -n $unresolved ]]; then
    echo "install-deps: the unpacked Exim lacks $(echo $unresolved); add their packages to PACKAGES" >&2
    exit 1
fi
id Debian-exim >/dev/null 2>&1 \
    || useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin Debian-exim
