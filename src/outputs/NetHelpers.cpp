/*
 * Builds the "host:port" text used in messages and resolves a host and port into socket addresses
 * for the TCP and UDP workers. ResolveHost converts the name to UTF-8 and queries getaddrinfo for
 * the given socket type with the port as a numeric service. It keeps only IPv4 and IPv6 results,
 * moving the IPv4 ones to the front. It throws, with a reason from ResolverErrorText, when the
 * lookup fails or leaves nothing usable.
 */
#include "outputs/NetHelpers.h"

#include "system/Cp1252.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#ifndef _WIN32
#include <netdb.h>
#endif

namespace varlisk {

std::string HostPortText(const std::string& host, uint16_t port) {
    // A colon can only come from an IPv6 literal here: "::1" with 80 gives "[::1]:80", while
    // "host" with 80 gives "host:80".
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::vector<TSocketAddress> ResolveHost(const std::string& host, uint16_t port, int socketType) {
#ifdef _WIN32
    StartWinsock();
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    // The service is always the decimal port text, so no service-name lookup is done.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    // Names travel as the program's Windows-1252 text; the resolver wants UTF-8.
    const std::string name = Cp1252ToUtf8(host);
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        const std::string reason = ResolverErrorText(rc);
        throw std::runtime_error("indirizzo " + host + " non trovato: " + reason);
    }
    std::vector<TSocketAddress> result;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        TSocketAddress a;
        std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<decltype(a.length)>(ai->ai_addrlen);
        a.family = ai->ai_family;
        result.push_back(a);
    }
    ::freeaddrinfo(list);
    // Stable, so the resolver's own order is kept within each family; a name with both families
    // yields its IPv4 addresses first.
    std::stable_partition(result.begin(), result.end(), [](const TSocketAddress& a) { return a.family == AF_INET; });
    // Results of other families are skipped above, so a successful lookup can still leave nothing
    // and is reported with its own reason.
    if (result.empty())
        throw std::runtime_error("indirizzo " + host + " non trovato: nessun indirizzo IP");
    return result;
}

} // namespace varlisk
