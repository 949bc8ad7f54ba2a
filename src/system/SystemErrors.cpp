/*
 * Turns system error codes into Italian Windows-1252 texts for messages. SystemErrorText maps
 * common errno values to fixed texts; for other codes it uses the C library's description with the
 * number appended. WindowsErrorText looks a Windows code up in a fixed table and otherwise names
 * only the number. Both return Windows-1252, so callers can join the result to other program texts
 * without conversion.
 */
#include "system/SystemErrors.h"

#include "system/Cp1252.h"

#include <cerrno>
#include <cstring>

namespace varlisk {

std::string SystemErrorText(int error) {
    // These texts match the Windows table below, so the same failure reads alike on either
    // platform.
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
#ifdef EDQUOT
    case EDQUOT:
        return "quota del disco superata";
#endif
    case ENAMETOOLONG:
        return "nome troppo lungo";
    // Per-process and system-wide exhaustion share one text.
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
        // Any other code falls through to the library's own description.
        break;
    }
#ifdef _WIN32
    // strerrordesc_np gives the description without locale translation and null for an unknown
    // code, which the fixed fallback text below covers.
    const char* description = std::strerror(error);
#else
    const char* description = ::strerrordesc_np(error);
#endif
    // The description is read as UTF-8 and converted to Windows-1252. The number is appended so an
    // unusual code can still be identified.
    return Utf8ToCp1252(description ? description : "errore sconosciuto") + " (errore " + std::to_string(error) + ")";
}

namespace {
// Windows gives no Italian texts everywhere (not under Wine, not on an
// English system): the common codes read as their POSIX twins do.
struct TWindowsError {
    // The numeric code to match.
    unsigned long code;
    // Fixed Windows-1252 text for that code.
    const char* text;
};
// Searched front to back by WindowsErrorText. Each code appears once, so the order does not change
// the result. Texts repeat where several codes mean the same thing to the clerk.
constexpr TWindowsError kWindowsErrors[] = {
    {2, "file o cartella inesistente"},                      // ERROR_FILE_NOT_FOUND
    {3, "file o cartella inesistente"},                      // ERROR_PATH_NOT_FOUND
    {4, "troppi file aperti"},                               // ERROR_TOO_MANY_OPEN_FILES
    {5, "permesso negato"},                                  // ERROR_ACCESS_DENIED
    {19, "file system in sola lettura"},                     // ERROR_WRITE_PROTECT
    {21, "dispositivo non pronto"},                          // ERROR_NOT_READY
    {23, "errore di lettura o scrittura sul dispositivo"},   // ERROR_CRC
    {29, "errore di lettura o scrittura sul dispositivo"},   // ERROR_WRITE_FAULT
    {30, "errore di lettura o scrittura sul dispositivo"},   // ERROR_READ_FAULT
    {32, "file in uso da un altro programma"},               // ERROR_SHARING_VIOLATION
    {33, "file in uso da un altro programma"},               // ERROR_LOCK_VIOLATION
    {39, "spazio su disco esaurito"},                        // ERROR_HANDLE_DISK_FULL
    {82, "permesso negato"},                                 // ERROR_CANNOT_MAKE
    {112, "spazio su disco esaurito"},                       // ERROR_DISK_FULL
    {123, "nome non valido"},                                // ERROR_INVALID_NAME
    {206, "nome troppo lungo"},                              // ERROR_FILENAME_EXCED_RANGE
    {267, "un elemento del percorso non \xE8 una cartella"}, // ERROR_DIRECTORY
    {1117, "errore di lettura o scrittura sul dispositivo"}, // ERROR_IO_DEVICE
    {1167, "dispositivo scollegato"},                        // ERROR_DEVICE_NOT_CONNECTED
    {1450, "risorse di sistema insufficienti"},              // ERROR_NO_SYSTEM_RESOURCES
    {10013, "permesso negato"},                              // WSAEACCES
    {10024, "troppi file aperti"},                           // WSAEMFILE
    {10040, "testo troppo lungo per un solo datagramma"},    // WSAEMSGSIZE
    {10047, "tipo di indirizzo non supportato"},             // WSAEAFNOSUPPORT
    {10048, "porta gi\xE0 in uso"},                          // WSAEADDRINUSE
    {10049, "indirizzo non disponibile su questo computer"}, // WSAEADDRNOTAVAIL
    {10050, "rete non attiva"},                              // WSAENETDOWN
    {10051, "rete non raggiungibile"},                       // WSAENETUNREACH
    {10053, "connessione chiusa dall'altro lato"},           // WSAECONNABORTED
    {10054, "connessione interrotta dall'altro lato"},       // WSAECONNRESET
    {10060, "tempo scaduto"},                                // WSAETIMEDOUT
    {10061, "connessione rifiutata"},                        // WSAECONNREFUSED
    {10065, "host non raggiungibile"},                       // WSAEHOSTUNREACH
};
} // namespace

std::string WindowsErrorText(unsigned long code) {
    // Linear scan over the 33 entries. An unknown code such as 1234 gives "errore di sistema
    // 1234".
    for (const auto& e : kWindowsErrors)
        if (e.code == code)
            return e.text;
    return "errore di sistema " + std::to_string(code);
}

} // namespace varlisk
