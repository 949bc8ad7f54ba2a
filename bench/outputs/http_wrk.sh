#!/usr/bin/env bash
# Throughput and latency of GET /GETCARD on the card server, measured with wrk
# at 1 and 50 connections, next to nginx serving the same body from a static
# file on another loopback port in the same run; prints the ratio. A third
# run measures 50 connections again while 500 slow clients hold connections
# open (each sends a piece of a request header every few seconds and never
# finishes it), on both servers.
# A card server below a tenth of nginx's throughput, or with a 99th percentile
# above 10 ms at 50 connections (with or without the slow clients), is a
# fault: the script then exits 1. Each row also says whether it meets the
# goal: at least nginx's throughput, and a 99th percentile no worse than
# nginx's in the same run.
# The card server is the real `varlisk3-cli serve` with its settings in a
# folder of the run (VK_BENCH_SERVER=harness: the server class alone,
# http_card_server); nginx runs one worker per core (VK_NGINX_WORKERS).
# No build runs during the measurement: the script holds the build lock
# (scripts/build-lock.sh) from after its own build to its end.
# On a machine of two cores the client shares them with the server, and where
# the scheduler puts the three moves a single run by a fifth either way, and
# at 1 connection the 99th percentile of either server by up to three times:
# every row is measured in VK_BENCH_ROUNDS rounds (default 7), the two servers
# taking turns at going first; the table gives the medians, and each row says
# in how many rounds varlisk3 did at least as well as nginx beside it.
# Usage: bench/outputs/http_wrk.sh [seconds per run, default 10]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VK_BUILD_DIR:-$root/build}"
secs="${1:-10}"
rounds="${VK_BENCH_ROUNDS:-7}"
server_kind="${VK_BENCH_SERVER:-serve}"
nginx_workers="${VK_NGINX_WORKERS:-$(nproc)}"

for tool in wrk nginx curl iconv; do
    command -v "$tool" >/dev/null || { echo "Manca $tool (pacchetti wrk, nginx-light, curl)"; exit 1; }
done
"$root/scripts/build" --target http_card_server varlisk3-cli >/dev/null
# The machine is shared: no build starts while the servers are measured (the
# lock is held for the run: 42 runs of wrk, about eight minutes at 10 s each).
# Taken after the build above, which takes it on its own.
source "$root/scripts/build-lock.sh"
exec 8>"$VK_BUILD_LOCK"
vk_build_lock 8

work="$(mktemp -d)"
chmod 755 "$work" # nginx workers may run as another user
card_pid=""
nginx_pid=""
slow_pid=""
cleanup() {
    [ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null && wait "$slow_pid" 2>/dev/null || true
    [ -n "$card_pid" ] && kill "$card_pid" 2>/dev/null && wait "$card_pid" 2>/dev/null || true
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A data card as a typical HTTP template makes it: Windows-1252, accented letters included.
printf 'CODFISCALE=RSSMRA80A01C745X\r\nCOGNOME=ROSSI\r\nNOME=MARIO\r\nDATANASCITA=01/01/1980\r\nSESSO=M\r\nLUOGONASCITA=Citt\xe0 di Castello\r\nPROVNASCITA=PG\r\nINDIRIZZO=Via Garibaldi 12\r\nCOMUNE=Perugia\r\nNUMEROTESSERA=80380000500012345678\r\nSCADENZA=20301231\r\nDATAORALETTURA=07/03/2024 09:05:31' >"$work/card.cp1252"
mkdir -p "$work/www" "$work/tmp"
iconv -f WINDOWS-1252 -t UTF-8 "$work/card.cp1252" >"$work/www/GETCARD"

if [ "$server_kind" = harness ]; then
    "$build/bench/outputs/http_card_server" 0 "$work/card.cp1252" >"$work/card.port" &
    card_pid=$!
    for _ in $(seq 100); do [ -s "$work/card.port" ] && break; sleep 0.05; done
    card_port="$(cat "$work/card.port")"
else
    # The program as a desk runs it; its HTTP template writes the same card
    # (over the empty record of the start: constant text, line ends as {13}{10}).
    card_port="$(free_port)"
    export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
    "$build/src/varlisk3-cli" config httpServer=1 httpport="$card_port" usesmartcard=0 sendemutas=0 >/dev/null
    { sed 's/\r$/{13}{10}/' "$work/card.cp1252" | tr -d '\n'; printf '\r\n'; } >"$XDG_DATA_HOME/Orvel/http.dfx"
    "$build/src/varlisk3-cli" serve --quiet 2>"$work/serve.log" &
    card_pid=$!
    for _ in $(seq 100); do curl -sf "http://127.0.0.1:$card_port/STATUS" >/dev/null && break; sleep 0.05; done
fi

nginx_port="$(free_port)"
cat >"$work/nginx.conf" <<CONF
worker_processes $nginx_workers;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 2048; }
http {
    access_log off;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
        location = /GETCARD {
            default_type "text/html; charset=utf-8";
            add_header Access-Control-Allow-Origin *;
        }
    }
}
CONF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/GETCARD" >/dev/null && break; sleep 0.05; done

# Same body from both, or the comparison means nothing.
if ! cmp -s <(curl -sf "http://127.0.0.1:$card_port/GETCARD") <(curl -sf "http://127.0.0.1:$nginx_port/GETCARD"); then
    echo "I due server non rispondono con lo stesso corpo"
    exit 1
