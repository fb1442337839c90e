#!/bin/bash
# What a shell completes with the completions of docs/, as a user typing
# gets it: bash and zsh interactive on a terminal (script(1)), with a key
# bound to a function that writes out the line once the Tab before it is
# done; fish through its own complete -C.  The drive letters come from a
# scripted tarnu-letters; nothing of the machine is read but the scratch
# folder the names are completed in.
#   completions.sh SHELL SOURCE_DIR
set -euo pipefail
shell=$1
docs=$2/docs
# shellcheck source=tests/check.sh
. "$(dirname "$0")/check.sh"

command -v "$shell" >/dev/null || { echo "no $shell: skipped"; exit 77; }
if [ "$shell" != fish ]; then
    command -v script >/dev/null || { echo "no script(1): skipped"; exit 77; }
fi

# The commands on PATH: fish loads a command's completions only when the
# command is there.
mkdir "$work/bin" "$work/names" "$work/home"
cat >"$work/bin/tarnu-letters" <<'EOF'
#!/bin/sh
echo "C: / ext4 /dev/vda"
echo "D: /srv xfs /dev/sdb1"
echo "Z: /a overlay overlay"
echo "Z: /b overlay overlay"
EOF
printf '#!/bin/sh\nexit 0\n' >"$work/bin/tarnu"
cp "$work/bin/tarnu" "$work/bin/tarnu-eject"
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH HOME=$work/home
unset XDG_DATA_DIRS XDG_CONFIG_HOME
# One name to complete besides the letters, and one that needs quoting.
mkdir "$work/names/my volume"
cd "$work/names"

# What each typed line becomes after one Tab, in bash and zsh: a letter
# gets its colon, one name only for tarnu, nothing after --removable.
inserted_cases=(
    "tarnu D|tarnu D: "
    "tarnu d|tarnu d: "
    "tarnu --verb D|tarnu --verb D: "
    "tarnu m|tarnu my\\ volume/"
    "tarnu D: m|tarnu D: m"
    "tarnu --ve|tarnu --verb "
    "tarnu-eject --rem|tarnu-eject --removable "
    "tarnu-eject --removable |tarnu-eject --removable "
    "tarnu-eject --removable m|tarnu-eject --removable m"
    "tarnu-eject D: E|tarnu-eject D: E"
    "tarnu-eject D: m|tarnu-eject D: my\\ volume/"
    "tarnu-letters --j|tarnu-letters --json "
    "tarnu-letters m|tarnu-letters m"
)
# What a Tab offers, in every shell: the matches, sorted, without the
# shell's quoting, comma-separated.  Never --v nor -V: tarnu refuses them.
offered_cases=(
    "tarnu --|--?,--h,--help,--verb"
    "tarnu --v|--verb"
    "tarnu |C:,D:,Z:,my volume"
    "tarnu Z|Z:"
    "tarnu-eject --|--force,--help,--no-power-off,--removable,--version"
    "tarnu-eject D: --|--force,--help,--no-power-off,--version"
    "tarnu-eject --removable |"
    "tarnu-eject --removable --|--force,--help,--no-power-off,--version"
    "tarnu-eject D: |C:,D:,Z:,my volume"
    "tarnu-letters --|--help,--json,--output,--removable,--version"
    "tarnu-letters m|"
)

# plain: the matches on standard input as the cases write them.
plain() {
    sed -e 's/\\//g' -e 's|/$||' | sort -u | paste -sd , -
}

# check_inserted GOT_FILE: GOT_FILE has the line each inserted case became.
check_inserted() {
    local case index=0 got
    for case in "${inserted_cases[@]}"; do
        index=$((index + 1))
        got=$(sed -n "${index}p" "$1")
        [ "$got" = "[${case#*|}]" ] || fail "$shell: '${case%%|*}' and Tab became $got, not [${case#*|}]"
    done
}

# keys CASE...: each case's line typed, then Tab, then ^T, which writes it out.
keys() {
    local case
    for case in "$@"; do
        printf '%s\t\024' "${case%%|*}"
    done
    printf 'exit\n'
}

