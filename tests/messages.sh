# shellcheck shell=bash
# What Tarnu prints, in one place for the shell tests.  The version comes from
# the project's, which CTest hands over as TARNU_VERSION (major.minor.build).
: "${TARNU_VERSION:?TARNU_VERSION (the project version) is not set}"
TARNU_VERSION_LINE="Tarnu (Halvex) ${TARNU_VERSION%.*} (${TARNU_VERSION##*.})"
# The year of the copyright, from the licence, as the build takes it.
TARNU_COPYRIGHT_YEAR=$(sed -n 's/^Copyright (c) \([0-9]*\) .*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../LICENSE" | head -n 1)
BANNER="$TARNU_VERSION_LINE  Copyright (C) $TARNU_COPYRIGHT_YEAR Halvex"$'\n'
USAGE="$TARNU_VERSION_LINE"$'\nUsage:\n\tTarnu [options] FILE/DEVICE\nOptions:\n'
USAGE+=$'\t--help, --h, --?          display this screen\n'
USAGE+=$'\t--verb                    verbose mode\n'
USAGE+=$'\t--v                       version\n\nExample:\n\tTarnu X:\n'
# The grave accent and the apostrophe belong to the message.
# shellcheck disable=SC2089
HINT=$'Try `Tarnu --help\' for more information\n'
ALL_VOLUMES=$'Syncing all volumes...\n'
# shellcheck disable=SC2090
export BANNER USAGE HINT ALL_VOLUMES

# One message each, without its final line feed.
synced() { printf "Volume %s is sync'ed successfully" "$1"; }
open_failed() { printf "Can't open volume %s.\n\tError code %s" "$1" "$2"; }
sync_failed() { printf "Can't sync volume %s.\n\tError code %s" "$1" "$2"; }
