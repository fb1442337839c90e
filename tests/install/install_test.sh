#!/bin/bash
# What users and packagers get: cmake --install, the man page, the .tar.gz
# and the .deb (lintian-clean), the hardening of the program, reproducible
# packages, the bash completion, and the docs' quotations of what the
# program prints.
#   install_test.sh CHECK SOURCE_DIR BUILD_DIR VERSION PROCESSOR
set -euo pipefail
check=$1
source_dir=$2
build_dir=$3
version=$4
processor=$5
# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
# shellcheck source=tests/messages.sh
. "$(dirname "$0")/../messages.sh"

# The installed program runs: the banner and the flush of /.
runs() {
    local output
    output=$("$1" /) || fail "$1 / ended with status $?"
    [ "$output" = "$BANNER$(synced /)" ] ||
        fail "$1 / printed: $output"
}

tarball=Tarnu-$version-Linux-$processor.tar.gz
deb=tarnu_$version-1_$(dpkg --print-architecture).deb

# make_packages BUILD_DIR OUT_DIR: cpack of that build, run from elsewhere.
make_packages() {
    (cd "$work" && cpack --config "$1/CPackConfig.cmake" -B "$2" >/dev/null)
}

case "$check" in
install)
    # A folder that was there before, with a file of someone else's.
    mkdir -p "$work/prefix/share/man/man1"
    : >"$work/prefix/share/man/man1/other.1"
    rm -f "$build_dir/install_directories.txt"
    cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
    for file in bin/Tarnu share/man/man1/Tarnu.1.gz share/doc/tarnu/README.md share/doc/tarnu/LICENSE \
                share/bash-completion/completions/Tarnu; do
        [ -f "$work/prefix/$file" ] || fail "cmake --install put no $file under the prefix"
    done
    [ ! -e "$work/prefix/share/doc/tarnu/copyright" ] || fail "a plain install holds Debian's copyright file"
    runs "$work/prefix/bin/Tarnu"
    # The uninstall target takes away what the install put there and the
    # folders it made, and leaves what was there before.
    cmake --build "$build_dir" --target uninstall >/dev/null
    left=$(cd "$work/prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
    [ "$left" = "./share ./share/man ./share/man/man1 ./share/man/man1/other.1 " ] ||
        fail "the uninstall left: $left"
    ;;
man_page)
    page=$build_dir/Tarnu.1
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns: $warnings"
    lint=$(mandoc -Tlint "$page" 2>&1) || true
    [ -z "$lint" ] || fail "mandoc -Tlint: $lint"
    head -n 1 "$page" | grep -qE '^\.TH TARNU 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}" "Tarnu '"$version"'"' ||
        fail "the title line carries no ISO date and version: $(head -n 1 "$page")"
    text=$(groff -man -Tutf8 "$page" 2>/dev/null | col -b)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES NOTES EXAMPLES \
                   "REPORTING BUGS" COPYRIGHT "SEE ALSO"; do
        grep -qx "$section" <<<"$text" || fail "the man page has no $section section"
    done
    # The hint's grave accent and apostrophe, whatever the formatter.
    grep -qF "Try \`Tarnu --help' for more information" <<<"$(mandoc -Tascii "$page" | col -b)" ||
        fail "the hint does not render as the program prints it"
    ;;
