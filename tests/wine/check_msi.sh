#!/bin/bash
# The installer under Wine, in the tests' own prefix: it installs Tarnu.exe
# under Program Files\Halvex\Tarnu, the installed program runs, a later
# version (made here from the same source with a higher version) replaces it,
# and removing it leaves nothing behind.
#   check_msi.sh WINE_LOADER PREFIX_DIR MSI WXS ARCH
set -euo pipefail
wine=$1
WINEPREFIX=$(realpath "$2")
export WINEPREFIX WINEDEBUG=-all
msi=$(realpath "$3")
wxs=$(realpath "$4")
arch=$5
# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
remove_at_exit "$WINEPREFIX/drive_c/tarnu-msi"
msiexec() {
    "$wine" msiexec "$@" </dev/null >/dev/null 2>&1 || fail "msiexec $* ended with status $?"
}
# The products Windows lists as installed under the upgrade code's name.
installed() {
    "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        tr -d '\r' | sed -n 's/^ *DisplayVersion *REG_SZ *//p' | sort
}

# A 32-bit installer on 64-bit Windows installs under Program Files (x86).
program_files="Program Files"
if [ "$arch" = x86 ] && [ -d "$WINEPREFIX/drive_c/Program Files (x86)" ]; then
    program_files="Program Files (x86)"
fi
folder="$WINEPREFIX/drive_c/$program_files/Halvex"
mkdir -p "$WINEPREFIX/drive_c/tarnu-msi"
cp "$msi" "$WINEPREFIX/drive_c/tarnu-msi/Tarnu.msi"

# A later version of the same product: a higher version and a product code
# of its own, the same upgrade code.
sed -e 's/Version="\([0-9]*\)\.\([0-9]*\)\.\([0-9]*\)"/Version="\1.\2.99"/' \
    -e 's/Product Id="[^"]*"/Product Id="0B5E7C1D-2A3F-4E6B-9C8D-7F1A2B3C4D5E"/' "$wxs" >"$work/later.wxs"
(cd "$(dirname "$wxs")" && wixl -a "$arch" -o "$WINEPREFIX/drive_c/tarnu-msi/Later.msi" "$work/later.wxs") ||
    fail "wixl could not make the later version"

msiexec /i 'C:\tarnu-msi\Tarnu.msi' /qn
[ -f "$folder/Tarnu/Tarnu.exe" ] || fail "no Tarnu.exe under $program_files\\Halvex\\Tarnu"
[ -f "$folder/Tarnu/tarnu-eject.exe" ] || fail "no tarnu-eject.exe beside Tarnu.exe"
for file in README.txt LICENSE.txt; do
    [ -f "$folder/Tarnu/$file" ] || fail "no $file beside Tarnu.exe"
done
out=$("$wine" "C:\\$program_files\\Halvex\\Tarnu\\Tarnu.exe" --help 2>&1 </dev/null | tr -d '\r') ||
    fail "the installed Tarnu.exe --help ended with status $?"
grep -q '^Usage:' <<<"$out" || fail "the installed Tarnu.exe printed: $out"
before=$(installed)

msiexec /i 'C:\tarnu-msi\Later.msi' /qn
after=$(installed)
[ "$(grep -c . <<<"$after")" = "$(grep -c . <<<"$before")" ] ||
    fail "the later version was installed beside the first: $after"
grep -q '\.99$' <<<"$after" || fail "the later version is not listed as installed: $after"

msiexec /x 'C:\tarnu-msi\Later.msi' /qn
[ ! -e "$folder" ] || fail "removing left $(find "$folder")"
[ "$(installed | grep -c '\.99$')" = 0 ] || fail "removing left the product listed"
! "$wine" reg query 'HKLM\Software\Halvex\Tarnu' </dev/null >/dev/null 2>&1 || fail "removing left its registry key"
echo "installed, replaced by a later version and removed: $(basename "$msi")"
