#!/usr/bin/env bash
# A web application on a public https origin reads the card through the
# program's own client (web/varlisk3.js) from the real `varlisk3-cli serve`,
# in headless Chromium and Firefox ESR run by a normal user the test creates.
#
# The application's origin is https://gestionale.test:8443, a name mapped to
# 203.0.113.10 (a public address: Local Network Access applies) on the
# loopback of a network namespace the test makes, with a certificate of a CA
# the test makes. The program and the browser run in that namespace; the
# browsers' policies come from folders of the test, mounted in a mount
# namespace of their own (/etc/chromium, Firefox's distribution folder).
#   1. Without the policy Chromium refuses the page access to 127.0.0.1 and
#      the client says so ("local-network-access"); Firefox holds the request
#      behind its prompt and the client says so after its own time limit
#      ("no-answer") instead of waiting.
#   2. With LocalNetworkAccessAllowedForUrls (Chromium) or LocalNetworkAccess
#      SkipDomains (Firefox) for the origin, the page gets every read of a
#      burst of swipes on the magnetic reader, once and in order, over events.
#   3. The page then opens a tab in front of itself (the policies allow its
#      popups) and so is a hidden background tab, whose timers browsers slow
#      down: it still gets every read of a second burst, once and in order,
#      over events, without polling.
# Usage: browser_lna_e2e.sh VARLISK3_CLI SOURCE_DIR
set -euo pipefail
swipes=6
# shellcheck source=tests/outputs/browser_lna_desk.sh
. "$(dirname "$0")/browser_lna_desk.sh"
start_desk "$1" "$2" "$2/tests/outputs/lna_page.html"
query="n=$swipes&server=http://127.0.0.1:$http_port"

swipe_burst() {
    for _ in $(seq "$swipes"); do
        swipe 80380001200000000000
        sleep 0.15
    done
}

# $1 the browser's name, $2 the file in out/ with the page's reads ("id ...
# CODICE_FISCALE=..." a line).
check_reads() {
    local name=$1 file=out/$2
    [ "$(grep -c ' CODICE_FISCALE=RSSMRA80A01H501U$' "$file")" = "$swipes" ] ||
        fail "$name: letture diverse: $(cat "$file")"
    # Ids grow by one from read to read: none lost, none twice, in order.
    local numbers expected
    numbers=$(sed 's/^[^-]*-\([0-9]*\) .*/\1/' "$file")
    expected=$(seq "$(head -1 <<<"$numbers")" "$(($(head -1 <<<"$numbers") + swipes - 1))")
    [ "$numbers" = "$expected" ] || fail "$name: letture fuori ordine o ripetute: $(cat "$file")"
}

# $1 the browser's name, $2 its browse function, $3 its policies without a
# Local Network Access rule, $4 with the rule for the application, $5 what
# the client reports without it.
check_browser() {
    local name=$1 browse_with=$2 without=$3 with=$4 refusal=$5
    # 1. No rule: refused (Chromium headless) or held behind the prompt
    # (Firefox), and the page is told instead of waiting.
    "$browse_with" "$without" "$query"
    wait_for error 300 || fail "$name: senza la regola il client non ha segnalato nulla"
    [ "$(cat out/error)" = "$refusal" ] || fail "$name: errore atteso $refusal, avuto $(cat out/error)"
    [ ! -e out/connected ] || fail "$name: senza la regola la pagina si e' collegata"

    # 2. The administrator's rule lets the application through.
    "$browse_with" "$with" "$query"
    wait_for connected 300 || fail "$name: con la regola la pagina non si e' collegata: $(cat out/error 2>/dev/null)"
    [ "$(cat out/connected)" = events ] || fail "$name: collegata con $(cat out/connected) invece che con gli eventi"
    local read_before
    read_before=$(reads)
    swipe_burst
    wait_for cards 300 || fail "$name: la pagina non ha avuto tutte le $swipes letture"
    check_reads "$name" cards
    [ ! -e out/error ] || fail "$name: errore inatteso: $(cat out/error)"
    [ "$(($(reads) - read_before))" = "$swipes" ] || fail "$name: il programma non ha letto $swipes passaggi"

    # 3. Behind the tab the page opened after those reads.
    wait_for visibility 300 || fail "$name: la pagina non e' passata in secondo piano"
    [ "$(cat out/visibility)" = hidden ] || fail "$name: la pagina dietro l'altra scheda e' $(cat out/visibility)"
    read_before=$(reads)
    swipe_burst
    for _ in $(seq 300); do [ "$(($(reads) - read_before))" -ge "$swipes" ] && break; sleep 0.1; done
    [ "$(($(reads) - read_before))" = "$swipes" ] || fail "$name: il programma non ha letto $swipes passaggi"
    # The clear comes on the stream after every read of the burst: the page
    # reports when it gets it, so a read that came twice is seen too.
    [ "$(ip netns exec "$ns" python3 -c "import urllib.request
print(urllib.request.urlopen('http://127.0.0.1:$http_port/CLEAR', timeout=5).read().decode())")" = OK ] ||
        fail "$name: /CLEAR non ha risposto OK"
    wait_for background 300 || fail "$name: la pagina in secondo piano non ha riferito le letture"
    check_reads "$name (in secondo piano)" background
    [ "$(grep -c ' hidden CODICE_FISCALE=' out/background)" = "$swipes" ] ||
        fail "$name: letture arrivate a pagina non nascosta: $(cat out/background)"
    grep -qx '/STATUS [1-9][0-9]*' out/requests || fail "$name: richieste della pagina non contate: $(cat out/requests)"
    grep -qx '/GETCARD 0' out/requests || fail "$name: la pagina ha interrogato /GETCARD: $(cat out/requests)"
    [ ! -e out/error ] || fail "$name: errore inatteso in secondo piano: $(cat out/error)"
    echo "OK $name: $refusal senza la regola; $swipes letture su $swipes con la regola, in ordine;" \
        "$swipes su $swipes anche in secondo piano (nascosta), con gli eventi"
}

check_browser Chromium browse '' "$chromium_policy" local-network-access
check_browser "Firefox ESR" browse_firefox "{ \"policies\": { $firefox_ca } }" "$firefox_policy" no-answer