docs)
    # What the README and the man page show of the program's output is what
    # it prints: a changed message fails here too.
    tarnu=$build_dir/app/Tarnu
    help=$("$tarnu" --help 2>&1 >/dev/null || true)
    readme_help=$(awk '/^This is what `Tarnu --help` prints/ { found = 1; next }
                       found && /^```$/ { if (inside) exit; inside = 1; next }
                       inside { print }' "$source_dir/README.md")
    [ "$readme_help" = "${help%$'\n'}" ] || fail "the README's help text is not what Tarnu --help prints: $readme_help"
    grep -qF "prints \`$(synced X:)\`" "$source_dir/README.md" || fail "the README misquotes the success message"
    grep -qF "\`${ALL_VOLUMES%$'\n'}\`" "$source_dir/README.md" || fail "the README misquotes the all-volumes line"
    page=$(mandoc -Tascii -O width=200 "$build_dir/Tarnu.1" | col -b)
    for line in "$(synced name)" "$(open_failed name code | head -n 1)" "$(sync_failed name code | head -n 1)" \
                "Too long volume name:" "\"${ALL_VOLUMES%$'\n'}\"" "\"$TARNU_VERSION_LINE\""; do
        grep -qF "$line" <<<"$page" || fail "the man page does not show '$line' as the program prints it"
    done
    ;;
packages)
    make_packages "$build_dir" "$work/packages"
    [ -f "$work/packages/$tarball" ] || fail "no $tarball: $(ls "$work/packages")"
    [ -f "$work/packages/$deb" ] || fail "no $deb: $(ls "$work/packages")"
    [ -z "$(find "$work" -maxdepth 1 -name '*.deb' -o -maxdepth 1 -name '*.tar.gz')" ] ||
        fail "cpack wrote into the folder it was run from"

    mkdir "$work/tar"
    tar xzf "$work/packages/$tarball" -C "$work/tar"
    runs "$work/tar/${tarball%.tar.gz}/bin/Tarnu"
    [ -f "$work/tar/${tarball%.tar.gz}/share/doc/tarnu/LICENSE" ] || fail "the archive has no licence"

    deb=$work/packages/$deb
    info=$(dpkg-deb -I "$deb")
    grep -q '^ Package: tarnu$' <<<"$info" || fail "the package is not named tarnu"
    grep -q "^ Version: $version-1\$" <<<"$info" || fail "the package has no Debian revision"
    grep -q '^ Depends: libc6 (>= ' <<<"$info" || fail "no computed dependency on libc6: $info"
    grep -q '^ Description: write out the data' <<<"$info" || fail "no description"
    dpkg -x "$deb" "$work/root"
    for file in usr/share/man/man1/Tarnu.1.gz usr/share/doc/tarnu/copyright usr/share/doc/tarnu/changelog.Debian.gz; do
        [ -f "$work/root/$file" ] || fail "the .deb has no $file"
    done
    # The copyright file carries the licence's own words.
    grep -q '^License: Expat$' "$work/root/usr/share/doc/tarnu/copyright" || fail "copyright: no licence field"
    words() { tr -s ' ' '\n' | grep -vx -e '' -e '\.'; }
    diff <(sed -n '/^Permission/,$p' "$source_dir/LICENSE" | words) \
        <(sed -n '/^ Permission/,$p' "$work/root/usr/share/doc/tarnu/copyright" | words) >/dev/null ||
        fail "the .deb's copyright file differs from LICENSE"
    runs "$work/root/usr/bin/Tarnu"
    ;;
lintian)
    # lintian as Debian runs it, info tags included: nothing at all to say.
    make_packages "$build_dir" "$work/packages"
    tags=$(lintian -I "$work/packages/$deb" 2>&1 | grep -E '^[EWIX]: ' || true)
    [ -z "$tags" ] || fail "lintian: $tags"
    ;;
hardening)
    # What dpkg-buildflags' hardening=+all asks for: position-independent,
    # relocations read-only and bound at start, stack protector and checked
    # C library calls.
    program=$build_dir/app/Tarnu
    readelf -h "$program" | grep -q 'Type: *DYN' || fail "Tarnu is not position-independent"
    readelf -d "$program" | grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "Tarnu is not bound at start"
    readelf -l "$program" | grep -q GNU_RELRO || fail "Tarnu has no read-only relocations"
    symbols=$(readelf --dyn-syms -W "$program")
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "Tarnu has no stack protector"
    grep -qE '__[a-z]*printf_chk' <<<"$symbols" || fail "Tarnu's library calls are not checked"
    ! readelf -S "$program" | grep -q '\.comment' || fail "Tarnu keeps a .comment section"
    ;;
reproducible)
    # Two builds in two folders give the same packages, byte for byte, when
    # SOURCE_DATE_EPOCH is set, as the release path sets it.
    SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1766361600)
    export SOURCE_DATE_EPOCH
    for copy in one two; do
        cmake -S "$source_dir" -B "$work/$copy/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DTARNU_BUILD_TESTS=OFF >/dev/null
        cmake --build "$work/$copy/build" >/dev/null
        make_packages "$work/$copy/build" "$work/$copy/packages"
    done
    for package in "$tarball" "${deb##*/}"; do
        cmp "$work/one/packages/$package" "$work/two/packages/$package" ||
            fail "$package differs between two builds"
    done
    echo "identical in two folders: $tarball ${deb##*/}"
    ;;
completion)
    # shellcheck source=/dev/null
    . "$source_dir/docs/Tarnu.bash-completion"
    # complete_words WORD...: the completions of the last word.
    complete_words() {
        COMP_WORDS=(Tarnu "$@")
        COMP_CWORD=$#
        _tarnu
        printf '[%s]' "${COMPREPLY[@]}"
    }
    cd "$work"
    touch -- --a
    mkdir "my volume"
    [ "$(complete_words --)" = "[--help][--h][--?][--verb]" ] ||
        fail "-- completes to '$(complete_words --)' (the options, unglobbed)"
    [ "$(complete_words --h)" = "[--help][--h]" ] || fail "--h completes to '$(complete_words --h)'"
    [ "$(complete_words my)" = "[my volume]" ] || fail "a name with a space completes to '$(complete_words my)'"
    [ "$(complete_words -- --)" = "[--a]" ] || fail "after --, -- completes to '$(complete_words -- --)'"
    devices=$(complete_words /dev/)
    grep -qF '[/dev/null]' <<<"$devices" && fail "/dev/ offers character devices: $devices"
    block=$(find /dev -maxdepth 1 -type b | head -n 1)
    if [ -n "$block" ]; then
        grep -qF "[$block]" <<<"$devices" || fail "/dev/ does not offer $block: $devices"
    fi
    ;;
*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
