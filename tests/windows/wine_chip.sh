#!/usr/bin/env bash
# The Windows build's chip path under Wine 10, in the Debian 13 root that
# scripts/wine10-root keeps: pcscd of that root with the vpcd reader, the
# project's virtual card on vpcd's port, and under that Wine:
# varlisk3-cli.exe readers and read give the Linux tool's record for every
# card image of the chip tests; serve delivers a chip read to the file, TCP,
# UDP and HTTP outputs with the Linux serve's bytes; a card pulled out in
# the middle of a read delivers nothing; the readers gone and back, and the
# Smart Card service stopped and started again, are followed without a
# restart, in Windows words.
# A machine where the root cannot be made skips this with one line.
# Usage: wine_chip.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
lbuild=$(cd "$1" && pwd) wbuild=$(cd "$2" && pwd)

if [ -z "${VK_WINE_CHIP_NS:-}" ]; then
    rc=0
    rootfs=$("$top/scripts/wine10-root" </dev/null | tail -1) || rc=$?
    if [ $rc -eq 3 ]; then
        echo "SALTATO: lettura del chip sotto Wine 10: radice Debian 13 non disponibile ($rootfs)"
        exit 0
    fi
    [ $rc -eq 0 ] || exit $rc
    # A mount namespace of its own: the root's mounts vanish with the test,
    # however it ends, and nobody else on the machine sees them.
    VK_WINE_CHIP_NS=1 VK_WINE10_ROOTFS="$rootfs" exec unshare --mount --propagation private bash "$0" "$@"
fi
rootfs=$VK_WINE10_ROOTFS
linux_cli="$lbuild/src/varlisk3-cli"
virtualcard="$lbuild/tools/virtualcard/virtualcard"
cards="$top/tests/smartcard/cards"
stage="$wbuild/Varlisk3"
cli="$stage/varlisk3-cli.exe"
[ -x "$virtualcard" ] && [ -x "$linux_cli" ] || {
    echo "FALLITO: mancano $virtualcard o $linux_cli" >&2
    exit 1
}

