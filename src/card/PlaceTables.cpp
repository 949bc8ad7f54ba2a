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
bool gShippedLoaded = false;
std::mutex gShippedLock;

constexpr std::array<std::string_view, 20> kRegionNames = {
    "PIEMONTE",   "VAL D'AOSTA", "LOMBARDIA", "TRENTINO ALTO ADIGE",
    "VENETO",     "FRIULI",      "LIGURIA",   "EMILIA ROMAGNA",
    "TOSCANA",    "UMBRIA",      "MARCHE",    "LAZIO",
    "ABRUZZI",    "MOLISE",      "CAMPANIA",  "PUGLIA",
    "BASILICATA", "CALABRIA",    "SICILIA",   "SARDEGNA"};

constexpr int kForeignRegion = 99;

// Equal keys keep their load order, so the first line of a code wins.
template <typename Entry> void SortByKey(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return CompareTextAscii(a.key, b.key) < 0; });
}

template <typename Entry> const Entry* FindByKey(const std::vector<Entry>& entries, std::string_view key) {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, std::string_view k) { return CompareTextAscii(e.key, k) < 0; });
    if (it == entries.end() || CompareTextAscii(it->key, key) != 0)
        return nullptr;
    return &*it;
}

QByteArray ReadResource(const char* name) {
    QFile f(QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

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
    fPlaces.reserve(lines.size());
    for (const std::string& line : lines) {
        std::vector<std::string> f = SplitByChar(line, ';');
        if (f.size() != 6)
            continue;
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
        if (id <= 0)
            continue;
        std::string key = f[3];
        fStates.push_back(
            TStateEntry{std::move(key), TDatiStatoISO{std::move(f[1]), std::move(f[2]), std::move(f[3]), id}});
    }
    SortByKey(fStates);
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

void LoadShippedPlaceTables() {
    std::lock_guard lock(gShippedLock);
    if (gShippedLoaded)
        return;
    const QByteArray comuni = ReadResource(":/data/comuni.csv");
    std::vector<std::string> lines = SplitTextLines(std::string_view(comuni.constData(), comuni.size()));
    if (!lines.empty())
        lines.erase(lines.begin()); // header
    LoadPlaceTable(lines);
    const QByteArray stati = ReadResource(":/data/statiISO3166.csv");
    LoadStateTable(SplitTextLines(Utf8ToCp1252(std::string_view(stati.constData(), stati.size()))));
    gShippedLoaded = true;
}

size_t PlaceTableCount() {
    return gTables.PlaceCount();
}
size_t StateTableCount() {
    return gTables.StateCount();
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
    if (code < 1 || code > static_cast<int>(kRegionNames.size()))
        return {};
    return std::string(kRegionNames[static_cast<size_t>(code - 1)]);
}

bool TPlaceTables::LookupPlaceByCode(std::string_view code, TCardValues& record) const {
    std::string comune, cap, provincia, sigla, regione, stato;
    const TDatiComune* place = FindPlace(code);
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

std::string TPlaceTables::LookupStateName(std::string_view code) const {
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
