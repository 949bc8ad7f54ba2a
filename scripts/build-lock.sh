# Sourced by the scripts that compile. The machine's two cores are shared by
# several people: builds take turns on one lock. A build that waits says so,
# and says whose build it waits for, instead of staying silent for minutes.
#
# vk_build_lock FD   takes the lock on FD, which must already be open on
#                    $VK_BUILD_LOCK (opened by the caller, so that it is held
#                    exactly as long as the caller keeps FD open).

VK_BUILD_LOCK=/tmp/varlisk3-build.lock

# Field N (as proc(5) counts them) of /proc/PID/stat; the command name in
# field 2 may hold blanks, so counting starts after it.
vk_proc_stat() { # pid field
    local s fields
    s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    read -ra fields <<<"${s##*) }"
    echo "${fields[$2 - 3]}"
}

# The process that holds the lock: flock(1) has exited long ago, so
# /proc/locks names a dead process; the holder is whoever keeps the file open
# without waiting for it. Its children inherit the open file: the oldest
# opener is the script that took it. Called with the caller's own process id,
# and with the lock's descriptor closed, so the caller never names itself.
vk_build_lock_holder() { # self
    local self=$1 lock_ino fd pid link waiting=" " openers=() best="" best_start="" start
    lock_ino=$(stat -L -c %i "$VK_BUILD_LOCK" 2>/dev/null) || return 1
    # Waiting flock(1) processes are the "->" lines; their parents wait too.
    while read -r _ arrow _ _ _ pid _; do
        [ "$arrow" = "->" ] || continue
        waiting+="$pid $(vk_proc_stat "$pid" 4) "
    done </proc/locks
    for fd in /proc/[0-9]*/fd/*; do
        link=$(readlink "$fd" 2>/dev/null) || continue
        [ "$link" = "$VK_BUILD_LOCK" ] || continue
        [ "$(stat -L -c %i "$fd" 2>/dev/null)" = "$lock_ino" ] || continue
        pid=${fd#/proc/}
        pid=${pid%%/*}
        [ "$pid" = "$self" ] && continue
        case "$waiting" in *" $pid "*) continue ;; esac
        openers+=("$pid")
    done
    for pid in "${openers[@]}"; do
        start=$(vk_proc_stat "$pid" 22) || continue
        if [ -z "$best" ] || [ "$start" -lt "$best_start" ]; then
            best=$pid best_start=$start
        fi
    done
    [ -n "$best" ] || return 1
    local cmd cwd age
    cmd=$(tr '\0' ' ' <"/proc/$best/cmdline" 2>/dev/null)
    cwd=$(readlink "/proc/$best/cwd" 2>/dev/null || echo "?")
    age=$(($(cut -d. -f1 /proc/uptime) - best_start / $(getconf CLK_TCK)))
    echo "processo $best: ${cmd% } (cartella $cwd, da $((age / 60)) min $((age % 60)) s)"
}

vk_build_lock() { # fd
    local fd=$1 self=${BASHPID:-$$} holder waited=0
    flock -n "$fd" && return 0
    while true; do
        holder=$(eval "vk_build_lock_holder $self $fd>&-") || holder="un processo che non è visibile da qui"
        echo "build: attendo il turno per compilare: un'altra compilazione tiene $VK_BUILD_LOCK ($holder); atteso finora ${waited} s" >&2
        # Said again every minute, so that a long wait never looks like a hang.
        if flock -w 60 "$fd"; then
            echo "build: è il mio turno, compilo" >&2
            return 0
        fi
        waited=$((waited + 60))
    done
}
