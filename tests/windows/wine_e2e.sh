#!/usr/bin/env bash
# The Windows build under Wine (64-bit) on a private X server with a window
# manager and a tray host: the cross-built unit tests; varlisk3-cli.exe's
# decode, expand and config compared byte for byte with the Linux tool on the
# same inputs and the same settings file in C:\ProgramData\Orvel; serve
# with the magnetic reader on COM5 (a socat pty) delivering a swipe to the
# file, TCP, UDP and HTTP outputs as the Linux serve does; the tray
# program starting with its window and tray icon; typing through SendInput
# into a Win32 Edit control read back exactly; one program per PC (a second
# serve, the tray program beside serve); icon, version and manifest of the
# programs and the installer; the installer in Italian, installing silently
# with /AUTOSTART, the installed programs starting, installing over the
# running program, F1 opening the installed guide, the uninstaller ending
# the program and leaving nothing but the settings.
# Usage: wine_e2e.sh LINUX_CLI WINDOWS_BUILD_DIR
set -euo pipefail
linux_cli=$1 wbuild=$(cd "$2" && pwd)
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../ui/XvfbSession.sh"
stage="$wbuild/Varlisk3"
setup=$(ls "$wbuild"/Varlisk3-Setup-*.exe | head -1)
shots="$wbuild/wine-screenshots"
mkdir -p "$shots"

export LANG=C.UTF-8 WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
# A prefix of the test's own, kept in the build folder between runs: making
# one takes a while and 700 MB.
export WINEPREFIX="$wbuild/wine-prefix"
# A Linux path as Windows programs name it (drive Z: is the root).
wpath() { printf 'Z:%s' "${1//\//\\}"; }
# The DLLs of the programs, for the unit tests built elsewhere in the tree.
export WINEPATH="$(wpath "$stage")"

