#!/usr/bin/env bash
# The real tray program run by a normal user the test creates, on a real X
# server with a window manager and a tray host:
#  - the "In esecuzione" balloon appears at the tray icon;
#  - varlisk3 --profile / --show reach the running program (exit codes,
#    the "PROFILO: " notice, unknown names; the question about unsaved
#    template changes answered Annulla, No and Si'), --profile without a running
#    program says so and ends with 1, --show starts one with its window;
#  - a serial port the user may not open does not hold up the HTTP server:
#    it answers while the error box waits, and the start shows one box.
# Needs root (it creates the user). Usage: desktop_user_e2e.sh VARLISK3
set -uo pipefail
prog=$1
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$(id -u)" != 0 ]; then
    echo "serve root per creare l'utente di prova: saltato"
    exit 77
fi
source "$here/XvfbSession.sh"

user="vkdesk$$"
useradd -m -s /bin/sh "$user" || { echo "useradd non riuscito" >&2; exit 1; }
home=$(getent passwd "$user" | cut -d: -f6)
# What the user reaches: its own folder, readable by the test.
udir=$(mktemp -d /tmp/vk-user.XXXXXX)
chmod 755 "$udir"
cp "$prog" "$udir/varlisk3"
chmod 755 "$udir/varlisk3"
prog="$udir/varlisk3"
upids=()
socat_pid=
cleanup_user() {
    vk_stop_pids "${upids[@]}"
    [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null
    vk_cleanup
    userdel -r "$user" >/dev/null 2>&1 || true
    rm -rf "$udir"
}
trap 'vk_exit_report $? "$BASH_COMMAND"; cleanup_user' EXIT

fail() {
    echo "FALLITO: $*" >&2
    for f in "$udir"/*.log "$vk_work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }; done >&2
    exit 1
}

vk_start_desktop
runtime="$udir/run"
mkdir -p "$runtime" "$home/.local/share/Orvel/Profili" "$home/.config"
chmod 700 "$runtime"
chown -R "$user": "$runtime" "$home"
data="$home/.local/share/Orvel"

# Runs a command as the user in its desktop session.
as_user() {
    runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$runtime" "$@"
}
# Starts the program as the user; its process id goes to $udir/$1.pid.
start_program() {
    local name=$1
    shift
    as_user sh -c 'echo $$ > "$0"; shift; exec "$@"' "$runtime/$name.pid" - "$prog" "$@" \
        >"$udir/$name.out" 2>"$udir/$name.log" &
    for _ in $(seq 50); do [ -s "$runtime/$name.pid" ] && break; sleep 0.1; done
    upids+=("$(cat "$runtime/$name.pid")")
}
stop_program() {
    local pid
    pid=$(cat "$runtime/$1.pid")
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    fail "il programma non e' terminato con SIGTERM"
}
# tesserasanitaria.cf1 with the given "line=value" settings (line numbers of
# the file, see XvfbSession.sh), the rest as a program that has run before.
write_config() {
    local -a v=("" "" 0 0 1 0 0 1 0 "" 0 0 0 "" "" 0 80 "" "" 0 0 0 "" 0 0 "" 0 0 0 0 1 0 "" 0)
    local kv
    for kv in "$@"; do v[${kv%%=*}]=${kv#*=}; done
    printf '%s\r\n' "${v[@]:1}" >"$data/tesserasanitaria.cf1"
    chown "$user": "$data/tesserasanitaria.cf1"
}
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Geometries "x y w h" of the program's visible windows without a title of
# their own (Qt names them after the program): the balloons.
balloon_geometries() {
    local w
    for w in $(xdotool search --onlyvisible --class varlisk3 2>/dev/null); do
        [ "$(xdotool getwindowname "$w" 2>/dev/null)" = varlisk3 ] || continue
        xwininfo -id "$w" 2>/dev/null | awk '
            /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
            /Width:/ { w = $NF } /Height:/ { h = $NF }
            END { if (w > 40 && h > 20) print x, y, w, h }'
    done
}
visible_windows_named() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l
}

# ---- 1. No program running: --profile says so and ends with 1.
printf '0,Accettazione\r\n0,Sala Prelievi\r\n' >"$data/profiles.pcf"
printf 'uno{ENTER}\r\n' >"$data/Profili/Accettazione.pfx"
printf 'due{ENTER}\r\n' >"$data/Profili/Sala Prelievi.pfx"
chown -R "$user": "$data"
write_config 1=Accettazione 6=1
as_user "$prog" --profile Accettazione >"$udir/alone.out" 2>"$udir/alone.log"
rc=$?
[ "$rc" = 1 ] || fail "--profile senza programma in esecuzione: codice $rc"
grep -q "non .* in esecuzione" "$udir/alone.log" || fail "--profile senza programma: nessun messaggio"
[ "$(vk_tray_icon_count)" = 0 ] || fail "--profile ha avviato il programma"

# ---- 2. The program starts; its first balloon appears at the icon.
# The tray host is busy for a moment (a session still starting up): the
# balloon must wait for the icon's place instead of appearing elsewhere.
trayer_pid=${vk_pids[2]}
kill -STOP "$trayer_pid"
start_program tray
sleep 1.5
kill -CONT "$trayer_pid"
vk_wait_for_text "$udir/tray.log" ' Start$' || fail "nessun \"Start\" nel registro"
for _ in $(seq 50); do [ "$(vk_tray_icon_count)" = 1 ] && break; sleep 0.1; done
[ "$(vk_tray_icon_count)" = 1 ] || fail "icona non presente nell'area di notifica"
vk_wait_for_text "$udir/tray.log" 'Avviso (Varlisk3): In esecuzione' 60 || fail "nessun avviso \"In esecuzione\""
read -r ix iy iw ih <<<"$(vk_tray_icon_geometries | head -1)"
[ -n "${ih:-}" ] || fail "posizione dell'icona sconosciuta"
balloon=
for _ in $(seq 30); do
    balloon=$(balloon_geometries | head -1)
    [ -n "$balloon" ] && break
    sleep 0.1
done
[ -n "$balloon" ] || fail "il fumetto \"In esecuzione\" non e' comparso"
read -r bx by bw bh <<<"$balloon"
# The balloon touches the icon's neighbourhood: at most 40 pixels between them.
gap_x=$((bx > ix + iw ? bx - ix - iw : (ix > bx + bw ? ix - bx - bw : 0)))
gap_y=$((by > iy + ih ? by - iy - ih : (iy > by + bh ? iy - by - bh : 0)))
[ "$gap_x" -le 40 ] && [ "$gap_y" -le 40 ] ||
    fail "il fumetto ($balloon) e' lontano dall'icona ($ix $iy $iw $ih)"

# ---- 3. --profile and --show reach the running program.
as_user "$prog" --profile "sala prelievi" >"$udir/p1.out" 2>"$udir/p1.log"
rc=$?
[ "$rc" = 0 ] || fail "--profile di un profilo esistente: codice $rc"
vk_wait_for_text "$udir/tray.log" 'Avviso (Varlisk3): PROFILO: Sala Prelievi' 50 ||
    fail "nessun avviso PROFILO dopo --profile"
[ -z "$(vk_visible_main_window)" ] || fail "--profile non deve mostrare la finestra"

as_user "$prog" --profile Radiologia >"$udir/p2.out" 2>"$udir/p2.log"
rc=$?
[ "$rc" = 1 ] || fail "--profile di un profilo sconosciuto: codice $rc"
grep -q 'Profilo "Radiologia" non trovato' "$udir/p2.log" || fail "--profile sconosciuto: messaggio mancante"
grep -q 'Accettazione, Sala Prelievi' "$udir/p2.log" || fail "--profile sconosciuto: profili non elencati"
sleep 0.5
! grep -q 'PROFILO: Radiologia' "$udir/tray.log" || fail "avviso per un profilo sconosciuto"

as_user "$prog" --show >"$udir/s.out" 2>"$udir/s.log"
rc=$?
[ "$rc" = 0 ] || fail "--show: codice $rc"
for _ in $(seq 50); do [ -n "$(vk_visible_main_window)" ] && break; sleep 0.1; done
[ -n "$(vk_visible_main_window)" ] || fail "--show non ha mostrato la finestra"
[ "$(vk_tray_icon_count)" = 1 ] || fail "--show ha avviato una seconda icona"

stop_program tray

# ---- 4. --show with no program running starts it with its window shown.
start_program shown --show
vk_wait_for_text "$udir/shown.log" ' Start$' || fail "--show non ha avviato il programma"
for _ in $(seq 50); do [ -n "$(vk_visible_main_window)" ] && break; sleep 0.1; done
[ -n "$(vk_visible_main_window)" ] || fail "--show all'avvio non ha mostrato la finestra"
stop_program shown

# ---- 5. A serial port the user may not open, and the HTTP server on: the
# server answers while the error waits for its OK, and one box is shown.
socat pty,raw,echo=0,link="$udir/bruA" pty,raw,echo=0,link="$udir/bruB" >"$udir/socat.log" 2>&1 &
socat_pid=$!
for _ in $(seq 50); do [ -e "$udir/bruA" ] && break; sleep 0.1; done
[ -c "$udir/bruA" ] || fail "pty di socat non creato"
chmod 600 "$(readlink -f "$udir/bruA")"
port=$(free_port)
write_config 5=1 15=1 16="$port" 18="$udir/bruA"
start_program serial
for _ in $(seq 100); do [ "$(visible_windows_named '^Varlisk3$')" -ge 1 ] && break; sleep 0.1; done
[ "$(visible_windows_named '^Varlisk3$')" = 1 ] || fail "nessun messaggio d'errore per la porta seriale"
status=$(curl -s --max-time 5 "http://127.0.0.1:$port/STATUS")
[ -n "$status" ] || fail "il server HTTP non risponde mentre il messaggio attende"
grep -q "MAGNETIC: ERROR" <<<"$status" || fail "stato inatteso: $status"
sleep 3
[ "$(visible_windows_named '^Varlisk3$')" = 1 ] || fail "piu' di un messaggio per un solo avvio"
box=$({ xdotool search --onlyvisible --name '^Varlisk3$' 2>/dev/null || true; } | head -1)
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key --window "$box" Return
for _ in $(seq 30); do [ "$(visible_windows_named '^Varlisk3$')" = 0 ] && break; sleep 0.1; done
[ "$(visible_windows_named '^Varlisk3$')" = 0 ] || fail "il messaggio non si chiude"
sleep 2
[ "$(visible_windows_named '^Varlisk3$')" = 0 ] || fail "un secondo messaggio dopo l'avvio"
curl -s --max-time 5 "http://127.0.0.1:$port/STATUS" | grep -q "MAGNETIC: ERROR" || fail "il server HTTP non risponde piu'"
stop_program serial

# ---- 6. --profile while the keyboard template has unsaved changes: the
# running program asks, the command waits for the answer and tells it; the
# program survives every answer. Answers: Escape (Annulla), Tab then space
# (No), Return (Si', the default button).
write_config 1=Accettazione 6=1
start_program asked --show
vk_wait_for_text "$udir/asked.log" ' Start$' || fail "programma non avviato"
for _ in $(seq 50); do [ -n "$(vk_visible_main_window)" ] && break; sleep 0.1; done
tray_pid=$(cat "$runtime/asked.pid")
main=$(vk_visible_main_window)
question_box() { { xdotool search --onlyvisible --name '^Attenzione$' 2>/dev/null || true; } | head -1; }
for answer in cancel no yes; do
    # Annulla and No leave "Accettazione" for "Sala Prelievi", Si' comes back.
    target=$([ "$answer" = yes ] && echo "Accettazione" || echo "Sala Prelievi")
    notices=$(grep -c "PROFILO: $target" "$udir/asked.log")
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    # The keyboard page's tab (the window opens on "Opzioni"), then a change in its editor.
    xdotool mousemove --window "$main" 60 38 click 1
    sleep 0.3
    xdotool mousemove --window "$main" 150 200 click 1
    xdotool type --window "$main" "z$answer"
    sleep 0.3
    as_user "$prog" --profile "$target" >"$udir/q-$answer.out" 2>"$udir/q-$answer.log" &
    asker=$!
    box=
    for _ in $(seq 50); do box=$(question_box); [ -n "$box" ] && break; sleep 0.1; done
    [ -n "$box" ] || fail "--profile con modifiche: nessuna domanda ($answer)"
    sleep 0.5
    kill -0 "$asker" 2>/dev/null || fail "--profile e' terminato prima della risposta ($answer)"
    # The keys again while the box is still there (a busy server may lose
    # the first ones to the window that had the focus).
    for _ in $(seq 10); do
        xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
        case $answer in
        cancel) xdotool key --window "$box" Escape ;;
        no) xdotool key --window "$box" Tab space ;;
        yes) xdotool key --window "$box" Return ;;
        esac 2>/dev/null
        for _ in $(seq 10); do [ -z "$(question_box)" ] && break; sleep 0.1; done
        [ -z "$(question_box)" ] && break
    done
    [ -z "$(question_box)" ] || fail "la domanda non si chiude ($answer)"
    for _ in $(seq 100); do kill -0 "$asker" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$asker" 2>/dev/null && fail "--profile non termina dopo la risposta $answer"
    wait "$asker"
    rc=$?
    kill -0 "$tray_pid" 2>/dev/null || fail "il programma e' terminato dopo la risposta $answer"
    if [ "$answer" = cancel ]; then
        [ "$rc" = 1 ] || fail "--profile annullato: codice $rc"
        grep -q 'Annulla' "$udir/q-$answer.log" || fail "--profile annullato: nessun messaggio"
    else
        [ "$rc" = 0 ] || fail "--profile con risposta $answer: codice $rc"
        # Switched by the time the command returned.
        [ "$(grep -c "PROFILO: $target" "$udir/asked.log")" -gt "$notices" ] ||
            fail "--profile con risposta $answer: profilo non cambiato al ritorno del comando"
    fi
done
# Si' stored the change in the profile that was current, No dropped it.
grep -q 'zyes' "$data/Profili/Sala Prelievi.pfx" || fail "Si': modifica non salvata nel profilo"
! grep -q 'zno' "$data/Profili/Accettazione.pfx" || fail "No: modifica salvata lo stesso"
stop_program asked

# ---- 7. A barcode scanner on a serial line: a scanned fiscal code reaches
# the tray program's file output and HTTP server, decoded from the code
# alone, and /STATUS lists the scanner while it is in use.
kill "$socat_pid" 2>/dev/null
socat pty,raw,echo=0,link="$udir/scanA" pty,raw,echo=0,link="$udir/scanB" >"$udir/socat-scan.log" 2>&1 &
socat_pid=$!
for _ in $(seq 50); do [ -e "$udir/scanA" ] && break; sleep 0.1; done
[ -c "$udir/scanA" ] || fail "pty di socat non creato"
chmod 666 "$(readlink -f "$udir/scanA")"
mkdir -p "$udir/out"
chown "$user": "$udir/out"
port=$(free_port)
write_config 2=0 5=0 6=0 11=1 13="$udir/out" 14=scan.txt 15=1 16="$port" 34= 35=1 36="$udir/scanA"
# The IF macro a desk's template uses so that scans, which carry no name, read well.
for t in file http; do
    printf '{CODFISCALE} {IF({COGNOME} == ? {STATO} : {COGNOME})}\r\n' >"$data/$t.dfx"
    chown "$user": "$data/$t.dfx"
done
start_program scanner
scan_status() { curl -s --max-time 2 "http://127.0.0.1:$port/STATUS"; }
for _ in $(seq 100); do scan_status | grep -q "CODICE A BARRE: OK" && break; sleep 0.1; done
scan_status | grep -q "CODICE A BARRE: OK" || fail "stato del lettore di codici a barre: $(scan_status)"
# A woman born abroad, with the AIM prefix a scanner in serial mode may send.
printf ']C0VRDGPP90C55Z110Z\r' >"$udir/scanB"
for _ in $(seq 100); do [ -s "$udir/out/scan.txt" ] && break; sleep 0.1; done
grep -qi 'VRDGPP90C55Z110Z FRANCIA' "$udir/out/scan.txt" || fail "file: $(cat "$udir/out/scan.txt" 2>/dev/null)"
curl -s --max-time 5 "http://127.0.0.1:$port/GETCARD" | grep -q 'VRDGPP90C55Z110Z' || fail "/GETCARD senza il codice"
grep -q 'Tessera letta (CODICE A BARRE)' "$udir/scanner.log" || fail "lettura del codice a barre non registrata"
! grep -q 'VRDGPP90C55Z110Z' "$udir/scanner.log" || fail "codice fiscale nel registro"
stop_program scanner
echo "OK"
