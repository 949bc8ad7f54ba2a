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

vk_user=vkwltype
source "$(dirname "$0")/DeskUser.sh"
work=$vk_work

# foot with cat writing every byte it receives to $1.
start_receiver() {
    local out=$1
    : >"$out"
    chown "$vk_user" "$out"
    as_user foot -e sh -c "stty -icanon -echo; cat > '$out'" >"$work/foot.log" 2>&1 &
    vk_pids+=("$!")
    wait_app foot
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
# Every printable character of Windows-1252 in one text: more than the
# virtual keyboard's typing keys hold at once.
all_plain=$(python3 -c 'print("".join(c for c in map(chr, range(0x21, 0x7F)) if c not in "+^%~(){}") + "".join(bytes([b]).decode("cp1252") for b in range(0x80, 0x100) if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)), end="")')
cases+=("$all_plain{+}{^}{%}{~}{(}{)}{{}{}}" "$all_plain+^%~(){}")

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
start_tray "$tray"
# Once the program's window is up, the focus goes back to foot, which must
# receive the text.
focus_app foot
sleep 0.3
swipe RSSMRA80A01H501U ROSSI MARIO
for _ in $(seq 100); do grep -q 'RSSMRA80A01H501U' "$out" && break; sleep 0.1; done
grep -q 'RSSMRA80A01H501U' "$out" || fail "la strisciata non e' stata scritta in foot: $(od -c "$out" | head)"
grep -q 'Rossi' "$out" || fail "manca il cognome: $(cat "$out")"
stop_tray
echo "ok: il programma come client Wayland scrive la strisciata"
