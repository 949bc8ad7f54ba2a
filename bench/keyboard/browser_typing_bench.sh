#!/usr/bin/env bash
# Typing into Chromium, characters per second and characters lost: the same
# 1,000-character text (one character in ten an Italian accented letter,
# capitals included) typed three times by varlisk3-cli and by the usual
# tool of each desktop, in one run:
#   Wayland (headless sway, Chromium --ozone-platform=wayland): against wtype
#   X11 (Xvfb, Chromium on X11): against xdotool type --delay 0
# Both desktops use the Italian layout. The time runs from the start of the
# typing command to the last change of the page's textarea. Needs root (it
# creates the desk user).
# Usage: browser_typing_bench.sh [wayland|x11]   (both when none is given;
# VK_BENCH_WHO=ours or =peer runs one side only)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VK_BUILD_DIR:-$root/build}"
if [ "$(id -u)" -ne 0 ]; then
    echo "serve root per creare l'utente di prova" >&2
    exit 1
fi
if [ $# -eq 0 ]; then
    "$root/scripts/build" --target varlisk3-cli >/dev/null
    printf '%-8s %-26s %10s %10s\n' desktop programma "car/s" persi
    "$0" wayland
    "$0" x11
    exit 0
fi
desk=$1
cli=$(find "$build" -name varlisk3-cli -type f -perm -u+x | head -1)
[ -n "$cli" ] || { echo "varlisk3-cli non trovato in $build" >&2; exit 1; }
here="$root/tests/keyboard"
vk_user=vkbench$desk
[ "$desk" = x11 ] && source "$root/tests/ui/XvfbSession.sh"
source "$here/DeskUser.sh"
# A copy the desk user can run.
cp "$cli" "$vk_work/varlisk3-cli"
chmod 755 "$vk_work/varlisk3-cli"
cli="$vk_work/varlisk3-cli"

text="$vk_work/text.txt"
python3 - "$text" <<'PY'
import random, sys
r = random.Random(1000)
accented = "àèéìòùÈÀÒÙÉÌ"
plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-_/@#!?=*"
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write("".join(r.choice(accented) if i % 10 == 9 else r.choice(plain) for i in range(1000)))
PY
chmod 644 "$text"

if [ "$desk" = wayland ]; then
    session_env=()
    start_sway it
    start_chromium wayland
    peer=(wtype "$(cat "$text")")
    ours=("$cli" type --backend wayland --delay 0 "$(cat "$text")")
    peer_name="wtype"
else
    vk_start_x || fail "Xvfb non parte"
    session_env=(DISPLAY="$DISPLAY")
    setxkbmap -layout it
    start_chromium x11
    peer=(xdotool type --delay 0 "$(cat "$text")")
    ours=("$cli" type --backend x11 --delay 0 "$(cat "$text")")
    peer_name="xdotool type --delay 0"
fi

# One run: prints "characters/s lost".
run_once() {
    python3 "$vk_page_driver" "$vk_profile" focus ta >/dev/null
    local start end lost
    start=$(date +%s.%N)
    as_user "${session_env[@]}" "$@" >>"$vk_work/typing.log" 2>&1 || true
    read -r end lost < <(python3 "$vk_page_driver" "$vk_profile" settle "$text")
    python3 -c 'import sys; s, e, lost = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]); print(f"{1000 / max(e - s, 1e-3):.0f} {lost}")' \
        "$start" "$end" "$lost"
}

for who in ${VK_BENCH_WHO:-ours peer}; do
    if [ "$who" = ours ]; then name="varlisk3-cli"; cmd=("${ours[@]}"); else name=$peer_name; cmd=("${peer[@]}"); fi
    for n in 1 2 3; do
        read -r rate lost < <(run_once "${cmd[@]}")
        printf '%-8s %-26s %10s %10s\n' "$desk" "$name (run $n)" "$rate" "$lost"
    done
done
