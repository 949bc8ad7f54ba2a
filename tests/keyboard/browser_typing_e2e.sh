#!/usr/bin/env bash
# Typing into Chromium, the client most desk software runs in, as a normal
# user this test creates: a page with a textarea and an <input>, read back
# through the DevTools protocol, with a check that the page never reloaded
# (a keycode a browser takes for a command key reloads it or goes back).
#  wayland: headless sway, Chromium with --ozone-platform=wayland, the
#           virtual keyboard of varlisk3-cli on the it, us, de and us,it
#           (second group) layouts; then the tray program types a swipe, the
#           layout changes twice, and two more swipes arrive exactly.
#  x11:     Xvfb, Chromium on X11, XTest on the same layouts; then three
#           1,000-character texts with one character in ten outside the
#           layout and twenty short texts that each start with one, while
#           busy loops keep both cores full: nothing lost and the keyboard
#           map the same afterwards.
#  both:    the same kind of text into a GTK text field (zenity's entry) and,
#           on Wayland, a Qt text field (the test's typing target).
# Usage: browser_typing_e2e.sh wayland|x11 VARLISK3_CLI VARLISK3 QT_TYPING_TARGET
set -euo pipefail
desk=$1 cli=$2 tray=$3 qt_target=$4
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$(id -u)" -ne 0 ]; then
    echo "serve root per creare l'utente di prova"
    exit 77
fi
needs=(chromium python3 runuser useradd zenity)
[ "$desk" = wayland ] && needs+=(sway swaymsg socat) || needs+=(Xvfb setxkbmap xkbcomp)
for p in "${needs[@]}"; do
    command -v "$p" >/dev/null || { echo "manca $p"; exit 77; }
done

vk_user=vkweb$desk
# On X11 the X server is the root session's, the user's programs its clients.
[ "$desk" = x11 ] && source "$here/../ui/XvfbSession.sh"
source "$here/DeskUser.sh"
work=$vk_work

# Types key text $2 into field $1 (ta|in) with the backend $backend and
# checks what each field holds ($3 textarea, $4 input).
check_typed() {
    local field=$1 keys=$2 want_ta=$3 want_in=$4 what=$5 rc=0
    python3 "$vk_page_driver" "$vk_profile" focus "$field" || fail "$what: campo non raggiungibile"
    as_user "${session_env[@]}" "$cli" type --backend "$backend" --delay 0 "$keys" >"$work/cli.log" 2>&1 || rc=$?
    [ "$rc" = 0 ] || fail "$what: varlisk3-cli type codice $rc: $(cat "$work/cli.log")"
    python3 "$vk_page_driver" "$vk_profile" expect "$want_ta" "$want_in" || fail "$what"
}

# Every accented capital of Italian names and of the neighbouring languages,
# characters a browser once took for command keys (è, ç, ©) or never got
# (l, L, ]) and the shifted symbols, then Tab into the <input>; a second
# text with Enter.
caps='ÀÁÂÃÄÅÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜÝ'
names="Mosè Noè NICOLÒ SAVOIÀ PERCHÉ D'ANNUNZIO Müller Straße Françoise Muñoz ©"
symbols='!"#$&/=?*_:;>|@[]\`'"'"'<,.-'
cases_for_layout() {
    local layout=$1
    check_typed ta "$caps $names lL] $symbols{+}{^}{%}{~}{(}{)}{{}{}}{TAB}Ab $symbols" \
        "$caps $names lL] $symbols+^%~(){}" "Ab $symbols" "$layout, testo con Tab"
    check_typed ta "riga uno~riga due{ENTER}+(ab)ß ç ñ €{ENTER}" $'riga uno\nriga due\nABß ç ñ €\n' "" \
        "$layout, testo con Invio"
    check_typed in "Gianluca dell'Orto Èlla ÇÑ 10€ +(x)" "" "Gianluca dell'Orto Èlla ÇÑ 10€ X" "$layout, input"
}

