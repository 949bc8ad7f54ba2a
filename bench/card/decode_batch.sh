#!/usr/bin/env bash
# Decoding many fiscal codes with varlisk3-cli: one process per code (each
# loads the place tables) against one `decode --batch` for all of them, in
# the same run on the same codes.
# Usage: bench/card/decode_batch.sh [VARLISK3_CLI] [CODES]
# Goal: 1,000 codes in under one second with --batch.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cli="${1:-$root/build/src/varlisk3-cli}"
count="${2:-1000}"
[ -x "$cli" ] || { echo "manca $cli (scripts/build --target varlisk3-cli)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same valid codes over and over, lower case among them.
for i in $(seq "$count"); do
    case $((i % 3)) in
    0) echo RSSMRA80A01H501U ;;
    1) echo vrdgpp80a41f205x ;;
    2) printf 'BNCLRA75M52L219O\tBIANCHI LAURA\n' ;;
    esac
done >"$work/codes"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
start=$(now_ms)
while IFS=$'\t' read -r code name; do
    "$cli" decode "$code" ${name:+"$name"} >/dev/null || true
done <"$work/codes"
single=$(($(now_ms) - start))

start=$(now_ms)
"$cli" decode --batch <"$work/codes" >"$work/out" || true
batch=$(($(now_ms) - start))
records=$(grep -c '^CODIFSCALE=' "$work/out")

echo "codici: $count (decodificati in batch: $records)"
echo "un processo per codice: $single ms ($((single * 1000 / count)) us per codice)"
echo "decode --batch:         $batch ms ($((batch * 1000 / count)) us per codice)"
