// The socket helpers' OS part on Windows: winsock started once, the
// resolver's texts for its codes.

#include "outputs/NetHelpers.h"

#include "system/SystemErrors.h"

#include <mutex>

namespace varlisk {

void StartWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::string ResolverErrorText(int code) {
    switch (code) {
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
        return "nome sconosciuto";
    case WSATRY_AGAIN:
        return "risoluzione dei nomi non disponibile al momento";
    case WSANO_RECOVERY:
        return "risoluzione dei nomi non riuscita";
    case WSAEAFNOSUPPORT:
        return "tipo di indirizzo non supportato";
    default:
        return WindowsErrorText(static_cast<unsigned long>(code));
    }
}

} // namespace varlisk
