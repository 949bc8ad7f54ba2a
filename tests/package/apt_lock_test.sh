#!/usr/bin/env bash
# The scripts wait for apt's locks instead of giving up at once:
#  - every apt-get they run goes through vk_apt_get or carries
#    DPkg::Lock::Timeout;
#  - vk_apt_get update, against a package-lists lock another process holds
#    for a while, waits and succeeds; with a shorter wait it gives up.
# apt-get runs on private lists and cache folders with no sources, so the
# machine's own apt state is never touched.
# Usage: apt_lock_test.sh SOURCE_DIR
set -uo pipefail
src=$1
fail() {
    echo "FALLITO: $*" >&2
    exit 1
}

# ---- 1. No apt-get call without a lock wait.
bad=$(grep -rn --include='*' -E '(^|[^_[:alnum:]-])apt-get +[^ ]' "$src/scripts" "$src/.ci" "$src/tests" "$src/bench" 2>/dev/null |
    grep -v -E ':[0-9]+: *#' |
    grep -v -E 'DPkg::Lock::Timeout|apt_quiet\[@\]|vk_apt_get|echo |fail "|check_gone' |
    grep -v -e "$src/scripts/apt-wait.sh:" -e "$src/tests/package/apt_lock_test.sh:" || true)
[ -z "$bad" ] || fail "chiamate ad apt-get senza attesa del blocco:
$bad"
grep -q 'DPkg::Lock::Timeout' <<<"$(grep -n '^apt_quiet=' "$src/tests/package/package_e2e.sh")" ||
    fail "apt_quiet di package_e2e.sh senza DPkg::Lock::Timeout"

# ---- 2. vk_apt_get waits for the lists lock.
work=$(mktemp -d)
holder=
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts"
private=(-o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$work/parts" -qq)
# Holds the lock as apt does (fcntl), for $1 seconds.
hold_lock() {
    python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(sys.argv[1] + ".held", "w").close()
time.sleep(float(sys.argv[2]))' "$work/lists/lock" "$1" &
    holder=$!
    for _ in $(seq 50); do [ -e "$work/lists/lock.held" ] && return; sleep 0.1; done
    fail "blocco di prova non preso"
}
SUDO=
source "$src/scripts/apt-wait.sh"

# Without the wait apt-get fails at once: the test does hold the lock.
hold_lock 4
apt-get "${private[@]}" update >/dev/null 2>&1 && fail "apt-get update riuscito con il blocco preso: prova non valida"
start=$SECONDS
vk_apt_get "${private[@]}" update 2>"$work/err"
rc=$?
[ "$rc" = 0 ] || fail "vk_apt_get update non ha atteso il blocco (codice $rc): $(cat "$work/err")"
[ $((SECONDS - start)) -ge 2 ] || fail "vk_apt_get update non ha atteso"
grep -q 'attendo' "$work/err" || fail "nessun messaggio di attesa"
wait "$holder"
holder=
rm -f "$work/lists/lock.held"

# A lock held longer than the wait: it gives up with apt-get's error.
hold_lock 8
VK_APT_LOCK_WAIT=2 vk_apt_get "${private[@]}" update 2>"$work/err2"
rc=$?
[ "$rc" != 0 ] || fail "vk_apt_get riuscito con il blocco preso oltre l'attesa"
grep -q '/lists/lock' "$work/err2" || fail "errore di apt-get non mostrato: $(cat "$work/err2")"
echo "OK"