work=$(mktemp -d /tmp/vk-wine-chip.XXXXXX)
pids=()
mounted=()
linux_env=0
cleanup() {
    local status=$?
    set +e
    inroot wineserver -k 2>/dev/null
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    [ $linux_env -eq 0 ] || VK_PCSCD_STATE="$work/pcscd-linux" "$top/scripts/pcscd-env" stop >/dev/null 2>&1
    # In reverse order: a mount inside another goes first.
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null; done
    if [ $status -ne 0 ]; then
        for f in "$work"/*.log; do
            [ -f "$f" ] && { echo "--- $f"; tail -15 "$f"; }
        done >&2
    fi
    # VK_WINE_CHIP_LOGS=DIR keeps the logs of a run that passed, to read them.
    [ -z "${VK_WINE_CHIP_LOGS:-}" ] || cp -r "$work/." "$VK_WINE_CHIP_LOGS/"
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FALLITO: $*" >&2
    exit 1
}
ok() { echo "ok: $*"; }
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local n=$1
    shift
    for _ in $(seq "$n"); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}

bind_in() { # host folder, the same path inside the root
    mkdir -p "$rootfs$1"
    mount --bind "$1" "$rootfs$1"
    mounted+=("$rootfs$1")
}
mount -t proc proc "$rootfs/proc" && mounted+=("$rootfs/proc")
mount --rbind /dev "$rootfs/dev" && mount --make-rslave "$rootfs/dev" && mounted+=("$rootfs/dev")
bind_in "$wbuild"
bind_in "$work"

export WINEDEBUG=-all
inroot() {
    chroot "$rootfs" env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8 \
        WINEPREFIX=/root/wine-prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}
# For a process started in the background: the shell running the function
# becomes the program, so $! is the program itself and can be stopped.
inroot_bg() {
    exec chroot "$rootfs" env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8 \
        WINEPREFIX=/root/wine-prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}
wpath() { printf 'Z:%s' "${1//\//\\}"; }
data="$rootfs/root/wine-prefix/drive_c/ProgramData/Orvel"
rm -rf "$data"

# vpcd's two readers, "Virtual PCD 00 00" and "00 01", on ports of their own
# (the Linux tests' pcscd uses 35963 and 35964), kept out of the ephemeral
# range so that no outgoing connection takes them first.
vpcd_port=35973
reserved=/proc/sys/net/ipv4/ip_local_reserved_ports
if [ -w "$reserved" ] && ! grep -q "$vpcd_port-$((vpcd_port + 1))" "$reserved"; then
    current=$(cat "$reserved")
    echo "${current:+$current,}$vpcd_port-$((vpcd_port + 1))" >"$reserved" 2>/dev/null || true
fi
mkdir -p "$rootfs/etc/vk-readers" "$rootfs/etc/vk-no-readers"
printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x%X\nLIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\nCHANNELID 0x%X\n' \
    "$vpcd_port" "$vpcd_port" >"$rootfs/etc/vk-readers/vpcd"
reader0="Virtual PCD 00 00"

pcscd_pid=""
# Starts the root's pcscd: with the readers, or (no-readers) with none, as a
# desk whose reader is unplugged while the service still runs.
start_pcscd() {
    local conf=/etc/vk-readers
    [ "${1:-}" = no-readers ] && conf=/etc/vk-no-readers
    # vpcd cannot listen again while its port's last connection lingers
    # (it closed first): started again until the readers come up.
    for attempt in $(seq 60); do
        rm -f "$rootfs/run/pcscd/pcscd.comm"
        : >"$work/pcscd.attempt.log"
        inroot_bg pcscd --foreground --disable-polkit -c "$conf" </dev/null >>"$work/pcscd.attempt.log" 2>&1 &
        pcscd_pid=$!
        pids+=("$pcscd_pid")
        wait_for 100 test -S "$rootfs/run/pcscd/pcscd.comm" || fail "pcscd della radice non parte"
        sleep 0.3
        cat "$work/pcscd.attempt.log" >>"$work/pcscd.log"
        grep -q 'init failed' "$work/pcscd.attempt.log" || return 0
        stop_pcscd
        sleep 1
    done
    fail "pcscd della radice senza lettori virtuali: porta $vpcd_port occupata"
}
stop_pcscd() {
    kill -TERM "$pcscd_pid" 2>/dev/null || true
    wait "$pcscd_pid" 2>/dev/null || true
}
card_pid=""
insert_card() { # card image, virtualcard options...
    local card=$1
    shift
    "$virtualcard" --card "$card" --port "$vpcd_port" "$@" </dev/null >>"$work/card.log" 2>&1 &
    card_pid=$!
    pids+=("$card_pid")
}
# Then as long as a hand takes to put the next one in: vpcd needs a moment
# after a card vanished, above all in the middle of a command.
remove_card() {
    kill -TERM "$card_pid" 2>/dev/null || true
    wait "$card_pid" 2>/dev/null || true
    sleep 1
}

start=$SECONDS
start_pcscd
inroot wineserver -p >>"$work/wineserver.log" 2>&1
inroot wine wineboot </dev/null >/dev/null 2>&1 || true
wine_cli() { inroot wine "$cli" "$@"; }

# 1. The readers as Windows lists them.
readers_listed() { wine_cli readers 2>/dev/null | tr -d '\r' | grep -qx "$reader0"; }
wait_for 50 readers_listed ||
    fail "readers sotto Wine 10: $(wine_cli readers 2>&1 | tr -d '\r')"
wine_cli readers 2>/dev/null | tr -d '\r' >"$work/readers.out"
[ "$(cat "$work/readers.out")" = "$reader0
Virtual PCD 00 01" ] || fail "lettori elencati: $(cat "$work/readers.out")"
ok "readers sotto Wine 10 elenca i due lettori virtuali di pcscd"

# 2. Every card image read by the Linux tool (through the Linux tests' own
# pcscd) and by the Windows tool give the same record, byte for byte.
export VK_PCSCD_STATE="$work/pcscd-linux" VK_BINARY_DIR="$lbuild"
"$top/scripts/pcscd-env" start --owner $$ >"$work/pcscd-env.log" 2>&1 || fail "pcscd per Linux: $(tail -3 "$work/pcscd-env.log")"
linux_env=1
n_cards=0
for image in "$cards"/*.card; do
    name=$(basename "$image" .card)
    "$top/scripts/pcscd-env" insert 0 "$image" >>"$work/pcscd-env.log" 2>&1 || fail "$name: carta non inserita su Linux"
    lrc=0
    "$linux_cli" read --reader "$reader0" --wait 10 >"$work/$name.linux" 2>"$work/$name.linux.err" || lrc=$?
    "$top/scripts/pcscd-env" remove 0 >>"$work/pcscd-env.log" 2>&1
    insert_card "$image"
    wrc=0
    wine_cli read --reader "$reader0" --wait 10 >"$work/$name.raw" 2>"$work/$name.wine.err" || wrc=$?
    remove_card
    tr -d '\r' <"$work/$name.raw" >"$work/$name.wine"
    [ "$lrc" = "$wrc" ] || fail "read $name: stato $wrc sotto Wine, $lrc su Linux ($(head -2 "$work/$name.wine.err"))"
    cmp -s "$work/$name.linux" "$work/$name.wine" ||
        fail "read $name: record diverso da Linux: $(diff "$work/$name.linux" "$work/$name.wine" | head -8)"
    n_cards=$((n_cards + 1))
done
"$top/scripts/pcscd-env" stop >/dev/null 2>&1
linux_env=0
grep -q '^CODIFSCALE=RSSMRA80A01H501U' "$work/rome.linux" || fail "il record di Linux per rome non ha il codice fiscale"
ok "read sotto Wine 10 da' il record di Linux per $n_cards carte"

# 3. serve: one chip read reaches the file, TCP, UDP and HTTP outputs with
# the bytes the Linux serve gives for the same card and settings (the Linux
# serve's reads come from the records above, through its own pcscd).
# Below the system's range for outgoing connections, where a port still held
# by an earlier test's connection would refuse the listener's bind.
base=$((13000 + $$ % 1700 * 4))
mkdir -p "$work/out" "$work/xdg"
socat -u "TCP-LISTEN:$base,bind=127.0.0.1,reuseaddr,fork" "OPEN:$work/tcp,creat,append" 2>/dev/null &
pids+=("$!")
socat -u "UDP-RECV:$((base + 1)),bind=127.0.0.1" "OPEN:$work/udp,creat,append" 2>/dev/null &
pids+=("$!")
tcp_listening() { [ -n "$(ss -Hltn "sport = :$base")" ]; }
wait_for 100 tcp_listening || fail "socat non ascolta sulla porta TCP $base"
mkdir -p "$data"
wine_cli config usesmartcard=1 "selectedreader=$reader0" usebru=0 sendemutas=0 klowercase=0 \
    sendtcp=1 tcpip=127.0.0.1 "tcpport=$base" sendudp=1 udpip=127.0.0.1 "udpport=$((base + 1))" \
    savefile=1 appendtofile=1 "filefolder=$(wpath "$work/out")" filename=letture.txt \
    httpServer=1 "httpport=$((base + 2))" >"$work/config.log" 2>&1 || fail "config sotto Wine: $(cat "$work/config.log")"
# The templates carry Windows-1252 bytes, which each output sends as they are.
printf 'TCP|{CODFISCALE}|{COGNOME} {NOME}|{NUMTESSERA}|Citt\xe0{13}{10}\r\n' >"$data/tcp.dfx"
printf 'UDP|{CODFISCALE}|{GG/MM/AAAA}|{INDIRIZZO}|perch\xe9\r\n' >"$data/udp.dfx"
printf 'FILE;{CODFISCALE};{COGNOME};{NOME};{SERIAL};\xb0{13}{10}\r\n' >"$data/file.dfx"
printf '{CODFISCALE}|{COGNOME}|{NOME}|{DATANASCITA}|{COMUNE}|{CODICE_SANITARIO}\r\n' >"$data/http.dfx"
inroot_bg wine "$cli" serve </dev/null >/dev/null 2>"$work/serve.log" &
serve_pid=$!
pids+=("$serve_pid")
http() { curl -s --max-time 5 "http://127.0.0.1:$((base + 2))$1"; }
wait_for 200 http /GETCARD >/dev/null || fail "serve sotto Wine non risponde su HTTP"
empty_card=$(http /GETCARD)
insert_card "$cards/rome.card"
delivered() { [ "$(grep -c . "$work/out/letture.txt" 2>/dev/null || echo 0)" -ge "$1" ]; }
wait_for 200 delivered 1 || fail "serve sotto Wine: nessuna lettura consegnata al file"
wait_for 50 test -s "$work/udp" && wait_for 50 test -s "$work/tcp"
remove_card
# What the Linux tool's templates give for the Linux record of that card.
for what in tcp udp file http; do
    "$linux_cli" expand --template "$data/$what.dfx" --record "$work/rome.linux" --output text >"$work/expected.$what" ||
        fail "expand $what su Linux"
done
cmp -s "$work/expected.tcp" "$work/tcp" || fail "TCP: $(od -c "$work/tcp" | head -4)"
cmp -s "$work/expected.udp" "$work/udp" || fail "UDP: $(od -c "$work/udp" | head -4)"
cmp -s "$work/expected.file" "$work/out/letture.txt" || fail "file: $(od -c "$work/out/letture.txt" | head -4)"
http /GETCARD >"$work/getcard"
grep -q 'RSSMRA80A01H501U|ROSSI|MARIO' "$work/getcard" || fail "/GETCARD senza la lettura: $(head -c 300 "$work/getcard")"
# The page is UTF-8, the template's expansion Windows-1252.
cmp -s <(iconv -f WINDOWS-1252 -t UTF-8 "$work/expected.http") "$work/getcard" ||
    fail "/GETCARD: $(head -c 300 "$work/getcard") invece di $(head -c 300 "$work/expected.http")"
ok "serve sotto Wine 10: la lettura del chip arriva a file, TCP, UDP e /GETCARD con i byte di Linux"

# 4. A card that leaves after a few commands, in the middle of the read:
# nothing is delivered, the clerk is told, and it is read when put back.
http /CLEAR >/dev/null
pulled='carta rimossa durante la lettura, nessun dato inviato'
lines_with() { [ "$(grep -c "$1" "$work/serve.log" || true)" -gt "$2" ]; }
for after in 2 5; do
    before=$(grep -c "$pulled" "$work/serve.log" || true)
    insert_card "$cards/abroad.card" --set "leave-after=$after"
    wait_for 200 lines_with "$pulled" "$before" ||
        fail "carta tolta dopo $after comandi: nessun avviso"
    remove_card
    delivered 2 && fail "carta tolta dopo $after comandi: consegnata lo stesso"
    [ "$(http /GETCARD)" = "$empty_card" ] || fail "carta tolta dopo $after comandi: /GETCARD non e' vuoto"
done
grep -q ' ERROR: ' "$work/serve.log" && fail "errori registrati per una carta tolta: $(grep ' ERROR: ' "$work/serve.log" | head -2)"
insert_card "$cards/abroad.card"
wait_for 200 delivered 2 || fail "carta rimessa: non letta"
remove_card
ok "carta tolta a meta' lettura: nulla consegnato, poi letta quando rimessa"

# 5. The readers gone while the service runs, then back; the service
# stopped, then started again: serve follows both without a restart, and
# says so in Windows words.
reader_ok_lines() { grep -c 'SMARTCARD#1: OK' "$work/serve.log" || true; }
n_absent=$(grep -c '8010002E' "$work/serve.log" || true)
stop_pcscd
start_pcscd no-readers
wait_for 200 lines_with '8010002E' "$n_absent" || fail "lettori scollegati: non segnalati"
n_ok=$(reader_ok_lines)
stop_pcscd
start_pcscd
wait_for 200 lines_with 'SMARTCARD#1: OK' "$n_ok" || fail "lettori ricollegati: serve non li ritrova"
insert_card "$cards/field.card"
wait_for 200 delivered 3 || fail "lettori ricollegati: la carta non e' letta"
remove_card
ok "lettori scollegati e ricollegati: serve li segue"

n_down=$(grep -c '8010001D' "$work/serve.log" || true)
stop_pcscd
wait_for 200 lines_with '8010001D' "$n_down" || fail "Servizio Smart Card fermo: non segnalato"
wait_for 100 grep -q 'Servizio Smart Card' "$work/serve.log" ||
    fail "Servizio Smart Card fermo: il registro non lo nomina: $(grep 8010001D "$work/serve.log" | tail -1)"
n_ok=$(reader_ok_lines)
start_pcscd
wait_for 200 lines_with 'SMARTCARD#1: OK' "$n_ok" || fail "Servizio Smart Card riavviato: serve non lo ritrova"
insert_card "$cards/rome.card"
wait_for 200 delivered 4 || fail "Servizio Smart Card riavviato: la carta non e' letta"
remove_card
grep -q -i -E 'pcscd|systemctl|polkit|sudo' "$work/serve.log" &&
    fail "il registro sotto Windows nomina cose di Linux: $(grep -i -E 'pcscd|systemctl|polkit|sudo' "$work/serve.log" | head -2)"
ok "Servizio Smart Card fermato e riavviato: serve lo segue e lo dice con parole di Windows"

# 6. The log a technician reads later: the lines of standard error, kept
# in C:\ProgramData\Orvel\Log, with no name or fiscal code of the cards read.
logfile="$data/Log/varlisk3-cli.log"
[ -s "$logfile" ] || fail "nessun registro in C:\\ProgramData\\Orvel\\Log: $(ls "$data" "$data/Log" 2>&1)"
# Standard error may also carry Wine's own words: the log lines are the dated ones.
log_lines() { tr -d '\r' <"$1" | grep -E '^[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9:]{8} ' || true; }
cmp -s <(log_lines "$logfile") <(log_lines "$work/serve.log") ||
    fail "il registro su file non ha le righe di serve: $(diff <(log_lines "$logfile") <(log_lines "$work/serve.log") | head -5 | tr '\n' ' ')"
[ "$(grep -c 'Tessera letta (SMARTCARD#1)' "$logfile")" -ge 4 ] || fail "il registro su file non ha le letture"
for personal in RSSMRA80A01H501U MLLNNA85T45Z112W ROSSI MARIO ANNA "VIA DEL CORSO" 01/01/1980; do
    grep -q -i -- "$personal" "$logfile" && fail "il registro su file contiene dati personali: $personal"
done
ok "registro in C:\\ProgramData\\Orvel\\Log\\varlisk3-cli.log: le righe di serve, senza dati personali"
echo "Lettura del chip sotto Wine 10: $((SECONDS - start)) s"
