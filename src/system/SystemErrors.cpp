#include "system/SystemErrors.h"

#include "system/Cp1252.h"

#include <cerrno>
#include <cstring>

namespace varlisk {

std::string SystemErrorText(int error) {
    switch (error) {
    case EACCES:
        return "permesso negato";
    case EPERM:
        return "operazione non permessa";
    case ENOENT:
        return "file o cartella inesistente";
    case ENOTDIR:
        return "un elemento del percorso non \xE8 una cartella";
    case EISDIR:
        return "\xE8 una cartella";
    case EROFS:
        return "file system in sola lettura";
    case ENOSPC:
        return "spazio su disco esaurito";
    case EDQUOT:
        return "quota del disco superata";
    case ENAMETOOLONG:
        return "nome troppo lungo";
    case EMFILE:
    case ENFILE:
        return "troppi file aperti";
    case EIO:
        return "errore di lettura o scrittura sul dispositivo";
    case EADDRINUSE:
        return "porta gi\xE0 in uso";
    case EADDRNOTAVAIL:
        return "indirizzo non disponibile su questo computer";
    case EAFNOSUPPORT:
        return "tipo di indirizzo non supportato";
    case ECONNREFUSED:
        return "connessione rifiutata";
    case ECONNRESET:
        return "connessione interrotta dall'altro lato";
    case EPIPE:
        return "connessione chiusa dall'altro lato";
    case ETIMEDOUT:
        return "tempo scaduto";
    case EHOSTUNREACH:
        return "host non raggiungibile";
    case ENETUNREACH:
        return "rete non raggiungibile";
    case ENETDOWN:
        return "rete non attiva";
    case EMSGSIZE:
        return "testo troppo lungo per un solo datagramma";
    default:
        break;
    }
    const char* description = ::strerrordesc_np(error);
    return Utf8ToCp1252(description ? description : "errore sconosciuto") + " (errore " + std::to_string(error) + ")";
}

} // namespace varlisk
