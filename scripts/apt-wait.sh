# Sourced by the scripts that call apt-get. Another apt-get, or the unattended
# upgrades of a desk PC, may hold the package locks for minutes: wait for
# them instead of failing. DPkg::Lock::Timeout covers the dpkg lock that
# install and remove take; the lock of the package lists that update takes
# has no such option in apt 2.6, so update is tried again while only that
# lock stands in the way.
# VK_APT_LOCK_WAIT: seconds to wait at most (600).

vk_apt_get() {
    local wait="${VK_APT_LOCK_WAIT:-600}"
    local deadline=$((SECONDS + wait)) err rc told=
    err="$(mktemp)"
    while true; do
        rc=0
        ${SUDO:-} apt-get -o DPkg::Lock::Timeout="$wait" "$@" 2>"$err" || rc=$?
        # Only the lock's own refusal is waited out; its message names the
        # lock file in every language.
        if [ "$rc" -ne 0 ] && grep -q '/lists/lock' "$err" && [ "$SECONDS" -lt "$deadline" ]; then
            [ -n "$told" ] || echo "apt-get: elenco dei pacchetti in uso da un altro programma, attendo..." >&2
            told=1
            sleep 2
            continue
        fi
        cat "$err" >&2
        rm -f "$err"
        return "$rc"
    done
}
