#!/usr/bin/env bash
# Time from a virtual health card's insertion to its record being delivered
# by varlisk3-cli serve (its "Tessera: " log line, which the manager writes
# after the HTTP and file outputs), against pcscd with the vpcd virtual
# reader, in two runs side by side: with the card watcher (the default) and
# with the 500 ms poll alone (serve --poll-only).
# Per insertion, in milliseconds:
#   pcscd reports     : from starting the insertion (scripts/pcscd-env insert) to the
#                       moment pcscd tells a PC/SC client blocked in
#                       SCardGetStatusChange that the card is there (pcsc-wait watch);
#                       pcscd's own share, the same for both runs
#   report -> delivery: from that report to the delivery: the program's share
#                       (the goal: within 30 ms with the watcher)
#   insert -> delivery: the two together, as the user sees it
# Median and 90th percentile over the insertions of each run. The card stays
# out for a random 1.0-1.5 s between insertions, so insertions fall at every
# phase of the poll.
# Usage: bench/smartcard/insert_to_delivery.sh [INSERTIONS]   (default 20)
# Runs its own pcscd: no other pcscd may be running (the environment waits its turn).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bindir="${VK_BINARY_DIR:-$root/build}"
runs="${1:-20}"
cli="$bindir/src/varlisk3-cli"
pcscwait="$bindir/tools/virtualcard/pcsc-wait"
[ -x "$cli" ] && [ -x "$pcscwait" ] ||
    { echo "manca $cli o $pcscwait (scripts/build --target varlisk3-cli virtualcard pcsc-wait)" >&2; exit 1; }

work="$(mktemp -d /tmp/vk-bench-insert.XXXXXX)"
serve="" watcher=""
pcscd_env() { VK_BINARY_DIR="$bindir" "$root/scripts/pcscd-env" "$@"; }
stop_serve() {
    if [ -n "$serve" ]; then
        kill -TERM "$serve" 2>/dev/null || true
        wait "$serve" 2>/dev/null || true
        serve=""
    fi
}
cleanup() {
    stop_serve
    if [ -n "$watcher" ]; then
        kill -TERM "$watcher" 2>/dev/null || true
        wait "$watcher" 2>/dev/null || true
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
"$pcscwait" watch "Virtual PCD 00 00" >"$work/pcscd.log" &
watcher=$!

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
p90() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { i = int(NR * 0.9 + 0.999); if (i < 1) i = 1; print v[i] }'; }

# One run of serve (with the options given) over $runs insertions.
measure() {
    local label="$1"
    shift
    : >"$work/serve.log"
    # Each log line with the moment it arrived, in milliseconds.
    "$cli" serve "$@" 2> >(while IFS= read -r line; do echo "$(now_ms) $line"; done >"$work/serve.log") &
    serve=$!
    for _ in $(seq 100); do grep -q ' Start$' "$work/serve.log" 2>/dev/null && break; sleep 0.05; done
    local report=() program=() total=() i reports delivered t_insert t_report
    for i in $(seq "$runs"); do
        sleep "1.$(printf '%03d' $((RANDOM % 500)))"
        reports=$(grep -c ' present$' "$work/pcscd.log" || true)
        t_insert=$(now_ms)
        pcscd_env insert 0 rome
        delivered=""
        for _ in $(seq 2000); do
            if [ "$(grep -c ' Tessera: ' "$work/serve.log" || true)" -ge "$i" ]; then
                delivered=$(grep ' Tessera: ' "$work/serve.log" | sed -n "${i}p" | cut -d' ' -f1)
                break
            fi
            sleep 0.005
        done
        [ -n "$delivered" ] || { echo "$label, inserimento $i: nessuna consegna" >&2; cat "$work/serve.log" >&2; exit 1; }
        t_report=$(grep ' present$' "$work/pcscd.log" | sed -n "$((reports + 1))p" | cut -d' ' -f1)
        report+=($((t_report - t_insert)))
        program+=($((delivered - t_report)))
        total+=($((delivered - t_insert)))
        pcscd_env remove 0
    done
    stop_serve
    printf '%-22s %8s %8s   %8s %8s   %8s %8s\n' "$label" \
        "$(median "${report[@]}")" "$(p90 "${report[@]}")" \
        "$(median "${program[@]}")" "$(p90 "${program[@]}")" \
        "$(median "${total[@]}")" "$(p90 "${total[@]}")"
    echo "$label, segnalazione->consegna: ${program[*]}" >>"$work/values"
}

echo "inserimenti per esecuzione: $runs (ms: mediana e 90 percentile)"
printf '%-22s %17s   %17s   %17s\n' "" "pcscd la segnala" "segnalazione->consegna" "inserimento->consegna"
: >"$work/values"
measure "con il watcher"
measure "solo poll 500 ms" --poll-only
cat "$work/values"
