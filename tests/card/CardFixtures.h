#pragma once

#include "card/PlaceTables.h"

#include <string>
#include <vector>

namespace varlisk::test {

// A few rows in the shipped tables' formats (Windows-1252, no line ends),
// including rows the loaders must skip.
inline std::vector<std::string> FixturePlaceLines() {
    return {
        "A001;Abano Terme;PD;35031;Padova;05",
        "H501;Roma;RM;00100;Roma;12",
        "F205;Milano;MI;20100;Milano;03",
        "C351;Catania;CT;95100;Catania;19",
        "D969;Genova;GE;16100;Genova;07",
        "Z110;FRANCIA;;;;99",
        "Z404;STATI UNITI D'AMERICA;;;;99",
        "Z360;MAYOTTE;F;AFRICA",               // four fields: skipped
        "B999;Troppi;XX;00000;Campi;01;extra", // seven fields: skipped
        "",                                    // empty line: skipped
        "Y001;Senza regione;YY;11111;Nessuna;ab",
        "Y002;Regione sconosciuta;YY;22222;Altrove;21",
        "E001;Forl\xEC;FC;47121;Forl\xEC-Cesena;08",
    };
}
inline constexpr size_t kFixturePlacesLoaded = 10;

inline std::vector<std::string> FixtureStateLines() {
    return {
        "380,Italia,it,ita",
        "250,Francia,fr,fra",
        "840,Stati Uniti,us,usa",
        "604,Per\xF9,pe,per",
        "654,Sant'Elena, Ascensione e Tristan da Cunha,sh,shn", // five fields: skipped
        "0,Zero,zz,zzz",                                        // not positive: skipped
        "-5,Negativo,ng,neg",                                   // not positive: skipped
        "abc,Lettere,lt,let",                                   // not a number: skipped
        "756,Svizzera,ch",                                      // three fields: skipped
    };
}
inline constexpr size_t kFixtureStatesLoaded = 4;

inline void LoadFixtureTables() {
    LoadPlaceTable(FixturePlaceLines());
    LoadStateTable(FixtureStateLines());
}

} // namespace varlisk::test
