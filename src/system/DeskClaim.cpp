#include "system/DeskClaim.h"

namespace varlisk {

// The notice shown when another copy holds the desk. Its bytes are UTF-8, unlike the program's
// Windows-1252 texts.
std::string DeskTakenText() {
    return "Varlisk3 \xC3\xA8 gi\xC3\xA0 in esecuzione su questo computer, in un'altra sessione o come servizio, e usa "
           "i "
           "lettori di tessere, le porte COM e la porta HTTP: questa copia non si avvia. Le letture arrivano a quella "
           "copia; per usarla da qui, terminarla prima nella sua sessione.";
}

} // namespace varlisk
