#!/usr/bin/env bash
# The real tray program reading the virtual health card: pcscd with the vpcd
# virtual reader, a data folder that selects "Virtual PCD 00 00" and turns
# the HTTP card server on, Xvfb with openbox and a tray host. Before the read
# the server answers the template over an empty record; once the Rome card is
# in, the card page fills (its handler logs the fiscal code it shows) and the
# server answers the card's text. A screenshot of the card page goes to $4.
# Usage: tray_card_e2e.sh VARLISK3 SOURCE_DIR BINARY_DIR SHOT_DIR
set -euo pipefail
prog=$1 srcdir=$2 bindir=$3 shots=$4
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/XvfbSession.sh"
mkdir -p "$shots"

pcscd_env() { VK_BINARY_DIR="$bindir" "$srcdir/scripts/pcscd-env" "$@"; }
# The card environment goes first, then the desktop.
trap 'vk_exit_report $? "$BASH_COMMAND"; pcscd_env stop >/dev/null 2>&1 || true; vk_cleanup' EXIT
fail() { echo "FALLITO: $*" >&2; for f in "$vk_work"/*.log; do echo "--- $f"; tail -20 "$f"; done >&2; exit 1; }

# A free loopback port, never one of vpcd's.
free_port() {
    python3 -c 'import socket
while True:
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close()
    if p not in (35963, 35964): print(p); break'
}

get() { curl -s --max-time 5 "http://127.0.0.1:$port$1"; }

pcscd_env start --owner $$ || fail "pcscd con il lettore virtuale non parte"
vk_start_desktop

# A program that has run before: smart-card reader #1 on the virtual reader,
# keyboard emulation off (nothing may be typed into the test's desktop), the
# HTTP card server on the loopback address, names left as the card has them.
port=$(free_port)
values=("" 1 0 15 0 0 0 0 127.0.0.1 0 0 0 "" "" 1 "$port" "Virtual PCD 00 00" "" 0 0 0 "" 0 0 127.0.0.1 0 0 0 300 1 0 "" 0)
printf '%s\r\n' "${values[@]}" >"$XDG_DATA_HOME/Orvel/tesserasanitaria.cf1"
# Windows-1252, as the settings page stores it: "Identità".
printf 'Identit\xe0: {CODFISCALE}{13}{10}Cognome: {COGNOME}\r\n' >"$XDG_DATA_HOME/Orvel/http.dfx"
empty=$(printf 'Identit\xc3\xa0: \r\nCognome: ')
card=$(printf 'Identit\xc3\xa0: RSSMRA80A01H501U\r\nCognome: ROSSI')

"$prog" >"$vk_work/varlisk3.out" 2>"$vk_work/varlisk3.log" &
pid=$!
vk_pids+=("$pid")
vk_wait_for_text "$vk_work/varlisk3.log" ' Start$' || fail "nessun \"Start\" nel registro"
for _ in $(seq 50); do [ "$(vk_tray_icon_count)" = 1 ] && break; sleep 0.1; done
[ "$(vk_tray_icon_count)" = 1 ] || fail "icona non presente nell'area di notifica"

# 1. Before any read: the template over an empty record, and the three status lines.
for _ in $(seq 50); do [ -n "$(get /STATUS)" ] && break; sleep 0.1; done
[ "$(get /GETCARD)" = "$empty" ] || fail "/GETCARD prima della lettura: $(get /GETCARD | od -c | head)"
[ "$(get /STATUS)" = "$(printf 'MAGNETIC: DISABLED\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: OK')" ] ||
    fail "/STATUS: $(get /STATUS)"

# 2. The card goes in: one read, the card page filled, the server answering it.
pcscd_env insert 0 rome || fail "la carta non entra nel lettore virtuale"
vk_wait_for_text "$vk_work/varlisk3.log" ' Tessera letta (SMARTCARD#1)$' 200 || fail "nessuna lettura della carta"
for _ in $(seq 50); do [ "$(get /GETCARD)" = "$card" ] && break; sleep 0.1; done
[ "$(get /GETCARD)" = "$card" ] || fail "/GETCARD dopo la lettura: $(get /GETCARD | od -c | head)"
[ "$(grep -c ' Tessera letta ' "$vk_work/varlisk3.log")" = 1 ] || fail "la carta doveva essere letta una volta"
# Standard error ends in the session's journal: no word of the record there.
! grep -q -e RSSMRA80A01H501U -e ROSSI -e MARIO "$vk_work/varlisk3.log" || fail "dati personali nel registro"
! grep -q 'ERROR' "$vk_work/varlisk3.log" || fail "errori nel registro"

# 3. The window, on the card page, for a person to look at.
timeout 10 "$prog" >/dev/null 2>&1 || fail "il secondo avvio non ha mostrato la finestra"
for _ in $(seq 50); do [ -n "$(vk_visible_main_window)" ] && break; sleep 0.1; done
win=$(vk_visible_main_window)
[ -n "$win" ] || fail "finestra non visibile"
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
# The window opens on "Opzioni"; the next page is "Dati tessera".
xdotool key --clearmodifiers ctrl+Tab
sleep 0.5
import -window root "$shots/programma-dati-tessera-letta.png"

# 4. /CLEAR empties the served card; the program ends cleanly.
get /CLEAR >/dev/null
[ "$(get /GETCARD)" = "$empty" ] || fail "/GETCARD dopo /CLEAR: $(get /GETCARD | od -c | head)"
kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
[ "$rc" = 0 ] || fail "terminazione con codice $rc"
echo "Schermata in $shots/programma-dati-tessera-letta.png"
