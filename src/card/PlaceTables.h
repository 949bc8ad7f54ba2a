#pragma once

// The two program-wide place tables: municipalities and foreign states by
// cadastral code, states by ISO 3166 code. Filled once at start and read
// without locking from the user-interface thread afterwards.

#include "card/CardValues.h"
#include "system/Clock.h"

#include <array>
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

// What is known of a place on one day.
struct TPlaceOnDate {
    const TDatiComune* place = nullptr; // null when the code is unknown
    // The code has periods and the day lies in none of them: the nearest
    // period was taken.
    bool uncertain = false;
};

// A municipality table and a state table. The program keeps one of them for
// everybody (the functions below); code that wants its own tables, such as a
// test that must not depend on what others loaded, holds one of these.
class TPlaceTables {
public:
    // Lines are Windows-1252 texts without line ends; the municipality lines
    // come without their header. Each load replaces the previous contents;
    // loading the places also drops the periods, which describe them.
    void LoadPlaces(const std::vector<std::string>& lines);
    void LoadStates(const std::vector<std::string>& lines);
    // The dated periods, lines without their header: code;from;to;name;
    // abbreviation;province;region, four-character codes, days as yyyymmdd
    // (both included), an empty "to" for a period still in force, empty
    // place fields for "as in the municipality table". Lines of another
    // shape are skipped.
    void LoadPeriods(const std::vector<std::string>& lines);
    void LoadPeriods(const std::vector<std::string_view>& lines);
    void ClearPlaces() {
        fPlaces.clear();
        ClearPeriods();
    }
    void ClearStates() { fStates.clear(); }

    size_t PlaceCount() const { return fPlaces.size(); }
    size_t StateCount() const { return fStates.size(); }
    size_t PeriodCount() const { return fPeriods.size(); }

    // Entry for a cadastral code (case does not matter), or null.
    const TDatiComune* FindPlace(std::string_view code) const;
    // Writes "COMUNE", "CAP", "PROVINCIA", "SIGLA", "REGIONE", "STATO" into the
    // record, all of them empty when the code is unknown. True when found.
    bool LookupPlaceByCode(std::string_view code, TCardValues& record) const;
    // The place as it was on a day: the period in force then, else the
    // nearest one (marked uncertain); a code without periods gives its
    // municipality-table entry.
    TPlaceOnDate FindPlaceOn(std::string_view code, const TDate& day) const;
    // Days from the day to the nearest period of the code: 0 inside one,
    // -1 when the code has no periods.
    int64_t DaysOutsidePeriods(std::string_view code, const TDate& day) const;
    // As LookupPlaceByCode, with the place as it was on the day.
    bool LookupPlaceByCode(std::string_view code, const TDate& day, TCardValues& record,
                           bool* uncertain = nullptr) const;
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
    // Kept small: there is about one period per municipality, and the
    // table is loaded at every start.
    struct TPeriodEntry {
        std::array<char, 4> key; // upper case
        int32_t from;            // yyyymmdd
        int32_t to;
        int32_t place; // index in fPeriodPlaces, or -1 for the municipality table's entry
    };
    void ClearPeriods() {
        fPeriods.clear();
        fPeriodPlaces.clear();
    }
    template <typename Line> void LoadPeriodLines(const std::vector<Line>& lines);
    // The periods of a code, in date order.
    std::pair<const TPeriodEntry*, const TPeriodEntry*> PeriodsOf(std::string_view code) const;
    const TDatiComune* PlaceOf(const TPeriodEntry& period, std::string_view code) const;
    std::vector<TPlaceEntry> fPlaces;
    std::vector<TStateEntry> fStates;
    std::vector<TPeriodEntry> fPeriods;
    std::vector<TDatiComune> fPeriodPlaces;
};

// Serial day number of a date, for distances between dates.
int64_t DayNumber(const TDate& d);

// The program-wide tables the functions below read and fill.
const TPlaceTables& ProgramPlaceTables();

// As TPlaceTables, on the program-wide tables.
void LoadPlaceTable(const std::vector<std::string>& lines);
void LoadStateTable(const std::vector<std::string>& lines);
void LoadPeriodTable(const std::vector<std::string>& lines);
void ClearPlaceTable();
void ClearStateTable();

// Loads both tables from the data compiled into the program. Does nothing when
// they already hold that data, so every front end may call it at start.
void LoadShippedPlaceTables();

size_t PlaceTableCount();
size_t StateTableCount();
size_t PeriodTableCount();

const TDatiComune* FindPlace(std::string_view code);
bool LookupPlaceByCode(std::string_view code, TCardValues& record);
std::string LookupStateName(std::string_view code);

// "PIEMONTE" ... "SARDEGNA" for 1 to 20, empty otherwise.
std::string RegionName(int code);

// The text lines of a data blob: split at LF, a CR before the LF dropped, no
// empty line after a final line end.
std::vector<std::string> SplitTextLines(std::string_view text);

} // namespace varlisk