# The other toolkits desk programs are written with. What a GTK field holds
# comes back from zenity's entry when Enter closes it.
field_text="Mosè NICOLÒ SAVOIÀ Müller Straße Françoise Muñoz © È À Ç Ñ ?!@#€ lL]"
check_gtk_entry() {
    local what=$1 out="$work/zenity.out" zpid win="" rc=0
    : >"$out"
    chmod 666 "$out"
    as_user "${session_env[@]}" GDK_BACKEND="$desk" sh -c 'exec zenity --entry --title=Accettazione --text=Paziente >"$1"' \
        sh "$out" 2>"$work/zenity.log" &
    zpid=$!
    vk_pids+=("$zpid")
    if [ "$desk" = wayland ]; then
        wait_app zenity
        focus_app zenity
    else
        for _ in $(seq 100); do
            win=$(xdotool search --name '^Accettazione$' 2>/dev/null | head -1 || true)
            [ -n "$win" ] && break
            sleep 0.1
        done
        [ -n "$win" ] || fail "$what: la finestra GTK non compare"
        sleep 0.3
        xdotool windowfocus --sync "$win" >/dev/null 2>&1 || true
    fi
    sleep 0.3
    as_user "${session_env[@]}" "$cli" type --backend "$backend" --delay 0 "$field_text{ENTER}" >"$work/cli.log" 2>&1 || rc=$?
    [ "$rc" = 0 ] || fail "$what: varlisk3-cli type codice $rc: $(cat "$work/cli.log")"
    for _ in $(seq 100); do kill -0 "$zpid" 2>/dev/null || break; sleep 0.1; done
    ! kill -0 "$zpid" 2>/dev/null || fail "$what: Invio non ha chiuso il campo GTK"
    [ "$(cat "$out")" = "$field_text" ] || fail "$what: il campo GTK contiene '$(cat "$out")'"
    echo "ok: $what"
}

