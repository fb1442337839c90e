#!/bin/bash
# Signing as the release path does it, with a throwaway self-signed
# certificate made here: the signatures of Tarnu.exe and of the installer
# verify against it, and the signed program still runs.
#   check_signing.sh WINE_LOADER PREFIX_DIR TARNU_EXE MSI SOURCE_DIR
set -euo pipefail
wine=$1
export WINEPREFIX=$2 WINEDEBUG=-all
exe=$3
msi=$4
source_dir=$5
# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
remove_at_exit "$WINEPREFIX/drive_c/Signed.exe"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Tarnu test signing" \
    -keyout "$work/key.pem" -out "$work/certificate.pem" 2>/dev/null
cp "$exe" "$work/Tarnu.exe"
cp "$msi" "$work/Tarnu.msi"
"$source_dir/tools/sign.sh" "$work/certificate.pem" "$work/key.pem" "$work/Tarnu.exe" "$work/Tarnu.msi"
for file in Tarnu.exe Tarnu.msi; do
    osslsigncode verify -CAfile "$work/certificate.pem" -in "$work/$file" >"$work/verify.log" 2>&1 ||
        fail "$file: $(cat "$work/verify.log")"
    grep -q "Signature verification: ok" "$work/verify.log" || fail "$file: $(cat "$work/verify.log")"
done
cmp -s "$exe" "$work/Tarnu.exe" && fail "signing did not change Tarnu.exe"
cp "$work/Tarnu.exe" "$WINEPREFIX/drive_c/Signed.exe"
"$wine" 'C:\Signed.exe' --help </dev/null 2>&1 | tr -d '\r' | grep -q '^Usage:' || fail "the signed Tarnu.exe does not run"
echo "Tarnu.exe and $(basename "$msi") signed and verified"
