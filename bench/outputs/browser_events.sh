#!/usr/bin/env bash
# How soon a web page in a real browser gets a swipe: the program's own
# client (web/varlisk3.js) on the event stream, against the same client with
# events off, polling GET /GETCARD with its entity tag every 200 ms. The page
# runs on the public https origin of the browser test's desk
# (tests/outputs/browser_lna_desk.sh: network namespace, local CA, policies,
# the real `varlisk3-cli serve` with the magnetic reader on a pty), in
# headless Chromium and Firefox ESR.
# Per swipe, in milliseconds, on one clock (the wall clock of this machine):
#   swipe->delivered: from writing the swipe's frame to the reader's pty to
#                     the program's "Tessera letta" line on its standard
#                     error (written once the HTTP server has the read)
#   delivered->page : from that line to the page's onCard
#   swipe->page     : the two together, as the desk sees it
# Median and 99th percentile (nearest rank: with fewer than 100 swipes, the
# largest). The swipes come 300-500 ms apart, at every phase of the poll.
# Stamps: this script and the log's reader take $EPOCHREALTIME (microseconds)
# before the write and as each line arrives; the page takes
# performance.timeOrigin + performance.now(), whose step it measures and the
# script prints. Then the reads the page never got ("perse": polling only,
# where two reads within one interval show as the last; with events a lost
# read is a fault and the script stops) and the requests the page makes to
# the program per minute while idle (open, no swipe), from its resource
# timing entries.
# The goal: events within 10 ms median from delivery to the page.
# Usage, as root: bench/outputs/browser_events.sh [SWIPES [IDLE_SECONDS]]
# (default 40 and 20; VK_BROWSERS="chromium firefox" chooses the browsers)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VK_BUILD_DIR:-$root/build}"
swipes="${1:-40}" idle="${2:-20}"
browsers="${VK_BROWSERS:-chromium firefox}"
cli="$build/src/varlisk3-cli"
[ -x "$cli" ] || { echo "manca $cli (scripts/build --target varlisk3-cli)" >&2; exit 1; }
# shellcheck source=tests/outputs/browser_lna_desk.sh
. "$root/tests/outputs/browser_lna_desk.sh"
start_desk "$cli" "$root" "$root/bench/outputs/browser_events_page.html"

# Values in ms on standard input: "median p99".
stats() {
    sort -n | awk '{ v[NR] = $1 }
        END { i = int(NR * 0.99); if (i < NR * 0.99) i++
              printf "%.1f %.1f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[i] }'
}

# $1 the browser's name, $2 its browse function, $3 its policies, $4 the
# client's mode (events or polling).
measure() {
    local name=$1 browse_with=$2 policy=$3 mode=$4 events=1
    [ "$mode" = events ] || events=0
    "$browse_with" "$policy" "server=http://127.0.0.1:$http_port&events=$events&poll=200&idle=$idle"
    wait_for connected 300 || fail "$name: la pagina non si e' collegata: $(cat out/error 2>/dev/null)"
    [ "$(cat out/connected)" = "$mode" ] || fail "$name: collegata con $(cat out/connected) invece di $mode"
    wait_for idle $(((idle + 30) * 10)) || fail "$name: la pagina non ha contato le richieste a riposo"
    local count seconds before k
    read -r count seconds < <(cat out/idle; echo)
    before=$(reads)
    : >swipes.txt
    for k in $(seq "$swipes"); do
        echo "$k $EPOCHREALTIME" >>swipes.txt
        swipe "$(printf '8038000120000000%04d' "$k")"
        sleep "0.$((300 + RANDOM % 200))"
    done
    for _ in $(seq 100); do [ "$(($(reads) - before))" -ge "$swipes" ] && break; sleep 0.1; done
    [ "$(($(reads) - before))" = "$swipes" ] || fail "$name: il programma ha letto $(($(reads) - before)) passaggi su $swipes"
    # The last read is never lost: nothing replaces it.
    wait_for "card-$swipes" 100 || fail "$name, $mode: la pagina non ha avuto l'ultima lettura"
    sleep 1
    [ ! -e out/error ] || fail "$name: errore inatteso: $(cat out/error)"
    for k in $(seq "$swipes"); do
        if [ -s "out/card-$k" ]; then echo "$k $(cat "out/card-$k")"; fi
    done >page.txt
    local lost
    lost=$((swipes - $(wc -l <page.txt)))
    # A stream hands over every read; polling sees only the last of two
    # reads that come within one interval (a stalled machine queues swipes).
    [ "$mode" = polling ] || [ "$lost" = 0 ] || fail "$name, $mode: $lost letture non arrivate alla pagina"
    grep 'Tessera letta (MAGNETIC)' serve.log | tail -n "$swipes" | cut -d' ' -f1 | paste -d' ' swipes.txt - |
        # k, swipe->delivered, delivered->page, swipe->page, Date.now() - page stamp
        awk 'NR == FNR { page[$1] = $2; date[$1] = $3; next }
            ($1 in page) { printf "%d %.3f %.3f %.3f %.3f\n", $1, ($3 - $2) * 1000, page[$1] - $3 * 1000,
                page[$1] - $2 * 1000, date[$1] - page[$1] }' page.txt - >"times-$name-$mode.txt"
    local times="times-$name-$mode.txt" program program99 page page99 total total99
    read -r program program99 <<<"$(cut -d' ' -f2 "$times" | stats)"
    read -r page page99 <<<"$(cut -d' ' -f3 "$times" | stats)"
    read -r total total99 <<<"$(cut -d' ' -f4 "$times" | stats)"
    printf '%-9s %-8s | %9s %9s | %9s %9s | %9s %9s | %5s | %8.0f\n' "$name" "$mode" "$program" "$program99" \
        "$page" "$page99" "$total" "$total99" "$lost" "$(awk -v c="$count" -v s="$seconds" 'BEGIN { print c * 60 / s }')"
    [ "$mode" != events ] || steps+="performance.now() di $name $(awk '{ printf "%.3f", $1 }' out/clock) ms, "
    offsets+="$name $mode $(awk '{ d = $5 < 0 ? -$5 : $5; if (d > m) m = d } END { printf "%.1f", m }' \
        "$times") ms, "
}

steps="" offsets=""
echo "passaggi per modo: $swipes, a 300-500 ms; a riposo: $idle s; carico: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s | %-19s | %-19s | %-19s | %5s | %s\n' "" "passaggio->consegna" "consegna->pagina" "passaggio->pagina" \
    "" "richieste/min"
printf '%-18s | %9s %9s | %9s %9s | %9s %9s | %5s | %s\n' "browser   modo" mediana p99 mediana p99 mediana p99 perse \
    "a riposo"
for browser in $browsers; do
    case $browser in
    chromium)
        measure Chromium browse "$chromium_policy" events
        measure Chromium browse "$chromium_policy" polling
        ;;
    firefox)
        measure Firefox browse_firefox "$firefox_policy" events
        measure Firefox browse_firefox "$firefox_policy" polling
        ;;
    *) fail "browser sconosciuto: $browser (chromium, firefox)" ;;
    esac
done
echo "ms; polling: GET /GETCARD con If-None-Match ogni 200 ms; carico alla fine: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "passo degli orologi: ${steps}\$EPOCHREALTIME 0.001 ms"
echo "scarto massimo fra Date.now() e timeOrigin + now() della pagina: ${offsets%, }"
