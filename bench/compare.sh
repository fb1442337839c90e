#!/bin/bash
# Tarnu's own cost next to the flush it asks for, side by side on the same
# filesystem in one run:
#   - 'Tarnu /' against 'sync -f /' and a minimal C program that only opens
#     "/", calls syncfs and prints one line (built here, dynamically and
#     statically linked): wall time, user-space instructions, system calls,
#     peak memory;
#   - 'Tarnu' (all volumes) against 'sync' (all filesystems);
#   - as root: 256 MiB dirty on each of two loop-mounted volumes, 'Tarnu A'
#     (a path on volume A) against 'sync';
#   - as root: 32 MiB dirty on each of 8 and of 23 loop-mounted volumes,
#     'Tarnu' (all volumes) against 'sync' (bench/dirty_volumes.sh);
#   - as root: a mount table of 10,000 mounts ahead of 23 lettered volumes
#     (bench/mount_scale.sh).
# Goals: the dynamically linked Tarnu within 1.2x of the minimal dynamic
# program in instructions and 1.1x in system calls, the static one within
# 1.2x of the minimal static program, the all-volumes run with dirty volumes
# within 1.1x of sync.  Exits 1 when a goal is missed.
#   bench/compare.sh [RUNS]     RUNS: hyperfine runs per command (default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_package_words "$BUILD_PACKAGES $STATIC_PACKAGES hyperfine valgrind strace time e2fsprogs util-linux"

runs=${1:-200}
# What the volume scripts' messages say depends on the project's version.
TARNU_VERSION=$(project_version)
export TARNU_VERSION
work=$(mktemp -d /tmp/tarnu-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --workflow --preset program >/dev/null
cmake --workflow --preset static >/dev/null
# The static build against glibc, for the comparison with its static twin.
cmake -S . -B build/static-glibc -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNU_STATIC=ON -DTARNU_BUILD_TESTS=OFF >/dev/null
cmake --build build/static-glibc >/dev/null
tarnu=build/program/app/tarnu
tarnu_static=build/static/app/tarnu
tarnu_static_glibc=build/static-glibc/app/tarnu
# The minimal program prints what Tarnu prints for /, taken from Tarnu.
message=$("$tarnu" / | tail -n 1)

cat >"$work/minimal.c" <<'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(void)
{
    int fd = open("/", O_RDONLY);
    if (fd < 0 || syncfs(fd) != 0) {
        perror("/");
        return 1;
    }
    puts(MESSAGE);
    return 0;
}
EOF
# Built with Tarnu's own hardening flags, and statically both ways.
hardening="-fstack-protector-strong -D_FORTIFY_SOURCE=2 -fPIE -pie -Wl,-z,relro -Wl,-z,now"
# shellcheck disable=SC2086 # the flags are words
gcc -O2 $hardening -DMESSAGE="\"$message\"" -o "$work/minimal" "$work/minimal.c"
gcc -O2 -static -DMESSAGE="\"$message\"" -o "$work/minimal-static" "$work/minimal.c"
gcc -O2 -fPIE -specs=build/static/musl-static-pie.specs -DMESSAGE="\"$message\"" -o "$work/minimal-musl" "$work/minimal.c"

# User-space instructions, loader and C library included.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : //p'
}
syscalls() {
    strace -f -qq -o "$work/strace.out" "$@" >/dev/null
    wc -l <"$work/strace.out"
}
peak_kib() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
wall_us() {
    hyperfine -N --style none --warmup 5 --runs "$runs" --export-json "$work/hyperfine.json" "$*" >/dev/null 2>&1
    sed -n 's/.*"median": \([0-9.e-]*\),*/\1/p' "$work/hyperfine.json" | head -n 1 |
        awk '{ printf "%.0f", $1 * 1000000 }'
}

declare -A ir calls memory wall
measure() {
    local name=$1
    shift
    ir[$name]=$(instructions "$@")
    calls[$name]=$(syscalls "$@")
    memory[$name]=$(peak_kib "$@")
    wall[$name]=$(wall_us "$@")
    printf '| %-26s | %16s | %12s | %12s | %12s |\n' "$name" "${wall[$name]}" "${ir[$name]}" \
        "${calls[$name]}" "${memory[$name]}"
}

echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), kernel $(uname -r)"
echo "Filesystem of /: $(findmnt -n -o FSTYPE,SOURCE /)"
echo
# "µ" is two bytes, which printf counts: the heading is one byte over its width.
printf '| %-26s | %16s | %12s | %12s | %12s |\n' command "wall µs (median)" instructions "system calls" "peak RSS KiB"
echo '|----------------------------|-----------------:|-------------:|-------------:|-------------:|'
measure "Tarnu /" "$tarnu" /
measure "Tarnu / (static, musl)" "$tarnu_static" /
measure "Tarnu / (static, glibc)" "$tarnu_static_glibc" /
measure "minimal C (dynamic)" "$work/minimal"
measure "minimal C (static, musl)" "$work/minimal-musl"
measure "minimal C (static, glibc)" "$work/minimal-static"
measure "sync -f /" sync -f /
measure "Tarnu (all volumes)" "$tarnu"
measure "sync (all filesystems)" sync
echo

status=0
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
goal() {
    local what=$1 got=$2 limit=$3
    if awk -v r="$got" -v l="$limit" 'BEGIN { exit !(r <= l) }'; then
        echo "goal met:    $what ${got}x (at most ${limit}x)"
    else
        echo "goal missed: $what ${got}x (at most ${limit}x)"
        status=1
    fi
}
goal "Tarnu / instructions against the minimal dynamic program" \
    "$(ratio "${ir[Tarnu /]}" "${ir[minimal C (dynamic)]}")" 1.2
goal "Tarnu / system calls against the minimal dynamic program" \
    "$(ratio "${calls[Tarnu /]}" "${calls[minimal C (dynamic)]}")" 1.1
goal "static (glibc) Tarnu / instructions against the minimal static program" \
    "$(ratio "${ir[Tarnu / (static, glibc)]}" "${ir[minimal C (static, glibc)]}")" 1.2
goal "static (glibc) Tarnu / system calls against the minimal static program" \
    "$(ratio "${calls[Tarnu / (static, glibc)]}" "${calls[minimal C (static, glibc)]}")" 1.2
# The static release, against musl: absolute limits.
limit() {
    local what=$1 got=$2 most=$3
    if [ "$got" -le "$most" ]; then
        echo "goal met:    $what $got (at most $most)"
    else
        echo "goal missed: $what $got (at most $most)"
        status=1
    fi
}
limit "static (musl) Tarnu / instructions" "${ir[Tarnu / (static, musl)]}" 10000
limit "static (musl) Tarnu / system calls" "${calls[Tarnu / (static, musl)]}" 12
if readelf -h "$tarnu_static" | grep -q 'Type: *DYN' && ! readelf -l "$tarnu_static" | grep -q INTERP; then
    echo "goal met:    static (musl) Tarnu is a static position-independent executable"
else
    echo "goal missed: static (musl) Tarnu is no static position-independent executable"
    status=1
fi
echo "Tarnu / against sync -f /: instructions $(ratio "${ir[Tarnu /]}" "${ir[sync -f /]}")x," \
    "system calls $(ratio "${calls[Tarnu /]}" "${calls[sync -f /]}")x"
echo

# The targeted flush: only the named volume's data, against everything.
bench/targeted_flush.sh "$tarnu" || echo "Targeted flush: skipped (needs root, loop devices and mount namespaces)"
echo

# The all-volumes run with dirty data on 8 and on 23 volumes, against sync.
dirty_status=0
bench/dirty_volumes.sh "$tarnu" || dirty_status=$?
case "$dirty_status" in
0) ;;
77) echo "Dirty volumes: skipped (needs root, loop devices and mount namespaces)" ;;
*) status=1 ;;
esac
echo

# A large mount table: 10,000 mounts ahead of 23 lettered volumes.
bench/mount_scale.sh "$tarnu" || status=1
exit "$status"