fail() {
    echo "FALLITO: $*" >&2
    for f in "$vk_work"/*.log; do echo "--- $f"; tail -20 "$f"; done >&2
    exit 1
}
ok() { echo "ok: $*"; }
# Stops the last N processes started here and forgets them.
stop_last() {
    local n=$1
    vk_stop_pids "${vk_pids[@]: -$n}"
    vk_pids=("${vk_pids[@]:0:$((${#vk_pids[@]} - n))}")
}

wine_cleanup() {
    wineserver -k 2>/dev/null || true
    vk_cleanup
}
trap wine_cleanup EXIT

vk_start_desktop
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot -i >/dev/null 2>&1
    wineserver -w
fi
# The server is started first and kept running, or its messages land in the
# output of the first wine call. The prefix's services (services.exe, rpcss,
# ...) start with the first wine call of a session and outlive it: started
# here, they hold /dev/null and not the output pipe of a test, whose reader
# would otherwise wait for them.
start_wine_session() {
    # Its own log: the server writes out its objects when a pty it holds as
    # a terminal hangs up (the COM port test's reader going away).
    wineserver -p >>"$vk_work/wineserver.log" 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
}
# An earlier run that failed before its uninstall step leaves the program
# installed, with its start at logon, which the session's start would run.
rm -rf "$WINEPREFIX/drive_c/Program Files/Varlisk3"
start_wine_session
wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v OrvelTSEmuTast /f >/dev/null 2>&1 || true
drive_c="$WINEPREFIX/drive_c"
data="$drive_c/ProgramData/Orvel"
rm -rf "$data"

# 1. The unit tests, cross-built, each run by wine (the emulator of the tree).
# One at a time, in the session started above: test processes that had
# passed every case were seen not to end (placetables_test, and
# shippedtables_test at -j2) while the first wine call of a session started
# the prefix's services with the test's output pipe.
if [ "${VK_WINE_UNIT_TESTS:-1}" = 1 ]; then
    (cd "$wbuild" && ctest --output-on-failure -j1) || fail "test unitari sotto Wine"
    ok "test unitari sotto Wine"
fi

# 2. The command-line tool gives the Linux tool's answers: the same bytes on
# standard output (console lines end CR LF on Windows) and the same status.
cli="$stage/varlisk3-cli.exe"
compare_cli() {
    local what=$1
    shift
    local lrc=0 wrc=0
    "$linux_cli" "$@" >"$vk_work/linux.out" 2>/dev/null || lrc=$?
    wine "$cli" "$@" >"$vk_work/wine.raw" 2>"$vk_work/wine.err" || wrc=$?
    tr -d '\r' <"$vk_work/wine.raw" >"$vk_work/wine.out"
    [ "$lrc" = "$wrc" ] || fail "$what: stato $wrc sotto Wine, $lrc su Linux"
    cmp -s "$vk_work/linux.out" "$vk_work/wine.out" ||
        fail "$what: uscita diversa da Linux: $(diff "$vk_work/linux.out" "$vk_work/wine.out" | head -10)"
}
# Born in Italy, born abroad, an omocode, a wrong check letter, a name given.
for args in "RSSMRA85T10A562S" "BNCLRA70A41Z404K" "RSSMRA85T10A56NB" "RSSMRA85T10A562X" "RSSMRA80A01H501U NICOLÒ"; do
    # shellcheck disable=SC2086
    compare_cli "decode $args" decode $args
done
ok "decode come su Linux"

"$linux_cli" decode RSSMRA85T10A562S "ROSSI MARIO" >"$vk_work/record.txt" || fail "record di prova"
printf '%s' '<COGNOME>;<NOME>;<CODIFSCALE>;<DATANASCITA>;<COMUNE>{TAB}<ETA>{ENTER}' >"$vk_work/template.txt"
for mode in text keyboard; do
    compare_cli "expand --output $mode" expand --template "$vk_work/template.txt" --record "$vk_work/record.txt" \
        --output "$mode"
done
compare_cli "expand --lowercase" expand --template "$vk_work/template.txt" --record "$vk_work/record.txt" --lowercase
ok "expand come su Linux"

# The same settings file, in the data folder of each system.
vk_write_config 0
mkdir -p "$data"
cp "$XDG_DATA_HOME/Orvel/tesserasanitaria.cf1" "$data/"
compare_cli "config" config
rm -rf "$data" "$XDG_DATA_HOME/Orvel/tesserasanitaria.cf1"
compare_cli "config senza file" config
ok "config legge C:\\ProgramData\\Orvel come Linux la sua cartella dei dati"

# The card server: serve under Wine answers as the Linux one does, with
# the same settings (HTTP on, no reader).
http_config() {
    # ... usebru, sendemutas, klowercase, sendtcp, tcpip, tcpport, savefile,
    # appendtofile, filefolder, filename, httpServer, httpport, ...
    printf '%s\r\n' "" 0 0 1 0 0 0 0 "" 0 0 0 "" "" 1 "$2" "" "" 0 0 0 "" 0 0 "" 0 0 0 0 1 0 "" 0 >"$1/tesserasanitaria.cf1"
}
port_linux=$((20000 + $$ % 5000)) port_wine=$((25000 + $$ % 5000))
http_config "$XDG_DATA_HOME/Orvel" "$port_linux"
mkdir -p "$data"
http_config "$data" "$port_wine"
"$linux_cli" serve --quiet >/dev/null 2>"$vk_work/serve-linux.log" &
vk_pids+=("$!")
wine "$cli" serve >/dev/null 2>"$vk_work/serve-wine.log" &
vk_pids+=("$!")
for path in /GETCARD /CLEAR; do
    for p in "$port_linux" "$port_wine"; do
        for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$p/" && break; sleep 0.1; done
        curl -s -D "$vk_work/h$p" -o "$vk_work/b$p" "http://127.0.0.1:$p$path" || fail "nessuna risposta HTTP su $p$path"
    done
    cmp -s "$vk_work/b$port_linux" "$vk_work/b$port_wine" || fail "HTTP $path: corpo diverso da Linux"
    [ "$(head -1 "$vk_work/h$port_linux")" = "$(head -1 "$vk_work/h$port_wine")" ] ||
        fail "HTTP $path: $(head -1 "$vk_work/h$port_wine") invece di $(head -1 "$vk_work/h$port_linux")"
done
# A second program on the same PC (another session's, or a second serve)
# leaves the readers, the COM ports and the HTTP port to the first, and
# says so. (Under Wine one prefix is one machine: its sessions share the
# "Global\" names, as a PC's do.)
rc=0
wine "$cli" serve >/dev/null 2>"$vk_work/serve-second.log" || rc=$?
[ "$rc" = 1 ] || fail "un secondo serve sullo stesso PC: stato $rc invece di 1"
grep -q "in esecuzione su questo computer" "$vk_work/serve-second.log" ||
    fail "un secondo serve sullo stesso PC: $(cat "$vk_work/serve-second.log")"
curl -s -o /dev/null "http://127.0.0.1:$port_wine/GETCARD" || fail "il primo serve non risponde piu'"
stop_last 2
rm -rf "$data"
ok "serve: il server HTTP sotto Wine risponde come quello di Linux"
ok "un secondo programma sullo stesso PC lo dice e lascia dispositivi e porta HTTP al primo"
source "$here/serve_com.sh"

# 3. Typing: the Edit control holds the focus and saves what it receives.
typed="$vk_work/typed.txt"
wine "$wbuild/tests/windows/vk_edit_target.exe" "$(wpath "$typed")" >/dev/null 2>&1 &
vk_pids+=("$!")
for _ in $(seq 100); do [ -f "$typed" ] && break; sleep 0.1; done
[ -f "$typed" ] || fail "il campo di prova non si e' aperto"
sleep 1
text='NICOLÒ Müller àèìòù ÀÈÌÒÙ €'
wine "$cli" type --delay 0 "$text" >"$vk_work/type.out" 2>"$vk_work/type.log" || fail "type ha restituito un errore"
for _ in $(seq 50); do [ "$(cat "$typed")" = "$text" ] && break; sleep 0.1; done
[ "$(cat "$typed")" = "$text" ] || fail "scritto \"$(cat "$typed")\" invece di \"$text\""
ok "SendInput scrive \"$text\" nel campo di Wine"
import -window root "$shots/campo-scritto.png"
stop_last 1

# 4. The tray program: a first start shows the window and puts an icon in
# the tray host.
wine_tray_icons() {
    xwininfo -root -tree 2>/dev/null | awk '
        /"panel": \("panel" "trayer"\)/ { inpanel = 1; depth = index($0, "0x"); next }
        inpanel {
            d = index($0, "0x")
            if (d > 0 && d <= depth) inpanel = 0
            else if (d > 0) n++
        }
        END { print n + 0 }'
}
# A program of an earlier step that ignored its SIGTERM would answer as the
# running instance: the tray program starts in a fresh Wine session.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
start_wine_session
# While serve holds this PC's readers and ports, the tray program says so in
# a message box and ends without taking them.
wine "$cli" serve >/dev/null 2>"$vk_work/serve-holder.log" &
vk_pids+=("$!")
for _ in $(seq 100); do grep -q Start "$vk_work/serve-holder.log" && break; sleep 0.1; done
taken="in esecuzione su questo computer"
for attempt in 1 2; do
    wine "$stage/Varlisk3.exe" >/dev/null 2>"$vk_work/tray-second.log" &
    second=$!
    for _ in $(seq 150); do
        grep -q "$taken" "$vk_work/tray-second.log" && break
        kill -0 "$second" 2>/dev/null || break
        sleep 0.2
    done
    grep -q "$taken" "$vk_work/tray-second.log" && break
    wait "$second" 2>/dev/null || true
    echo "Varlisk3.exe terminato senza messaggio al tentativo $attempt" >&2
done
grep -q "$taken" "$vk_work/tray-second.log" ||
    fail "nessun messaggio del programma con serve in esecuzione: $(cat "$vk_work/tray-second.log")"
# The same words in a box that waits for its OK.
box=""
for _ in $(seq 100); do
    box=$(xdotool search --onlyvisible --name '^Varlisk3$' 2>/dev/null | head -1 || true)
    [ -n "$box" ] && break
    sleep 0.1
done
[ -n "$box" ] || fail "con serve in esecuzione il programma non mostra il messaggio"
sleep 0.5
import -window root "$shots/gia-in-esecuzione.png"
xdotool windowactivate --sync "$box" 2>/dev/null || true
xdotool key Return 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second" 2>/dev/null && fail "il programma non termina dopo l'OK al messaggio"
rc=0
wait "$second" || rc=$?
[ "$rc" = 1 ] || fail "con serve in esecuzione il programma ha terminato con $rc invece di 1"
stop_last 1
ok "con serve in esecuzione il programma lo dice e non si avvia (schermata $shots/gia-in-esecuzione.png)"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
start_wine_session

# Under Wine the first start in a new session has been seen to end at once
# without a word (as a second instance would): it is started once more, and
# that is said.
for attempt in 1 2; do
    wine "$stage/Varlisk3.exe" >"$vk_work/tray.out" 2>"$vk_work/tray.log" &
    vk_pids+=("$!")
    win=""
    for _ in $(seq 150); do
        win=$(xdotool search --onlyvisible --name '^Varlisk3' 2>/dev/null | head -1 || true)
        [ -n "$win" ] && break
        kill -0 "${vk_pids[-1]}" 2>/dev/null || break
        sleep 0.2
    done
    [ -n "$win" ] && break
    echo "Varlisk3.exe terminato senza finestra al tentativo $attempt" >&2
    stop_last 1
done
[ -n "$win" ] || fail "la finestra del programma non e' comparsa"
for _ in $(seq 50); do [ "$(wine_tray_icons)" -ge 1 ] && break; sleep 0.1; done
[ "$(wine_tray_icons)" -ge 1 ] || fail "nessuna icona nell'area di notifica"
sleep 1
import -window root "$shots/programma.png"
# A blank screen has one colour; the window has its texts and controls.
colours=$(convert "$shots/programma.png" -format '%k' info:)
[ "$colours" -gt 20 ] || fail "schermata vuota ($colours colori)"
ok "programma avviato: finestra e icona (schermata $shots/programma.png, $colours colori)"
stop_last 1
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
start_wine_session

# 5. What Explorer shows of the programs and the installer: icon, version
# information (one version for all three) and, in the programs, the
# manifest (per-monitor DPI, Windows 10/11, common controls 6).
resources() { python3 "$here/pe_resources.py" "$1"; }
version_of_all=""
for exe in "$stage/Varlisk3.exe" "$stage/varlisk3-cli.exe" "$setup"; do
    name=$(basename "$exe")
    resources "$exe" >"$vk_work/res.txt"
    for t in 3 14 16; do
        grep -q "^types\( .*\)\? $t\( \|$\)" "$vk_work/res.txt" || fail "$name: risorsa $t mancante ($(head -1 "$vk_work/res.txt"))"
    done
    grep -qx 'version ProductName=Varlisk3' "$vk_work/res.txt" && grep -qx 'version CompanyName=Orvel' "$vk_work/res.txt" &&
        grep -q '^version FileDescription=.\+' "$vk_work/res.txt" || fail "$name: informazioni sulla versione: $(grep ^version "$vk_work/res.txt")"
    v=$(sed -n 's/^version FileVersion=//p' "$vk_work/res.txt")
    [[ "$v" =~ ^[0-9]+\.[0-9]+\.0\.[0-9]+$ ]] || fail "$name: versione \"$v\""
    [ -z "$version_of_all" ] || [ "$v" = "$version_of_all" ] || fail "$name: versione $v, i programmi hanno $version_of_all"
    version_of_all=$v
    [ "$exe" = "$setup" ] && continue
    for m in 'PerMonitorV2' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
        'requestedExecutionLevel level="asInvoker"'; do
        grep '^manifest ' "$vk_work/res.txt" | grep -qF "$m" || fail "$name: manifesto senza $m"
    done
done
ok "icona, versione $version_of_all e manifesto in Varlisk3.exe, varlisk3-cli.exe e nell'installazione"

# The installer speaks Italian (the uninstaller has the same language): its
# window title is that of NSIS's Italian texts.
wine_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }
wine "$setup" >/dev/null 2>&1 &
vk_pids+=("$!")
for _ in $(seq 100); do [ -n "$(wine_window '^Installazione di Varlisk3')" ] && break; sleep 0.2; done
[ -n "$(wine_window '^Installazione di Varlisk3')" ] || fail "finestra \"Installazione di Varlisk3\" non trovata"
import -window root "$shots/installazione.png"
stop_last 1
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
start_wine_session
ok "l'installazione parla italiano (schermata $shots/installazione.png)"

# The installer, silently, with start at logon for every user; the
# installed programs start; the guide is there.
wine "$setup" /S /AUTOSTART || fail "installazione non riuscita"
inst="$drive_c/Program Files/Varlisk3"
[ -f "$inst/Varlisk3.exe" ] && [ -f "$inst/varlisk3-cli.exe" ] && [ -f "$inst/platforms/qwindows.dll" ] ||
    fail "file mancanti in $inst"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Varlisk3/Varlisk3.lnk"
[ -f "$menu" ] || fail "collegamento nel menu Start mancante"
[ -f "$inst/guida.html" ] && [ -f "$inst/anteprima.png" ] || fail "la guida non e' installata"
[ -f "$(dirname "$menu")/Guida di Varlisk3.lnk" ] || fail "collegamento alla guida mancante"
cmp -s "$inst/web/varlisk3.js" "$here/../../web/varlisk3.js" || fail "il client per le pagine web non e' installato"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v OrvelTSEmuTast 2>/dev/null | tr -d '\r' |
    grep -q 'Program Files\\Varlisk3\\Varlisk3.exe' || fail "/AUTOSTART: nessun avvio all'accesso per tutti gli utenti"
[ -d "$drive_c/ProgramData/Orvel/Log" ] || fail "cartella C:\\ProgramData\\Orvel\\Log non creata"
ok "guida, avvio all'accesso per tutti (/AUTOSTART) e C:\\ProgramData\\Orvel installati"
wine "$inst/varlisk3-cli.exe" decode RSSMRA85T10A562S | tr -d '\r' | grep -qx 'COMUNE=San Giuliano Terme' ||
    fail "il programma installato non parte"
wine "$inst/Varlisk3.exe" --help >"$vk_work/help.out" 2>&1 || fail "Varlisk3.exe installato non parte"
grep -q -- '--show' "$vk_work/help.out" || fail "Varlisk3.exe installato: $(head -3 "$vk_work/help.out")"
ok "installato in Program Files, i programmi partono"

# Installing over the running tray program: the installer asks it to end
# (varlisk3 --quit, what its "Termina" does), replaces the files and
# starts it again.
installed_tray_pids() { pgrep -f '^[A-Z]:.Program Files.Varlisk3.Varlisk3\.exe' | sort || true; }
wine "$inst/Varlisk3.exe" >"$vk_work/tray-installed.log" 2>&1 &
vk_pids+=("$!")
running=$!
for _ in $(seq 150); do [ "$(wine_tray_icons)" -ge 1 ] && break; sleep 0.2; done
[ "$(wine_tray_icons)" -ge 1 ] || fail "il programma installato non mostra l'icona"
wine "$setup" /S || fail "installazione sopra il programma in esecuzione non riuscita"
kill -0 "$running" 2>/dev/null && fail "l'installazione non ha chiuso il programma in esecuzione"
for _ in $(seq 150); do [ -n "$(installed_tray_pids)" ] && break; sleep 0.2; done
[ -n "$(installed_tray_pids)" ] || fail "l'installazione non ha riavviato il programma che era in esecuzione"
# Up once its icon is back: before that it cannot yet be asked to end.
for _ in $(seq 150); do [ "$(wine_tray_icons)" -ge 1 ] && break; sleep 0.2; done
[ "$(wine_tray_icons)" -ge 1 ] || fail "il programma riavviato dall'installazione non mostra l'icona"
ok "installazione sopra il programma in esecuzione: chiuso con --quit e riavviato"

# F1 in the window opens the installed guide with the program Windows
# associates with .html files: here a command that notes the file it got.
opened="$vk_work/opened.txt"
wine reg add 'HKCR\.html' /ve /d vkguidefile /f >/dev/null 2>&1
wine reg add 'HKCR\vkguidefile\shell\open\command' /ve /d "C:\\windows\\system32\\cmd.exe /c echo %1> $(wpath "$opened")" \
    /f >/dev/null 2>&1
wine "$inst/Varlisk3.exe" --show >/dev/null 2>&1 || fail "--show al programma installato"
win=""
for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible --name '^Varlisk3 - ' 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    sleep 0.1
done
[ -n "$win" ] || fail "la finestra del programma installato non compare"
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key F1
for _ in $(seq 100); do grep -q 'guida.html' "$opened" 2>/dev/null && break; sleep 0.1; done
tr -d '\r' <"$opened" 2>/dev/null | grep -qix 'C:\\Program Files\\Varlisk3\\guida.html' ||
    fail "F1 non apre la guida installata: $(cat "$opened" 2>/dev/null)"
ok "F1 apre la guida installata ($(tr -d '\r' <"$opened"))"

# The uninstaller closes the running program too, and removes everything.
wine "$inst/Uninstall.exe" /S "_?=C:\\PROGRA~1\\Varlisk3" || fail "disinstallazione non riuscita"
# As Windows runs it: the uninstaller copies itself to the temporary folder
# and removes the installation from there, itself included. ("_?=DIR", to
# run it in place, must be unquoted, which Wine's command line does not
# keep for a path with a space.)
wine "$inst/Uninstall.exe" /S || fail "disinstallazione non riuscita"
for _ in $(seq 300); do [ -e "$inst" ] || break; sleep 0.1; done
[ ! -e "$inst" ] || fail "restano file dopo la disinstallazione: $(cd "$inst" && find . -mindepth 1 | head -5)"
for _ in $(seq 100); do [ -z "$(installed_tray_pids)" ] && break; sleep 0.1; done
[ -z "$(installed_tray_pids)" ] || fail "Varlisk3.exe ancora in esecuzione dopo la disinstallazione"
[ ! -e "$(dirname "$menu")" ] || fail "il menu Start conserva la cartella Varlisk3"
! wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varlisk3' >/dev/null 2>&1 ||
    fail "la voce di disinstallazione e' rimasta nel registro"
! wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v OrvelTSEmuTast >/dev/null 2>&1 ||
    fail "l'avvio all'accesso per tutti gli utenti e' rimasto nel registro"
[ -d "$drive_c/ProgramData/Orvel" ] || fail "la disinstallazione ha tolto le impostazioni in C:\\ProgramData\\Orvel"
ok "disinstallato senza lasciare nulla"
