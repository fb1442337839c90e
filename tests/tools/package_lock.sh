#!/bin/bash
# tools/deps.sh as a fresh machine meets it: another process holds one of
# the package manager's locks (as apt takes it, an fcntl write lock) while
# ensure_packages or ensure_foreign_architecture wants to change the
# machine.  In a private mount namespace each lock file is a file of the
# test's own bound over the real one, so the machine's own apt runs neither
# see the test's locks nor make it wait; apt-get and dpkg are stubs that note
# how they were called and which locks were held then, so nothing is
# installed.
#   package_lock.sh SOURCE_DIR
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (the package manager's lock files)"; exit 77; }
for tool in python3 unshare timeout; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
if [ -z "${TARNU_LOCK_NAMESPACE:-}" ]; then
    exec unshare -m --propagation private env TARNU_LOCK_NAMESPACE=1 "$0" "$@"
fi
source_dir=$(cd "$1" && pwd)
# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "${remove_at_end[@]}"' EXIT

frontend=/var/lib/dpkg/lock-frontend
dpkg_lock=/var/lib/dpkg/lock
lists=/var/lib/apt/lists/lock
archives=/var/cache/apt/archives/lock
for lock in "$frontend" "$dpkg_lock" "$lists" "$archives"; do
    if [ -e "$lock" ]; then
        own="$work/$(printf '%s' "${lock#/}" | tr / _)"
        : >"$own"
        mount --bind "$own" "$lock"
    elif [ "$lock" != "$archives" ]; then
        echo "skipped: no $lock (apt never ran here)"
        exit 77
    fi
done

cat >"$work/hold.py" <<'EOF'
# hold.py PATH SECONDS READY: apt's lock on PATH for SECONDS; READY once taken.
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
open(sys.argv[3], "w").close()
time.sleep(float(sys.argv[2]))
EOF
cat >"$work/held.py" <<'EOF'
# held.py PATH...: the ones another process holds a lock on, each after a space.
import fcntl, os, sys
for path in sys.argv[1:]:
    if not os.path.exists(path):
        continue
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        print(" " + path, end="")
    os.close(fd)
EOF
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$* (held:\$(python3 "$work/held.py" $frontend $dpkg_lock $lists $archives))" >>"$work/calls"
case " \$* " in
*" -s "*) echo "Inst tarnu-lock-test-absent (1.0 Debian:12/stable [all])" ;;
esac
EOF
cat >"$work/bin/dpkg" <<EOF
#!/bin/sh
[ "\$1" = --print-foreign-architectures ] && exit 0
echo "dpkg \$* (held:\$(python3 "$work/held.py" $frontend $dpkg_lock $lists $archives))" >>"$work/calls"
EOF
chmod +x "$work/bin/apt-get" "$work/bin/dpkg"

# hold LOCK SECONDS: another process takes LOCK for SECONDS ($holder).
hold() {
    rm -f "$work/ready"
    python3 "$work/hold.py" "$1" "$2" "$work/ready" &
    holder=$!
    local tries=0
    until [ -e "$work/ready" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || fail "the lock on $1 was not taken"
        sleep 0.1
    done
}

# release: the holder is gone, its lock with it.
release() {
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    holder=""
}

missing=tarnu-lock-test-absent
update="apt-get update"
plan="apt-get install -s -y --no-install-recommends $missing"
install="-o DPkg::Lock::Timeout=60 install -y --no-install-recommends $missing"

# row NAME LOCK SECONDS BOUND CALL STATUS WAITS CALLS: CALL (deps.sh's, in
# sh) while LOCK is held for SECONDS, with TARNU_APT_LOCK_WAIT=BOUND, ends
# with STATUS, says once that it waits for LOCK when WAITS is yes, and makes
# CALLS (one a line, each with the locks held at the time).
row() {
    local name=$1 lock=$2 seconds=$3 bound=$4 call=$5 status=$6 waits=$7 calls=$8 ended=0 started
    : >"$work/calls"
    [ "$lock" = - ] || hold "$lock" "$seconds"
    started=$SECONDS
    (cd "$source_dir" && CI=true TARNU_APT_LOCK_WAIT=$bound PATH="$work/bin:$PATH" \
        timeout 120 sh -c ". tools/deps.sh; $call") </dev/null >"$work/out" 2>&1 || ended=$?
    local took=$((SECONDS - started)) by=""
    [ "$lock" = - ] || by="process $holder (python3)"
    release
    local said
    said=$(cat "$work/out")
    [ "$ended" = "$status" ] || fail "$name: ended with $ended, not $status: $said"
    [ "$(cat "$work/calls")" = "$calls" ] || fail "$name: the calls were
$(cat "$work/calls")
not
$calls"
    local line="Waiting for the package manager: $lock is held by $by (at most $bound s, TARNU_APT_LOCK_WAIT)"
    if [ "$waits" = yes ]; then
        { [ "$(grep -c '^Waiting for' "$work/out")" = 1 ] && grep -qxF "$line" "$work/out"; } ||
            fail "$name: no single line \"$line\": $said"
    else
        ! grep -q '^Waiting for' "$work/out" || fail "$name: waited: $said"
    fi
    if [ "$status" = 0 ] && [ "$waits" = yes ]; then
        [ "$took" -ge $((seconds - 1)) ] || fail "$name: went on after $took s, before the lock was free"
        grep -q '^The package manager is free after [0-9]* s; going on\.$' "$work/out" ||
            fail "$name: no line on going on: $said"
    fi
    if [ "$status" = 1 ]; then
        grep -qxF "The package manager is still busy after $bound s: $lock is held by $by. Try again once it is done, or wait longer with TARNU_APT_LOCK_WAIT=SECONDS." "$work/out" ||
            fail "$name: no message on giving up: $said"
        [ "$took" -le $((bound + 5)) ] || fail "$name: gave up after $took s, not $bound"
    fi
    echo "$name: ended with $ended after $took s"
    sed 's/^/  /' "$work/out"
}

both="coreutils $missing"
row "installed, the frontend lock held" "$frontend" 20 60 "ensure_packages coreutils" 0 no ""
row "missing, the frontend lock held" "$frontend" 3 60 "ensure_packages $both" 0 yes \
    "$update (held: $frontend)
$plan (held: $frontend)
apt-get $install (held:)"
row "missing, dpkg's own lock held" "$dpkg_lock" 3 60 "ensure_packages $both" 0 yes \
    "$update (held: $dpkg_lock)
$plan (held: $dpkg_lock)
apt-get $install (held:)"
row "missing, the lists lock held" "$lists" 3 60 "ensure_packages $both" 0 yes \
    "$update (held:)
$plan (held:)
apt-get $install (held:)"
if [ -e "$archives" ]; then
    row "missing, the archives lock held" "$archives" 3 60 "ensure_packages $both" 0 yes \
        "$update (held: $archives)
$plan (held: $archives)
apt-get $install (held:)"
fi
row "a foreign architecture, dpkg's lock held" "$dpkg_lock" 3 60 "ensure_foreign_architecture mips64el" 0 yes \
    "dpkg --add-architecture mips64el (held:)"
row "missing, the frontend lock held past the bound" "$frontend" 60 2 "ensure_packages $both" 1 yes \
    "$update (held: $frontend)
$plan (held: $frontend)"
row "a bound that is no number" - 0 ten "ensure_packages $both" 2 no ""
grep -qxF "TARNU_APT_LOCK_WAIT=ten: give a number of seconds" "$work/out" || fail "no word on the bound ten"
echo "every wait for the package manager as it should be"
