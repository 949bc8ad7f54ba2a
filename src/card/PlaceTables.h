#pragma once

// The two program-wide place tables: municipalities and foreign states by
// cadastral code, states by ISO 3166 code. Filled once at start and read
// without locking from the user-interface thread afterwards.

#include "card/CardValues.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varlisk {

struct TDatiComune {
    std::string Comune;
    std::string SiglaProv;
    std::string Provincia;
    std::string CAP;
    std::string Regione;
};

struct TDatiStatoISO {
    std::string stato;
    std::string codice2;
    std::string codice3;
    int32_t id = 0;
};

// A municipality table and a state table. The program keeps one of them for
// everybody (the functions below); code that wants its own tables, such as a
// test that must not depend on what others loaded, holds one of these.
class TPlaceTables {
public:
    // Lines are Windows-1252 texts without line ends; the municipality lines
    // come without their header. Each load replaces the previous contents.
    void LoadPlaces(const std::vector<std::string>& lines);
    void LoadStates(const std::vector<std::string>& lines);
    void ClearPlaces() { fPlaces.clear(); }
    void ClearStates() { fStates.clear(); }

    size_t PlaceCount() const { return fPlaces.size(); }
    size_t StateCount() const { return fStates.size(); }

    // Entry for a cadastral code (case does not matter), or null.
    const TDatiComune* FindPlace(std::string_view code) const;
    // Writes "COMUNE", "CAP", "PROVINCIA", "SIGLA", "REGIONE", "STATO" into the
    // record, all of them empty when the code is unknown. True when found.
    bool LookupPlaceByCode(std::string_view code, TCardValues& record) const;
    // Italian name of a state given its ISO 3166 numeric, alpha-2 (lower
    // case) or alpha-3 code; empty when unknown.
    std::string LookupStateName(std::string_view code) const;

private:
    struct TPlaceEntry {
        std::string key;
        TDatiComune data;
    };
    struct TStateEntry {
        std::string key;
        TDatiStatoISO data;
    };
    std::vector<TPlaceEntry> fPlaces;
    std::vector<TStateEntry> fStates;
};

// The program-wide tables the functions below read and fill.
const TPlaceTables& ProgramPlaceTables();

// As TPlaceTables, on the program-wide tables.
void LoadPlaceTable(const std::vector<std::string>& lines);
void LoadStateTable(const std::vector<std::string>& lines);
void ClearPlaceTable();
void ClearStateTable();

// Loads both tables from the data compiled into the program. Does nothing when
// they already hold that data, so every front end may call it at start.
void LoadShippedPlaceTables();

size_t PlaceTableCount();
size_t StateTableCount();

const TDatiComune* FindPlace(std::string_view code);
bool LookupPlaceByCode(std::string_view code, TCardValues& record);
std::string LookupStateName(std::string_view code);

// "PIEMONTE" ... "SARDEGNA" for 1 to 20, empty otherwise.
std::string RegionName(int code);

// The text lines of a data blob: split at LF, a CR before the LF dropped, no
// empty line after a final line end.
std::vector<std::string> SplitTextLines(std::string_view text);

} // namespace varlisk
