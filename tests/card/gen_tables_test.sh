#!/usr/bin/env bash
# Regenerates the shipped place tables from the generator's pinned sources,
# in two time zones far apart, and compares them with data/ byte for byte.
# Skips (77) where node, npm, iso-codes or the npm registry are missing.
set -euo pipefail
src="${1:?usage: gen_tables_test.sh SOURCE_DIR}"
gen="$src/tools/gen-tables/gen-tables.js"
for tool in node npm; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -f /usr/share/iso-codes/json/iso_3166-1.json ] || { echo "SKIP: iso-codes missing"; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mapfile -t wanted < <(node -e 'for (const [n, v] of Object.entries(require(process.argv[1]).PACKAGES)) console.log(`${n}@${v}`)' "$gen")
echo '{"name":"gen-tables-test","private":true}' >"$work/package.json"
if ! (cd "$work" && npm install --no-save --no-package-lock --no-audit --no-fund "${wanted[@]}" >"$work/npm.log" 2>&1); then
    if ! npm view dayjs version >/dev/null 2>&1; then
        echo "SKIP: the npm registry cannot be reached"
        exit 77
    fi
    cat "$work/npm.log"
    exit 1
fi

status=0
for tz in UTC Pacific/Kiritimati America/Adak; do
    out="$work/out-${tz//\//-}"
    TZ="$tz" node "$gen" --modules "$work/node_modules" --out "$out" >/dev/null
    for f in comuni.csv periodi.csv statiISO3166.csv; do
        if ! cmp "$out/$f" "$src/data/$f"; then
            echo "FAIL: $f generated with TZ=$tz differs from data/$f"
            status=1
        fi
    done
done
[ "$status" -eq 0 ] && echo "the generator reproduces data/ byte for byte"
exit "$status"
