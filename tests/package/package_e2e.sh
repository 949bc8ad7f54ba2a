#!/usr/bin/env bash
# The Debian package as a technician meets it: built from this tree with
# scripts/package (which fails on any lintian error or warning), installed
# with apt-get, both programs run from /usr/bin by a normal user (the tray
# program under Xvfb with a tray host; each of them serving HTTP on a port
# below 1024 through the capability postinst gives them), then removed and
# purged without leaving a file in /usr.
#
# It installs into this machine's /usr and always removes the package again,
# so the tests after it keep using the build tree's programs. Needs root.
# The package build takes its objects from ccache, filled by the build tree
# when scripts/build configured it with the package's flags: the test then
# checks that the package holds what that tree built (the same build ids, or
# the same symbols where only the build number differs, and every file its
# installation gives), which is what a clean dpkg-buildpackage gives too.
# Usage: package_e2e.sh SOURCE_DIR WORK_DIR [BUILD_DIR]
# Environment: VK_PACKAGE_DEB (test this .deb instead of building one)
set -euo pipefail
src=$1 work=$2 tree=${3:-}

[ "$(id -u)" = 0 ] || { echo "SALTATO: serve root per installare il pacchetto"; exit 0; }
export DEBIAN_FRONTEND=noninteractive
apt_quiet=(-y -qq -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=600)

source "$src/tests/ui/XvfbSession.sh"
user="vkpkg$$"
installed=0
fail() {
    echo "FALLITO: $*" >&2
    for f in "$vk_work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }; done >&2
    exit 1
}
cleanup() {
    vk_cleanup
    if [ "$installed" = 1 ] || dpkg-query -W -f='${Status}' varlisk3 2>/dev/null | grep -q installed; then
        apt-get purge "${apt_quiet[@]}" varlisk3 >/dev/null 2>&1 || dpkg --purge varlisk3 >/dev/null 2>&1 || true
    fi
    id "$user" >/dev/null 2>&1 && userdel -r "$user" >/dev/null 2>&1 || true
}
trap cleanup EXIT

mkdir -p "$work"
if dpkg-query -W -f='${Status}' varlisk3 2>/dev/null | grep -q "install ok installed"; then
    echo "nota: varlisk3 era già installato; il test lo reinstalla e alla fine lo rimuove"
fi

# 1. Build (unit tests skipped here: scripts/test runs them on the build tree),
# or take the .deb given in VK_PACKAGE_DEB.
start=$(date +%s)
if [ -n "${VK_PACKAGE_DEB:-}" ]; then
    deb=$(readlink -f "$VK_PACKAGE_DEB")
    lintian --fail-on error,warning "$deb" >"$vk_work/package.log" 2>&1 ||
        { cat "$vk_work/package.log" >&2; fail "lintian segnala errori o avvisi"; }
else
    DEB_BUILD_OPTIONS="nocheck" "$src/scripts/package" --out "$work/deb" >"$vk_work/package.log" 2>&1 ||
        { tail -60 "$vk_work/package.log" >&2; fail "scripts/package"; }
    deb=$(tail -1 "$vk_work/package.log")
fi
echo "pacchetto: $deb (costruzione e lintian in $(($(date +%s) - start)) s)"
if grep -E '^[EW]: ' "$vk_work/package.log"; then fail "lintian segnala errori o avvisi"; fi
# The build's time, how much of it the cache saved, and any wait for the build lock.
grep -h -E '^(package|build): ' "$vk_work/package.log" | grep -v '^package: lintian$' || true

