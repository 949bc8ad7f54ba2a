# Sourced by wine_e2e.sh: varlisk3-cli.exe serve with the magnetic reader on
# COM5, a link in the prefix's dosdevices to a socat pty, and varlisk3-cli
# serve on Linux on a pty of its own, with the same settings. One swipe goes
# into both lines; the file, TCP, UDP and HTTP outputs of both must carry
# the same bytes. Then the Windows reader's pty goes away: the port's loss is
# reported.
# Uses wine_e2e.sh's linux_cli, cli, data, wpath, fail, ok, stop_last.

# The swipe of tests/manager/bru_serve_e2e_test.cpp (kValidSwipe).
swipe=$'\x02%RSSMRA80A01H501UROSSI  MARIO?;80380001015678901238?\x03'
sc="$vk_work/serve-com"
mkdir -p "$sc/linux/out" "$sc/wine/out"

# True when a process other than the given one holds the pty behind link open.
port_opened() {
    fuser "$(readlink -f "$1")" 2>/dev/null | tr ' ' '\n' | grep -qvxE "($2)?"
}

# settings folder, port, output folder, TCP, UDP and HTTP ports: the magnetic
# reader on, every output on, the records' file named after the fiscal code.
serve_config() {
    # ... usebru, sendemutas, klowercase, sendtcp, tcpip, tcpport, savefile,
    # appendtofile, filefolder, filename, httpServer, httpport,
    # selectedreader, selectedcom, ..., sendudp, udpip, udpport, ...
    printf '%s\r\n' "" 0 0 1 1 0 0 1 127.0.0.1 "$4" 1 0 "$3" "{CODFISCALE}.txt" 1 "$6" "" "$2" 0 0 0 "" 0 \
        1 127.0.0.1 "$5" 0 0 0 1 0 "" 0 >"$1/tesserasanitaria.cf1"
    # The templates of bru_serve_e2e_test.cpp, Windows-1252 bytes included.
    printf 'TCP|{CODFISCALE}|{COGNOME} {NOME}|{NUMTESSERA}|Citt\xe0{13}{10}\r\n' >"$1/tcp.dfx"
    printf 'UDP|{CODFISCALE}|{GG/MM/AAAA}|perch\xe9\r\n' >"$1/udp.dfx"
    printf 'FILE;{CODFISCALE};{COGNOME};\r\n{NOME};\xb0{13}{10}\r\n' >"$1/file.dfx"
    printf '{CODFISCALE}|{COGNOME}|{NOME}|{DATANASCITA}|{COMUNE}\r\n' >"$1/http.dfx"
}

# Below the system's range for outgoing connections, where a port still held
# by an earlier test's connection would refuse the listener's bind.
base=$((6000 + $$ % 1700 * 4))
declare -A port_of=([linux]="$base" [wine]="$((base + 4))")
for side in linux wine; do
    p=${port_of[$side]}
    socat -u "TCP-LISTEN:$p,bind=127.0.0.1,reuseaddr" "OPEN:$sc/$side/tcp,creat,trunc" 2>/dev/null &
    vk_pids+=("$!")
    socat -u "UDP-RECV:$((p + 1)),bind=127.0.0.1" "OPEN:$sc/$side/udp,creat,append" 2>/dev/null &
    vk_pids+=("$!")
    socat pty,raw,echo=0,link="$sc/$side/reader" pty,raw,echo=0,link="$sc/$side/device" 2>/dev/null &
    vk_pids+=("$!")
    declare "socat_$side=$!"
done
# A probe would take the one connection each listener accepts: ask the system.
tcp_listening() { [ -n "$(ss -Hltn "sport = :$1")" ]; }
for side in linux wine; do
    for _ in $(seq 100); do tcp_listening "${port_of[$side]}" && break; sleep 0.1; done
    tcp_listening "${port_of[$side]}" || fail "socat non ascolta sulla porta TCP ${port_of[$side]}"
