#!/usr/bin/env bash
# Time from a virtual health card's insertion to its record being delivered
# by varlisk3-cli serve (its "Tessera: " log line, which the manager writes
# after the HTTP and file outputs), against pcscd with the vpcd virtual reader.
# Two figures per insertion, median over the run:
#   insertion -> delivery : from the moment the card connects to vpcd (the
#                           virtual card process starts) to the log line;
#                           pcscd needs 0.3-0.5 s to see a new card, the
#                           500 ms poll adds 0-500 ms on top.
#   pcscd sees it -> delivery : from the moment a PC/SC client sees the card
#                           (scripts/pcscd-env insert returns; it checks every
#                           20 ms) to the log line: the poll's share alone.
# The card stays out for a random 1.0-1.5 s between insertions, so insertions
# fall at every phase of the poll.
# Usage: bench/smartcard/insert_to_delivery.sh [INSERTIONS]   (default 20)
# Runs its own pcscd: no other pcscd may be running.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bindir="${VK_BINARY_DIR:-$root/build}"
runs="${1:-20}"
cli="$bindir/src/varlisk3-cli"
[ -x "$cli" ] || { echo "manca $cli (scripts/build --target varlisk3-cli virtualcard pcsc-wait)" >&2; exit 1; }

work="$(mktemp -d /tmp/vk-bench-insert.XXXXXX)"
serve=""
pcscd_env() { VK_BINARY_DIR="$bindir" "$root/scripts/pcscd-env" "$@"; }
cleanup() {
    if [ -n "$serve" ]; then
        kill -TERM "$serve" 2>/dev/null || true
        wait "$serve" 2>/dev/null || true
    fi
    pcscd_env stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

now_ms() { local t=$EPOCHREALTIME; echo $(( ${t%.*} * 1000 + 10#${t#*.} / 1000 )); }

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_DATA_HOME/Orvel" "$XDG_CONFIG_HOME"
# Reader #1 on the virtual reader, every output off: the delivery itself is
# the manager's record build and its log line.
values=("" 1 0 15 0 0 1 0 127.0.0.1 0 0 0 "" "" 0 80 "Virtual PCD 00 00" "" 0 0 0 "" 0 0 127.0.0.1 0 0 0 300 1 0 "" 0)
printf '%s\r\n' "${values[@]}" >"$XDG_DATA_HOME/Orvel/tesserasanitaria.cf1"

pcscd_env start --owner $$
# Each log line with the moment it arrived, in milliseconds.
"$cli" serve 2> >(while IFS= read -r line; do echo "$(now_ms) $line"; done >"$work/serve.log") &
serve=$!
for _ in $(seq 100); do grep -q ' Start$' "$work/serve.log" 2>/dev/null && break; sleep 0.05; done

deliveries() { grep -c ' Tessera: ' "$work/serve.log" || true; }
from_insert=() from_present=()
for i in $(seq "$runs"); do
    sleep "1.$(printf '%03d' $((RANDOM % 500)))"
    t_insert=$(now_ms)
    pcscd_env insert 0 rome
    t_present=$(now_ms)
    delivered=""
    for _ in $(seq 2000); do
        if [ "$(deliveries)" -ge "$i" ]; then
            delivered=$(grep ' Tessera: ' "$work/serve.log" | sed -n "${i}p" | cut -d' ' -f1)
            break
        fi
        sleep 0.005
    done
    [ -n "$delivered" ] || { echo "inserimento $i: nessuna consegna" >&2; cat "$work/serve.log" >&2; exit 1; }
    from_insert+=($((delivered - t_insert)))
    from_present+=($((delivered - t_present)))
    pcscd_env remove 0
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
range() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
echo "inserimenti: $runs (letture consegnate: $(deliveries))"
echo "inserimento -> consegna (ms): mediana $(median "${from_insert[@]}")  intervallo $(range "${from_insert[@]}")"
echo "pcscd vede la carta -> consegna (ms): mediana $(median "${from_present[@]}")  intervallo $(range "${from_present[@]}")"
echo "valori inserimento -> consegna: ${from_insert[*]}"