# The package against the build tree, when that tree compiles with the
# package's flags (a tree configured by scripts/build before it did is left out).
if [ -n "$tree" ] && grep -qx 'CMAKE_BUILD_TYPE:STRING=None' "$tree/CMakeCache.txt" 2>/dev/null &&
    [ -x "$tree/src/varlisk3-cli" ] && [ -x "$tree/src/ui/varlisk3" ]; then
    unpacked="$work/unpacked" installed_tree="$work/tree-install"
    rm -rf "$unpacked" "$installed_tree"
    dpkg-deb -x "$deb" "$unpacked"
    for d in "$(dirname "$deb")"/varlisk3-dbgsym_*.*deb; do [ -f "$d" ] && dpkg-deb -x "$d" "$unpacked"; done
    build_id() { readelf -n "$1" | sed -n 's/.*Build ID: //p'; }
    # Names and sizes: a debug file's data sections hold no bytes, so nm
    # gives its symbols other type letters than the binary's.
    symbols() { nm --defined-only -S "$1" | awk 'NF == 4 {print $4, $2}' | sort; }
    for pair in "varlisk3-cli src/varlisk3-cli" "varlisk3 src/ui/varlisk3"; do
        read -r name built <<<"$pair"
        id=$(build_id "$unpacked/usr/bin/$name")
        if [ "$id" = "$(build_id "$tree/$built")" ]; then
            echo "$name: stesso build id dell'albero di compilazione ($id)"
            continue
        fi
        # Data compiled in may differ (the build number is the commit count
        # when the tree was configured): every symbol the same, with its size.
        debug="$unpacked/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
        [ -f "$debug" ] || fail "$name: build id $id diverso dall'albero e nessun file di debug per confrontare i simboli"
        diff <(symbols "$tree/$built") <(symbols "$debug") >"$vk_work/symbols.diff" ||
            fail "$name: simboli diversi da quelli dell'albero $tree ($(head -5 "$vk_work/symbols.diff" | tr '\n' ' '))"
        echo "$name: build id diverso da quello dell'albero, stessi simboli con le stesse dimensioni"
    done
    # Every file the tree's installation gives is in the package, the same.
    DESTDIR="$installed_tree" cmake --install "$tree" >/dev/null
    while IFS= read -r f; do
        rel=${f#"$installed_tree"}
        [ -e "$unpacked$rel" ] || fail "il pacchetto non ha $rel, che l'installazione dell'albero dà"
        case "$rel" in /usr/bin/*) continue ;; esac
        cmp -s "$f" "$unpacked$rel" || fail "$rel diverso da quello dell'albero"
    done < <(find "$installed_tree" -type f)
    echo "contenuto confrontato con l'albero $tree"
else
    echo "nota: l'albero di compilazione non ha i flag del pacchetto: nessun confronto con esso"
fi
# setcap runs in postinst; the chip reader needs pcscd, nothing else does.
dpkg-deb -f "$deb" Depends | grep -qw libcap2-bin || fail "Depends senza libcap2-bin"
dpkg-deb -f "$deb" Recommends | grep -qw pcscd || fail "Recommends senza pcscd"

# 2. Install as a technician would.
installed=1
(cd "$(dirname "$deb")" && apt-get install "${apt_quiet[@]}" "./$(basename "$deb")") >"$vk_work/apt.log" 2>&1 ||
    fail "apt-get install"
dpkg-query -L varlisk3 >"$work/files"
for f in /usr/bin/varlisk3 /usr/bin/varlisk3-cli /usr/share/applications/varlisk3.desktop \
    /usr/share/icons/hicolor/scalable/apps/varlisk3.svg /usr/share/icons/hicolor/48x48/apps/varlisk3.png \
    /usr/share/metainfo/org.varlisk3.varlisk3.metainfo.xml /usr/share/doc/varlisk3/guida.html \
    /usr/share/varlisk3/web/varlisk3.js /usr/share/varlisk3/web/web-demo.html /usr/share/varlisk3/web/web-integration.md \
    /usr/share/doc/varlisk3/copyright /usr/share/man/man1/varlisk3.1.gz /usr/share/man/man1/varlisk3-cli.1.gz \
    /usr/lib/systemd/user/varlisk3-serve.service; do
    grep -qx "$f" "$work/files" && [ -e "$f" ] || fail "manca $f"
done
rule=$(grep -E '/udev/rules\.d/[0-9]+-varlisk3\.rules$' "$work/files") || fail "manca la regola udev"
grep -q 'KERNEL=="uinput".*TAG+="uaccess"' "$rule" || fail "la regola udev non dà /dev/uinput all'utente"
desktop-file-validate /usr/share/applications/varlisk3.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic /usr/share/metainfo/org.varlisk3.varlisk3.metainfo.xml >/dev/null ||
    fail "appstreamcli validate"
[ "$(identify -format '%w' /usr/share/icons/hicolor/48x48/apps/varlisk3.png)" = 48 ] || fail "icona da 48 px"
for b in varlisk3 varlisk3-cli; do
    getcap "/usr/bin/$b" | grep -q 'cap_net_bind_service=ep' || fail "getcap /usr/bin/$b: $(getcap "/usr/bin/$b")"
done
echo "$(getcap /usr/bin/varlisk3 /usr/bin/varlisk3-cli | tr '\n' ' ')"
# The user unit is there for desks that choose it, not started for everyone.
enabled=$(find /etc/systemd/user -name 'varlisk3-serve.service' 2>/dev/null)
[ -z "$enabled" ] || fail "varlisk3-serve.service abilitato per tutti: $enabled"

# 3. A normal user, with its own data folder.
useradd -m "$user"
home=$(getent passwd "$user" | cut -d: -f6)
uid=$(id -u "$user") gid=$(id -g "$user")
# The user's environment; setpriv and env exec the program, so $! is its id.
as_user=()
user_env() {
    as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups env -i HOME="$home" PATH=/usr/bin:/bin
        LANG=C.UTF-8 XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
        XDG_RUNTIME_DIR="$home/run" ${DISPLAY:+DISPLAY=$DISPLAY})
}
user_env
"${as_user[@]}" mkdir -p "$home/.local/share/Orvel" "$home/.config" "$home/run"
chmod 700 "$home/run"

decoded=$(cd / && "${as_user[@]}" /usr/bin/varlisk3-cli decode RSSMRA80A01H501U "ROSSI MARIO") || fail "varlisk3-cli decode"
grep -qx 'COMUNE=Roma' <<<"$decoded" || fail "decode senza COMUNE=Roma: $decoded"

# A free port below 1024, only on the loopback address.
port=""
for p in $(shuf -i 600-1000); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || fail "nessuna porta libera sotto la 1024"
# The settings, one value a line in their fixed order: no reader, keyboard
# emulation off, HTTP card server on 127.0.0.1:$port.
values=("" 0 0 15 0 0 1 0 127.0.0.1 0 0 0 "" "" 1 "$port" "" "" 0 0 0 "" 0 0 127.0.0.1 0 0 0 300 1 0 "" 0)
printf '%s\r\n' "${values[@]}" >"$home/.local/share/Orvel/tesserasanitaria.cf1"
chown -R "$user:" "$home/.local"
chmod 600 "$home/.local/share/Orvel/tesserasanitaria.cf1"

wait_http() { # pid
    for _ in $(seq 100); do
        curl -sf --max-time 2 "http://127.0.0.1:$port/STATUS" >/dev/null 2>&1 && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
stop() { # pid name
    kill -TERM "$1" 2>/dev/null || true
    local rc=0
    wait "$1" || rc=$?
    [ "$rc" = 0 ] || fail "$2 è terminato con $rc"
}

# 4. The reading service from /usr/bin, as the user unit would start it.
"${as_user[@]}" /usr/bin/varlisk3-cli serve >"$vk_work/serve.out" 2>"$vk_work/serve.log" &
serve=$!
vk_pids+=("$serve")
wait_http "$serve" || fail "varlisk3-cli serve non risponde sulla porta $port"
stop "$serve" "varlisk3-cli serve"

# 5. The tray program from /usr/bin on a desktop with a tray host.
vk_start_desktop
user_env
"${as_user[@]}" /usr/bin/varlisk3 >"$vk_work/tray.out" 2>"$vk_work/tray.log" &
tray=$!
vk_pids+=("$tray")
vk_wait_for_text "$vk_work/tray.log" ' Start$' 150 || fail "nessun \"Start\" dal programma"
for _ in $(seq 100); do [ "$(vk_tray_icon_count)" = 1 ] && break; sleep 0.1; done
[ "$(vk_tray_icon_count)" = 1 ] || fail "icona non presente nell'area di notifica"
wait_http "$tray" || fail "il programma non risponde sulla porta $port"
# A second start wakes the first one, which shows its window.
"${as_user[@]}" timeout 20 /usr/bin/varlisk3 >/dev/null 2>&1 || fail "il secondo avvio non è terminato con 0"
for _ in $(seq 50); do [ -n "$(vk_visible_main_window)" ] && break; sleep 0.1; done
[ -n "$(vk_visible_main_window)" ] || fail "la finestra non è comparsa al secondo avvio"
stop "$tray" "il programma"

# 6. Remove, then purge: nothing of the package stays in /usr.
apt-get remove "${apt_quiet[@]}" varlisk3 >>"$vk_work/apt.log" 2>&1 || fail "apt-get remove"
left=()
check_gone() {
    local f
    while IFS= read -r f; do
        case "$f" in /usr/* | /lib/*) ;; *) continue ;; esac
        if [ -d "$f" ] && [ ! -L "$f" ]; then continue; fi
        if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
    done <"$work/files"
    if [ -d /usr/share/doc/varlisk3 ]; then left+=(/usr/share/doc/varlisk3); fi
    [ ${#left[@]} -eq 0 ] || fail "rimasti dopo $1: ${left[*]}"
}
check_gone "apt-get remove"
apt-get purge "${apt_quiet[@]}" varlisk3 >>"$vk_work/apt.log" 2>&1 || fail "apt-get purge"
installed=0
check_gone "apt-get purge"
state=$(dpkg-query -W -f='${Status}' varlisk3 2>/dev/null || true)
case "$state" in "" | *not-installed) ;; *) fail "dpkg conosce ancora varlisk3: $state" ;; esac
echo "pacchetto installato, provato e rimosso"
