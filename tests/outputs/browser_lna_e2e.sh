#!/usr/bin/env bash
# A web application on a public https origin reads the card through the
# program's own client (web/varlisk3.js) from the real `varlisk3-cli serve`,
# in headless Chromium and Firefox ESR run by a normal user the test creates.
#
# The application's origin is https://gestionale.test:8443, a name mapped to
# 203.0.113.10 (a public address: Local Network Access applies) on the
# loopback of a network namespace the test makes, with a certificate of a CA
# the test makes. The program and the browser run in that namespace; the
# browsers' policies come from folders of the test, mounted in a mount
# namespace of their own (/etc/chromium, Firefox's distribution folder).
#   1. Without the policy Chromium refuses the page access to 127.0.0.1 and
#      the client says so ("local-network-access"); Firefox holds the request
#      behind its prompt and the client says so after its own time limit
#      ("no-answer") instead of waiting.
#   2. With LocalNetworkAccessAllowedForUrls (Chromium) or LocalNetworkAccess
#      SkipDomains (Firefox) for the origin, the page gets every read of a
#      burst of swipes on the magnetic reader, once and in order, over events.
#   3. The page then opens a tab in front of itself (the policies allow its
#      popups) and so is a hidden background tab, whose timers browsers slow
#      down: it still gets every read of a second burst, once and in order,
#      over events, without polling.
# Usage: browser_lna_e2e.sh VARLISK3_CLI SOURCE_DIR
set -euo pipefail
cli=$(readlink -f "$1") src=$(readlink -f "$2")
user=vk3lna
origin_port=8443 http_port=18080 swipes=6

