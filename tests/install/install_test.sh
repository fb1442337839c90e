#!/bin/bash
# What users and packagers get: cmake --install, the man pages, the .tar.gz,
# the hardening of the program, reproducible archives, the bash completion,
# and the docs' quotations of what the program prints.  The Debian package
# and the RPM have scripts of their own (debian.sh, rpm.sh).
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

# installed_tree ROOT: ROOT holds the commands, the man pages and the
# completions under both spellings, and both spellings run.
installed_tree() {
    local file
    for file in bin/tarnu bin/tarnu-letters bin/tarnu-eject share/man/man1/tarnu.1.gz \
                share/man/man1/tarnu-letters.1.gz share/man/man1/tarnu-eject.1.gz share/bash-completion/completions/tarnu \
                share/zsh/site-functions/_tarnu share/fish/vendor_completions.d/tarnu.fish share/doc/tarnu/README.md \
                share/doc/tarnu/NEWS.md share/doc/tarnu/docs/linux.md; do
        { [ -f "$1/$file" ] && [ ! -L "$1/$file" ]; } || fail "no $file under $1"
    done
    for file in bin/Tarnu:tarnu share/man/man1/Tarnu.1.gz:tarnu.1.gz share/bash-completion/completions/Tarnu:tarnu \
                share/bash-completion/completions/tarnu-letters:tarnu \
                share/bash-completion/completions/tarnu-eject:tarnu share/fish/vendor_completions.d/Tarnu.fish:tarnu.fish \
                share/fish/vendor_completions.d/tarnu-letters.fish:tarnu.fish \
                share/fish/vendor_completions.d/tarnu-eject.fish:tarnu.fish; do
        [ "$(readlink "$1/${file%:*}")" = "${file#*:}" ] || fail "$1/${file%:*} is no link to ${file#*:}"
    done
    runs "$1/bin/tarnu"
    runs "$1/bin/Tarnu"
    "$1/bin/tarnu-letters" | head -n 1 | grep -q '^C: / ' || fail "$1/bin/tarnu-letters lists no C: first"
    "$1/bin/tarnu-eject" --version | head -n 1 | grep -q '^tarnu-eject (Tarnu) ' || fail "$1/bin/tarnu-eject does not run"
}

