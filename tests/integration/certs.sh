#!/usr/bin/env bash
# Test certificates for the TLS mail servers, made fresh with openssl into
# WORK/certs/ (P-256 keys, so it takes a fraction of a second):
#
#   ca.pem, ca.key                 a test CA, valid from 10 days ago for 30 days
#   good.pem, good.key             CN and SAN localhost and 127.0.0.1, valid now
#   expired.pem, expired.key       same names, expired yesterday
#   otherhost.pem, otherhost.key   SAN DNS:other.example only, valid now
#   selfsigned.pem, selfsigned.key localhost and 127.0.0.1, signed by itself
#
# All but selfsigned are signed by the CA. Prints nothing unless something
# fails. Keys are readable by their owner only.
#
#   certs.sh WORK
set -euo pipefail

die() { echo "certs.sh: $*" >&2; exit 1; }

[[ $# == 1 ]] || die "usage: certs.sh WORK"
DIR=$1/certs
mkdir -p "$DIR"
OPENSSL_WORK=$(mktemp -d "$DIR/.openssl.XXXXXX")
trap 'rm -rf "$OPENSSL_WORK"' EXIT
LOG=$OPENSSL_WORK/log

# run CMD...: runs openssl quietly; its output is shown only when it fails.
run() {
    "$@" >>"$LOG" 2>&1 || { cat "$LOG" >&2; die "failed: $*"; }
}

# YYYYMMDDHHMMSSZ, DAYS from now (negative: in the past).
stamp() { date -u -d "$1 days" +%Y%m%d%H%M%SZ; }

new_key() { run openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$DIR/$1.key"; }

cat >"$OPENSSL_WORK/ca.cnf" <<EOF
[ca]
default_ca = test_ca
[test_ca]
database = $OPENSSL_WORK/index.txt
new_certs_dir = $OPENSSL_WORK
serial = $OPENSSL_WORK/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
email_in_dn = no
[any_name]
commonName = supplied
[req]
distinguished_name = dn
prompt = no
[dn]
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = \$ENV::CERT_SAN
[self_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyCertSign
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = \$ENV::CERT_SAN
EOF
: >"$OPENSSL_WORK/index.txt"
echo 1000 >"$OPENSSL_WORK/serial"
# openssl expands $ENV::CERT_SAN whenever it reads the config: always set it.
export CERT_SAN=DNS:localhost

# issue NAME CN SAN START_DAYS END_DAYS [selfsign]
issue() {
    local name=$1 cn=$2 san=$3 start=$4 end=$5 self=${6:-} signer=()
    new_key "$name"
    CERT_SAN=$san run openssl req -new -config "$OPENSSL_WORK/ca.cnf" -key "$DIR/$name.key" \
        -subj "/CN=$cn" -out "$OPENSSL_WORK/$name.csr"
    if [[ $self == selfsign ]]; then
        signer=(-selfsign -keyfile "$DIR/$name.key")
    else
        signer=(-cert "$DIR/ca.pem" -keyfile "$DIR/ca.key")
    fi
    CERT_SAN=$san run openssl ca -batch -notext -config "$OPENSSL_WORK/ca.cnf" "${signer[@]}" \
        -startdate "$(stamp "$start")" -enddate "$(stamp "$end")" \
        -extensions "$( [[ $self == selfsign ]] && echo self_ext || echo server_ext )" \
        -in "$OPENSSL_WORK/$name.csr" -out "$DIR/$name.pem"
}

# The CA signs itself first (-selfsign also lets its start lie in the past).
new_key ca
run openssl req -new -config "$OPENSSL_WORK/ca.cnf" -key "$DIR/ca.key" \
    -subj "/CN=velomar test CA" -out "$OPENSSL_WORK/ca.csr"
run openssl ca -batch -notext -config "$OPENSSL_WORK/ca.cnf" -selfsign -keyfile "$DIR/ca.key" \
    -startdate "$(stamp -10)" -enddate "$(stamp 20)" -extensions ca_ext \
    -in "$OPENSSL_WORK/ca.csr" -out "$DIR/ca.pem"

here=DNS:localhost,IP:127.0.0.1
issue good       localhost     "$here"             -1  20
issue expired    localhost     "$here"             -5  -1
issue otherhost  other.example DNS:other.example   -1  20
issue selfsigned localhost     "$here"             -1  20 selfsign

chmod 600 "$DIR"/*.key
chmod 644 "$DIR"/*.pem
