#!/usr/bin/env bash
# Reads that arrive while the program's own window is in front, with the real
# tray program run by a normal user this test creates: keyboard emulation on,
# the chip reader on pcscd's virtual reader, a magnetic reader on a socat pty
# and the file output appending. Five card insertions and five swipes, one
# after the other: each is read and reaches the file, none is typed (not
# into the window in front, not later), each is told once without a message
# box, and the keyboard template and every setting stay as they were.
#  x11:     Xvfb with openbox and trayer; the keyboard template's editor has
#           the focus, where typed text used to land.
#  wayland: headless sway, the program as a native Wayland client.
# Usage: front_window_reads_e2e.sh x11|wayland VARLISK3 SOURCE_DIR BINARY_DIR
set -euo pipefail
desk=$1 tray=$2 srcdir=$3 bindir=$4
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$(id -u)" -ne 0 ]; then
    echo "serve root per creare l'utente di prova"
    exit 77
fi
needs=(socat runuser useradd pcscd)
[ "$desk" = wayland ] && needs+=(sway swaymsg) || needs+=(Xvfb openbox trayer xdotool)
for p in "${needs[@]}"; do
    command -v "$p" >/dev/null || { echo "manca $p"; exit 77; }
done

vk_user=vkfront$desk
# On X11 the X server is the root session's, the user's programs its clients.
[ "$desk" = x11 ] && source "$here/XvfbSession.sh"
source "$here/../keyboard/DeskUser.sh"
work=$vk_work

pcscd_env() { VK_BINARY_DIR="$bindir" "$srcdir/scripts/pcscd-env" "$@"; }
trap 'rc=$?; pcscd_env stop >/dev/null 2>&1 || true; vk_user_cleanup; exit $rc' EXIT
pcscd_env start --owner $$ || fail "pcscd con il lettore virtuale non parte"

if [ "$desk" = x11 ]; then
    vk_start_desktop
    session_env=(DISPLAY="$DISPLAY")
else
    start_sway it
    session_env=(QT_QPA_PLATFORM=wayland)
fi

socat pty,raw,echo=0,link="$work/reader",user="$vk_user",mode=600 pty,raw,echo=0,link="$work/swiper" \
    >"$work/socat.log" 2>&1 &
vk_pids+=("$!")
for _ in $(seq 50); do [ -e "$work/reader" ] && [ -e "$work/swiper" ] && break; sleep 0.1; done
[ -e "$work/reader" ] || fail "socat non parte"

# A program that has run before: profile "Accettazione", chip reader #1 on the
# virtual reader, magnetic reader on the pty, keyboard emulation on, the file
# output appending one line per read, no minimum time between reads.
data="$vk_home/.local/share/Orvel"
out="$work/out"
mkdir -p "$data/Profili" "$out"
v=("" Accettazione 1 0 15 1 1 0 0 "" 0 1 1 "$out" letture.txt 0 80 "Virtual PCD 00 00" "$work/reader" 0 0 0 "" 0 0
    "" 0 0 0 0 1 0 "" 0)
printf '%s\r\n' "${v[@]:1}" >"$data/tesserasanitaria.cf1"
printf '0,Accettazione\r\n' >"$data/profiles.pcf"
printf 'DIGITATO {CODFISCALE}{TAB}{TAB}{ENTER}\r\n' >"$data/Profili/Accettazione.pfx"
printf '{CODFISCALE}{13}{10}\r\n' >"$data/file.dfx"
chown -R "$vk_user" "$vk_home/.local" "$out"
# The files as they were before the reads.
sums() { (cd "$data" && find . -type f -print0 | sort -z | xargs -0 md5sum); }
before=$(sums)

as_user "${session_env[@]}" XDG_DATA_HOME="$vk_home/.local/share" "$tray" --show >"$work/tray.out" \
    2>"$work/tray.log" &