fail() {
    echo "FALLITO: $*" >&2
    for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done >&2
    exit 1
}
[ "$(id -u)" = 0 ] || { echo "serve root (ip netns, useradd, mount)" >&2; exit 1; }
for tool in chromium firefox-esr socat openssl python3 ip unshare runuser; do
    command -v "$tool" >/dev/null || { echo "Manca $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vk-lna.XXXXXX)
chmod 755 "$work"
ns="vk-lna-$$"
pids=()
# The user exists for this test only: every process of it is the browser's.
stop_browser() {
    for p in $(pgrep -u "$user" 2>/dev/null); do kill "$p" 2>/dev/null; done
    for _ in $(seq 30); do pgrep -u "$user" >/dev/null || return 0; sleep 0.1; done
    for p in $(pgrep -u "$user" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
    sleep 0.2
}
cleanup() {
    set +e
    stop_browser
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

id "$user" >/dev/null 2>&1 || useradd -m "$user"

# The application's CA and certificate.
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Varlisk3 CA di prova" \
    2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout site.key -out site.csr -subj "/CN=gestionale.test" 2>/dev/null
printf 'subjectAltName=DNS:gestionale.test\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >ext.cnf
openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out site.pem -days 2 -extfile ext.cnf \
    2>/dev/null
# Chromium trusts the certificate by its key for this profile only.
spki=$(openssl x509 -in site.pem -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary |
    base64)

ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" addr add 203.0.113.10/32 dev lo

mkdir -p site out data config
cp "$src/web/varlisk3.js" "$src/tests/outputs/lna_page.html" site/
mv site/lna_page.html site/index.html
ip netns exec "$ns" python3 "$src/tests/outputs/https_pages.py" site out 203.0.113.10 "$origin_port" site.pem site.key \
    2>pages.log &
pids+=($!)

# The program: the magnetic reader on a pty pair, the HTTP server with the
# application's origin listed.
socat pty,raw,echo=0,link="$work/bruA" pty,raw,echo=0,link="$work/bruB" 2>socat.log &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/bruA" ] && break; sleep 0.1; done
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
"$cli" config usebru=1 selectedcom="$work/bruA" usesmartcard=0 sendemutas=0 httpServer=1 httpport="$http_port" \
    "httporigins=https://gestionale.test:$origin_port" >/dev/null
ip netns exec "$ns" env XDG_DATA_HOME="$XDG_DATA_HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" "$cli" serve \
    >serve.out 2>serve.log &
pids+=($!)
for _ in $(seq 100); do
    ip netns exec "$ns" python3 -c "import socket; socket.create_connection(('127.0.0.1', $http_port), 1)" \
        2>/dev/null && break
    sleep 0.1
done

# $1: the policy file's text, or nothing. Chromium runs until the test stops it.
runs=0
browse() {
    runs=$((runs + 1))
    local profile="$work/profile$runs" policies="$work/etc-chromium/policies/managed"
    stop_browser
    rm -rf "$work/etc-chromium" out/*
    mkdir -p "$profile" "$policies"
    chown "$user" "$profile"
    [ -z "${1:-}" ] || printf '%s\n' "$1" >"$policies/varlisk3-test.json"
    cp /etc/chromium/master_preferences "$work/etc-chromium/" 2>/dev/null || true
    ip netns exec "$ns" unshare -m sh -c "mount --bind '$work/etc-chromium' /etc/chromium &&
        exec runuser -u $user -- env HOME='$profile' chromium --headless --no-sandbox --disable-gpu --disable-quic \
        --no-first-run --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir='$profile' --host-resolver-rules='MAP gestionale.test 203.0.113.10' \
        --ignore-certificate-errors-spki-list='$spki' \
        'https://gestionale.test:$origin_port/?n=$swipes&server=http://127.0.0.1:$http_port'" \
        >>chromium.log 2>&1 &
    pids+=($!)
}

# The same for Firefox ESR: $1 the policies.json text (CA_FILE stands for the
# test's CA, which the policy installs); the name comes from a hosts file of
# the mount namespace. Its content sandbox cannot start inside these
# namespaces: the page runs without it.
browse_firefox() {
    runs=$((runs + 1))
    local profile="$work/profile$runs" dist="$work/firefox-distribution"
    stop_browser
    rm -rf "$dist" out/*
    mkdir -p "$profile" "$dist"
    chown "$user" "$profile"
    printf '%s\n' "${1//CA_FILE/$work/ca.pem}" >"$dist/policies.json"
    cp /etc/hosts hosts
    printf '203.0.113.10 gestionale.test\n' >>hosts
    ip netns exec "$ns" unshare -m sh -c "mount --bind '$dist' /usr/share/firefox-esr/distribution &&
        mount --bind '$work/hosts' /etc/hosts &&
        exec runuser -u $user -- env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='$profile' MOZ_DISABLE_CONTENT_SANDBOX=1 \
        firefox-esr --headless \
        --no-remote --profile '$profile' \
        'https://gestionale.test:$origin_port/?n=$swipes&server=http://127.0.0.1:$http_port'" \
        >>firefox.log 2>&1 &
    pids+=($!)
}

wait_for() { # $1 file in out/, $2 tenths of a second
    for _ in $(seq "$2"); do [ -s "out/$1" ] && return 0; sleep 0.1; done
    return 1
}

reads() { grep -c 'Tessera letta (MAGNETIC)' serve.log || true; }

swipe_burst() {
    for _ in $(seq "$swipes"); do
        printf '\002%%RSSMRA80A01H501UROSSI MARIO?;80380001200000000000?\003' >"$work/bruB"
        sleep 0.15
    done
}

# $1 the browser's name, $2 the file in out/ with the page's reads ("id ...
# CODICE_FISCALE=..." a line).
check_reads() {
    local name=$1 file=out/$2
    [ "$(grep -c ' CODICE_FISCALE=RSSMRA80A01H501U$' "$file")" = "$swipes" ] ||
        fail "$name: letture diverse: $(cat "$file")"
    # Ids grow by one from read to read: none lost, none twice, in order.
    local numbers expected
    numbers=$(sed 's/^[^-]*-\([0-9]*\) .*/\1/' "$file")
    expected=$(seq "$(head -1 <<<"$numbers")" "$(($(head -1 <<<"$numbers") + swipes - 1))")
    [ "$numbers" = "$expected" ] || fail "$name: letture fuori ordine o ripetute: $(cat "$file")"
}

# $1 the browser's name, $2 its browse function, $3 its policies without a
# Local Network Access rule, $4 with the rule for the application, $5 what
# the client reports without it.
check_browser() {
    local name=$1 browse_with=$2 without=$3 with=$4 refusal=$5
    # 1. No rule: refused (Chromium headless) or held behind the prompt
    # (Firefox), and the page is told instead of waiting.
    "$browse_with" "$without"
    wait_for error 300 || fail "$name: senza la regola il client non ha segnalato nulla"
    [ "$(cat out/error)" = "$refusal" ] || fail "$name: errore atteso $refusal, avuto $(cat out/error)"
    [ ! -e out/connected ] || fail "$name: senza la regola la pagina si e' collegata"

    # 2. The administrator's rule lets the application through.
    "$browse_with" "$with"
    wait_for connected 300 || fail "$name: con la regola la pagina non si e' collegata: $(cat out/error 2>/dev/null)"
    [ "$(cat out/connected)" = events ] || fail "$name: collegata con $(cat out/connected) invece che con gli eventi"
    local read_before
    read_before=$(reads)
    swipe_burst
    wait_for cards 300 || fail "$name: la pagina non ha avuto tutte le $swipes letture"
    check_reads "$name" cards
    [ ! -e out/error ] || fail "$name: errore inatteso: $(cat out/error)"
    [ "$(($(reads) - read_before))" = "$swipes" ] || fail "$name: il programma non ha letto $swipes passaggi"

    # 3. Behind the tab the page opened after those reads.
    wait_for visibility 300 || fail "$name: la pagina non e' passata in secondo piano"
    [ "$(cat out/visibility)" = hidden ] || fail "$name: la pagina dietro l'altra scheda e' $(cat out/visibility)"
    read_before=$(reads)
    swipe_burst
    for _ in $(seq 300); do [ "$(($(reads) - read_before))" -ge "$swipes" ] && break; sleep 0.1; done
    [ "$(($(reads) - read_before))" = "$swipes" ] || fail "$name: il programma non ha letto $swipes passaggi"
    # The clear comes on the stream after every read of the burst: the page
    # reports when it gets it, so a read that came twice is seen too.
    [ "$(ip netns exec "$ns" python3 -c "import urllib.request
print(urllib.request.urlopen('http://127.0.0.1:$http_port/CLEAR', timeout=5).read().decode())")" = OK ] ||
        fail "$name: /CLEAR non ha risposto OK"
    wait_for background 300 || fail "$name: la pagina in secondo piano non ha riferito le letture"
    check_reads "$name (in secondo piano)" background
    [ "$(grep -c ' hidden CODICE_FISCALE=' out/background)" = "$swipes" ] ||
        fail "$name: letture arrivate a pagina non nascosta: $(cat out/background)"
    grep -qx '/STATUS [1-9][0-9]*' out/requests || fail "$name: richieste della pagina non contate: $(cat out/requests)"
    grep -qx '/GETCARD 0' out/requests || fail "$name: la pagina ha interrogato /GETCARD: $(cat out/requests)"
    [ ! -e out/error ] || fail "$name: errore inatteso in secondo piano: $(cat out/error)"
    echo "OK $name: $refusal senza la regola; $swipes letture su $swipes con la regola, in ordine;" \
        "$swipes su $swipes anche in secondo piano (nascosta), con gli eventi"
}

app="https://gestionale.test:$origin_port"
check_browser Chromium browse '' \
    '{ "LocalNetworkAccessAllowedForUrls": ["'"$app"'"], "PopupsAllowedForUrls": ["'"$app"'"] }' local-network-access
firefox_ca='"Certificates": { "Install": ["CA_FILE"] }'
check_browser "Firefox ESR" browse_firefox "{ \"policies\": { $firefox_ca } }" \
    "{ \"policies\": { $firefox_ca, \"LocalNetworkAccess\": { \"SkipDomains\": [\"gestionale.test\"] },
    \"PopupBlocking\": { \"Allow\": [\"$app\"] } } }" no-answer