# fish_finds ROOT: fish finds the completions installed under ROOT when
# XDG_DATA_DIRS names ROOT/share, or with the line of docs/releases.md in a
# conf.d file, and not without either: fish reads no /usr/local of its own.
# Told by the folders fish looks in, so that a package of Tarnu installed
# on the machine (its completions in /usr/share) changes nothing here; and
# by a completion offered, once the folder is there.
fish_finds() {
    command -v fish >/dev/null || return 0
    local config=$work/fish-config line folder=$1/share/fish/vendor_completions.d
    mkdir -p "$config/fish/conf.d"
    fish_runs() {
        env -u XDG_DATA_DIRS HOME="$work" XDG_CONFIG_HOME="$config" PATH="$1/bin:$PATH" "${@:3}" fish -c "$2"
    }
    fish_looks_in_root() {
        # shellcheck disable=SC2016 # fish expands it
        fish_runs "$1" 'string join \n -- $fish_complete_path' "${@:2}" | grep -qxF "$folder"
    }
    fish_offers() {
        fish_runs "$1" "complete -C 'tarnu-eject --no'" "${@:2}" | cut -f 1
    }
    ! fish_looks_in_root "$1" || fail "fish finds the completions under $1 unasked: fix docs/releases.md"
    { fish_looks_in_root "$1" XDG_DATA_DIRS="$1/share" &&
        [ "$(fish_offers "$1" XDG_DATA_DIRS="$1/share")" = --no-power-off ]; } ||
        fail "fish does not find the completions under $folder"
    line=$(grep -o "set -p fish_complete_path /usr/local/[^']*" "$source_dir/docs/releases.md") ||
        fail "docs/releases.md gives no line for fish"
    echo "${line//\/usr\/local/$1}" >"$config/fish/conf.d/usr-local.fish"
    { fish_looks_in_root "$1" && [ "$(fish_offers "$1")" = --no-power-off ]; } ||
        fail "fish does not find the completions with: $line"
    rm -r "$config"
}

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
    installed_tree "$work/prefix"
    fish_finds "$work/prefix"
    [ -f "$work/prefix/share/doc/tarnu/LICENSE" ] || fail "cmake --install put no licence under the prefix"
    # The uninstall target takes away what the install put there and the
    # folders it made, and leaves what was there before.
    cmake --build "$build_dir" --target uninstall >/dev/null
    left=$(cd "$work/prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
    [ "$left" = "./share ./share/man ./share/man/man1 ./share/man/man1/other.1 " ] ||
        fail "the uninstall left: $left"
    ;;
man_page)
    for page in "$build_dir/tarnu.1" "$build_dir/tarnu-letters.1" "$build_dir/tarnu-eject.1"; do
        warnings=$(groff -man -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fail "groff warns: $warnings"
        lint=$(mandoc -Tlint "$page" 2>&1) || true
        [ -z "$lint" ] || fail "mandoc -Tlint: $lint"
        head -n 1 "$page" | grep -qE '^\.TH TARNU(-LETTERS|-EJECT)? 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}" "Tarnu '"$version"'"' ||
            fail "the title line carries no ISO date and version: $(head -n 1 "$page")"
    done
    page=$build_dir/tarnu.1
    # whatis and apropos index a page under the names of its NAME line.
    grep -qx 'tarnu, Tarnu \\- .*' "$page" || fail "the man page's NAME does not give both spellings"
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
    tarnu=$build_dir/app/tarnu
    help=$("$tarnu" --help 2>&1 >/dev/null || true)
    readme_help=$(awk '/^This is what `Tarnu --help` prints/ { found = 1; next }
                       found && /^```$/ { if (inside) exit; inside = 1; next }
                       inside { print }' "$source_dir/README.md")
    [ "$readme_help" = "${help%$'\n'}" ] || fail "the README's help text is not what Tarnu --help prints: $readme_help"
    grep -qF "prints \`$(synced X:)\`" "$source_dir/README.md" || fail "the README misquotes the success message"
    grep -qF "\`${ALL_VOLUMES%$'\n'}\`" "$source_dir/README.md" || fail "the README misquotes the all-volumes line"
    letters_help=$("$build_dir/app/tarnu-letters" --help)
    # In a list item: indented by two spaces.
    readme_letters=$(awk '/^  This is what `tarnu-letters --help` prints/ { found = 1; next }
                          found && /^  ```$/ { if (inside) exit; inside = 1; next }
                          inside { sub(/^  /, ""); print }' "$source_dir/docs/linux.md")
    [ "$readme_letters" = "$letters_help" ] ||
        fail "docs/linux.md's tarnu-letters help is not what it prints: $readme_letters"
    page=$(mandoc -Tascii -O width=200 "$build_dir/tarnu.1" | col -b)
    for line in "$(synced name)" "$(open_failed name code | head -n 1)" "$(sync_failed name code | head -n 1)" \
                "Too long volume name:" "\"${ALL_VOLUMES%$'\n'}\"" "\"$TARNU_VERSION_LINE\""; do
        grep -qF "$line" <<<"$page" || fail "the man page does not show '$line' as the program prints it"
    done
    ;;
packages)
    make_packages "$build_dir" "$work/packages"
    [ -f "$work/packages/$tarball" ] || fail "no $tarball: $(ls "$work/packages")"
    [ -z "$(find "$work/packages" -maxdepth 1 -name "*.deb")" ] || fail "cpack made a .deb beside the source package's"
    [ -z "$(find "$work" -maxdepth 1 -name '*.tar.gz')" ] || fail "cpack wrote into the folder it was run from"
    mkdir "$work/tar"
    tar xzf "$work/packages/$tarball" -C "$work/tar"
    installed_tree "$work/tar/${tarball%.tar.gz}"
    fish_finds "$work/tar/${tarball%.tar.gz}"
    [ -f "$work/tar/${tarball%.tar.gz}/share/doc/tarnu/LICENSE" ] || fail "the archive has no licence"
    ;;
hardening)
    # What dpkg-buildflags' hardening=+all asks for: position-independent,
    # relocations read-only and bound at start, stack protector and checked
    # C library calls.
    program=$build_dir/app/tarnu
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
    # SOURCE_DATE_EPOCH is set, as the release path sets it; for a foreign
    # architecture too (TARNU_TOOLCHAIN_FILE).
    SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1766361600)
    export SOURCE_DATE_EPOCH
    for copy in one two; do
        cmake -S "$source_dir" -B "$work/$copy/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            ${TARNU_TOOLCHAIN_FILE:+"-DCMAKE_TOOLCHAIN_FILE=$TARNU_TOOLCHAIN_FILE"} -DTARNU_BUILD_TESTS=OFF >/dev/null
        cmake --build "$work/$copy/build" >/dev/null
        make_packages "$work/$copy/build" "$work/$copy/packages"
    done
    cmp "$work/one/packages/$tarball" "$work/two/packages/$tarball" || fail "$tarball differs between two builds"
    echo "identical in two folders: $tarball"
    ;;
