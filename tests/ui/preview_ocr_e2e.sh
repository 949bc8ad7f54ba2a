#!/usr/bin/env bash
# The template preview as a person sees it: the real program on an X server
# with a window manager, a placeholder typed into the keyboard page's editor
# with real key events, and the preview read back from a screenshot by OCR.
# Usage: preview_ocr_e2e.sh VARLISK3 SHOT_DIR
set -euo pipefail
prog=$1 shots=$2
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/XvfbSession.sh"
mkdir -p "$shots"
fail() { echo "FALLITO: $*" >&2; for f in "$vk_work"/*.log "$vk_work"/*.txt; do echo "--- $f"; tail -20 "$f"; done >&2; exit 1; }

vk_start_desktop
vk_write_config 0
"$prog" --show >"$vk_work/prog.out" 2>"$vk_work/prog.log" &
vk_pids+=("$!")
for _ in $(seq 100); do [ -n "$(vk_visible_main_window)" ] && break; sleep 0.1; done
win=$(vk_visible_main_window)
[ -n "$win" ] || fail "la finestra non e' comparsa"
xdotool windowsize --sync "$win" 900 640 >/dev/null 2>&1 || true
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
sleep 0.5

# The keyboard page is the first tab; its editor fills the top left corner
# below the menu, the tabs and the editor's caption.
xdotool mousemove --window "$win" 60 32 click 1
sleep 0.3
xdotool mousemove --window "$win" 120 150 click 1
sleep 0.2
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 30 '{CODFISCALE} {COGNOME}'
sleep 1
import -window "$win" "$shots/anteprima.png" || fail "schermata"

# Larger glyphs read better; the expanded fiscal code appears only in the
# preview, the editor holds the placeholders. OCR may read a zero of the
# monospaced font twice or as an O.
convert "$shots/anteprima.png" -resize 200% -colorspace Gray "$vk_work/ocr.png"
tesseract "$vk_work/ocr.png" "$vk_work/ocr" >/dev/null 2>&1 || fail "tesseract"
text=$(tr -d ' ' <"$vk_work/ocr.txt")
grep -qE 'RSSMRA8[0O]+A[0O]+[1lI]H5[0O]+[1lI]U' <<<"$text" || fail "il codice fiscale non si legge nell'anteprima"
grep -q 'Rossi' "$vk_work/ocr.txt" || fail "il cognome non si legge nell'anteprima"
grep -q 'Anteprima' "$vk_work/ocr.txt" || fail "la didascalia dell'anteprima non si legge"
echo "Anteprima letta dallo schermo: $(grep -E 'RSSMRA|Rossi' "$vk_work/ocr.txt" | head -2 | tr '\n' ' ')"
