#!/bin/bash
# What users install: cmake --install, the man page, the .tar.gz and the .deb,
# and the bash completion.
#   install_test.sh CHECK SOURCE_DIR BUILD_DIR
set -euo pipefail
check=$1
source_dir=$2
build_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The installed program runs: the banner and the flush of /.
runs() {
    local output
    output=$("$1" /) || fail "$1 / ended with status $?"
    [ "$output" = $'Tarnu (Halvex) 0.1 (4)  Copyright (C) 2026 Halvex\nVolume / is sync\'ed successfully' ] ||
        fail "$1 / printed: $output"
}

case "$check" in
install)
    cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
    for file in bin/Tarnu share/man/man1/Tarnu.1 share/doc/tarnu/README.md share/doc/tarnu/LICENSE \
                share/bash-completion/completions/Tarnu; do
        [ -f "$work/prefix/$file" ] || fail "cmake --install put no $file under the prefix"
    done
    runs "$work/prefix/bin/Tarnu"
    ;;
man_page)
    warnings=$(groff -man -ww -z "$source_dir/docs/Tarnu.1" 2>&1)
    [ -z "$warnings" ] || fail "groff warns: $warnings"
    text=$(groff -man -Tutf8 "$source_dir/docs/Tarnu.1" 2>/dev/null | col -b)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -qx "$section" <<<"$text" || fail "the man page has no $section section"
    done
    ;;
packages)
    (cd "$work" && cpack --config "$build_dir/CPackConfig.cmake" -B "$work/packages" >/dev/null)
    tarball="$work/packages/Tarnu-0.1.4-Linux.tar.gz"
    deb="$work/packages/tarnu_0.1.4_amd64.deb"
    [ -f "$tarball" ] || fail "no Tarnu-0.1.4-Linux.tar.gz"
    [ -f "$deb" ] || fail "no tarnu_0.1.4_amd64.deb"

    mkdir "$work/tar"
    tar xzf "$tarball" -C "$work/tar"
    runs "$work/tar/Tarnu-0.1.4-Linux/bin/Tarnu"

    info=$(dpkg-deb -I "$deb")
    grep -q '^ Package: tarnu$' <<<"$info" || fail "the package is not named tarnu"
    grep -q '^ Depends: libc6 (>= ' <<<"$info" || fail "no computed dependency on libc6: $info"
    grep -q '^ Description: write out the data' <<<"$info" || fail "no description"
    dpkg -x "$deb" "$work/root"
    [ -f "$work/root/usr/share/man/man1/Tarnu.1" ] || fail "the .deb has no man page"
    runs "$work/root/usr/bin/Tarnu"
    ;;
completion)
    # shellcheck source=/dev/null
    . "$source_dir/docs/Tarnu.bash-completion"
    COMP_WORDS=(Tarnu --h)
    COMP_CWORD=1
    _tarnu
    [ "${COMPREPLY[*]}" = "--help --h" ] || fail "--h completes to '${COMPREPLY[*]}'"
    mkdir "$work/volume"
    COMP_WORDS=(Tarnu "$work/vol")
    _tarnu
    [ "${COMPREPLY[*]}" = "$work/volume" ] || fail "a path completes to '${COMPREPLY[*]}'"
    ;;
*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
