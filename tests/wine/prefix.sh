#!/bin/sh
# Creates (setup) or ends (teardown) the tests' own Wine prefix, whose drive
# links give GetLogicalDrives a known mask: A: B: C: E: Z:.
# Tarnu.exe is copied to C:\Tarnu.exe, so that its diagnostics name it so.
#   prefix.sh setup WINE_LOADER PREFIX_DIR TARNU_EXE
#   prefix.sh teardown WINE_LOADER PREFIX_DIR
set -eu
action=$1
wine=$2
prefix=$3
export WINEPREFIX="$prefix" WINEDEBUG=-all
server="$(dirname "$wine")/wineserver"
[ -x "$server" ] || server=wineserver

case "$action" in
setup)
    "$server" -k 2>/dev/null || true
    rm -rf "$prefix" "$prefix.drives"
    mkdir -p "$prefix.drives/a" "$prefix.drives/b" "$prefix.drives/e" "$prefix.drives/z"
    "$wine" wineboot -i </dev/null >/dev/null 2>&1
    "$server" -w
    # Keep one server for the whole run: each test then starts in milliseconds.
    "$server" -p </dev/null >/dev/null 2>&1
    for link in "$prefix"/dosdevices/?:; do
        [ "$(basename "$link")" = "c:" ] || rm -f "$link"
    done
    for drive in a b e z; do
        ln -s "$prefix.drives/$drive" "$prefix/dosdevices/$drive:"
    done
    cp "$4" "$prefix/drive_c/Tarnu.exe"
    ;;
teardown)
    "$server" -k 2>/dev/null || true
    ;;
*)
    echo "usage: prefix.sh setup WINE_LOADER PREFIX_DIR TARNU_EXE | teardown WINE_LOADER PREFIX_DIR" >&2
    exit 2
    ;;
esac
