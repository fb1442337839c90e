#!/bin/bash
# Static checks of the built Tarnu.exe (and tarnu-eject.exe's imports).
#   check_exe.sh imports|eject_imports|resources|size TOOL_PREFIX EXE VERSION
set -euo pipefail
check=$1
tools=$2
exe=$3
IFS=. read -r major minor patch <<<"$4"

case "$check" in
imports)
    # Only system DLLs: the kernel and the C runtime.
    dlls=$("${tools}objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
    echo "imports: $dlls"
    for dll in $dlls; do
        case "${dll,,}" in
            kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
            *) echo "unexpected import: $dll" >&2; exit 1 ;;
        esac
    done
    ;;
eject_imports)
    # System DLLs only: besides the kernel and the C runtime, SetupAPI,
    # which finds and ejects the device (and forwards the configuration
    # manager's calls).
    dlls=$("${tools}objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
    echo "imports: $dlls"
    for dll in $dlls; do
        case "${dll,,}" in
            kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | setupapi.dll | cfgmgr32.dll) ;;
            *) echo "unexpected import: $dll" >&2; exit 1 ;;
        esac
    done
    ;;
resources)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    wrestool -x --raw --type=16 "$exe" >"$work/version"
    # VS_FIXEDFILEINFO: signature, structure version, then file and product
    # version as two 32-bit halves each (minor.major, then 0.patch), little-endian.
    half() { printf '%04x%04x' "$1" "$2" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; }
    version_halves="$(half "$major" "$minor")$(half "$patch" 0)"
    fixed="bd04effe00000100$version_halves$version_halves"
    xxd -p "$work/version" | tr -d '\n' | grep -q "$fixed" ||
        { echo "file or product version is not $4.0" >&2; exit 1; }
    strings=$(iconv -f UTF-16LE -t UTF-8 -c <"$work/version" | tr -c '[:print:]' '\n')
    for pair in "CompanyName Halvex" "ProductName Tarnu" "FileVersion $4.0" \
                "ProductVersion $4.0" "FileDescription Tarnu - flushes"; do
        key=${pair%% *}
        value=${pair#* }
        grep -A3 -x "$key" <<<"$strings" | grep -q "^$value" ||
            { echo "version string $key is not '$value'" >&2; exit 1; }
    done
    wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest"
    grep -q 'level="asInvoker"' "$work/manifest" || { echo "manifest lacks asInvoker" >&2; exit 1; }
    grep -q '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' "$work/manifest" ||
        { echo "manifest does not declare Windows 10 and 11" >&2; exit 1; }
    ;;
size)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    "${tools}strip" -o "$work/Tarnu.exe" "$exe"
    size=$(stat -c %s "$work/Tarnu.exe")
    echo "stripped size: $size bytes"
    [ "$size" -lt 65536 ]
    ;;
*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