completion)
    # shellcheck source=/dev/null
    . "$source_dir/docs/tarnu.bash-completion"
    for command in tarnu Tarnu tarnu-letters tarnu-eject; do
        complete -p "$command" >/dev/null 2>&1 || fail "no completion for $command"
    done
    # complete_words WORD...: the completions of the last word.
    complete_words() {
        COMP_WORDS=(tarnu "$@")
        COMP_CWORD=$#
        _tarnu
        printf '[%s]' "${COMPREPLY[@]}"
    }
    COMP_WORDS=(tarnu-letters --)
    COMP_CWORD=1
    _tarnu_letters
    [ "$(printf '[%s]' "${COMPREPLY[@]}")" = "[--removable][--json][--output][--help][--version]" ] ||
        fail "tarnu-letters -- completes to '$(printf '[%s]' "${COMPREPLY[@]}")'"
    COMP_WORDS=(tarnu-eject --n)
    COMP_CWORD=1
    _tarnu_eject
    [ "$(printf '[%s]' "${COMPREPLY[@]}")" = "[--no-power-off]" ] ||
        fail "tarnu-eject --n completes to '$(printf '[%s]' "${COMPREPLY[@]}")'"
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
    # The letters come from tarnu-letters, in the case typed; a file that
    # begins with the letter is offered beside them.
    mkdir bin
    printf '#!/bin/sh\necho "C: / ext4 /dev/vda"\necho "D: /srv xfs /dev/sdb1"\necho "Z: /a overlay overlay"\necho "Z: /b overlay overlay"\n' \
        >bin/tarnu-letters
    chmod +x bin/tarnu-letters
    touch Dfile
    for case in "D|[D:][Dfile]" "d|[d:]" "Z|[Z:]" "C|[C:]" "E|[]"; do
        letters=$(PATH=$work/bin:$PATH complete_words "${case%%|*}")
        [ "$letters" = "${case#*|}" ] || fail "${case%%|*} completes to '$letters', not '${case#*|}'"
    done
    block=$(find /dev -maxdepth 1 -type b | head -n 1)
    if [ -n "$block" ]; then
        grep -qF "[$block]" <<<"$devices" || fail "/dev/ does not offer $block: $devices"
    fi

    # zsh's: it parses, and names every command.
    zsh -n "$source_dir/docs/tarnu.zsh-completion" || fail "the zsh completion does not parse"
    [ "$(head -n 1 "$source_dir/docs/tarnu.zsh-completion")" = "#compdef tarnu Tarnu tarnu-letters tarnu-eject" ] ||
        fail "the zsh completion does not name every command"
    # fish's, as fish itself completes with it, the letters from the
    # scripted tarnu-letters above.
    fish_complete() {
        PATH=$work/bin:$PATH fish --no-config -c "source '$source_dir/docs/tarnu.fish-completion'; complete -C '$1'" |
            cut -f 1 | tr '\n' ' '
    }
    for case in "tarnu-letters --|--help --json --output --removable --version " \
        "tarnu-eject --no|--no-power-off " "Tarnu --ve|--verb " "tarnu D|D: Dfile "; do
        got=$(fish_complete "${case%%|*}")
        [ "$got" = "${case#*|}" ] || fail "fish: '${case%%|*}' completes to '$got', not '${case#*|}'"
    done
    ;;
*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