# 1,000 characters, one in ten outside the US layout.
long=$(python3 -c 'import random
r = random.Random(26)
outside = "èéàòùìÈÉÀÒÙÌçñßäöüÄÖÜ€©§°"
plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-_/@#!?="
print("".join(r.choice(outside) if i % 10 == 9 else r.choice(plain) for i in range(1000)), end="")')

if [ "$desk" = wayland ]; then
    backend=wayland
    session_env=()
    start_sway it
    start_chromium wayland
    app=$(as_user swaymsg -t get_tree | grep -o '"app_id": "[^"]*chrom[^"]*"' | head -1 | cut -d'"' -f4)
    [ -n "$app" ] || fail "la finestra di Chromium non e' nell'albero di sway"
    for layout in it us de us,it; do
        sway_do "input * xkb_layout \"$layout\""
        if [ "$layout" = us,it ]; then sway_do "input * xkb_switch_layout 1"; fi
        cases_for_layout "$layout"
        echo "ok: Chromium su Wayland, disposizione $layout"
    done
    # A browser reads keys slower than they can be sent; the compositor drops
    # a window whose socket fills up.
    check_typed ta "$long" "$long" "" "1000 caratteri"
    echo "ok: Chromium su Wayland, 1000 caratteri"

    sway_do "input * xkb_layout it"
    check_gtk_entry "campo GTK su Wayland"
    # The Qt field reports what it holds when F12 arrives.
    as_user QT_QPA_PLATFORM=wayland "$qt_target" >"$work/qt.out" 2>"$work/qt.log" &
    vk_pids+=("$!")
    for _ in $(seq 100); do grep -q '^READY' "$work/qt.out" && break; sleep 0.1; done
    grep -q '^READY' "$work/qt.out" || fail "il campo Qt non si apre"
    as_user "$cli" type --backend wayland --delay 0 "$field_text{F12}" >"$work/cli.log" 2>&1 ||
        fail "campo Qt: $(cat "$work/cli.log")"
    for _ in $(seq 50); do grep -q '^REPORT' "$work/qt.out" && break; sleep 0.1; done
    got=$(grep -m1 '^REPORT' "$work/qt.out" | cut -d' ' -f2 | python3 -c 'import sys; print(bytes.fromhex(sys.stdin.read().strip()).decode(), end="")' || true)
    [ "$got" = "$field_text" ] || fail "campo Qt su Wayland: '$got'"
    echo "ok: campo Qt su Wayland"
    pkill -u "$vk_user" -x "$(basename "$qt_target")" || true
    focus_app "$app"

    # The tray program keeps its keyboard across layout changes.
    sway_do "input * xkb_layout it"
    start_tray "$tray"
    focus_app "$app"
    # The default template: the name and the birth data in the textarea,
    # Tab, the birth place, the address, the fiscal code and the time of
    # the read in the <input>, which drops the line breaks.
    tray_swipe() {
        local cf=$1 surname=$2 name=$3 ta=$4 place=$5 what=$6
        python3 "$vk_page_driver" "$vk_profile" focus ta || fail "campo non raggiungibile"
        swipe "$cf" "$surname" "$name"
        python3 "$vk_page_driver" "$vk_profile" expect-re "$(python3 -c 'import re, sys; print(re.escape(sys.argv[1]), end="")' "$ta")" \
            "$(python3 -c 'import re, sys; print(re.escape(sys.argv[1] + " ,  -   ()" + sys.argv[2] + " "), end="")' "$place" "$cf")[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}" ||
            fail "strisciata $what"
    }
    tray_swipe RSSMRA80A01H501U ROSSI MARIO $'Rossi M.\nMaschio\n01/01/1980' "Roma (RM)" "con la disposizione it"
    sway_do "input * xkb_layout us"
    tray_swipe VRDGPP75B12F205F VERDI GIUSEPPE $'Verdi G.\nMaschio\n12/02/1975' "Milano (MI)" "dopo il passaggio a us"
    sway_do reload
    sleep 0.5
    focus_app "$app"
    tray_swipe BNCLCU90C45L219F BIANCHI LUCIA $'Bianchi L.\nFemmina\n05/03/1990' "Torino (TO)" "dopo swaymsg reload"
    stop_tray
    echo "ok: il programma scrive tre strisciate in Chromium cambiando disposizione"
    exit 0
fi

# ---- X11 --------------------------------------------------------------
backend=x11
vk_start_x || fail "Xvfb non parte"
session_env=(DISPLAY="$DISPLAY")
lock_group() {
    python3 -c 'import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
x.XkbLockGroup(d, 0x100, int(sys.argv[1]))
x.XSync(d, 0)' "$1"
}
setxkbmap -layout it
start_chromium x11
for layout in it us de us,it; do
    setxkbmap -layout "$layout"
    if [ "$layout" = us,it ]; then lock_group 1; fi
    cases_for_layout "$layout"
    echo "ok: Chromium su X11, disposizione $layout"
done

setxkbmap -layout it
check_gtk_entry "campo GTK su X11"

setxkbmap -layout us
before=$(xkbcomp -xkb "$DISPLAY" - 2>/dev/null)
busy=()
for _ in 1 2; do
    sh -c 'while :; do :; done' &
    busy+=("$!")
done
for run in 1 2 3; do
    check_typed ta "$long" "$long" "" "X11 sotto carico, passata $run"
done
# Short texts that each start with a character the layout lacks: every one
# needs a keycode bound just before its first key (the spare ones run out
# and are bound again), which Chromium once read with the old map.
for ch in Ç À Ñ È É Ì Ò Ù Ä Ö Ü Â Ê Î Ô Û Ã Õ Å Ý; do
    check_typed in "${ch}ab" "" "${ch}ab" "X11 sotto carico, testo breve che inizia con $ch"
done
vk_stop_pids "${busy[@]}"
after=$(xkbcomp -xkb "$DISPLAY" - 2>/dev/null)
[ "$before" = "$after" ] || fail "la mappa della tastiera non e' stata ripristinata"
echo "ok: Chromium su X11 sotto carico, 3 x 1000 caratteri e 20 testi brevi senza perdite, mappa ripristinata"
