#!/usr/bin/env bash
# Typing on Wayland as a desk user has it: a headless sway run by a normal
# user this test creates, foot running cat into a file as the focused window,
# and the keyboard emulation's virtual keyboard. The key-language cases are
# typed by varlisk3-cli with an Italian and a US layout, then the tray program
# runs as a native Wayland client and types a magnetic swipe (a socat pty).
# Usage: wayland_typing_e2e.sh VARLISK3_CLI VARLISK3
set -euo pipefail
cli=$1 tray=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "serve root per creare l'utente di prova"
    exit 77
fi
for p in sway foot swaymsg socat runuser useradd; do
    command -v "$p" >/dev/null || { echo "manca $p"; exit 77; }
done

user=vkwltype
work=$(mktemp -d /tmp/vk-wayland.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
    set +e
    # runuser does not pass signals on: stop the user's processes by their ids.
    for p in $(pgrep -u "$user" 2>/dev/null); do kill -TERM "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    sleep 0.5
    for p in $(pgrep -u "$user" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    wait 2>/dev/null
    userdel -r "$user" >/dev/null 2>&1
    [ -n "${VK_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FALLITO: $*" >&2
    for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -30 "$f"; }; done >&2
    exit 1
}

id "$user" >/dev/null 2>&1 && userdel -r "$user" >/dev/null 2>&1
useradd -m "$user"
uid=$(id -u "$user")
run_dir="$work/run"
mkdir -m 700 "$run_dir"
chown "$user" "$run_dir"
home=$(getent passwd "$user" | cut -d: -f6)

as_user() {
    # An empty WAYLAND_DISPLAY or SWAYSOCK would mislead sway itself.
    local extra=()
    [ -n "${wl_display:-}" ] && extra+=(WAYLAND_DISPLAY="$wl_display")
    [ -n "${sway_sock:-}" ] && extra+=(SWAYSOCK="$sway_sock")
    runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        XDG_RUNTIME_DIR="$run_dir" "${extra[@]}" "$@"
}

start_sway() {
    local layout=$1
    cat >"$work/sway-$layout.cfg" <<CFG
output HEADLESS-1 resolution 1280x800
input * xkb_layout $layout
CFG
    chmod 644 "$work/sway-$layout.cfg"
    rm -f "$run_dir"/wayland-* "$run_dir"/sway-ipc.*
    wl_display="" sway_sock=""
    as_user WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        sway -c "$work/sway-$layout.cfg" >"$work/sway-$layout.log" 2>&1 &
    sway_pid=$!
    pids+=("$sway_pid")
    for _ in $(seq 100); do
        sock=$(ls "$run_dir" 2>/dev/null | grep -E '^wayland-[0-9]+$' | head -1 || true)
        ipc=$(ls "$run_dir"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
        [ -n "$sock" ] && [ -n "$ipc" ] && break
        sleep 0.1
    done
    [ -n "$sock" ] && [ -n "$ipc" ] || fail "sway non parte ($layout)"
    wl_display=$sock sway_sock=$ipc
}

stop_sway() {
    for p in $(pgrep -u "$user" 2>/dev/null); do kill -TERM "$p" 2>/dev/null || true; done
    for _ in $(seq 50); do pgrep -u "$user" >/dev/null || break; sleep 0.1; done
    for p in $(pgrep -u "$user" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
}

# foot with cat writing every byte it receives to $1.
start_receiver() {
    local out=$1
    : >"$out"
    chown "$user" "$out"
    as_user foot -e sh -c "stty -icanon -echo; cat > '$out'" >"$work/foot.log" 2>&1 &
    pids+=("$!")
    for _ in $(seq 100); do
        as_user swaymsg -t get_tree 2>/dev/null | grep -q '"app_id": "foot"' && break
        sleep 0.1
    done
    as_user swaymsg -t get_tree | grep -q '"app_id": "foot"' || fail "foot non parte"
    # The shell inside foot needs a moment to turn echo off.
    sleep 0.5
}

# Waits until $1 holds exactly $2 (compares bytes).
expect_file() {
    local file=$1 want=$2 what=$3
    for _ in $(seq 100); do
        [ "$(cat "$file"; echo .)" = "$want." ] && return 0
        sleep 0.1
    done
    printf '%s' "$want" >"$work/want"
    fail "$what: $(cmp "$work/want" "$file" 2>&1); atteso: $(tail -c 120 "$work/want" | od -c); ricevuto: $(tail -c 120 "$file" | od -c)"
}

# Key text (UTF-8 argument of varlisk3-cli type) and what must arrive.
cases=(
    'Hello, World! 123 - foo@bar.it; x={(}a{+}b{)}*2? [ok] "q" '"'"'z'"'"' <tag> #$&_|\/:.`'
    'Hello, World! 123 - foo@bar.it; x=(a+b)*2? [ok] "q" '"'"'z'"'"' <tag> #$&_|\/:.`'
    'Perché è già là, così: più € § ° NICOLÒ SAVOIÀ MÜLLER Straße ä ö ü Ä Ö Ü'
    'Perché è già là, così: più € § ° NICOLÒ SAVOIÀ MÜLLER Straße ä ö ü Ä Ö Ü'
    '{ENTER 2}{TAB x}+(abc) +abc{{}x{}}~{a 3}'
    $'\n\n\tABC Abc{x}\nAAA'
    'ab{FOO}cd'
    'abcd'
)

for layout in it us; do
    start_sway "$layout"
    out="$work/typed-$layout.txt"
    start_receiver "$out"
    want=""
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        backend=wayland
        [ $i = 0 ] && backend=auto
        set +e
        as_user "$cli" type --backend "$backend" --delay 0 "${cases[i]}" >"$work/cli.log" 2>&1
        rc=$?
        set -e
        [ "$rc" = 0 ] || fail "varlisk3-cli type ($layout, caso $((i / 2 + 1))) codice $rc: $(cat "$work/cli.log")"
        want+="${cases[i + 1]}"
        expect_file "$out" "$want" "$layout, caso $((i / 2 + 1))"
        if [ "${cases[i]}" = 'ab{FOO}cd' ]; then
            grep -q 'Tasto sconosciuto nel modello: {FOO}' "$work/cli.log" || fail "nessun messaggio per {FOO}"
        fi
    done
    echo "ok: tastiera virtuale Wayland con disposizione $layout"
    stop_sway
done

# The tray program as a native Wayland client, typing a swipe from the
# magnetic reader into foot.
start_sway it
out="$work/typed-swipe.txt"
start_receiver "$out"
socat pty,raw,echo=0,link="$work/reader",user="$user",mode=600 pty,raw,echo=0,link="$work/swiper" \
    >"$work/socat.log" 2>&1 &
pids+=("$!")
for _ in $(seq 50); do [ -e "$work/reader" ] && [ -e "$work/swiper" ] && break; sleep 0.1; done
[ -e "$work/reader" ] || fail "socat non parte"
data="$home/.local/share/Orvel"
mkdir -p "$data"
# Magnetic reader on the pty, keyboard emulation on, names in lower case,
# every other output off.
values=("" 0 0 15 1 1 1 0 127.0.0.1 0 0 0 "" "" 0 0 "" "$work/reader" 0 0 0 "" 0 0 127.0.0.1 0 0 0 300 1 0 "" 0)
printf '%s\r\n' "${values[@]}" >"$data/tesserasanitaria.cf1"
chown -R "$user" "$home/.local"
as_user QT_QPA_PLATFORM=wayland XDG_DATA_HOME="$home/.local/share" "$tray" >"$work/tray.out" 2>"$work/tray.log" &
pids+=("$!")
for _ in $(seq 100); do grep -q ' Start$' "$work/tray.log" && break; sleep 0.1; done
grep -q ' Start$' "$work/tray.log" || fail "il programma non parte come client Wayland"
grep -q ' Scrittura: tastiera virtuale Wayland$' "$work/tray.log" || fail "il programma non scrive con la tastiera virtuale"
for _ in $(seq 100); do
    [ -n "$(find /proc/[0-9]*/fd -lname "$(readlink -f "$work/reader")" 2>/dev/null | head -1)" ] && break
    sleep 0.1
done
# Without a tray host the program shows its window at start; once it is up,
# the focus goes back to foot, which must receive the text.
tray_pid=$(pgrep -u "$user" -x varlisk3 | head -1)
[ -n "$tray_pid" ] || fail "il programma non e' in esecuzione"
for _ in $(seq 100); do as_user swaymsg -t get_tree | grep -q "\"pid\": $tray_pid," && break; sleep 0.1; done
sleep 0.5
as_user swaymsg '[app_id=foot] focus' >/dev/null
for _ in $(seq 50); do
    as_user swaymsg -t get_tree | tr -d ' \n' | grep -q '"focused":true,[^{}]*"app_id":"foot"\|"app_id":"foot"[^{}]*"focused":true' && break
    sleep 0.1
done
sleep 0.3
printf '\002%%RSSMRA80A01H501UROSSI  MARIO?;80380001015678901238?\003' >"$work/swiper"
for _ in $(seq 100); do grep -q 'RSSMRA80A01H501U' "$out" && break; sleep 0.1; done
grep -q 'RSSMRA80A01H501U' "$out" || fail "la strisciata non e' stata scritta in foot: $(od -c "$out" | head)"
grep -q 'Rossi' "$out" || fail "manca il cognome: $(cat "$out")"
kill -0 "$tray_pid" 2>/dev/null || fail "il programma non e' piu' in esecuzione"
kill -TERM "$tray_pid"
for _ in $(seq 100); do kill -0 "$tray_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$tray_pid" 2>/dev/null || fail "il programma non termina"
echo "ok: il programma come client Wayland scrive la strisciata"