done
for _ in $(seq 100); do [ -e "$sc/wine/device" ] && [ -e "$sc/linux/device" ] && break; sleep 0.1; done
[ -e "$sc/wine/device" ] && [ -e "$sc/linux/device" ] || fail "socat non ha creato le pty"

# The link makes \\.\COM5; Wine's mount manager puts it in the serial
# device map (what the program lists) only for the ports named in its Ports
# key, when the prefix's session starts.
ln -sfn "$sc/wine/reader" "$WINEPREFIX/dosdevices/com5"
wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$sc/wine/reader" /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
start_wine_session
wine "$cli" ports >"$vk_work/ports.out" 2>&1 || fail "ports sotto Wine: $(cat "$vk_work/ports.out")"
grep -q "^Preferita: COM5" "$vk_work/ports.out" || fail "COM5 non e' tra le porte elencate: $(cat "$vk_work/ports.out")"
serve_config "$XDG_DATA_HOME/Orvel" "$sc/linux/reader" "$sc/linux/out" "$base" "$((base + 1))" "$((base + 2))"
mkdir -p "$data"
serve_config "$data" COM5 "$(wpath "$sc/wine/out")" "$((base + 4))" "$((base + 5))" "$((base + 6))"
"$linux_cli" serve >/dev/null 2>"$vk_work/serve-com-linux.log" &
vk_pids+=("$!")
wine "$cli" serve >/dev/null 2>"$vk_work/serve-com-wine.log" &
vk_pids+=("$!")
for side in linux wine; do
    owner="socat_$side"
    for _ in $(seq 150); do port_opened "$sc/$side/reader" "${!owner}" && break; sleep 0.1; done
    port_opened "$sc/$side/reader" "${!owner}" || fail "serve ($side) non ha aperto la porta del lettore"
done
ok "serve sotto Wine apre COM5 (pty di socat)"

for side in linux wine; do printf '%s' "$swipe" >"$sc/$side/device"; done
for side in linux wine; do
    for _ in $(seq 150); do
        [ -s "$sc/$side/tcp" ] && [ -s "$sc/$side/udp" ] && [ -s "$sc/$side/out/RSSMRA80A01H501U.txt" ] && break
        sleep 0.1
    done
done
grep -q RSSMRA80A01H501U "$sc/linux/tcp" || fail "serve su Linux non ha consegnato la lettura via TCP"
for what in tcp udp out/RSSMRA80A01H501U.txt; do
    cmp -s "$sc/linux/$what" "$sc/wine/$what" ||
        fail "serve con COM5: $what diverso da Linux: $(od -c "$sc/wine/$what" | head -5)"
done
[ "$(ls "$sc/wine/out")" = RSSMRA80A01H501U.txt ] || fail "file temporanei rimasti: $(ls "$sc/wine/out")"
for side in linux wine; do
    p=$((${port_of[$side]} + 2))
    curl -s -o "$sc/$side/http" "http://127.0.0.1:$p/GETCARD" || fail "nessuna risposta HTTP da serve ($side)"
done
grep -q RSSMRA80A01H501U "$sc/linux/http" || fail "GETCARD su Linux senza la lettura"
cmp -s "$sc/linux/http" "$sc/wine/http" || fail "GETCARD diverso da Linux: $(cat "$sc/wine/http")"
ok "serve con COM5: la lettura arriva a file, TCP, UDP e HTTP come su Linux"

# The reader's adapter unplugged: the port's loss reaches the log.
kill "$socat_wine"
for _ in $(seq 100); do grep -q "ComWin32: " "$vk_work/serve-com-wine.log" && break; sleep 0.1; done
grep -q "ComWin32: " "$vk_work/serve-com-wine.log" || fail "la perdita di COM5 non e' stata segnalata"
ok "serve sotto Wine segnala la porta COM5 scomparsa"
stop_last 8
wine reg delete 'HKLM\Software\Wine\Ports' /v COM5 /f >/dev/null 2>&1 || true
rm -rf "$data" "$WINEPREFIX/dosdevices/com5" "$XDG_DATA_HOME/Orvel"/*
