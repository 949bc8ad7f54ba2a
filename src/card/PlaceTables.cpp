/*
 * Keeps municipalities, foreign states and dated municipality periods as vectors sorted by key and
 * searched by binary search, plus one program-wide TPlaceTables behind the free functions. The
 * loaders parse delimited lines, skip malformed ones and stable-sort, so the first loaded line of
 * a repeated key wins. FindPlaceOn picks the period in force on a day, or else the nearest one,
 * and LookupPlaceByCode writes the result into a record. Loading places drops the periods, so
 * periods must be loaded after places. Every program-wide load or clear resets gShippedLoaded, so
 * a later LoadShippedPlaceTables reloads the shipped data.
 */
#include "card/PlaceTables.h"

#include "card/FiscalCode.h"
#include "system/Cp1252.h"
#include "system/Text.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <mutex>

namespace varlisk {

namespace {

TPlaceTables gTables;
// True only once LoadShippedPlaceTables has finished; each program-wide load or clear sets it back
// to false.
bool gShippedLoaded = false;
// Taken only by LoadShippedPlaceTables; the other functions do not lock.
std::mutex gShippedLock;

constexpr std::array<std::string_view, 20> kRegionNames = {
    "PIEMONTE",   "VAL D'AOSTA", "LOMBARDIA", "TRENTINO ALTO ADIGE",
    "VENETO",     "FRIULI",      "LIGURIA",   "EMILIA ROMAGNA",
    "TOSCANA",    "UMBRIA",      "MARCHE",    "LAZIO",
    "ABRUZZI",    "MOLISE",      "CAMPANIA",  "PUGLIA",
    "BASILICATA", "CALABRIA",    "SICILIA",   "SARDEGNA"};

// Region field value, also used when the field does not parse, that makes WritePlace treat the
// entry as a foreign state.
constexpr int kForeignRegion = 99;

// Equal keys keep their load order, so the first line of a code wins.
template <typename Entry> void SortByKey(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return CompareTextAscii(a.key, b.key) < 0; });
}

template <typename Entry> const Entry* FindByKey(const std::vector<Entry>& entries, std::string_view key) {
    // Needs entries sorted with the same comparator; lower_bound lands on the first of equal keys,
    // which stable sorting left as the first loaded.
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, std::string_view k) { return CompareTextAscii(e.key, k) < 0; });
    if (it == entries.end() || CompareTextAscii(it->key, key) != 0)
        return nullptr;
    return &*it;
}

// Upper bound of a period still in force, above every compact date with a four-digit year.
constexpr int32_t kOpenEnd = 99991231;

// Eight digits yyyymmdd of a day that exists; 0 otherwise.
int32_t ParseCompactDate(std::string_view text) {
    // Wrong length or any non-digit gives 0, so callers can use 0 as "no date"; the digits split
    // as v/10000 year, v/100%100 month, v%100 day.
    if (text.size() != 8)
        return 0;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + (c - '0');
    }
    return IsValidDate(v / 10000, v / 100 % 100, v % 100) ? v : 0;
}

int32_t CompactDate(const TDate& d) {
    // Positional fields make compact values compare in the same order as the dates, which the
    // period checks rely on.
    return d.year * 10000 + d.month * 100 + d.day;
}

TDate FromCompactDate(int32_t v) {
    return TDate{v / 10000, v / 100 % 100, v % 100};
}

// Splits at ';' into exactly n views; false for another count.
template <size_t N> bool SplitFields(std::string_view line, std::array<std::string_view, N>& out) {
    size_t start = 0;
    for (size_t i = 0; i < N; ++i) {
        const size_t at = line.find(';', start);
        // Every field but the last must end at a ';' and the last must have none: with N = 3,
        // "a;b;c" passes while "a;b" and "a;b;c;d" fail.
        if ((at == std::string_view::npos) != (i == N - 1))
            return false;
        // The views point into line, which must outlive out.
        out[i] = line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        // When at is npos this wraps to 0, but that happens only on the final pass.
        start = at + 1;
    }
    return true;
}

QByteArray ReadResource(const char* name) {
    QFile f(QString::fromLatin1(name));
    // An unopenable resource yields empty data, so the callers load no lines from it.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

// Trace: "a\r\nb\n" gives "a", "b"; "a\n\nb" gives "a", "", "b", so inner blank lines stay.
std::vector<std::string> SplitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        size_t len = end - start;
        if (len > 0 && text[start + len - 1] == '\r')
            --len;
        lines.emplace_back(text.substr(start, len));
        start = next;
    }
    return lines;
}

