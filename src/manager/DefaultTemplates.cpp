/*
 * Holds the texts the template editors show on a first run, each built once on its first call as a
 * function-local static and returned by reference, so every caller shares the same vector.
 */
#include "manager/DefaultTemplates.h"

namespace varlisk {

const std::vector<std::string>& DefaultKeyboardTemplateLines() {
    static const std::vector<std::string> lines = {
        "{COGNOME} {SUB({NOME} , 1 , 1)}.{ENTER}",
        "{IF({SESSO} == M ? Maschio : Femmina)}{ENTER}",
        "{GG}/{MM}/{AAAA}{TAB}{COMUNEOSTATO} {(}{SIGLA}{)} {ENTER}",
        "({INDIRIZZO}), {NUM_CIVICO} - {CAP_RESIDENZA} {COMUNE_RESIDENZA} ",
        "{(}{PROV_RESIDENZA}{)}{ENTER}",
        "{CODFISCALE} {ENTER}",
        "{L:GG/MM/AAAA} {L:HH:MM:SS}{ENTER}",
    };
    return lines;
}

const std::vector<std::string>& DefaultRecordTemplateLines() {
    // Each field line ends with its own {13}{10} tokens, where the keyboard lines use {ENTER}; the
    // last entry is an empty line.
    static const std::vector<std::string> lines = {
        "DATA_ORA={L:GG/MM/AAAA} {L:HH:MM:SS}{13}{10}",
        "CODICE_FISCALE={CODFISCALE}{13}{10}",
        "COGNOME={COGNOME}{13}{10}",
        "NOME={NOME}{13}{10}",
        "DATA_NASCITA={GG/MM/AAAA}{13}{10}",
        "COMUNE_NASCITA={COMUNE}{13}{10}",
        "PROVINCIA_NASCITA={SIGLA}{13}{10}",
        "NAZIONE_NASCITA={STATO}{13}{10}",
        "INDIRIZZO={INDIRIZZO}, {NUM_CIVICO}{13}{10}",
        "COMUNE_RESIDENZA={COMUNE_RESIDENZA}{13}{10}",
        "CAP_RESIDENZA={CAP_RESIDENZA}{13}{10}",
        "PROVINCIA_RESIDENZA={PROV_RESIDENZA}{13}{10}",
        "ID_TESSERA={NUMTESSERA}{13}{10}",
        "",
    };
    return lines;
}

const std::vector<std::string>& DefaultUdpTemplateLines() {
    // The record is split over two lines: the first ends in a blank, and the time follows on the
    // second.
    static const std::vector<std::string> lines = {
        "{CODFISCALE}{9}{COGNOME}{9}{NOME}{9}{L:GG/MM/AAAA} ",
        "{L:HH:MM:SS}{13}{10}",
    };
    return lines;
}

} // namespace varlisk
