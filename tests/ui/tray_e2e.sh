#!/usr/bin/env bash
# The real tray program on a real X server with a window manager and a tray
# host: it starts hidden with its icon, a second start wakes the first and
# ends with 0, Ctrl+Alt+Esc brings the window back after it was closed and
# when the icon is hidden,
# and SIGTERM ends it cleanly. Screenshots of every page go to $3.
# Usage: tray_e2e.sh VARLISK3 PAGE_SCREENSHOTS SHOT_DIR
set -euo pipefail
prog=$1 pages=$2 shots=$3
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/XvfbSession.sh"
mkdir -p "$shots"
fail() { echo "FALLITO: $*" >&2; for f in "$vk_work"/*.log; do echo "--- $f"; tail -20 "$f"; done >&2; exit 1; }

vk_start_desktop

# 1. A program that has run before starts hidden, with its icon in the tray.
vk_write_config 0
"$prog" >"$vk_work/first.out" 2>"$vk_work/first.log" &
first=$!
vk_pids+=("$first")
vk_wait_for_text "$vk_work/first.log" ' Start$' || fail "nessun \"Start\" nel registro"
for _ in $(seq 50); do [ "$(vk_tray_icon_count)" = 1 ] && break; sleep 0.1; done
[ "$(vk_tray_icon_count)" = 1 ] || fail "icona non presente nell'area di notifica"
sleep 0.5
[ -z "$(vk_visible_main_window)" ] || fail "la finestra non doveva comparire all'avvio"

# 2. A second start wakes the first one and ends with 0, touching nothing.
before=$(ls -la --time-style=full-iso "$XDG_DATA_HOME/Orvel")
set +e
timeout 10 "$prog" some argument >"$vk_work/second.out" 2>"$vk_work/second.log"
rc=$?
set -e
[ "$rc" = 0 ] || fail "il secondo avvio ha restituito $rc"
! grep -q ' Start$' "$vk_work/second.log" || fail "il secondo avvio ha registrato Start"
[ "$before" = "$(ls -la --time-style=full-iso "$XDG_DATA_HOME/Orvel")" ] || fail "il secondo avvio ha toccato i file"
for _ in $(seq 50); do [ -n "$(vk_visible_main_window)" ] && break; sleep 0.1; done
win=$(vk_visible_main_window)
[ -n "$win" ] || fail "la finestra non e' comparsa dopo il secondo avvio"
[ "$(vk_tray_icon_count)" = 1 ] || fail "doveva esserci una sola icona"
sleep 0.5
import -window root "$shots/programma-secondo-avvio.png"

# 3. Closing hides; the program keeps running.
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
xdotool key --clearmodifiers alt+F4
for _ in $(seq 30); do [ -z "$(vk_visible_main_window)" ] && break; sleep 0.1; done
[ -z "$(vk_visible_main_window)" ] || fail "la chiusura doveva nascondere la finestra"
kill -0 "$first" || fail "il programma e' terminato alla chiusura della finestra"
# Ctrl+Alt+Esc brings the closed window back, every time, with the icon shown too.
for round in 1 2 3; do
    xdotool key ctrl+alt+Escape
    for _ in $(seq 50); do [ -n "$(vk_visible_main_window)" ] && break; sleep 0.1; done
    win=$(vk_visible_main_window)
    [ -n "$win" ] || fail "Ctrl+Alt+Esc non ha mostrato la finestra chiusa (volta $round)"
    xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+F4
    for _ in $(seq 30); do [ -z "$(vk_visible_main_window)" ] && break; sleep 0.1; done
    [ -z "$(vk_visible_main_window)" ] || fail "la chiusura doveva nascondere la finestra (volta $round)"
done

# 4. SIGTERM ends it without questions and with 0.
kill -TERM "$first"
set +e
for _ in $(seq 50); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
wait "$first"
rc=$?
set -e
[ "$rc" = 0 ] || fail "terminazione con codice $rc"
[ "$(vk_tray_icon_count)" = 0 ] || fail "l'icona e' rimasta dopo la fine del programma"

# 5. Icon hidden: Ctrl+Alt+Esc is the way back to the window.
vk_write_config 1
"$prog" >"$vk_work/hidden.out" 2>"$vk_work/hidden.log" &
hidden=$!
vk_pids+=("$hidden")
vk_wait_for_text "$vk_work/hidden.log" ' Start$' || fail "nessun \"Start\" con icona nascosta"
sleep 0.5
[ "$(vk_tray_icon_count)" = 0 ] || fail "l'icona doveva essere nascosta"
[ -z "$(vk_visible_main_window)" ] || fail "la finestra non doveva comparire"
xdotool key ctrl+alt+Escape
for _ in $(seq 50); do [ -n "$(vk_visible_main_window)" ] && break; sleep 0.1; done
[ -n "$(vk_visible_main_window)" ] || fail "Ctrl+Alt+Esc non ha mostrato la finestra"
kill -TERM "$hidden"
set +e
wait "$hidden"
set -e

# 6. Every page, with a card read, as a person would look at them.
"$pages" "$shots" || fail "schermate delle pagine"
echo "Schermate in $shots"
