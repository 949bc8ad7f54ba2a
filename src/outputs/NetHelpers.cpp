#include "outputs/NetHelpers.h"

#include "system/Cp1252.h"
#include "system/SystemErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace varlisk {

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
    if (fFd >= 0)
        ::close(fFd);
    fFd = fd;
}

std::string HostPortText(const std::string& host, uint16_t port) {
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

namespace {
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
    default:
        return Utf8ToCp1252(::gai_strerror(code));
    }
}
} // namespace

std::vector<TSocketAddress> ResolveHost(const std::string& host, uint16_t port, int socketType) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    // Names travel as the program's Windows-1252 text; the resolver wants UTF-8.
    const std::string name = Cp1252ToUtf8(host);
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        const std::string reason = rc == EAI_SYSTEM ? SystemErrorText(errno) : ResolverErrorText(rc);
        throw std::runtime_error("indirizzo " + host + " non trovato: " + reason);
    }
    std::vector<TSocketAddress> result;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        TSocketAddress a;
        std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        a.family = ai->ai_family;
        result.push_back(a);
    }
    ::freeaddrinfo(list);
    std::stable_partition(result.begin(), result.end(), [](const TSocketAddress& a) { return a.family == AF_INET; });
    if (result.empty())
        throw std::runtime_error("indirizzo " + host + " non trovato: nessun indirizzo IP");
    return result;
}

TWaitResult WaitForFd(int fd, short events, std::chrono::steady_clock::time_point deadline, int cancelFd) {
    using namespace std::chrono;
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return TWaitResult::TimedOut;
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        const int n = ::poll(fds, cancelFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return TWaitResult::Ready; // let the caller's next call report the error
        }
        if (cancelFd >= 0 && (fds[1].revents & POLLIN))
            return TWaitResult::Cancelled;
        if (n > 0 && fds[0].revents)
            return TWaitResult::Ready;
    }
}

} // namespace varlisk
