# Sourced by the desktop end-to-end scripts: a private X server with openbox
# and a trayer tray host, torn down on exit. Only the processes started here
# are ever stopped.

# Ends the given processes, the last one first; one that does not end within
# five seconds of SIGTERM is killed.
vk_stop_pids() {
    local i pid
    for ((i = $#; i >= 1; i--)); do
        kill "${!i}" 2>/dev/null || true
    done
    for pid in "$@"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
}

# A step that fails under set -e ends the script without a word; the exit
# trap says which one. Usage: trap 'vk_exit_report $? "$BASH_COMMAND"; ...' EXIT
vk_exit_report() {
    [ "$1" = 0 ] || echo "Uscita con codice $1 durante: $2" >&2
}

vk_pids=()
vk_cleanup() {
    vk_stop_pids "${vk_pids[@]}"
    [ -n "${vk_work:-}" ] && rm -rf "$vk_work"
}
trap 'vk_exit_report $? "$BASH_COMMAND"; vk_cleanup' EXIT

vk_work=$(mktemp -d /tmp/vk-desktop.XXXXXX)

# The server picks a free display itself and writes its number only once
# clients can connect, so two sessions started at the same moment never share
# a display.
vk_start_x() {
    local n="" line
    : >"$vk_work/display"
    Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$vk_work/display" 2>"$vk_work/xvfb.log" &
    vk_pids+=("$!")
    for _ in $(seq 200); do
        # The number counts once its line is complete.
        if [ "$(wc -l <"$vk_work/display")" -ge 1 ]; then
            line=$(head -1 "$vk_work/display")
            [[ "$line" =~ ^[0-9]+$ ]] && n=$line
            break
        fi
        kill -0 "${vk_pids[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$n" ]; then
        echo "Xvfb non ha indicato un display libero" >&2
        return 1
    fi
    export DISPLAY=":$n"
}

# The absolute geometry "x y w h" of each window of class varlisk3 inside the
# tray host's panel: one line per icon of the program.
vk_tray_icon_geometries() {
    xwininfo -root -tree 2>/dev/null | awk '
        /"panel": \("panel" "trayer"\)/ { inpanel = 1; depth = index($0, "0x"); next }
        inpanel {
            d = index($0, "0x")
            if (d > 0 && d <= depth) inpanel = 0
            else if ($0 ~ /\("varlisk3" "varlisk3"\)/) { split($NF, p, "+"); split($(NF-1), s, "[x+]"); print p[2], p[3], s[1], s[2] }
        }'
}

# How many icons the program has in the tray.
vk_tray_icon_count() {
    vk_tray_icon_geometries | wc -l
}

vk_start_desktop() {
    vk_start_x
    openbox >"$vk_work/openbox.log" 2>&1 &
    vk_pids+=("$!")
    # A server that has just told its display number has once refused
    # trayer's first connection ("cannot open display"): a tray host that
    # ended at once is started again, in the same place of vk_pids.
    local slot=${#vk_pids[@]}
    for _ in 1 2 3; do
        trayer --edge top --align right --widthtype pixel --width 200 --height 32 \
            --SetDockType true --transparent false >>"$vk_work/trayer.log" 2>&1 &
        vk_pids[slot]=$!
        for _ in $(seq 50); do
            xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel" "trayer")' && break 2
            kill -0 "${vk_pids[slot]}" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "${vk_pids[slot]}" 2>/dev/null && break
        sleep 0.2
    done
    export XDG_DATA_HOME="$vk_work/data" XDG_CONFIG_HOME="$vk_work/config" XDG_RUNTIME_DIR="$vk_work/run"
    mkdir -p "$XDG_DATA_HOME/Orvel" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset QT_QPA_PLATFORM
}

# A configuration file of a program that has run before; $1 = hide the icon (0/1).
vk_write_config() {
    local hide=$1 f="$XDG_DATA_HOME/Orvel/tesserasanitaria.cf1"
    # defaultprofile, usesmartcard, pausechar, pausesec, usebru, sendemutas,
    # klowercase, sendtcp, tcpip, tcpport, savefile, appendtofile, filefolder,
    # filename, httpServer, httpport, selectedreader, selectedcom,
    # modifichedisab, disabonclose, requirepwd, pwdmodifiche, soundlettura,
    # sendudp, udpip, udpport, hideicon, usetimerinterread, timeinterread,
    # ricalcolacheckid, advchiplog, selectedreaderNFC, httpallinterfaces
    printf '%s\r\n' "" 0 0 1 0 0 1 0 "" 0 0 0 "" "" 0 80 "" "" 0 0 0 "" 0 0 "" 0 "$hide" 0 0 1 0 "" 0 >"$f"
}

# Waits until the file holds the text; $3 = tenths of a second.
vk_wait_for_text() {
    for _ in $(seq "${3:-100}"); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Empty when there is none. xdotool ends with an error when a window it looks
# at is destroyed meanwhile, which a caller under set -e must not die of.
vk_visible_main_window() {
    { xdotool search --onlyvisible --name '^Varlisk3 - Tessera Sanitaria / CF$' 2>/dev/null || true; } | head -1
}
