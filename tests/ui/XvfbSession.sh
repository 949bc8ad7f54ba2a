# Sourced by the desktop end-to-end scripts: a private X server (display 80
# or above, the first free one) with openbox and a trayer tray host, torn
# down on exit. Only the processes started here are ever stopped.

vk_pids=()
vk_cleanup() {
    local pid
    for ((i = ${#vk_pids[@]} - 1; i >= 0; i--)); do
        pid=${vk_pids[i]}
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${vk_pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    [ -n "${vk_work:-}" ] && rm -rf "$vk_work"
}
trap vk_cleanup EXIT

vk_work=$(mktemp -d /tmp/vk-desktop.XXXXXX)

vk_start_x() {
    local n
    for n in $(seq 80 140); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$vk_work/xvfb.log" 2>&1 &
        local pid=$!
        for _ in $(seq 50); do
            if xdpyinfo -display ":$n" >/dev/null 2>&1; then
                vk_pids+=("$pid")
                export DISPLAY=":$n"
                return 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
    done
    echo "nessun display X libero" >&2
    return 1
}

# The tray host's panel holds a window of class varlisk3: the icon is up.
vk_tray_icon_count() {
    xwininfo -root -tree 2>/dev/null | awk '
        /"panel": \("panel" "trayer"\)/ { inpanel = 1; depth = index($0, "0x"); next }
        inpanel {
            d = index($0, "0x")
            if (d > 0 && d <= depth) inpanel = 0
            else if ($0 ~ /\("varlisk3" "varlisk3"\)/) n++
        }
        END { print n + 0 }'
}

vk_start_desktop() {
    vk_start_x
    openbox >"$vk_work/openbox.log" 2>&1 &
    vk_pids+=("$!")
    trayer --edge top --align right --widthtype pixel --width 200 --height 32 \
        --SetDockType true --transparent false >"$vk_work/trayer.log" 2>&1 &
    vk_pids+=("$!")
    for _ in $(seq 50); do
        xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel" "trayer")' && break
        sleep 0.1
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

vk_visible_main_window() {
    xdotool search --onlyvisible --name '^Varlisk3 - Tessera Sanitaria / CF$' 2>/dev/null | head -1
}
