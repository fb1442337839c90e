#!/bin/sh
# Tarnu must start without the C++ runtime: it may need the C library only.
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "needed: $needed"
for library in $needed; do
    case "$library" in
        libc.so.*) ;;
        *) echo "unexpected run-time dependency: $library" >&2; exit 1 ;;
    esac
done
