# shellcheck shell=bash
# The desk that browser_lna_e2e.sh and bench/outputs/browser_events.sh run
# web pages on; sourced, as root (ip netns, useradd, mount).
#
# A web application on a public https origin, https://gestionale.test:8443, a
# name mapped to 203.0.113.10 (a public address: Local Network Access
# applies) on the loopback of a network namespace made here, with a
# certificate of a CA made here; its server writes what a page POSTs to
# /report/NAME into out/NAME. The real `varlisk3-cli serve` runs in that
# namespace with the magnetic reader on a pty pair and the HTTP server on
# 127.0.0.1:18080, the application's origin listed; its standard error goes
# to serve.log, each line after the moment it arrived (wall clock, seconds
# with microseconds). Headless Chromium or Firefox ESR run the page as a
# normal user made here, with policies from folders of this run, mounted in
# a mount namespace of their own (/etc/chromium, Firefox's distribution
# folder).
# Usage: . browser_lna_desk.sh; start_desk VARLISK3_CLI SOURCE_DIR PAGE_FILE
# then browse / browse_firefox POLICIES QUERY, wait_for, swipe, reads.

user=vk3lna
origin_port=8443 http_port=18080
app="https://gestionale.test:$origin_port"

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
# The user exists for this desk only: every process of it is the browser's.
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

# $1 varlisk3-cli, $2 the source tree, $3 the application's page (its
# index.html, beside web/varlisk3.js). Leaves the current folder in $work.
start_desk() {
    local cli src page
    cli=$(readlink -f "$1") src=$(readlink -f "$2") page=$(readlink -f "$3")
    id "$user" >/dev/null 2>&1 || useradd -m "$user"

    # The application's CA and certificate.
    cd "$work" || exit 1
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Varlisk3 CA di prova" \
        2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout site.key -out site.csr -subj "/CN=gestionale.test" 2>/dev/null
    printf 'subjectAltName=DNS:gestionale.test\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >ext.cnf
    openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out site.pem -days 2 -extfile ext.cnf \
        2>/dev/null
    # Chromium trusts the certificate by its key for this profile only.
    spki=$(openssl x509 -in site.pem -pubkey -noout | openssl pkey -pubin -outform der |
        openssl dgst -sha256 -binary | base64)

    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add 203.0.113.10/32 dev lo

    mkdir -p site out data config
    cp "$src/web/varlisk3.js" site/
    cp "$page" site/index.html
    ip netns exec "$ns" python3 "$src/tests/outputs/https_pages.py" site out 203.0.113.10 "$origin_port" site.pem \
        site.key 2>pages.log &
    pids+=($!)

    # The program: the magnetic reader on a pty pair, the HTTP server with the
    # application's origin listed.
    socat pty,raw,echo=0,link="$work/bruA" pty,raw,echo=0,link="$work/bruB" 2>socat.log &
    pids+=($!)
    for _ in $(seq 50); do [ -e "$work/bruA" ] && break; sleep 0.1; done
    export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
    "$cli" config usebru=1 selectedcom="$work/bruA" usesmartcard=0 sendemutas=0 httpServer=1 httpport="$http_port" \
        "httporigins=$app" >/dev/null
    ip netns exec "$ns" env XDG_DATA_HOME="$XDG_DATA_HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" "$cli" serve \
        >serve.out 2> >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >serve.log) &
    pids+=($!)
    for _ in $(seq 100); do
        ip netns exec "$ns" python3 -c "import socket; socket.create_connection(('127.0.0.1', $http_port), 1)" \
            2>/dev/null && break
        sleep 0.1
    done
}

# $1: the policy file's text, or nothing; $2 the page's query string.
# Chromium runs until the next browse or the end.
runs=0
# A fresh profile for the next browser, in $profile, and its folder of
# policies $1 emptied; the reports of the last page gone.
new_profile() {
    runs=$((runs + 1))
    profile="$work/profile$runs"
    stop_browser
    rm -rf "$1" out/*
    mkdir -p "$profile" "$1"
    chown "$user" "$profile"
}
browse() {
    local profile policies="$work/etc-chromium/policies/managed"
    new_profile "$work/etc-chromium"
    mkdir -p "$policies"
    [ -z "${1:-}" ] || printf '%s\n' "$1" >"$policies/varlisk3-test.json"
    cp /etc/chromium/master_preferences "$work/etc-chromium/" 2>/dev/null || true
    ip netns exec "$ns" unshare -m sh -c "mount --bind '$work/etc-chromium' /etc/chromium &&
        exec runuser -u $user -- env HOME='$profile' chromium --headless --no-sandbox --disable-gpu --disable-quic \
        --no-first-run --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir='$profile' --host-resolver-rules='MAP gestionale.test 203.0.113.10' \
        --ignore-certificate-errors-spki-list='$spki' \
        '$app/?$2'" \
        >>chromium.log 2>&1 &
    pids+=($!)
}

# The same for Firefox ESR: $1 the policies.json text (CA_FILE stands for the
# desk's CA, which the policy installs); the name comes from a hosts file of
# the mount namespace. Its content sandbox cannot start inside these
# namespaces: the page runs without it.
browse_firefox() {
    local profile dist="$work/firefox-distribution"
    new_profile "$dist"
    printf '%s\n' "${1//CA_FILE/$work/ca.pem}" >"$dist/policies.json"
    cp /etc/hosts hosts
    printf '203.0.113.10 gestionale.test\n' >>hosts
    ip netns exec "$ns" unshare -m sh -c "mount --bind '$dist' /usr/share/firefox-esr/distribution &&
        mount --bind '$work/hosts' /etc/hosts &&
        exec runuser -u $user -- env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME='$profile' MOZ_DISABLE_CONTENT_SANDBOX=1 \
        firefox-esr --headless \
        --no-remote --profile '$profile' \
        '$app/?$2'" \
        >>firefox.log 2>&1 &
    pids+=($!)
}

# The policies that let the application reach the program and open popups
# (for the scripts that source this file).
# shellcheck disable=SC2034
chromium_policy='{ "LocalNetworkAccessAllowedForUrls": ["'"$app"'"], "PopupsAllowedForUrls": ["'"$app"'"] }'
firefox_ca='"Certificates": { "Install": ["CA_FILE"] }'
# shellcheck disable=SC2034
firefox_policy="{ \"policies\": { $firefox_ca, \"LocalNetworkAccess\": { \"SkipDomains\": [\"gestionale.test\"] },
    \"PopupBlocking\": { \"Allow\": [\"$app\"] } } }"

wait_for() { # $1 file in out/, $2 tenths of a second
    for _ in $(seq "$2"); do [ -s "out/$1" ] && return 0; sleep 0.1; done
    return 1
}

reads() { grep -c 'Tessera letta (MAGNETIC)' serve.log || true; }

# One swipe on the magnetic reader; $1 the card number (20 digits).
swipe() {
    printf '\002%%RSSMRA80A01H501UROSSI MARIO?;%s?\003' "$1" >"$work/bruB"
}