fi

# "Requests/sec" and the 99% latency (in ms) of one wrk run.
measure() {
    local port=$1 conns=$2 threads=$3 out
    out="$(wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:$port/GETCARD")"
    if echo "$out" | grep -q 'Non-2xx\|Socket errors'; then
        echo "$out" >&2
    fi
    local rps p99
    rps="$(echo "$out" | awk '/Requests\/sec/ {print $2}')"
    p99="$(echo "$out" | awk '$1=="99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}')"
    echo "$rps $p99"
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

fault=0
echo "varlisk3: $server_kind; nginx: $nginx_workers worker; mediane di $rounds giri da ${secs} s"
# Anything else busy on the machine shows in the tails of both servers: the
# share of the processors left idle over one second before the first row
# (the load average would still count this script's own build).
idle_share() {
    local a b
    a=($(head -1 /proc/stat))
    sleep 1
    b=($(head -1 /proc/stat))
    # user to steal; the guest fields after them are already in user
    local total=0 i
    for i in $(seq 1 8); do total=$((total + ${b[$i]:-0} - ${a[$i]:-0})); done
    awk -v idle=$((b[4] - a[4])) -v t="$total" 'BEGIN {printf "%.0f", t ? 100 * idle / t : 0}'
}
echo "processori liberi prima della misura: $(idle_share)%"
printf '%-6s %-12s %14s %10s\n' "conn" "server" "richieste/s" "p99 ms"
compare() {
    local label=$1 conns=$2 threads=$3 r card="" nginx="" a b more=0 lower=0
    for r in $(seq "$rounds"); do
        if [ $((r % 2)) = 1 ]; then
            a="$(measure "$card_port" "$conns" "$threads")"
            b="$(measure "$nginx_port" "$conns" "$threads")"
        else
            b="$(measure "$nginx_port" "$conns" "$threads")"
            a="$(measure "$card_port" "$conns" "$threads")"
        fi
        card+="$a"$'\n'
        nginx+="$b"$'\n'
        # Each round's pair is measured back to back: counted
        # alone, they show whether a median is carried by one lucky round.
        awk -v a="$a" -v b="$b" 'BEGIN {split(a, x, " "); split(b, y, " "); exit !(x[1] >= y[1])}' && more=$((more + 1))
        awk -v a="$a" -v b="$b" 'BEGIN {split(a, x, " "); split(b, y, " "); exit !(x[2] <= y[2])}' && lower=$((lower + 1))
    done
    local card_rps card_p99 nginx_rps nginx_p99
    card_rps="$(echo "$card" | awk '{print $1}' | median)"
    card_p99="$(echo "$card" | awk '{print $2}' | median)"
    nginx_rps="$(echo "$nginx" | awk '{print $1}' | median)"
    nginx_p99="$(echo "$nginx" | awk '{print $2}' | median)"
    printf '%-6s %-12s %14.0f %10.3f\n' "$label" "varlisk3" "$card_rps" "$card_p99"
    printf '%-6s %-12s %14.0f %10.3f\n' "$label" "nginx" "$nginx_rps" "$nginx_p99"
    ratio="$(awk -v a="$card_rps" -v b="$nginx_rps" 'BEGIN {printf "%.2f", a / b}')"
    goal="mancato"
    if awk -v r="$ratio" -v a="$card_p99" -v b="$nginx_p99" 'BEGIN {exit !(r >= 1.0 && a <= b)}'; then
        goal="raggiunto"
    fi
    echo "       rapporto varlisk3/nginx: $ratio (obiettivo $goal)"
    echo "       per giro: richieste/s non inferiori in $more su $rounds, p99 non peggiore in $lower su $rounds"
    if awk -v r="$ratio" 'BEGIN {exit !(r < 0.1)}'; then
        echo "       GUASTO: meno di un decimo della capacità di nginx"
        fault=1
    fi
    if [ "$conns" = 50 ] && awk -v p="$card_p99" 'BEGIN {exit !(p > 10)}'; then
        echo "       GUASTO: p99 oltre 10 ms a 50 connessioni"
        fault=1
    fi
}
compare 1 1 1
compare 50 50 2

# 500 slow clients on each server: every one has sent part of a request and
# adds a byte of header every 4 s (under the servers' idle time-outs); a
# connection the server closes is opened again, so 500 stay held.
cat >"$work/slow.py" <<'PY'
import socket, sys, time
ports = [int(p) for p in sys.argv[2:]]
count = int(sys.argv[1])
def open_one(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lento: ")
    return s
held = {p: [open_one(p) for _ in range(count)] for p in ports}
print("ready", flush=True)
while True:
    time.sleep(4)
    for p, socks in held.items():
        for i, s in enumerate(socks):
            try:
                s.sendall(b"z")
            except OSError:
                s.close()
                socks[i] = open_one(p)
PY
python3 "$work/slow.py" 500 "$card_port" "$nginx_port" >"$work/slow.out" &
slow_pid=$!
for _ in $(seq 200); do grep -q ready "$work/slow.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/slow.out" || { echo "I 500 client lenti non sono partiti"; exit 1; }
compare "50+500" 50 2
exit $fault
