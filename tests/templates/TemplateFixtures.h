/*
 * Gives the template tests one shared card read, built by FullRecord. Several values carry awkward
 * input on purpose: braces, an apostrophe, a Windows-1252 accented letter, a double blank and
 * padding blanks, so tests can see how expansion, capitalisation and trimming treat them.
 */
#pragma once

#include "card/CardValues.h"

namespace varlisk::test {

// A read with every key the templates know, values as a card gives them.
inline TCardValues FullRecord() {
    TCardValues r;
    r.SetValue("CODIFSCALE", "RSSMRA80C05D704X");
    r.SetValue("COGNOME", "DE' ROSSI");
    r.SetValue("NOME", "MARIO {LUIGI}");
    r.SetValue("DATANASCITA", "05/03/1980");
    r.SetValue("SESSO", "M");
    r.SetValue("ETA", "44");
    r.SetValue("CAP", "47121");
    r.SetValue("COMUNE", "FORL\xCC");
    r.SetValue("PROVINCIA", "FORLI' CESENA");
    r.SetValue("SIGLA", "FC");
    r.SetValue("REGIONE", "EMILIA-ROMAGNA");
    r.SetValue("STATO", "ITALIA");
    r.SetValue("RESIDENZA", "VIA GARIBALDI 7  MILANO MI");
    r.SetValue("INDIRIZZO", "VIA GARIBALDI");
    r.SetValue("NUMCIVICO", "7");
    r.SetValue("COMUNERESIDENZA", "MILANO");
    r.SetValue("PROVRESIDENZA", "MI");
    r.SetValue("CAPRESIDENZA", "20121");
    r.SetValue("STATORESIDENZA", "ITALIA");
    // The blanks around the card number let tests check that it is trimmed on output.
    r.SetValue("NUMTESSERA", " 80380001200012345678 ");
    r.SetValue("SERIAL", "1234567890123");
    r.SetValue("CODICE_SANITARIO", "XYZ987");
    r.SetValue("CODICE_ENTE", "080012");
    r.SetValue("INIZIO_VALIDITA", "20200115");
    r.SetValue("FINE_VALIDITA", "20260114");
    r.SetValue("DATAORALETTURA", "07/03/2024 09:05:31");
    r.SetValue("LUOGOINCERTO", "S");
    return r;
}

} // namespace varlisk::test
