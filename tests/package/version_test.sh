#!/usr/bin/env bash
# Usage: version_test.sh SOURCE_DIR PROJECT_VERSION
set -euo pipefail
src=$1 version=$2
status=0
check() { # what, found
    if [ "$2" != "$version" ]; then
        echo "FALLITO: $1 dice \"$2\", il progetto $version" >&2
        status=1
    fi
}
changelog=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version 2>/dev/null ||
    sed -n '1s/^varlisk3 (\([^)]*\)).*/\1/p' "$src/debian/changelog")
check debian/changelog "${changelog%%-*}"
release=$(grep -o '<release version="[^"]*"' "$src"/dist/*.metainfo.xml | head -1 | sed 's/.*version="\([^"]*\)"/\1/')
check "l'ultima release del file metainfo" "$release"
for page in "$src"/docs/man/*.1; do
    check "$(basename "$page")" "$(sed -n '1s/^\.TH .*"Varlisk3 \([^"]*\)".*/\1/p' "$page")"
done
exit $status
