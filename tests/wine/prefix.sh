#!/bin/sh
# Readies (setup) or ends (teardown) the Wine prefix that the Windows test
# stages share, whose drive links give GetLogicalDrives a known mask:
# A: B: C: E: Z:.  The prefix is made once and kept: a later run, or the
# other Windows stage, finds it ready when the loader is the same version
# of Wine, and only puts the links and its own Tarnu.exe back.  Tarnu.exe is
# copied to C:\Tarnu.exe, so that its diagnostics name it so (and
# tarnu-eject.exe, beside it in the build, to C:\tarnu-eject.exe); the stages
# therefore run one after the other, as tools/test.sh runs them.
#   prefix.sh setup WINE_LOADER PREFIX_DIR TARNU_EXE
#   prefix.sh teardown WINE_LOADER PREFIX_DIR
set -eu
action=$1
wine=$2
prefix=$3
export WINEPREFIX="$prefix" WINEDEBUG=-all
server="$(dirname "$wine")/wineserver"
[ -x "$server" ] || server=wineserver
stamp=$prefix/.tarnu-wine

case "$action" in
setup)
    "$server" -k 2>/dev/null || true
    "$server" -w 2>/dev/null || true
    version=$("$wine" --version 2>/dev/null || echo unknown)
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$version" ]; then
        rm -rf "$prefix" "$prefix.drives"
        mkdir -p "$(dirname "$prefix")"
        "$wine" wineboot -i </dev/null >/dev/null 2>&1
        "$server" -w
        echo "$version" >"$stamp"
        echo "made the Wine prefix $prefix ($version)"
    else
        echo "reusing the Wine prefix $prefix ($version)"
    fi
    rm -rf "$prefix.drives"
    mkdir -p "$prefix.drives/a" "$prefix.drives/b" "$prefix.drives/e" "$prefix.drives/z"
    for link in "$prefix"/dosdevices/?:; do
        [ "$(basename "$link")" = "c:" ] || rm -f "$link"
    done
    for drive in a b e z; do
        ln -s "$prefix.drives/$drive" "$prefix/dosdevices/$drive:"
    done
    cp "$4" "$prefix/drive_c/Tarnu.exe"
    cp "$(dirname "$4")/tarnu-eject.exe" "$prefix/drive_c/tarnu-eject.exe"
    # Keep one server for the whole run: each test then starts in milliseconds.
    "$server" -p </dev/null >/dev/null 2>&1
    ;;
teardown)
    "$server" -k 2>/dev/null || true
    ;;
*)
    echo "usage: prefix.sh setup WINE_LOADER PREFIX_DIR TARNU_EXE | teardown WINE_LOADER PREFIX_DIR" >&2
    exit 2
    ;;
esac
