# Sourced by the typing end-to-end scripts: a normal user the script creates
# and runs everything in, a headless sway of that user, the tray program run
# by that user and a magnetic reader on a socat pty; torn down on exit. The
# caller sets vk_user first and needs root. Sourced after the X server
# session (tests/ui/XvfbSession.sh) it shares that session's folder and
# processes.

if [ -z "${vk_work:-}" ]; then
    vk_work=$(mktemp -d /tmp/vk-wayland.XXXXXX)
    vk_pids=()
fi
chmod 755 "$vk_work"
vk_user_cleanup() {
    set +e
    # runuser does not pass signals on: stop the user's processes by their ids.
    for p in $(pgrep -u "$vk_user" 2>/dev/null); do kill -TERM "$p" 2>/dev/null; done
    for p in "${vk_pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    sleep 0.5
    for p in $(pgrep -u "$vk_user" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    for p in "${vk_pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
    wait 2>/dev/null
    userdel -r "$vk_user" >/dev/null 2>&1
    [ -n "${VK_KEEP:-}" ] || rm -rf "$vk_work"
}
trap vk_user_cleanup EXIT

fail() {
    echo "FALLITO: $*" >&2
    for f in "$vk_work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -30 "$f"; }; done >&2
    exit 1
}

id "$vk_user" >/dev/null 2>&1 && userdel -r "$vk_user" >/dev/null 2>&1
useradd -m "$vk_user"
vk_run_dir="$vk_work/run"
mkdir -m 700 "$vk_run_dir"
chown "$vk_user" "$vk_run_dir"
vk_home=$(getent passwd "$vk_user" | cut -d: -f6)

# Runs a command as the user in its session.
as_user() {
    # An empty WAYLAND_DISPLAY or SWAYSOCK would mislead sway itself.
    local extra=()
    [ -n "${wl_display:-}" ] && extra+=(WAYLAND_DISPLAY="$wl_display")
    [ -n "${sway_sock:-}" ] && extra+=(SWAYSOCK="$sway_sock")
    runuser -u "$vk_user" -- env -i HOME="$vk_home" USER="$vk_user" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        XDG_RUNTIME_DIR="$vk_run_dir" "${extra[@]}" "$@"
}

# A headless sway with the XKB layout $1.
start_sway() {
    local layout=$1 sock="" ipc=""
    cat >"$vk_work/sway-$layout.cfg" <<CFG
output HEADLESS-1 resolution 1280x800
input * xkb_layout $layout
CFG
    chmod 644 "$vk_work/sway-$layout.cfg"
    rm -f "$vk_run_dir"/wayland-* "$vk_run_dir"/sway-ipc.*
    wl_display="" sway_sock=""
    as_user WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        sway -c "$vk_work/sway-$layout.cfg" >"$vk_work/sway-$layout.log" 2>&1 &
    vk_pids+=("$!")
    for _ in $(seq 100); do
        sock=$(ls "$vk_run_dir" 2>/dev/null | grep -E '^wayland-[0-9]+$' | head -1 || true)
        ipc=$(ls "$vk_run_dir"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
        [ -n "$sock" ] && [ -n "$ipc" ] && break
        sleep 0.1
    done
    [ -n "$sock" ] && [ -n "$ipc" ] || fail "sway non parte ($layout)"
    wl_display=$sock sway_sock=$ipc
}

# A sway command; a refused one fails the test.
sway_do() {
    as_user swaymsg "$1" >"$vk_work/swaymsg.out" 2>&1 || fail "swaymsg $1: $(cat "$vk_work/swaymsg.out")"
}

# Ends every process of the user, sway included.
stop_sway() {
    for p in $(pgrep -u "$vk_user" 2>/dev/null); do kill -TERM "$p" 2>/dev/null || true; done
    for _ in $(seq 50); do pgrep -u "$vk_user" >/dev/null || break; sleep 0.1; done
    for p in $(pgrep -u "$vk_user" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
}

# Waits until the window with app_id $1 is in sway's tree.
wait_app() {
    for _ in $(seq 200); do
        as_user swaymsg -t get_tree 2>/dev/null | grep -q "\"app_id\": \"$1\"" && return 0
        sleep 0.1
    done
    fail "$1 non compare"
}

# Gives the focus to the window with app_id $1 and waits until it has it.
focus_app() {
    as_user swaymsg "[app_id=\"$1\"] focus" >/dev/null
    for _ in $(seq 50); do
        as_user swaymsg -t get_tree | python3 -c 'import json, sys
def walk(n):
    yield n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        yield from walk(c)
sys.exit(0 if any(n.get("focused") and n.get("app_id") == sys.argv[1] for n in walk(json.load(sys.stdin))) else 1)' "$1" &&
            return 0
        sleep 0.1
    done
    fail "$1 non riceve il fuoco"
}

# Starts the tray program (path $1) as a native Wayland client reading a
# magnetic reader, keyboard emulation on, names in lower case, every other
# output off. The swipe is written to $vk_work/swiper; the program's id goes
# to tray_pid.
start_tray() {
    local tray=$1
    socat pty,raw,echo=0,link="$vk_work/reader",user="$vk_user",mode=600 pty,raw,echo=0,link="$vk_work/swiper" \
        >"$vk_work/socat.log" 2>&1 &
    vk_pids+=("$!")
    for _ in $(seq 50); do [ -e "$vk_work/reader" ] && [ -e "$vk_work/swiper" ] && break; sleep 0.1; done
    [ -e "$vk_work/reader" ] || fail "socat non parte"
    local data="$vk_home/.local/share/Orvel"
    mkdir -p "$data"
    local values=("" 0 0 15 1 1 1 0 127.0.0.1 0 0 0 "" "" 0 0 "" "$vk_work/reader" 0 0 0 "" 0 0 127.0.0.1 0 0 0 300 1 0 "" 0)
    printf '%s\r\n' "${values[@]}" >"$data/tesserasanitaria.cf1"
    chown -R "$vk_user" "$vk_home/.local"
    as_user QT_QPA_PLATFORM=wayland XDG_DATA_HOME="$vk_home/.local/share" "$tray" >"$vk_work/tray.out" \
        2>"$vk_work/tray.log" &
    vk_pids+=("$!")
    for _ in $(seq 100); do grep -q ' Start$' "$vk_work/tray.log" && break; sleep 0.1; done
    grep -q ' Start$' "$vk_work/tray.log" || fail "il programma non parte come client Wayland"
    grep -q ' Scrittura: tastiera virtuale Wayland$' "$vk_work/tray.log" ||
        fail "il programma non scrive con la tastiera virtuale"
    for _ in $(seq 100); do
        [ -n "$(find /proc/[0-9]*/fd -lname "$(readlink -f "$vk_work/reader")" 2>/dev/null | head -1)" ] && break
        sleep 0.1
    done
    tray_pid=$(pgrep -u "$vk_user" -x varlisk3 | head -1)
    [ -n "$tray_pid" ] || fail "il programma non e' in esecuzione"
    # Without a tray host the program shows its window at start.
    for _ in $(seq 100); do as_user swaymsg -t get_tree | grep -q "\"pid\": $tray_pid," && break; sleep 0.1; done
    sleep 0.5
}

# A swipe of the magnetic reader: $1 = fiscal code, $2 = surname, $3 = name.
swipe() {
    printf '\002%%%s%s  %s?;80380001015678901238?\003' "$1" "$2" "$3" >"$vk_work/swiper"
}

# Ends the tray program; it must end by itself on SIGTERM.
stop_tray() {
    kill -0 "$tray_pid" 2>/dev/null || fail "il programma non e' piu' in esecuzione"
    kill -TERM "$tray_pid"
    for _ in $(seq 100); do kill -0 "$tray_pid" 2>/dev/null || break; sleep 0.1; done
    ! kill -0 "$tray_pid" 2>/dev/null || fail "il programma non termina"
}

# A page with a textarea and an <input> in Chromium (ozone platform $1, the
# user's environment from session_env), opened with the DevTools port on so
# that page_driver.py reads and prepares it.
vk_page_driver="$(dirname "${BASH_SOURCE[0]}")/page_driver.py"
vk_profile="$vk_work/chrome"
start_chromium() {
    cat >"$vk_work/page.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><title>Accettazione</title></head>
<body>
<textarea id="ta" rows="12" cols="100"></textarea><br>
<input id="in" size="100">
<script>sessionStorage.setItem('loads', String(Number(sessionStorage.getItem('loads') || 0) + 1));</script>
</body></html>
HTML
    chmod 644 "$vk_work/page.html"
    mkdir -p "$vk_profile"
    chown "$vk_user" "$vk_profile"
    as_user "${session_env[@]}" chromium --ozone-platform="$1" --no-sandbox --user-data-dir="$vk_profile" \
        --no-first-run --no-default-browser-check --disable-background-networking --disable-component-update \
        --disable-sync --password-store=basic --disable-gpu --remote-debugging-port=0 --window-position=0,0 \
        --window-size=1000,700 "file://$vk_work/page.html" >"$vk_work/chromium.log" 2>&1 &
    vk_pids+=("$!")
    python3 "$vk_page_driver" "$vk_profile" wait || fail "la pagina non si apre in Chromium"
}
