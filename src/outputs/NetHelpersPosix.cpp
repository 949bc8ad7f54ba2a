// The socket helpers' OS part on Linux: descriptors, poll, the resolver's
// texts.

#include "outputs/NetHelpers.h"

#include "system/Cp1252.h"
#include "system/SystemErrors.h"

#include <algorithm>
#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

namespace varlisk {

// The self-move check keeps Reset from closing the descriptor it is about to take back.
TUniqueFd& TUniqueFd::operator=(TUniqueFd&& other) noexcept {
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int TUniqueFd::Release() {
    const int fd = fFd;
    fFd = -1;
    return fd;
}

void TUniqueFd::Reset(int fd) {
    // Any descriptor held is closed before the new one is adopted; Release, by contrast, hands it
    // over without closing.
    if (fFd >= 0)
        ::close(fFd);
    fFd = fd;
}

// Maps getaddrinfo codes to Italian texts. EAI_SYSTEM takes its reason from errno, and unlisted
// codes use gai_strerror converted from UTF-8 to Windows-1252.
std::string ResolverErrorText(int code) {
    switch (code) {
    case EAI_NONAME:
    case EAI_NODATA:
        return "nome sconosciuto";
    case EAI_AGAIN:
        return "risoluzione dei nomi non disponibile al momento";
    case EAI_FAIL:
        return "risoluzione dei nomi non riuscita";
    case EAI_FAMILY:
    case EAI_ADDRFAMILY:
        return "tipo di indirizzo non supportato";
    case EAI_SYSTEM:
        return SystemErrorText(errno);
    default:
        return Utf8ToCp1252(::gai_strerror(code));
    }
}

TWaitResult WaitForFd(int fd, short events, std::chrono::steady_clock::time_point deadline, int cancelFd) {
    using namespace std::chrono;
    for (;;) {
        // Recomputed every round so that restarts after EINTR or a 60 s slice never push the
        // deadline back.
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return TWaitResult::TimedOut;
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        // The cancel slot is only polled when cancelFd is set. Each call waits at most 60000 ms,
        // and the loop recomputes the time left.
        const int n = ::poll(fds, cancelFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return TWaitResult::Ready; // let the caller's next call report the error
        }
        // Checked before readiness, so a cancel wins when both arrive in the same poll.
        if (cancelFd >= 0 && (fds[1].revents & POLLIN))
            return TWaitResult::Cancelled;
        // n == 0 means this slice ran out; the loop re-checks the deadline.
        if (n > 0 && fds[0].revents)
            return TWaitResult::Ready;
    }
}

} // namespace varlisk