# interactive COMMAND...: the keys of every case, typed into COMMAND on a
# terminal; what ^T wrote is in $work/lines.
interactive() {
    keys "${inserted_cases[@]}" "${offered_cases[@]}" |
        timeout 60 script -qec "$*" /dev/null >/dev/null || fail "$shell ended with status $?"
    [ -s "$work/lines" ] || fail "$shell wrote no line"
}

case "$shell" in
bash)
    cat >"$work/bashrc" <<EOF
. '$docs/tarnu.bash-completion'
dump() { printf '[%s]\n' "\$READLINE_LINE" >>'$work/lines'; READLINE_LINE=; READLINE_POINT=0; }
bind -x '"\C-t": dump'
EOF
    INPUTRC=/dev/null interactive bash --noprofile --rcfile "$work/bashrc" -i
    check_inserted "$work/lines"
    # The offered matches, from the function each command's completion is.
    # shellcheck source=docs/tarnu.bash-completion
    . "$docs/tarnu.bash-completion"
    for case in "${offered_cases[@]}"; do
        read -ra COMP_WORDS <<<"${case%%|*}"
        [[ ${case%%|*} == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
        "$function" 2>/dev/null
        got=
        ((${#COMPREPLY[@]} == 0)) || got=$(printf '%s\n' "${COMPREPLY[@]}" | plain)
        [ "$got" = "${case#*|}" ] || fail "bash: '${case%%|*}' offers '$got', not '${case#*|}'"
    done
    # Under /dev, block devices and folders only.
    COMP_WORDS=(tarnu /dev/nul)
    COMP_CWORD=1
    _tarnu
    [ ${#COMPREPLY[@]} -eq 0 ] || fail "bash: /dev/nul offers ${COMPREPLY[*]}"
    ;;
zsh)
    # compinit finds the completion as zsh's folders hold it, as _tarnu.
    mkdir "$work/functions" "$work/zdotdir"
    cp "$docs/tarnu.zsh-completion" "$work/functions/_tarnu"
    cat >"$work/zdotdir/.zshrc" <<EOF
fpath=('$work/functions' \$fpath)
autoload -Uz compinit && compinit -u -D
# Every match a completion adds, beside adding it, into offered.
compadd() {
    if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then
        builtin compadd "\$@"
        return
    fi
    local -a hits
    builtin compadd -A hits "\$@"
    (( \${#hits} )) && print -rl -- \$hits >>'$work/offered'
    builtin compadd "\$@"
}
dump() {
    print -r -- "[\$BUFFER]" >>'$work/lines'
    print -r -- "{\$(<'$work/offered')}" | tr '\n' '\v' >>'$work/lines'
    echo >>'$work/lines'
    : >'$work/offered'
    BUFFER=
}
zle -N dump
bindkey '^T' dump
: >'$work/offered'
EOF
    ZDOTDIR=$work/zdotdir interactive zsh -d -i
    sed -n 'p;n' "$work/lines" >"$work/inserted"
    check_inserted "$work/inserted"
    index=${#inserted_cases[@]}
    for case in "${offered_cases[@]}"; do
        index=$((index + 1))
        got=$(sed -n "$((2 * index))p" "$work/lines" | tr '\v' '\n' | sed -e 's/^{//' -e 's/}$//' | grep . | plain || true)
        [ "$got" = "${case#*|}" ] || fail "zsh: '${case%%|*}' offers '$got', not '${case#*|}'"
    done
    ;;
fish)
    for case in "${offered_cases[@]}"; do
        got=$(fish --no-config -c "source '$docs/tarnu.fish-completion'; complete -C '${case%%|*}'" | cut -f 1 | plain)
        [ "$got" = "${case#*|}" ] || fail "fish: '${case%%|*}' offers '$got', not '${case#*|}'"
    done
    # A letter gets its colon, and says what it stands for.
    got=$(fish --no-config -c "source '$docs/tarnu.fish-completion'; complete -C 'tarnu-eject D'")
    [ "$got" = $'D:\t/srv xfs /dev/sdb1' ] || fail "fish: 'tarnu-eject D' offers '$got'"
    ;;
*)
    echo "unknown shell $shell" >&2
    exit 2
    ;;
esac
echo "$shell: every line completes as expected"
