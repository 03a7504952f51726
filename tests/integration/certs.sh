#!/usr/bin/env bash
# Test certificates for the TLS mail servers, made fresh with openssl into
# WORK/certs/ (P-256 keys, and 2048-bit RSA keys for the rsa-* ones):
#
#   ca.pem, ca.key                 a test CA, valid from 10 days ago for 30 days
#   good.pem, good.key             CN and SAN localhost and 127.0.0.1, valid now
#   expired.pem, expired.key       same names, expired yesterday
#   otherhost.pem, otherhost.key   SAN DNS:other.example only, valid now
#   selfsigned.pem, selfsigned.key localhost and 127.0.0.1, signed by itself
#   rsa-ca.pem, rsa-ca.key         a test CA with a 2048-bit RSA key
#   rsa-good.pem, rsa-good.key     RSA, localhost and 127.0.0.1, signed by rsa-ca
#                                  (sha256WithRSAEncryption), valid now
#   rsa-pss-ca.pem, rsa-pss-ca.key an RSA test CA that signs itself with RSA-PSS
#   rsa-pss-good.pem, .key         as rsa-good, signed by rsa-pss-ca (still
#                                  sha256WithRSAEncryption)
#   rsa-pss-chain.pem              rsa-pss-good.pem followed by rsa-pss-ca.pem,
#                                  for a server that sends its root too
#
# All but selfsigned and the rsa-* ones are signed by the CA. Most public CAs
# and servers use RSA keys, and a chain check may take another road for them
# than for EC keys; a root's signature on itself is one a system may not be
# able to check, and needs not. Prints nothing unless something fails. Keys are readable
# by their owner only.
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

# new_key NAME [rsa]: a P-256 key, or a 2048-bit RSA key.
new_key() {
    if [[ ${2:-} == rsa ]]; then
        run openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$DIR/$1.key"
    else
        run openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$DIR/$1.key"
    fi
}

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

# issue NAME CN SAN START_DAYS END_DAYS [SIGNER [rsa]]: SIGNER is the CA's
# name (default ca) or selfsign.
issue() {
    local name=$1 cn=$2 san=$3 start=$4 end=$5 by=${6:-ca} signer=()
    new_key "$name" "${7:-}"
    CERT_SAN=$san run openssl req -new -config "$OPENSSL_WORK/ca.cnf" -key "$DIR/$name.key" \
        -subj "/CN=$cn" -out "$OPENSSL_WORK/$name.csr"
    if [[ $by == selfsign ]]; then
        signer=(-selfsign -keyfile "$DIR/$name.key")
    else
        signer=(-cert "$DIR/$by.pem" -keyfile "$DIR/$by.key")
    fi
    CERT_SAN=$san run openssl ca -batch -notext -config "$OPENSSL_WORK/ca.cnf" "${signer[@]}" \
        -startdate "$(stamp "$start")" -enddate "$(stamp "$end")" \
        -extensions "$( [[ $by == selfsign ]] && echo self_ext || echo server_ext )" \
        -in "$OPENSSL_WORK/$name.csr" -out "$DIR/$name.pem"
}

# new_ca NAME CN [rsa [OPENSSL CA OPTION...]]: a CA that signs itself
# (-selfsign also lets its start lie in the past).
new_ca() {
    new_key "$1" "${3:-}"
    run openssl req -new -config "$OPENSSL_WORK/ca.cnf" -key "$DIR/$1.key" \
        -subj "/CN=$2" -out "$OPENSSL_WORK/$1.csr"
    run openssl ca -batch -notext -config "$OPENSSL_WORK/ca.cnf" -selfsign -keyfile "$DIR/$1.key" "${@:4}" \
        -startdate "$(stamp -10)" -enddate "$(stamp 20)" -extensions ca_ext \
        -in "$OPENSSL_WORK/$1.csr" -out "$DIR/$1.pem"
}

new_ca ca "velomar test CA"
new_ca rsa-ca "velomar RSA test CA" rsa
new_ca rsa-pss-ca "velomar RSA-PSS test CA" rsa -sigopt rsa_padding_mode:pss

here=DNS:localhost,IP:127.0.0.1
issue good       localhost     "$here"             -1  20
issue expired    localhost     "$here"             -5  -1
issue otherhost  other.example DNS:other.example   -1  20
issue selfsigned localhost     "$here"             -1  20 selfsign
issue rsa-good   localhost     "$here"             -1  20 rsa-ca rsa
issue rsa-pss-good localhost   "$here"             -1  20 rsa-pss-ca rsa
cat "$DIR/rsa-pss-good.pem" "$DIR/rsa-pss-ca.pem" >"$DIR/rsa-pss-chain.pem"

chmod 600 "$DIR"/*.key
chmod 644 "$DIR"/*.pem
