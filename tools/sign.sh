#!/bin/sh
# Signs Windows executables and installers in place with osslsigncode
# (Authenticode, SHA-256).  The certificate and key are the release
# manager's own, given as files; nothing is signed with a key kept here.
#   tools/sign.sh CERTIFICATE.pem KEY.pem FILE...
set -eu
certificate=$1
key=$2
shift 2
for file in "$@"; do
    osslsigncode sign -certs "$certificate" -key "$key" -h sha256 -n Tarnu \
        -i https://halvex.example/tarnu -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
done
