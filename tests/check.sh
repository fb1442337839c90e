# shellcheck shell=bash
# Sourced by the check scripts: a scratch folder ($work) that goes when the
# script ends, and the end of a check that failed.  remove_at_exit PATH...
# adds paths of the script's own making to what goes then.
work=$(mktemp -d /tmp/tarnu-check-XXXXXX) || exit 1
remove_at_end=("$work")
trap 'rm -rf "${remove_at_end[@]}"' EXIT

remove_at_exit() {
    remove_at_end+=("$@")
}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
