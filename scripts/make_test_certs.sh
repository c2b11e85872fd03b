#!/bin/sh
# Makes throwaway TLS material for the tests in DIR: a test CA, a server certificate for
# 127.0.0.1/localhost signed by it, an untrusted self-signed one, and a CA-signed one for a
# wrong host name. Idempotent: existing complete material is kept.
set -eu
dir=${1:?usage: make_test_certs.sh DIR}
mkdir -p "$dir"
cd "$dir"
if [ -s ca.pem ] && [ -s server.pem ] && [ -s selfsigned.pem ] && [ -s wronghost.pem ]; then
    exit 0
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zdcerts.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
key() { openssl ecparam -name prime256v1 -genkey -noout -out "$1" 2>/dev/null; }

key "$tmp/ca.key"
openssl req -x509 -new -key "$tmp/ca.key" -sha256 -days 3650 -subj "/CN=zudodivo test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$tmp/ca.pem"

signed() {  # name subject-CN san
    key "$tmp/$1.key"
    openssl req -new -key "$tmp/$1.key" -subj "/CN=$2" -out "$tmp/$1.csr"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$3" > "$tmp/$1.ext"
    openssl x509 -req -in "$tmp/$1.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
        -CAserial "$tmp/ca.srl" -days 3650 -sha256 -extfile "$tmp/$1.ext" -out "$tmp/$1.pem" 2>/dev/null
}
signed server 127.0.0.1 "IP:127.0.0.1,DNS:localhost"
signed wronghost wrong.example "DNS:wrong.example"

key "$tmp/selfsigned.key"
openssl req -x509 -new -key "$tmp/selfsigned.key" -sha256 -days 3650 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -out "$tmp/selfsigned.pem"

for f in ca server wronghost selfsigned; do
    cp "$tmp/$f.key" "$f.key.new" && mv "$f.key.new" "$f.key"
    cp "$tmp/$f.pem" "$f.pem.new" && mv "$f.pem.new" "$f.pem"
done