void TPlaceTables::LoadPlaces(const std::vector<std::string>& lines) {
    fPlaces.clear();
    fPeriods.clear(); // they describe the places being replaced
    fPlaces.reserve(lines.size());
    for (const std::string& line : lines) {
        std::vector<std::string> f = SplitByChar(line, ';');
        // Lines with another field count, such as blank ones, are dropped.
        if (f.size() != 6)
            continue;
        // Columns map as key;Comune;SiglaProv;CAP;Provincia;Regione: the fourth column goes to CAP
        // and the fifth to Provincia.
        fPlaces.push_back(TPlaceEntry{std::move(f[0]), TDatiComune{std::move(f[1]), std::move(f[2]), std::move(f[4]),
                                                                   std::move(f[3]), std::move(f[5])}});
    }
    SortByKey(fPlaces);
}

void TPlaceTables::LoadStates(const std::vector<std::string>& lines) {
    fStates.clear();
    fStates.reserve(lines.size());
    for (const std::string& line : lines) {
        std::vector<std::string> f = SplitByChar(line, ',');
        if (f.size() != 4)
            continue;
        const int id = ParseInteger(f[0]).value_or(0);
        // A non-numeric or non-positive id, as in a header line, drops the line.
        if (id <= 0)
            continue;
        // Copied before f[3] is moved into codice3; the alpha-3 code is the sort and search key.
        std::string key = f[3];
        fStates.push_back(
            TStateEntry{std::move(key), TDatiStatoISO{std::move(f[1]), std::move(f[2]), std::move(f[3]), id}});
    }
    SortByKey(fStates);
}

