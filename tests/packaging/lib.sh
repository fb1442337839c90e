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
