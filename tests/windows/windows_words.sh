#!/usr/bin/env bash
# The Windows programs speak of Windows things: no text in them may send a
# clerk to sudo, systemctl, pcscd, polkit, a /dev/ path or a tty. Every text
# of the programs' own code is in their .exe files (Qt and the runtime are
# DLLs of their own), as 8-bit strings (Windows-1252 and UTF-8 literals) or
# as UTF-16 (QStringLiteral), so both kinds are read.
# Usage: windows_words.sh WINDOWS_BUILD_DIR
set -euo pipefail
stage="$(cd "$1" && pwd)/Varlisk3"
# "tty" alone or at the start of a word: "pretty" and its kind are not a device.
forbidden='sudo|systemctl|pcscd|polkit|/dev/|(^|[^a-z])tty'
status=0
exes=("$stage"/*.exe)
[ -f "${exes[0]}" ] || {
    echo "FALLITO: nessun .exe in $stage" >&2
    exit 1
}
for exe in "${exes[@]}"; do
    found=$({
        strings -a -n 4 "$exe"
        strings -a -n 4 -el "$exe"
    } | grep -i -E "$forbidden" | sort -u || true)
    if [ -n "$found" ]; then
        echo "FALLITO: $(basename "$exe") contiene testi di Linux:" >&2
        printf '  %s\n' "$found" | head -20 >&2
        status=1
    fi
done
[ $status -ne 0 ] || echo "ok: nessun testo di Linux in ${exes[*]##*/}"
exit $status
