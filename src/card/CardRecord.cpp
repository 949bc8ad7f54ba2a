/*
 * Builds the card record from what a reader hands over. For a chip read, CardValuesFromChip takes
 * the address, cuts it with SplitAddress, corrects the town with CompleteResidence when the split
 * looks incomplete, and lets HouseNumberFromStreet pull out a number still missing. It then copies
 * names and validity, takes birth data from the chip or else from DecodeFiscalCode, and appends
 * the card number with its Luhn digit. For a stripe read, CardValuesFromStripe only cuts the
 * tracks.
 */
#include "card/CardRecord.h"

#include "card/CardText.h"
#include "card/FiscalCode.h"
#include "card/PlaceTables.h"
#include "system/Clock.h"

#include <array>
#include <optional>

namespace varlisk {

namespace {

// Words that start a street name and are never the street on their own, so
// "VIA 20 SETTEMBRE" keeps its number.
constexpr std::array<std::string_view, 9> kStreetWords = {"VIA",     "PIAZZA", "VICOLO", "ERTA", "VIUZZO",
                                                          "STRASSE", "CALLE",  "STRADA", "CORSO"};

// The address field of the card holds 35 characters; a full one may have lost
// its town and province.
constexpr size_t kAddressFieldLength = 35;

// Compares word through CompareTextAscii with each entry of kStreetWords. HouseNumberFromStreet
// uses it so that a number after a lone street word stays in the street.
bool IsStreetWord(std::string_view word) {
    for (std::string_view w : kStreetWords)
        if (CompareTextAscii(word, w) == 0)
            return true;
    return false;
}

// ddmmyyyy -> yyyymmdd
std::string DayFirstToYearFirst(std::string_view d) {
    return std::string(CopyFrom(d, 5, 4)) + std::string(CopyFrom(d, 3, 2)) + std::string(CopyFrom(d, 1, 2));
}

// Reads "yyyymmdd" by 1-based position. A piece ParseInteger rejects, or a date IsValidDate
// refuses (month 13, day 31 of month 4), gives nullopt, and the caller then falls back on the
// fiscal code.
std::optional<TDate> ParseYearFirstDate(std::string_view b) {
    const auto day = ParseInteger(CopyFrom(b, 7, 2));
    const auto month = ParseInteger(CopyFrom(b, 5, 2));
    const auto year = ParseInteger(CopyFrom(b, 1, 4));
    if (!day || !month || !year || !IsValidDate(*year, *month, *day))
        return std::nullopt;
    return TDate{*year, *month, *day};
}

// The street ends at the first double blank, else at the first ", "; with neither, r keeps the
// whole address. In the rest, commas are dropped, the first word becomes the number and the last
// word the province. Example: "VIA ROMA  12 MILANO MI" gives street "VIA ROMA", number "12", town
// "MILANO", province "MI". A rest without a blank is taken whole as the town.
void SplitAddress(const std::string& addr, TCardValues& r) {
    size_t c = addr.find("  ");
    if (c == std::string::npos)
        c = addr.find(", ");
    if (c == std::string::npos)
        return;
    r.SetValue("INDIRIZZO", addr.substr(0, c));
    std::string rest;
    for (char ch : TrimView(std::string_view(addr).substr(c + 1)))
        if (ch != ',')
            rest += ch;
    const size_t d = rest.find(' ');
    if (d != std::string::npos) {
        r.SetValue("NUMCIVICO", Trim(std::string_view(rest).substr(0, d)));
        rest = Trim(std::string_view(rest).substr(d + 1));
    }
    r.SetValue("COMUNERESIDENZA", rest);
    for (size_t n = rest.size(); n >= 2; --n) {
        if (rest[n - 1] == ' ') {
            r.SetValue("PROVRESIDENZA", Trim(std::string_view(rest).substr(n)));
            r.SetValue("COMUNERESIDENZA", Trim(std::string_view(rest).substr(0, n - 1)));
            break;
        }
    }
}

// Acts only when there is no two-letter province, or when the address fills the 35-character field
// and may have been cut. It also needs the lookup of COMUNE_RESIDENZA to yield a town. addr is the
// unsplit address: a trailing " XX" equal to the province is removed, and the street ends where
// the town name first appears, compared in upper case. STATORESIDENZA is filled whenever it is
// still empty.
void CompleteResidence(std::string addr, size_t addrLength, const TCardValues& personal, TCardValues& r) {
    TCardValues a;
    LookupPlaceByCode(personal.Value("COMUNE_RESIDENZA"), a);
    if (r.Value("PROVRESIDENZA").size() != 2 || addrLength == kAddressFieldLength) {
        const std::string town = Trim(a.Value("COMUNE"));
        if (!town.empty()) {
            r.SetValue("COMUNERESIDENZA", town);
            r.SetValue("PROVRESIDENZA", Trim(a.Value("SIGLA")));
            if (r.Value("CAPRESIDENZA").empty())
                r.SetValue("CAPRESIDENZA", a.Value("CAP"));
            const std::string prov = r.Value("PROVRESIDENZA");
            const size_t n = addr.size();
            if (n >= 3 && addr[n - 3] == ' ' && CompareTextAscii(std::string_view(addr).substr(n - 2), prov) == 0) {
                addr.resize(n - 3);
                const size_t at = UpperCaseCp1252(addr).find(UpperCaseCp1252(r.Value("COMUNERESIDENZA")));
                if (at != std::string::npos)
                    addr = Trim(std::string_view(addr).substr(0, at));
                r.SetValue("INDIRIZZO", addr);
            }
            if (Trim(r.Value("RESIDENZA")).empty())
                r.SetValue("RESIDENZA", Trim(r.Value("INDIRIZZO") + "  " + r.Value("NUMCIVICO") + " " +
                                             r.Value("COMUNERESIDENZA") + " " + r.Value("PROVRESIDENZA")));
        }
    }
    if (r.Value("STATORESIDENZA").empty())
        r.SetValue("STATORESIDENZA", a.Value("STATO"));
}

// Runs only when no house number was found. It scans back over blanks after the fifth character
// and takes the first following word that ParseInteger accepts. For example, "VIA GARIBALDI 7"
// gives street "VIA GARIBALDI" and number "7", and any words after the number are dropped. Before
// a lone street word, as in "CORSO 20 SETTEMBRE", it returns unchanged.
void HouseNumberFromStreet(TCardValues& r) {
    if (!Trim(r.Value("NUMCIVICO")).empty())
        return;
    const std::string s = Trim(r.Value("INDIRIZZO"));
    for (size_t n = s.size(); n > 5; --n) {
        if (s[n - 1] != ' ')
            continue;
        std::string t = Trim(std::string_view(s).substr(n));
        if (const size_t blank = t.find(' '); blank != std::string::npos)
            t.resize(blank);
        if (!ParseInteger(t))
            continue;
        const std::string h = Trim(std::string_view(s).substr(0, n - 1));
        if (!IsStreetWord(h)) {
            r.SetValue("NUMCIVICO", t);
            r.SetValue("INDIRIZZO", h);
        }
        return;
    }
}

// The prefix is the three ENTE keys of the extended list, else the fixed digits plus characters
// 2-4 of ENTE_EMETTITORE. Then come serial characters 5-13 and the Luhn digit. A non-digit makes
// the whole chip conversion throw.
std::string CardNumber(const TCardValues& personal, const TCardValues& cardData, std::string_view serial) {
    std::string n;
    if (!cardData.Value("ENTE_SETTORE").empty())
        n = cardData.Value("ENTE_SETTORE") + cardData.Value("ENTE_NAZIONE") + cardData.Value("ENTE_CODICE");
    else
        n = "8038000" + std::string(CopyFrom(personal.Value("ENTE_EMETTITORE"), 2, 3));
    n += CopyFrom(serial, 5, 9);
    return n + static_cast<char>('0' + LuhnCheckDigit(n));
}

} // namespace

// A leading zero on an odd-length text puts the doubled digits at odd 0-based indexes, always
// including the last digit, which the check digit follows. Example: "7992739871" sums to 67, so
// the check digit is 3. An empty text gives 0.
int LuhnCheckDigit(std::string_view digits) {
    std::string n(digits);
    if (n.size() % 2 != 0)
        n.insert(n.begin(), '0');
    int sum = 0;
    for (size_t i = 0; i < n.size(); ++i) {
        if (n[i] < '0' || n[i] > '9')
            throw EConvertError("Impossibile calcolare la cifra di controllo del numero tessera: \"" +
                                std::string(digits) + "\" contiene caratteri non numerici");
        int v = n[i] - '0';
        if (i % 2 == 1) { // even 1-based position
            v *= 2;
            if (v > 9)
                v -= 9;
        }
        sum += v;
    }
    return sum % 10 == 0 ? 0 : 10 - sum % 10;
}

TCardValues CardValuesFromChip(const TCardValues& personal, const TCardValues& cardData, std::string_view serial) {
    TCardValues r;
    std::string addr = Trim(cardData.Value("INDIRIZZO"));
    r.SetValue("CAPRESIDENZA", Trim(cardData.Value("CAP_INDIRIZZO")));
    if (addr.empty())
        addr = Trim(personal.Value("INDIRIZZO_RESIDENZA"));
    const size_t addrLength = addr.size();
    r.SetValue("RESIDENZA", addr);
    r.SetValue("INDIRIZZO", addr);

    SplitAddress(addr, r);
    CompleteResidence(addr, addrLength, personal, r);
    HouseNumberFromStreet(r);

    std::string code = personal.Value("CODICE_FISCALE");
    if (code.empty())
        code = cardData.Value("CODICE_FISCALE");
    r.SetValue("CODIFSCALE", code);
    r.SetValue("NOME", personal.Value("NOME"));
    r.SetValue("COGNOME", personal.Value("COGNOME"));
    r.SetValue("CODICE_SANITARIO", cardData.Value("CODICE_SANITARIO"));

    const std::string start = cardData.Value("INIZIO_VALIDITA");
    r.SetValue("INIZIO_VALIDITA",
               TrimView(start).empty() ? DayFirstToYearFirst(personal.Value("DATA_EMISSIONE")) : start);
    const std::string end = cardData.Value("FINE_VALIDITA");
    r.SetValue("FINE_VALIDITA", TrimView(end).empty() ? DayFirstToYearFirst(personal.Value("DATA_SCADENZA")) : end);
    r.SetValue("CODICE_ENTE", personal.Value("ENTE_EMETTITORE"));

    // A code with substitution letters still names its birth place.
    LookupPlaceByCode(BirthPlaceCode(code), r);

    std::string birth = cardData.Value("DATA_NASCITA");
    if (birth.empty())
        birth = DayFirstToYearFirst(personal.Value("DATA_NASCITA"));
    if (const auto date = ParseYearFirstDate(birth)) {
        r.SetValue("DATANASCITA", FormatDate(*date));
        r.SetValue("SESSO", personal.Value("SESSO"));
        r.SetValue("ETA", std::to_string(ComputeAge(*date)));
    } else {
        // The card is delivered with empty birth keys when this fails too.
        // The birth place stays as the chip's read wrote it: the decoding
        // would show it as on a birth date the card itself did not give.
        constexpr std::array<const char*, 6> kPlaceKeys = {"COMUNE", "CAP", "PROVINCIA", "SIGLA", "REGIONE", "STATO"};
        // DecodeFiscalCode would rewrite these keys with the place as it was on its decoded date,
        // so they are saved and restored. A key that was empty before is removed again, because
        // SetValue drops empty values. If the decode fails, r is left unchanged.
        std::array<std::string, 6> place;
        for (size_t i = 0; i < kPlaceKeys.size(); ++i)
            place[i] = r.Value(kPlaceKeys[i]);
        DecodeFiscalCode(r.Value("COGNOME") + "  " + r.Value("NOME"), r, true);
        for (size_t i = 0; i < kPlaceKeys.size(); ++i)
            r.SetValue(kPlaceKeys[i], place[i]);
    }

    r.SetValue("NUMTESSERA", CardNumber(personal, cardData, serial));
    r.SetValue("SERIAL", std::string(serial));

    // A state name found for NAZIONE_INDIRIZZO overrides the one taken from the place tables.
    const std::string nation = Trim(cardData.Value("NAZIONE_INDIRIZZO"));
    if (!nation.empty()) {
        const std::string state = LookupStateName(nation);
        if (!state.empty())
            r.SetValue("STATORESIDENZA", state);
    }
    return r;
}

// Each digit pair becomes one character: 00 to 09 become digits, and 11 onward become letters from
// A, so "11" gives "A". A text shorter than 32 characters, or a pair that is not two digits, gives
// an empty text; characters past the 32nd are ignored.
std::string DecodeNumericFiscalCode(std::string_view digits) {
    std::string out;
    for (size_t i = 0; i < 16; ++i) {
        const std::string_view pair = CopyFrom(digits, 2 * i + 1, 2);
        if (pair.size() != 2 || pair[0] < '0' || pair[0] > '9' || pair[1] < '0' || pair[1] > '9')
            return {};
        const int v = (pair[0] - '0') * 10 + (pair[1] - '0');
        out += static_cast<char>(v <= 10 ? '0' + v : 'A' + (v - 11));
    }
    return out;
}

// Track 1 holds the code in characters 1-16 and the name from character 17 on. If track 1 is
// empty, track 2's length alone decides whether it is read as a 32-digit code or a 20-character
// card number. An empty text gives an empty record, and an empty code leaves CODIFSCALE absent.
TStripeCard CardValuesFromStripe(std::string_view trackText) {
    TStripeCard card;
    const std::vector<std::string> parts = SplitByChar(trackText, '\r');
    constexpr size_t kCardNumberLength = 20;
    constexpr size_t kNumericCodeLength = 32;
    std::string code;
    auto codeAndName = [&](const std::string& track) {
        code = std::string(CopyFrom(track, 1, 16));
        card.nameText = std::string(CopyFrom(track, 17));
    };
    if (parts.size() >= 2) {
        if (!parts[0].empty()) {
            codeAndName(parts[0]);
            if (parts[1].size() == kCardNumberLength)
                card.record.SetValue("NUMTESSERA", parts[1]);
        } else if (parts[1].size() == kNumericCodeLength) {
            code = DecodeNumericFiscalCode(parts[1]);
        } else if (parts[1].size() == kCardNumberLength) {
            card.record.SetValue("NUMTESSERA", parts[1]);
        }
    } else if (parts.size() == 1) {
        codeAndName(parts[0]);
    }
    card.record.SetValue("CODIFSCALE", Trim(code));
    return card;
}

} // namespace varlisk
