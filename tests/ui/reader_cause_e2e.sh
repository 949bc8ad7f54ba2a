#!/usr/bin/env bash
# The chip reader's cause as pcscd comes and goes, with the real tray program
# run by a normal user this test creates on Xvfb with openbox and trayer:
# pcscd stopped, started again without readers, started with the virtual
# reader, a card put in. At each step the balloon names the cause of that
# moment (a new balloon when the cause changes) and /STATUS follows it; the
# card is then read.
# Usage: reader_cause_e2e.sh VARLISK3 SOURCE_DIR BINARY_DIR
set -euo pipefail
tray=$1 srcdir=$2 bindir=$3
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$(id -u)" -ne 0 ]; then
    echo "serve root per creare l'utente di prova"
    exit 77
fi
for p in Xvfb openbox trayer runuser useradd pcscd curl; do
    command -v "$p" >/dev/null || { echo "manca $p"; exit 77; }
done

vk_user=vkcause
source "$here/XvfbSession.sh"
source "$here/../keyboard/DeskUser.sh"
work=$vk_work

pcscd_env() { VK_BINARY_DIR="$bindir" "$srcdir/scripts/pcscd-env" "$@"; }
trap 'rc=$?; pcscd_env stop >/dev/null 2>&1 || true; vk_user_cleanup; exit $rc' EXIT
# The environment's lock keeps any other pcscd of the machine away; its own
# pcscd is stopped at once for the first step.
pcscd_env start --empty --owner $$ >/dev/null || fail "ambiente pcscd non disponibile"
pcscd_env pcscd-stop >/dev/null

vk_start_desktop
port=$(python3 -c 'import socket
while True:
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close()
    if p not in (35963, 35964): print(p); break')
data="$vk_home/.local/share/Orvel"
mkdir -p "$data"
# Chip reader #1 on the virtual reader, the HTTP card server on, nothing typed.
v=("" "" 1 0 15 0 0 0 0 "" 0 0 0 "" "" 1 "$port" "Virtual PCD 00 00" "" 0 0 0 "" 0 0 "" 0 0 0 0 1 0 "" 0)
printf '%s\r\n' "${v[@]:1}" >"$data/tesserasanitaria.cf1"
chown -R "$vk_user" "$vk_home/.local"

as_user DISPLAY="$DISPLAY" XDG_DATA_HOME="$vk_home/.local/share" "$tray" >"$work/tray.out" 2>"$work/tray.log" &
vk_pids+=("$!")
vk_wait_for_text "$work/tray.log" ' Start$' || fail "il programma non parte"

status() { curl -s --max-time 5 "http://127.0.0.1:$port/STATUS" | tr -d '\r' | grep SMARTCARD#1 || true; }
balloons() { grep -c 'Avviso (Varlisk3): ERRORE lettore SMARTCARD#1' "$work/tray.log" || true; }
# Waits until the last balloon about the reader names $1 and /STATUS says $2;
# $3 balloons about the reader in all by then.
expect_step() {
    local cause=$1 state=$2 count=$3 what=$4 last=""
    for _ in $(seq 150); do
        last=$(grep 'Avviso (Varlisk3): ERRORE lettore SMARTCARD#1' "$work/tray.log" | tail -1 || true)
        if [[ "$last" == *"$cause"* ]] && [ "$(status)" = "SMARTCARD#1: $state" ]; then
            break
        fi
        sleep 0.1
    done
    [[ "$last" == *"$cause"* ]] || fail "$what: ultimo avviso \"$last\" invece di \"$cause\""
    [ "$(status)" = "SMARTCARD#1: $state" ] || fail "$what: /STATUS \"$(status)\""
    # Polled a while longer: the same cause is not told again.
    sleep 2
    [ "$(balloons)" = "$count" ] || fail "$what: $(balloons) avvisi invece di $count"
}

expect_step "(pcscd) non è attivo" ERROR 1 "pcscd fermo"
pcscd_env pcscd-start --empty >/dev/null || fail "pcscd senza lettori non parte"
expect_step "nessun lettore di smart card collegato" ERROR 2 "pcscd senza lettori"
# The environment again, this time with the virtual readers.
pcscd_env stop >/dev/null
pcscd_env start --owner $$ >/dev/null || fail "pcscd con il lettore virtuale non parte"
for _ in $(seq 150); do [ "$(status)" = "SMARTCARD#1: OK" ] && break; sleep 0.1; done
[ "$(status)" = "SMARTCARD#1: OK" ] || fail "lettore collegato: /STATUS \"$(status)\""
sleep 1
[ "$(balloons)" = 2 ] || fail "lettore collegato: $(balloons) avvisi invece di 2"
pcscd_env insert 0 rome >/dev/null || fail "la carta non entra nel lettore virtuale"
vk_wait_for_text "$work/tray.log" ' Tessera letta (SMARTCARD#1)$' 150 || fail "la carta non e' stata letta"
[ "$(status)" = "SMARTCARD#1: OK" ] || fail "dopo la lettura: /STATUS \"$(status)\""
echo "ok: pcscd fermo, senza lettori, con il lettore, carta letta: ogni volta la causa del momento"
