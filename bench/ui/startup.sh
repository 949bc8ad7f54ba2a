#!/usr/bin/env bash
# Start-up time of the tray program (process start until its icon sits in
# the tray host and "Start" is in its log) and its resident memory after a
# minute of idling, on a private Xvfb with openbox and trayer.
# Usage: bench/ui/startup.sh [VARLISK3] [RUNS] [IDLE_SECONDS]
# Goals: under 500 ms to ready, under 80 MB resident.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
prog="${1:-$root/build/src/ui/varlisk3}"
runs="${2:-5}"
idle="${3:-60}"
source "$root/tests/ui/XvfbSession.sh"
[ -x "$prog" ] || { echo "manca $prog (scripts/build --target varlisk3)" >&2; exit 1; }

vk_start_desktop
vk_write_config 0
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

times=()
for i in $(seq "$runs"); do
    log="$vk_work/run$i.log"
    start=$(now_ms)
    "$prog" >/dev/null 2>"$log" &
    pid=$!
    vk_pids+=("$pid")
    ready=""
    for _ in $(seq 1000); do
        if grep -q ' Start$' "$log" 2>/dev/null && [ "$(vk_tray_icon_count)" = 1 ]; then
            ready=$(now_ms)
            break
        fi
        sleep 0.005
    done
    [ -n "$ready" ] || { echo "run $i: il programma non e' pronto" >&2; exit 1; }
    times+=($((ready - start)))
    if [ "$i" -lt "$runs" ]; then
        kill -TERM "$pid"
        wait "$pid" || true
        for _ in $(seq 100); do [ "$(vk_tray_icon_count)" = 0 ] && break; sleep 0.02; done
    fi
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$(( ${#sorted[@]} / 2 ))]}
echo "avvio fino a icona + Start (ms): ${times[*]}  mediana: $median  (obiettivo < 500)"

sleep "$idle"
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
echo "memoria residente dopo ${idle} s di inattivita': $((rss_kb / 1024)) MB ($rss_kb kB)  (obiettivo < 80 MB)"
kill -TERM "$pid"
wait "$pid" || true
