#!/usr/bin/env bash
# Builds and runs the typing benchmark: SendKeyString against
# "xdotool type --delay 0" on a private Xvfb, and the pause mode's cost.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/scripts/build" --target keyboard_typing_bench
exec "${VK_BUILD_DIR:-$root/build}/bench/keyboard/keyboard_typing_bench"