namespace {

// Upper-case key of a four-character code; false for any other length.
bool PeriodKey(std::string_view code, std::array<char, 4>& key) {
    if (code.size() != key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = code[i];
        // Only ASCII letters are raised, so stored keys and probes compare alike.
        key[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return true;
}

} // namespace

template <typename Line> void TPlaceTables::LoadPeriodLines(const std::vector<Line>& lines) {
    // Clearing fPeriodPlaces too keeps each period's place index valid for the new load.
    ClearPeriods();
    fPeriods.reserve(lines.size());
    std::array<std::string_view, 7> f;
    for (const Line& line : lines) {
        TPeriodEntry e;
        if (!SplitFields(line, f) || !PeriodKey(f[0], e.key))
            continue;
        e.from = ParseCompactDate(f[1]);
        e.to = f[2].empty() ? kOpenEnd : ParseCompactDate(f[2]);
        // An empty or malformed start, a malformed end, or an end before the start drops the line.
        if (e.from == 0 || e.to == 0 || e.to < e.from)
            continue;
        e.place = -1;
        if (!f[3].empty()) {
            e.place = static_cast<int32_t>(fPeriodPlaces.size());
            fPeriodPlaces.push_back(
                TDatiComune{std::string(f[3]), std::string(f[4]), std::string(f[5]), {}, std::string(f[6])});
        }
        fPeriods.push_back(e);
    }
    // Ordered by key, which PeriodsOf's equal_range needs, and by start date within a key, so
    // earlier periods come first in the scans below.
    std::stable_sort(fPeriods.begin(), fPeriods.end(), [](const TPeriodEntry& a, const TPeriodEntry& b) {
        return a.key < b.key || (a.key == b.key && a.from < b.from);
    });
}

void TPlaceTables::LoadPeriods(const std::vector<std::string>& lines) {
    LoadPeriodLines(lines);
}

void TPlaceTables::LoadPeriods(const std::vector<std::string_view>& lines) {
    LoadPeriodLines(lines);
}

std::pair<const TPlaceTables::TPeriodEntry*, const TPlaceTables::TPeriodEntry*>
TPlaceTables::PeriodsOf(std::string_view code) const {
    std::array<char, 4> key;
    if (!PeriodKey(code, key))
        return {nullptr, nullptr};
    // Only the key is compared, so the probe's dates and place do not matter.
    const auto [first, last] =
        std::equal_range(fPeriods.begin(), fPeriods.end(), TPeriodEntry{key, 0, 0, -1},
                         [](const TPeriodEntry& a, const TPeriodEntry& b) { return a.key < b.key; });
    // Iterators become pointers into fPeriods; an unknown or malformed code gives an empty range.
    return {fPeriods.data() + (first - fPeriods.begin()), fPeriods.data() + (last - fPeriods.begin())};
}

const TDatiComune* TPlaceTables::PlaceOf(const TPeriodEntry& period, std::string_view code) const {
    // A period without its own fields falls back to the municipality table, which may return null.
    return period.place >= 0 ? &fPeriodPlaces[static_cast<size_t>(period.place)] : FindPlace(code);
}

int64_t DayNumber(const TDate& d) {
    // Days since 1 March of year 0 in the proleptic Gregorian calendar.
    const int64_t y = d.year - (d.month <= 2 ? 1 : 0);
    // Floors the era for negative years, as plain division truncates toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
}

namespace {

template <typename Period> int64_t DaysOutside(const Period& p, int32_t day, int64_t dayNumber) {
    // Compact values pick the side, serial day numbers give the distance to the nearer bound.
    if (day < p.from)
        return DayNumber(FromCompactDate(p.from)) - dayNumber;
    if (day > p.to)
        return dayNumber - DayNumber(FromCompactDate(p.to));
    return 0;
}

} // namespace

int64_t TPlaceTables::DaysOutsidePeriods(std::string_view code, const TDate& day) const {
    const auto [first, last] = PeriodsOf(code);
    if (first == last)
        return -1;
    const int32_t d = CompactDate(day);
    const int64_t n = DayNumber(day);
    int64_t best = -1;
    for (auto p = first; p != last; ++p) {
        const int64_t outside = DaysOutside(*p, d, n);
        // Keeps the smallest distance; any period containing the day makes it 0.
        if (best < 0 || outside < best)
            best = outside;
    }
    return best;
}

TPlaceOnDate TPlaceTables::FindPlaceOn(std::string_view code, const TDate& day) const {
    const auto [first, last] = PeriodsOf(code);
    // A code without periods is never uncertain, even when FindPlace returns null.
    if (first == last)
        return {FindPlace(code), false};
    const int32_t d = CompactDate(day);
    const TPeriodEntry* chosen = nullptr;
    // Overlapping periods resolve to the earliest-starting one that contains the day.
    for (auto p = first; p != last && !chosen; ++p)
        if (p->from <= d && d <= p->to)
            chosen = p;
    bool uncertain = false;
    if (!chosen) {
        // On a tie the earlier period stays.
        const int64_t n = DayNumber(day);
        int64_t best = -1;
        for (auto p = first; p != last; ++p) {
            const int64_t outside = DaysOutside(*p, d, n);
            if (best < 0 || outside < best) {
                best = outside;
                chosen = p;
            }
        }
        uncertain = true;
    }
    // The range is non-empty here, so chosen is set by one of the two loops.
    return {PlaceOf(*chosen, code), uncertain};
}

const TPlaceTables& ProgramPlaceTables() {
    return gTables;
}

void ClearPlaceTable() {
    gTables.ClearPlaces();
    gShippedLoaded = false;
}

void ClearStateTable() {
    gTables.ClearStates();
    gShippedLoaded = false;
}

void LoadPlaceTable(const std::vector<std::string>& lines) {
    gShippedLoaded = false;
    gTables.LoadPlaces(lines);
}

void LoadStateTable(const std::vector<std::string>& lines) {
    gShippedLoaded = false;
    gTables.LoadStates(lines);
}

void LoadPeriodTable(const std::vector<std::string>& lines) {
    gShippedLoaded = false;
    gTables.LoadPeriods(lines);
}

void LoadShippedPlaceTables() {
    // Concurrent first calls load the data once; the second waits and then sees the flag.
    std::lock_guard lock(gShippedLock);
    if (gShippedLoaded)
        return;
    const QByteArray comuni = ReadResource(":/data/comuni.csv");
    std::vector<std::string> lines = SplitTextLines(std::string_view(comuni.constData(), comuni.size()));
    if (!lines.empty())
        lines.erase(lines.begin()); // header
    // Before the periods, since loading places clears them.
    LoadPlaceTable(lines);
    // Read in place: its lines are as many as the municipalities'.
    const QByteArray periodi = ReadResource(":/data/periodi.csv");
    std::vector<std::string_view> periodLines;
    // One slot per LF: the header and every data line.
    periodLines.reserve(static_cast<size_t>(periodi.count('\n')));
    const std::string_view periodText(periodi.constData(), static_cast<size_t>(periodi.size()));
    // Starts at the first LF to skip the header and stops when that LF is the last byte; data
    // without any LF gives no lines.
    for (size_t start = periodText.find('\n'); start != std::string_view::npos && start + 1 < periodText.size();) {
        ++start; // past the header or the previous line
        size_t end = periodText.find('\n', start);
        std::string_view line = periodText.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The views point into periodi, which lives until LoadPeriods has copied what it keeps.
        periodLines.push_back(line);
        start = end;
    }
    gTables.LoadPeriods(periodLines);
    const QByteArray stati = ReadResource(":/data/statiISO3166.csv");
    // The state data are converted from UTF-8 to Windows-1252, the form the loaders take; the
    // other two files are passed unconverted.
    LoadStateTable(SplitTextLines(Utf8ToCp1252(std::string_view(stati.constData(), stati.size()))));
    // Set last, because LoadPlaceTable and LoadStateTable above reset it.
    gShippedLoaded = true;
}

size_t PlaceTableCount() {
    return gTables.PlaceCount();
}
size_t StateTableCount() {
    return gTables.StateCount();
}
size_t PeriodTableCount() {
    return gTables.PeriodCount();
}

const TDatiComune* FindPlace(std::string_view code) {
    return gTables.FindPlace(code);
}

bool LookupPlaceByCode(std::string_view code, TCardValues& record) {
    return gTables.LookupPlaceByCode(code, record);
}

std::string LookupStateName(std::string_view code) {
    return gTables.LookupStateName(code);
}

const TDatiComune* TPlaceTables::FindPlace(std::string_view code) const {
    const TPlaceEntry* e = FindByKey(fPlaces, code);
    return e ? &e->data : nullptr;
}

std::string RegionName(int code) {
    // Codes outside 1 to 20 give an empty name.
    if (code < 1 || code > static_cast<int>(kRegionNames.size()))
        return {};
    return std::string(kRegionNames[static_cast<size_t>(code - 1)]);
}

namespace {

// All six keys are always written, so nothing from an earlier lookup remains. For region "3",
// REGIONE becomes "LOMBARDIA" and STATO "ITALIA"; for region 99 STATO takes the entry's name and
// the other fields are emptied.
bool WritePlace(const TDatiComune* place, TCardValues& record) {
    std::string comune, cap, provincia, sigla, regione, stato;
    if (place) {
        comune = place->Comune;
        cap = place->CAP;
        provincia = place->Provincia;
        sigla = place->SiglaProv;
        stato = "ITALIA";
        const int region = ParseInteger(place->Regione).value_or(kForeignRegion);
        if (region == kForeignRegion) {
            stato = comune;
            comune.clear();
            cap.clear();
            provincia.clear();
            sigla.clear();
        } else {
            regione = RegionName(region);
        }
    }
    record.SetValue("COMUNE", std::move(comune));
    record.SetValue("CAP", std::move(cap));
    record.SetValue("PROVINCIA", std::move(provincia));
    record.SetValue("SIGLA", std::move(sigla));
    record.SetValue("REGIONE", std::move(regione));
    record.SetValue("STATO", std::move(stato));
    return place != nullptr;
}

} // namespace

bool TPlaceTables::LookupPlaceByCode(std::string_view code, TCardValues& record) const {
    return WritePlace(FindPlace(code), record);
}

bool TPlaceTables::LookupPlaceByCode(std::string_view code, const TDate& day, TCardValues& record,
                                     bool* uncertain) const {
    const TPlaceOnDate on = FindPlaceOn(code, day);
    if (uncertain)
        *uncertain = on.uncertain;
    const bool found = WritePlace(on.place, record);
    // A municipality that still exists keeps its postal code under its
    // earlier names and provinces.
    const TDatiComune* now = FindPlace(code);
    // Only for an Italian place on an older period whose own CAP is empty: foreign entries have an
    // empty COMUNE and are skipped.
    if (found && now && on.place != now && record.Value("CAP").empty() && !record.Value("COMUNE").empty())
        record.SetValue("CAP", now->CAP);
    return found;
}

std::string TPlaceTables::LookupStateName(std::string_view code) const {
    // Numeric codes search ids linearly, three-character non-numeric codes use the sorted alpha-3
    // keys, and two-character codes compare exactly with codice2.
    const int value = ParseInteger(code).value_or(0);
    if (value == 0 && code.size() == 3) {
        const TStateEntry* e = FindByKey(fStates, code);
        return e ? e->data.stato : std::string();
    }
    if (value != 0) {
        for (const TStateEntry& e : fStates)
            if (e.data.id == value)
                return e.data.stato;
        return {};
    }
    if (code.size() == 2) {
        for (const TStateEntry& e : fStates)
            if (e.data.codice2 == code)
                return e.data.stato;
    }
    return {};
}

} // namespace varlisk
