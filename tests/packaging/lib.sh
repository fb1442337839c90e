# shellcheck shell=bash
# Sourced by the packaging tests: the tree as a distribution receives it.

# source_copy SOURCE_DIR DEST: the files git knows of (committed or not, and
# not ignored), as the release's source archive holds them once committed.
source_copy() {
    mkdir -p "$2"
    (cd "$1" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf -) | tar -xf - -C "$2"
}

# source_archive SOURCE_DIR FOLDER VERSION ARCHIVE: the tree copied into
# FOLDER/tarnu-VERSION, and ARCHIVE made of it as the release's source
# archive is (git archive leaves debian/ out), dated SOURCE_DATE_EPOCH when
# it is set.
source_archive() {
    source_copy "$1" "$2/tarnu-$3"
    (cd "$2" && tar --sort=name ${SOURCE_DATE_EPOCH:+"--mtime=@$SOURCE_DATE_EPOCH"} --owner=0 --group=0 \
        --exclude="tarnu-$3/debian" -czf "$4" "tarnu-$3")
}

# words: the words of standard input, one a line, without the lone "." of a
# folded text's empty lines, so that two layouts of one text compare equal.
words() { tr -s ' ' '\n' | grep -vx -e '' -e '\.'; }