vk_pids+=("$!")
for _ in $(seq 100); do grep -q ' Start$' "$work/tray.log" && break; sleep 0.1; done
grep -q ' Start$' "$work/tray.log" || fail "il programma non parte"
tray_pid=$(pgrep -u "$vk_user" -x varlisk3 | head -1)
[ -n "$tray_pid" ] || fail "il programma non e' in esecuzione"

# The window in front, with the focus where typed text would change the most.
if [ "$desk" = x11 ]; then
    for _ in $(seq 100); do [ -n "$(vk_visible_main_window)" ] && break; sleep 0.1; done
    main=$(vk_visible_main_window)
    [ -n "$main" ] || fail "finestra non visibile"
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    # The keyboard page's tab (the window opens on "Opzioni"), then its editor.
    xdotool mousemove --window "$main" 60 38 click 1
    sleep 0.3
    xdotool mousemove --window "$main" 150 200 click 1
    sleep 0.3
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ] || fail "la finestra del programma non e' in primo piano"
else
    for _ in $(seq 100); do as_user swaymsg -t get_tree | grep -q "\"pid\": $tray_pid," && break; sleep 0.1; done
    sway_do "[pid=$tray_pid] focus"
    sleep 0.5
fi

reads() { grep -c ' Tessera letta (' "$work/tray.log" || true; }
wait_reads() {
    for _ in $(seq 150); do [ "$(reads)" -ge "$1" ] && return 0; sleep 0.1; done
    fail "letture: $(reads) invece di $1 ($2)"
}
n=0
for i in 1 2 3 4 5; do
    pcscd_env insert 0 rome >/dev/null || fail "la carta non entra nel lettore virtuale"
    n=$((n + 1))
    wait_reads "$n" "inserimento $i"
    pcscd_env remove 0 >/dev/null
    swipe RSSMRA80A01H501U ROSSI MARIO
    n=$((n + 1))
    wait_reads "$n" "strisciata $i"
done
sleep 1
[ "$(reads)" = 10 ] || fail "letture: $(reads) invece di 10"

# Every read reached the file.
for _ in $(seq 50); do [ "$(grep -c RSSMRA80A01H501U "$out/letture.txt" 2>/dev/null)" = 10 ] && break; sleep 0.1; done
[ "$(grep -c RSSMRA80A01H501U "$out/letture.txt")" = 10 ] ||
    fail "righe nel file: $(grep -c RSSMRA80A01H501U "$out/letture.txt")"
# Each one said once that it was not typed (a log line, and on X11 a
# balloon at the icon), and nothing waited for an OK.
refused="L'invio in emulazione tastiera non viene eseguito"
logged=$(grep -cE "[0-9]{2}:[0-9]{2}:[0-9]{2} $refused" "$work/tray.log" || true)
[ "$logged" = 10 ] || fail "righe di registro sull'invio non eseguito: $logged invece di 10"
if [ "$desk" = x11 ]; then
    balloons=$(grep -c "Avviso (Varlisk3): $refused" "$work/tray.log" || true)
    [ "$balloons" = 10 ] || fail "fumetti sull'invio non eseguito: $balloons invece di 10"
    [ -z "$({ xdotool search --onlyvisible --name '^Varlisk3$' 2>/dev/null || true; } | head -1)" ] ||
        fail "una finestra di messaggio e' aperta"
fi

# Nothing was typed into the keyboard template: switching to its profile
# would otherwise ask about unsaved changes and wait for the answer.
set +e
as_user "${session_env[@]}" timeout 20 "$tray" --profile Accettazione >"$work/profile.out" 2>"$work/profile.log"
rc=$?
set -e
[ "$rc" = 0 ] || fail "--profile con il modello intatto: codice $rc ($(cat "$work/profile.log"))"
kill -0 "$tray_pid" 2>/dev/null || fail "il programma e' terminato"
stop_tray
[ "$(sums)" = "$before" ] || fail "file di configurazione cambiati: $(diff <(echo "$before") <(sums))"
echo "ok ($desk): 10 letture con la finestra in primo piano, nessuna digitata, configurazione intatta"
